// Switching either bypass while a correction runs: where the switch lands in
// the output (hosts hand a plug-in with latency its automation aligned with
// its output, so the switch acts on the block that carries it), whether the
// level dips while it fades, and whether any sample jumps. The voice is A3
// sung 40 cents sharp and corrected at full speed, so the processed and the
// bypassed voice are 40 cents apart; the host splits its block where the
// switch falls, as hosts with sample-accurate automation do.

#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <iomanip>

using namespace keltro::test;

namespace
{
enum class BypassRoute { none, parameter, host };

struct SwitchRow
{
    bool intoBypass;
    BypassRoute route;
    double rate;
    int block;
    int offsetInBlock; // where in the host's block the switch falls
    double note = 57.0; // sung 40 cents sharp of it
};

struct SwitchFigures
{
    double startsMs;   // the output first leaves the side switched from
    double endsMs;     // and from here on is the side switched to, sample for sample
    double worstDipDb; // lowest 10 ms level during the switch, against the lower side's
    double worstKink;  // largest second difference around the switch, against the input's own
};

/** Renders the voice through a processor correcting at full speed, switching
    the route's bypass at sample switchAt; returns the output as the host
    receives it, the latency included. */
std::vector<float> render (const SwitchRow& row, BypassRoute route, const std::vector<float>& voice, int switchAt)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (row.rate, row.block);
    setParameter (processor, "amount", 100.0f);
    setParameter (processor, "speed", 1.0f);
    setParameter (processor, "tolerance", 0.0f);
    setParameter (processor, "scale", 2.0f);
    setParameter (processor, "voiceInput", row.note < 48.0 ? 3.0f : 2.0f);

    const int latency = processor.getLatencySamples();
    const int length = (int) voice.size();
    juce::AudioBuffer<float> buffer (2, length + latency);
    buffer.clear();
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, voice.data(), length);

    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples();)
    {
        // Blocks on the host's grid, split where the switch falls.
        int end = std::min ((start / row.block + 1) * row.block, buffer.getNumSamples());
        if (start < switchAt && end > switchAt)
            end = switchAt;
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, end - start);

        const bool bypassed = route != BypassRoute::none && (start >= switchAt) == row.intoBypass;
        if (route == BypassRoute::parameter)
            setParameter (processor, "bypass", bypassed ? 1.0f : 0.0f);
        if (bypassed && route == BypassRoute::host)
            processor.processBlockBypassed (view, midi);
        else
            processor.processBlock (view, midi);
        start = end;
    }
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

double levelDb (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / n + 1.0e-30);
}

double largestKink (const float* x, int from, int to)
{
    double largest = 0.0;
    for (int i = from; i < to; ++i)
        largest = std::max (largest, (double) std::abs (x[i + 1] - 2.0f * x[i] + x[i - 1]));
    return largest;
}

SwitchFigures measureSwitch (const SwitchRow& row)
{
    const double rate = row.rate;
    const auto samples = [rate] (double milliseconds) { return (int) std::lround (milliseconds * 0.001 * rate); };
    const double sungHz = hzOfMidi (row.note) * std::pow (2.0, 40.0 / 1200.0);
    const auto voice = renderVoice (rate, (int) (2.0 * rate), [sungHz] (double) { return sungHz; });
    const int switchAt = (int) rate / row.block * row.block + row.offsetInBlock;

    const auto output = render (row, row.route, voice, switchAt);
    const auto corrected = render (row, BypassRoute::none, voice, switchAt);
    // Bypassed, the output is the voice delayed by the latency.
    std::vector<float> bypassed (output.size() - voice.size(), 0.0f);
    bypassed.insert (bypassed.end(), voice.begin(), voice.end());
    const auto& from = row.intoBypass ? corrected : bypassed;
    const auto& to = row.intoBypass ? bypassed : corrected;

    SwitchFigures figures { 1.0e9, -1.0e9, 0.0, 0.0 };
    const int last = (int) output.size() - 1;
    int starts = 0;
    while (starts < last && output[(size_t) starts] == from[(size_t) starts])
        ++starts;
    int ends = last;
    while (ends > 0 && output[(size_t) ends - 1] == to[(size_t) ends - 1])
        --ends;
    figures.startsMs = 1000.0 * (starts - switchAt) / rate;
    figures.endsMs = 1000.0 * (ends - switchAt) / rate;

    // Levels in 10 ms windows from a little before the switch to a little
    // after it, wherever it falls, against the lower of the two sides' levels
    // over 100 ms each, away from it.
    const int first = std::max (std::min (starts, switchAt) - samples (20.0), samples (150.0));
    const int beyond = std::min (std::max (ends, switchAt) + samples (20.0), last - samples (100.0));
    const double lowerSide = std::min (levelDb (output.data() + first - samples (100.0), samples (100.0)),
                                       levelDb (output.data() + beyond, samples (100.0)));
    for (int start = first - samples (10.0); start < beyond; start += samples (1.0))
        figures.worstDipDb = std::min (figures.worstDipDb, levelDb (output.data() + start, samples (10.0)) - lowerSide);

    const double ownKink = largestKink (voice.data(), 1, (int) voice.size() - 1);
    figures.worstKink = largestKink (output.data(), first, beyond) / ownKink;
    return figures;
}

