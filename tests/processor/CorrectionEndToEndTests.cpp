// End to end: a detuned voice goes in, the corrected voice comes out at the
// reported latency. Pitches are measured on the output with the tests' own
// estimator, never with the processor's detector.

#include "tests/support/AllocationCounter.h"
#include "tests/support/PitchMeasurement.h"
#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

using namespace keltro::test;

namespace
{
constexpr int blockSize = 512;

struct Rendered
{
    juce::AudioBuffer<float> output;
    int latency;
};

Rendered renderThrough (BrivoraAudioProcessor& processor, const std::vector<float>& voice, int block = blockSize)
{
    juce::AudioBuffer<float> input (2, (int) voice.size());
    for (int c = 0; c < 2; ++c)
        input.copyFrom (c, 0, voice.data(), (int) voice.size());
    return { processInBlocks (processor, input, block), processor.getLatencySamples() };
}

/** Output pitch in cents from referenceHz, over a window starting at input time t (s). */
double outputCents (const Rendered& r, double rate, double t, double referenceHz, int window = 8192)
{
    const int start = (int) (t * rate) + r.latency;
    const double hz = measurePitchHz (r.output.getReadPointer (0) + start, window, rate, referenceHz, 100.0);
    return centsBetween (hz, referenceHz);
}

std::unique_ptr<BrivoraAudioProcessor> correctingProcessor (double rate, int block = blockSize)
{
    auto processor = std::make_unique<BrivoraAudioProcessor>();
    processor->prepareToPlay (rate, block);
    setParameter (*processor, "amount", 100.0f);
    setParameter (*processor, "speed", 1.0f);
    setParameter (*processor, "tolerance", 0.0f);
    return processor;
}

//==============================================================================
struct DetuneCase
{
    double rate;
    double note;    // a note of C major
    double detune;  // cents
};

TEST (CorrectionEndToEnd, DetunedVowelSettlesOnItsNote)
{
    const DetuneCase cases[] = { { 44100.0, 57, 35.0 }, { 44100.0, 57, -40.0 }, { 48000.0, 64, 35.0 }, { 48000.0, 64, -40.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + ", note " + std::to_string (c.note) + ", detune " + std::to_string (c.detune));
        auto processor = correctingProcessor (c.rate);
        const double sung = hzOfMidi (c.note) * std::pow (2.0, c.detune / 1200.0);
        const auto voice = renderVoice (c.rate, (int) (3.0 * c.rate), [sung] (double) { return sung; });
        const auto rendered = renderThrough (*processor, voice);

        EXPECT_NEAR (outputCents (rendered, c.rate, 2.5, hzOfMidi (c.note)), 0.0, 3.0);
        EXPECT_NEAR (processor->targetHz.load(), hzOfMidi (c.note), 0.01);
    }
}

TEST (CorrectionEndToEnd, ToleranceLeavesANearNoteAlone)
{
    auto processor = correctingProcessor (44100.0);
    setParameter (*processor, "tolerance", 50.0f);
    const double sung = hzOfMidi (57) * std::pow (2.0, 35.0 / 1200.0);
    const auto voice = renderVoice (44100.0, 3 * 44100, [sung] (double) { return sung; });
    const auto rendered = renderThrough (*processor, voice);
    EXPECT_NEAR (outputCents (rendered, 44100.0, 2.5, hzOfMidi (57)), 35.0, 3.0);
}

/** Spread (RMS, cents) of the output pitch around the note over whole vibrato cycles. */
double vibratoDepthCents (const Rendered& r, double rate, double noteHz, double from, double to)
{
    const int window = 1024;
    double sum = 0.0, sumSquares = 0.0;
    int count = 0;
    for (double t = from; t < to; t += 0.01)
    {
        const int start = (int) (t * rate) + r.latency;
        const double cents = centsBetween (measurePitchHz (r.output.getReadPointer (0) + start, window, rate, noteHz, 100.0, 6), noteHz);
        sum += cents;
        sumSquares += cents * cents;
        ++count;
    }
    const double mean = sum / count;
    return std::sqrt (std::max (0.0, sumSquares / count - mean * mean));
}

/** Depth of a vibrato around A3 after the processor, as a share of its depth as sung. */
class VibratoThroughTheProcessor
{
public:
    explicit VibratoThroughTheProcessor (double wobbleHz)
        : voice (renderVoice (rate, 4 * 44100, [wobbleHz] (double t)
                              { return noteHz * std::pow (2.0, 30.0 * std::sin (2.0 * M_PI * wobbleHz * t) / 1200.0); }))
    {
        Rendered dry { juce::AudioBuffer<float> (1, (int) voice.size()), 0 };
        dry.output.copyFrom (0, 0, voice.data(), (int) voice.size());
        sungDepth = vibratoDepthCents (dry, rate, noteHz, 1.5, 3.5);
    }