TEST (BypassSwitch, LandsOnTimeWithoutADipOrAJump)
{
    std::vector<SwitchRow> rows;
    for (const bool intoBypass : { true, false })
        for (const auto route : { BypassRoute::parameter, BypassRoute::host })
        {
            for (const int offset : { 0, 189, 414 })
                rows.push_back ({ intoBypass, route, 44100.0, 512, offset });
            rows.push_back ({ intoBypass, route, 192000.0, 1024, 333 });
        }
    for (const bool intoBypass : { true, false })
        rows.push_back ({ intoBypass, BypassRoute::parameter, 44100.0, 512, 0, 40.0 }); // a bass voice, E2

    std::cout << "switch  route       rate   block offset note |   starts     ends (ms) | worst dip (dB) | worst kink\n";
    for (const auto& row : rows)
    {
        const auto figures = measureSwitch (row);
        std::cout << (row.intoBypass ? "on      " : "off     ") << (row.route == BypassRoute::host ? "host      " : "parameter ")
                  << std::setw (7) << (int) row.rate << std::setw (6) << row.block << std::setw (6) << row.offsetInBlock
                  << std::setw (5) << (int) row.note << " | " << std::fixed << std::setprecision (2) << std::setw (8)
                  << figures.startsMs << std::setw (9) << figures.endsMs << "    | " << std::setw (8) << figures.worstDipDb
                  << "       | " << figures.worstKink << "\n" << std::defaultfloat;

        SCOPED_TRACE ((row.intoBypass ? "into bypass, " : "out of bypass, ") + std::to_string (row.rate) + " Hz, offset "
                      + std::to_string (row.offsetInBlock) + ", note " + std::to_string (row.note));
        // From the switch's own block on, and over by the end of the fade: a
        // switch one millisecond late fails either bound.
        const double fadeMs = 1000.0 * bypassFadeSamples (row.rate) / row.rate;
        EXPECT_GE (figures.startsMs, 0.0);
        EXPECT_LT (figures.startsMs, 0.5);
        EXPECT_LE (figures.endsMs, fadeMs);
        EXPECT_GT (figures.worstDipDb, -2.0);
        EXPECT_LT (figures.worstKink, 1.5);
    }
}

TEST (BypassSwitch, OnItsOwnFadesFromTheSwitchingBlockAndKeepsTheLevel)
{
    // The processed side silent, the delayed input a constant 1: the output
    // is the input's gain, processedGains the processed side's. The dry share
    // (0) adds in phase, so the gains sum to 1; the shifted share (1) adds at
    // a phase of its own, so their squares do. The fade lasts 5 ms at every
    // rate, pinned at both ends: one timed for another rate misses by far.
    const int latency = 32, block = 64;
    for (const double rate : { 22050.0, 44100.0, 192000.0 })
        for (const float share : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, shifted share " + std::to_string (share));
            const int fade = bypassFadeSamples (rate);
            BypassSwitch bypass;
            bypass.prepare (rate, 1, latency, block);
            const std::vector<float> shares ((size_t) block, share);
            juce::AudioBuffer<float> part (1, block);
            int sample = 0, fadeStart = -1, fadeEnd = -1;
            for (int b = 0; b < 4 + fade / block + 2; ++b)
            {
                const bool bypassed = b >= 4;
                juce::FloatVectorOperations::fill (part.getWritePointer (0), 1.0f, block);
                bypass.keepInput (part, 1);
                part.clear();
                EXPECT_EQ (bypass.restsBypassed (bypassed), b >= 4 && fadeEnd >= 0);
                bypass.mix (part, bypassed, shares.data());
                for (int j = 0; j < block; ++j, ++sample)
                {
                    const float input = part.getSample (0, j), processed = bypass.processedGains()[j];
                    if (sample < latency)
                        continue; // nothing delayed yet
                    if (share == 0.0f)
                        ASSERT_NEAR (processed + input, 1.0f, 1.0e-6f) << sample;
                    else
                        ASSERT_NEAR (processed * processed + input * input, 1.0f, 1.0e-6f) << sample;
                    if (processed < 1.0f && fadeStart < 0)
                        fadeStart = sample;
                    if (processed == 0.0f && fadeEnd < 0)
                        fadeEnd = sample;
                }
            }
            // The raised cosine keeps the fade's first samples within float
            // resolution of where it starts, the more of them the slower it
            // moves: at most a hundredth of the fade.
            EXPECT_GE (fadeStart, 4 * block);
            EXPECT_LE (fadeStart, 4 * block + std::max (1, fade / 100));
            EXPECT_NEAR (fadeEnd, 4 * block + fade - 1, 1);
        }
}
} // namespace