    double depthShare (float humanize, int block) const
    {
        auto processor = correctingProcessor (rate, block);
        setParameter (*processor, "humanize", humanize);
        const auto rendered = renderThrough (*processor, voice, block);
        return vibratoDepthCents (rendered, rate, noteHz, 1.5, 3.5) / sungDepth;
    }

private:
    static constexpr double rate = 44100.0;
    static inline const double noteHz = hzOfMidi (57.0);
    std::vector<float> voice;
    double sungDepth;
};

TEST (CorrectionEndToEnd, VibratoIsFlattenedAtFullSpeedAndKeptWithHumanize)
{
    // A ±30-cent vibrato at 5.5 Hz. "speed" 1 pulls it toward the note (the
    // 14 ms and 20 ms smoothing leave about a third); with "humanize" 100 the
    // reference is the smoothed pitch, which the vibrato hardly moves, so it stays.
    const VibratoThroughTheProcessor vibrato (5.5);
    for (const int block : { 64, 512 })
    {
        SCOPED_TRACE (block);
        const double flattened = vibrato.depthShare (0.0f, block);
        const double kept = vibrato.depthShare (100.0f, block);
        std::cout << "blocks of " << block << ": vibrato depth left at speed 1: " << flattened
                  << ", with humanize 100: " << kept << "\n";
        EXPECT_LT (flattened, 0.45);
        EXPECT_GT (kept, 0.75);
    }
}

TEST (CorrectionEndToEnd, SlowGlideSwitchesTargetOnlyAfterTheHysteresis)
{
    // C4 to D4 over three seconds in C major: the target stays C until the sung
    // pitch is past C#, then moves once to D (no flapping on the way).
    const double rate = 44100.0;
    auto processor = correctingProcessor (rate);
    const auto voice = renderVoice (rate, (int) (4.0 * rate), [] (double t)
                                    { return hzOfMidi (60.0 + 2.0 * juce::jlimit (0.0, 1.0, (t - 0.5) / 3.0)); });

    juce::AudioBuffer<float> buffer (2, (int) voice.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, voice.data(), (int) voice.size());

    juce::MidiBuffer midi;
    std::vector<std::pair<double, float>> targets; // (input time of the block's end, published target)
    for (int start = 0; start + blockSize <= buffer.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, blockSize);
        processor->processBlock (block, midi);
        if (processor->targetHz.load() > 0.0f)
            targets.emplace_back ((start + blockSize) / rate, processor->targetHz.load());
    }

    ASSERT_FALSE (targets.empty());
    int switches = 0;
    double switchTime = 0.0;
    for (size_t i = 1; i < targets.size(); ++i)
        if (targets[i].second != targets[i - 1].second)
        {
            ++switches;
            switchTime = targets[i].first;
        }
    EXPECT_NEAR (targets.front().second, hzOfMidi (60), 0.01);
    EXPECT_NEAR (targets.back().second, hzOfMidi (62), 0.01);
    EXPECT_EQ (switches, 1);
    // The sung pitch passes C# (61) at 2.0 s; the switch needs the smoothed pitch
    // beyond it on three consecutive frames, so it comes later, not earlier.
    EXPECT_GT (switchTime, 2.0);
    EXPECT_LT (switchTime, 3.0);
}

//==============================================================================
struct PhraseNote
{
    double note;        // a note of C major
    double cents;       // sung this far off it
    double seconds;
    double pauseBefore; // s of silence before it (0: a legato leap)
};

/** A phrase of vowel notes with pauses (5 ms fades) and leaps; onsets in s. */
std::vector<float> renderPhrase (double rate, const std::vector<PhraseNote>& notes, std::vector<double>& onsets)
{
    std::vector<std::pair<double, double>> spans; // (onset, sung Hz)
    double time = 0.1;
    for (const auto& n : notes)
    {
        time += n.pauseBefore;
        spans.emplace_back (time, hzOfMidi (n.note + n.cents / 100.0));
        onsets.push_back (time);
        time += n.seconds;
    }
    const double end = time;
    auto voice = renderVoice (rate, (int) ((end + 0.3) * rate), [&] (double t)
                              {
                                  double hz = spans.front().second;
                                  for (const auto& [onset, sung] : spans)
                                      if (t >= onset)
                                          hz = sung;
                                  return hz;
                              });
    for (size_t i = 0; i < voice.size(); ++i)
    {
        const double t = (double) i / rate;
        double gain = t < spans.front().first || t > end ? 0.0 : 1.0;
        for (size_t k = 1; k < notes.size(); ++k)
            if (notes[k].pauseBefore > 0.0 && t > spans[k].first - notes[k].pauseBefore && t < spans[k].first)
                gain = 0.0;
        voice[i] *= (float) gain;
    }
    return voice;
}

TEST (CorrectionEndToEnd, EachNewNoteOfAPhraseLandsOnItsTargetWithoutPassingThroughOthers)
{
    // A3 35 cents flat, a 50 ms pause, F4 20 cents sharp (a sixth up), straight
    // down a fourth to C4 25 cents flat, a 120 ms pause, then A4 30 cents sharp
    // (a sixth up). Every note is in C major, so both scales target it.
    const std::vector<PhraseNote> phrase { { 57, -35, 0.6, 0.0 }, { 65, 20, 0.5, 0.05 }, { 60, -25, 0.5, 0.0 }, { 69, 30, 0.5, 0.12 } };
    const double rate = 44100.0;
    std::vector<double> onsets;
    const auto voice = renderPhrase (rate, phrase, onsets);

    // Humanize corrects toward the smoothed pitch, which must not lag behind a leap either.
    const struct { int scale; float humanize; const char* what; } settings[] = {
        { 2, 0.0f, "Chromatic" }, { 0, 0.0f, "C major" }, { 2, 100.0f, "Chromatic, humanize 100" }, { 0, 100.0f, "C major, humanize 100" }
    };
    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.what);
        auto processor = correctingProcessor (rate);
        setParameter (*processor, "scale", (float) setting.scale);
        setParameter (*processor, "humanize", setting.humanize);
        const auto rendered = renderThrough (*processor, voice);

        for (size_t k = 1; k < phrase.size(); ++k)
        {
            SCOPED_TRACE ("note " + std::to_string (k));
            const double targetHz = hzOfMidi (phrase[k].note);
            const auto centsAt = [&] (double t, int window)
            {
                const int start = (int) (t * rate) + rendered.latency;
                return centsBetween (measurePitchHz (rendered.output.getReadPointer (0) + start, window, rate, targetHz, 150.0), targetHz);
            };
            // On the way in, the voice is at most its own detune from the new
            // note, never near another one.
            for (double t = onsets[k] + 0.02; t < onsets[k] + 0.08; t += 0.01)
                EXPECT_LT (std::abs (centsAt (t, 1024)), 60.0) << "at " << t - onsets[k] << " s into the note";
            // From 80 ms on it sits on the note.
            for (double t = onsets[k] + 0.08; t + 0.1 < onsets[k] + phrase[k].seconds; t += 0.02)
                EXPECT_LT (std::abs (centsAt (t, 2048)), 10.0) << "at " << t - onsets[k] << " s into the note";
        }
    }
}

/**
    A steady harmonic tone whose odd harmonics fade almost away for about 100 ms
    every 0.37 s, as an ensemble's beating does: in those moments the waveform
    repeats every half period and the detector reads an octave up, confidently.
*/
std::vector<float> renderToneWithOctaveSlips (double rate, double hz, double seconds)
{
    constexpr double fadedOddLevel = 0.05, fadeSeconds = 0.04, fadeEvery = 0.37;
    std::vector<float> out ((size_t) (seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        double odd = 1.0;
        for (double centre = 0.5; centre < seconds; centre += fadeEvery)
            odd *= 1.0 - (1.0 - fadedOddLevel) * std::exp (-0.5 * std::pow ((t - centre) / fadeSeconds, 2.0));
        double value = 0.0;
        for (int h = 1; h * hz < 5000.0; ++h)
            value += ((h % 2) != 0 ? odd : 1.0) / h * std::sin (2.0 * M_PI * h * hz * t + 0.7 * h);
        out[i] = (float) (0.1 * value);
    }
    return out;
}

TEST (CorrectionEndToEnd, DetectorSlipsByAnOctaveNeverShiftASteadyNote)
{
    // A#3 30 cents flat, in Chromatic and in a major key that holds A#
    // (A# major's own notes); the correction must stay on A#3 throughout.
    const double rate = 44100.0, note = 58.0;
    const auto voice = renderToneWithOctaveSlips (rate, hzOfMidi (note - 0.3), 3.0);
    for (const int scale : { 2, 0 })
    {
        SCOPED_TRACE (scale == 2 ? "Chromatic" : "A# major");
        auto processor = correctingProcessor (rate);
        setParameter (*processor, "scale", (float) scale);
        setParameter (*processor, "key", 10.0f);
        setParameter (*processor, "voiceInput", 2.0f);
        const auto rendered = renderThrough (*processor, voice);
        for (double t = 0.3; t < 2.8; t += 0.02)
            EXPECT_LT (std::abs (outputCents (rendered, rate, t, hzOfMidi (note), 2048)), 50.0) << "at " << t << " s";
    }
}

TEST (CorrectionEndToEnd, ANoteJustPastTheToleranceGetsNoTremolo)
{
    // Default settings (tolerance 8 cents) unless the row says otherwise. A mix
    // of the voice with a copy of itself a cent or so higher would beat: the
    // level would swing by several dB over a couple of seconds.
    struct Row { const char* what; double cents; double sway; float amount; };
    const Row rows[] = {
        { "9.3 cents sharp", 9.3, 0.0, 100.0f },
        { "30 cents sharp, amount 5 %", 30.0, 0.0, 5.0f },
        { "swaying 4 cents around the tolerance", 8.0, 4.0, 100.0f },
    };
    const double rate = 44100.0, noteHz = hzOfMidi (57), seconds = 6.0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto voice = renderVoice (rate, (int) (seconds * rate), [&] (double t)
                                        { return noteHz * std::pow (2.0, (row.cents + row.sway * std::sin (2.0 * M_PI * 0.7 * t)) / 1200.0); });
        auto processor = std::make_unique<BrivoraAudioProcessor>();
        processor->prepareToPlay (rate, blockSize);
        setParameter (*processor, "amount", row.amount);
        const auto rendered = renderThrough (*processor, voice);

        // The output's level over the input's, in 50 ms windows after the first 1.5 s.
        const int window = (int) (0.05 * rate);
        const auto rms = [window] (const float* x)
        { double sum = 0.0; for (int i = 0; i < window; ++i) sum += (double) x[i] * x[i]; return std::sqrt (sum / window); };
        double lowest = 1.0e9, highest = -1.0e9;
        for (int start = (int) (1.5 * rate); start + window < (int) ((seconds - 0.5) * rate); start += window / 5)
        {
            const double gainDb = 20.0 * std::log10 (rms (rendered.output.getReadPointer (0) + start + rendered.latency) / rms (voice.data() + start));
            lowest = std::min (lowest, gainDb);
            highest = std::max (highest, gainDb);
        }
        EXPECT_LT (highest - lowest, 1.0) << "level swings between " << lowest << " and " << highest << " dB";
    }
}

/** A processor on the given buses, correcting at full speed with no
    tolerance; null when it refuses the layout. */
std::unique_ptr<BrivoraAudioProcessor> correctingProcessorOn (const juce::AudioChannelSet& input,
                                                              const juce::AudioChannelSet& output, double rate)
{
    auto processor = std::make_unique<BrivoraAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    if (! processor->setBusesLayout (layout))
        return nullptr;
    processor->prepareToPlay (rate, blockSize);
    setParameter (*processor, "speed", 1.0f);
    setParameter (*processor, "tolerance", 0.0f);
    return processor;
}

TEST (CorrectionEndToEnd, MonoInputStereoOutputCarriesTheCorrectedVoiceOnBothChannels)
{
    const double rate = 44100.0;
    auto processor = correctingProcessorOn (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), rate);
    ASSERT_NE (processor, nullptr);

    const double sung = hzOfMidi (57) * std::pow (2.0, 35.0 / 1200.0);
    const auto voice = renderVoice (rate, 3 * 44100, [sung] (double) { return sung; });
    const auto rendered = renderThrough (*processor, voice);
    EXPECT_NEAR (outputCents (rendered, rate, 2.5, hzOfMidi (57)), 0.0, 3.0);
    for (int i = 0; i < rendered.output.getNumSamples(); ++i)
        ASSERT_EQ (rendered.output.getSample (1, i), rendered.output.getSample (0, i)) << i;
}

TEST (CorrectionEndToEnd, StereoInputMonoOutputCarriesTheVoiceWhereverItSits)
{
    // On the right alone, on both sides, or panned between: the one output
    // carries the corrected voice at the level a mono track would give it.
    struct Placement { const char* where; float left, right; };
    const Placement placements[] = { { "right only", 0.0f, 1.0f }, { "both sides", 1.0f, 1.0f }, { "panned left", 1.0f, 0.4f } };
    const double rate = 44100.0;
    const double sung = hzOfMidi (57) * std::pow (2.0, 35.0 / 1200.0);
    const auto voice = renderVoice (rate, 3 * 44100, [sung] (double) { return sung; });
    for (const auto& placement : placements)
    {
        SCOPED_TRACE (placement.where);
        auto processor = correctingProcessorOn (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), rate);
        ASSERT_NE (processor, nullptr);

        juce::AudioBuffer<float> input (2, (int) voice.size());
        input.copyFrom (0, 0, voice.data(), (int) voice.size(), placement.left);
        input.copyFrom (1, 0, voice.data(), (int) voice.size(), placement.right);
        const Rendered rendered { processInBlocks (*processor, input, blockSize), processor->getLatencySamples() };

        EXPECT_NEAR (outputCents (rendered, rate, 2.5, hzOfMidi (57)), 0.0, 3.0);
        double sum = 0.0;
        for (int i = 44100; i < 2 * 44100; ++i)
            sum += (double) voice[(size_t) i] * voice[(size_t) i];
        const double louderSide = std::max (placement.left, placement.right) * std::sqrt (sum / 44100.0);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rendered.output.getRMSLevel (0, 44100 + rendered.latency, 44100) / louderSide), 0.0, 0.5);
    }
}

TEST (CorrectionEndToEnd, AllocatesNothingWhileCorrecting)
{
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    const double rate = 44100.0;
    auto processor = correctingProcessor (rate);
    FixedPlayHead recording (true);
    processor->setPlayHead (&recording);
    setParameter (*processor, "learnVoice", 1.0f);

    const double sung = hzOfMidi (57) * std::pow (2.0, 35.0 / 1200.0);
    const auto voice = renderVoice (rate, 3 * 44100, [sung] (double) { return sung; });
    juce::AudioBuffer<float> buffer (2, (int) voice.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, voice.data(), (int) voice.size());

    juce::MidiBuffer midi;
    int start = 0;
    for (int round = 0; start + blockSize <= buffer.getNumSamples(); ++round)
    {
        const int size = 1 + (round * 97) % blockSize;
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, size);
        const AllocationCounter counter;
        processor->processBlock (block, midi);
        ASSERT_EQ (counter.count(), 0u) << "block " << round;
        start += size;
    }
    EXPECT_GT (processor->pitchConfidence.load(), 0.78f) << "the correction was running";
    processor->setPlayHead (nullptr);
}
} // namespace
