// How the host cuts the audio into blocks must not change a sample: any
// sequence of block sizes, at any rate, blocks longer than prepared for among
// them, gives exactly the output of 512-sample blocks; and a gain change at
// the same sample moves the gain over the same samples at any block size.

#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <numeric>

struct HostBlockTestTag;
template <>
struct ProcessorInternals<HostBlockTestTag>
{
    // The engine draws random phases where its input jumps (after a pause);
    // two renders compare bit for bit only from the same seed.
    static void seed (BrivoraAudioProcessor& p) { p.pitchShifter.seedRandomGenerator (42); }
};
using Internals = ProcessorInternals<HostBlockTestTag>;
using namespace keltro::test;

namespace
{
/** A sung phrase, each note a little off: a leap up, a breath of 50 ms, a
    leap down, a pause of 0.35 s (long enough for the engine to pass digital
    silence through), and a held note with a vibrato. The left channel
    carries it, the right a quieter copy. */
juce::AudioBuffer<float> phrase (double rate)
{
    struct Note { double midi, from, until, cents, vibratoCents; };
    static constexpr Note notes[] = { { 57.0, 0.05, 0.55, 30.0, 0.0 },
                                      { 64.0, 0.60, 1.10, -25.0, 0.0 },
                                      { 60.0, 1.45, 2.30, 15.0, 20.0 } };
    const auto noteAt = [] (double t)
    {
        const Note* sung = &notes[0];
        for (const auto& note : notes)
            if (t >= note.from)
                sung = &note;
        return sung;
    };
    const int length = (int) (2.4 * rate);
    const auto voice = renderVoice (rate, length, [&] (double t)
    {
        const auto* note = noteAt (t);
        return hzOfMidi (note->midi) * std::pow (2.0, (note->cents + note->vibratoCents * std::sin (2.0 * M_PI * 5.5 * t)) / 1200.0);
    });

    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const auto* note = noteAt (t);
        // 5 ms onsets and ends; exact zeros between the notes.
        const double envelope = juce::jlimit (0.0, 1.0, std::min (t - note->from, note->until - t) / 0.005);
        buffer.setSample (0, i, (float) (envelope * voice[(size_t) i]));
        buffer.setSample (1, i, (float) (0.5 * envelope * voice[(size_t) i]));
    }
    return buffer;
}

/** Everything that evolves in time at work: full-speed correction in C major,
    voice learning, AI Assist while the host records, and a reference tone. */
juce::AudioBuffer<float> render (double rate, int prepared, const std::vector<int>& blocks)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (rate, prepared);
    Internals::seed (processor);
    FixedPlayHead recording (true);
    processor.setPlayHead (&recording);
    setParameter (processor, "amount", 100.0f);
    setParameter (processor, "speed", 1.0f);
    setParameter (processor, "tolerance", 0.0f);
    setParameter (processor, "learnVoice", 1.0f);
    setParameter (processor, "aiAssist", 1.0f);
    processor.triggerAudition (76);

    auto output = phrase (rate);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < output.getNumSamples();)
    {
        const int length = std::min (blocks[next++ % blocks.size()], output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
        processor.processBlock (block, midi);
        start += length;
    }
    processor.setPlayHead (nullptr);
    return output;
}

TEST (HostBlocks, NoCutOfTheAudioChangesASample)
{
    struct Row { double rate; int prepared; std::vector<int> blocks; };
    const std::vector<int> mixed { 1, 7, 100, 333, 441, 1000, 4095, 64, 13 };
    const Row rows[] = {
        { 44100.0, 4096, { 1 } },      { 44100.0, 4096, { 7 } },    { 44100.0, 4096, { 100 } },
        { 44100.0, 4096, { 333 } },    { 44100.0, 4096, { 441 } },  { 44100.0, 4096, { 1000 } },
        { 44100.0, 4096, { 4095 } },   { 44100.0, 4096, mixed },
        // Longer than prepared for: cut in prepared-size parts, also where
        // the prepared size is shorter than an analysis hop (256 samples).
        { 44100.0, 512, { 1024 } },    { 44100.0, 512, mixed },
        { 44100.0, 64, { 1024 } },     { 44100.0, 100, mixed },    { 44100.0, 1, { 512 } },
        { 48000.0, 4096, mixed },      { 96000.0, 4096, { 256 } }, { 96000.0, 1024, mixed },
        { 192000.0, 4096, { 1000 } },  { 192000.0, 4096, mixed },
    };

    for (const auto& row : rows)
    {
        const auto text = std::accumulate (row.blocks.begin(), row.blocks.end(), std::string(),
                                           [] (const std::string& t, int b) { return t + std::to_string (b) + " "; });
        SCOPED_TRACE (std::to_string ((int) row.rate) + " Hz, prepared for " + std::to_string (row.prepared)
                      + ", blocks of " + text);
        const auto reference = render (row.rate, 512, { 512 });
        const auto output = render (row.rate, row.prepared, row.blocks);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), reference.getSample (c, i)) << "channel " << c << ", sample " << i;
    }
}

TEST (HostBlocks, AGainChangeMovesOverTheSameSamplesAtEveryBlockSize)
{
    // The correction off, so the output is the input delayed by the latency
    // times the two gains; both change at the same sample, a block start at
    // every size, and take 20 ms to arrive.
    const double rate = 44100.0;
    const int change = 8 * 4096;
    const auto input = phrase (rate);
    std::vector<juce::AudioBuffer<float>> outputs;
    int latency = 0;
    for (const int blockSize : { 1, 64, 512, 4096 })
    {
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        latency = processor.getLatencySamples();
        setParameter (processor, "amount", 0.0f);
        outputs.push_back (input);
        auto& output = outputs.back();
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            if (start == change)
            {
                setParameter (processor, "outputGain", -24.0f);
                setParameter (processor, "inputGain", 6.0f);
            }
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, std::min (blockSize, output.getNumSamples() - start));
            processor.processBlock (block, midi);
        }
    }

    for (size_t k = 1; k < outputs.size(); ++k)
        for (int i = 0; i < outputs[0].getNumSamples(); ++i)
            ASSERT_EQ (outputs[k].getSample (0, i), outputs[0].getSample (0, i)) << "size " << k << ", sample " << i;

    // The input gain acts before the delay, the output gain after it; each
    // moves over 20 ms, arriving on the ramp's last sample, and from then on
    // holds its value.
    const int ramp = (int) std::lround (0.02 * rate) - 1;
    const auto gainAt = [&] (int i) { return outputs[0].getSample (0, i) / input.getSample (0, i - latency); };
    const float inputGain = juce::Decibels::decibelsToGain (6.0f), outputGain = juce::Decibels::decibelsToGain (-24.0f);
    for (int i = change - 200; i < input.getNumSamples(); ++i)
    {
        if (std::abs (input.getSample (0, i - latency)) < 1.0e-3f)
            continue;
        const float inputPart = i < change + latency ? 1.0f : (i >= change + latency + ramp ? inputGain : -1.0f);
        const float outputPart = i < change ? 1.0f : (i >= change + ramp ? outputGain : -1.0f);
        if (inputPart > 0.0f && outputPart > 0.0f)
            ASSERT_NEAR (gainAt (i), inputPart * outputPart, 1.0e-4f) << "sample " << i;
        else if (outputPart < 0.0f)
            ASSERT_TRUE (gainAt (i) < 0.999f && gainAt (i) > outputGain * 1.001f) << "sample " << i << " moves";
    }
}

TEST (HostBlocks, AGainMovesOverTwentyMillisecondsAtEveryRate)
{
    // A constant input with nothing to correct: the output is the input,
    // delayed by the latency, times the two gains. Each gain changes at a
    // block start and must reach its new value on the last sample of the
    // 20 ms that start where the change is heard, moving on every sample
    // before it: a ramp timed for another rate misses by hundreds of samples.
    struct Row { double rate; const char* gain; };
    const Row rows[] = { { 22050.0, "inputGain" }, { 22050.0, "outputGain" },
                         { 96000.0, "inputGain" }, { 96000.0, "outputGain" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.gain) + " at " + std::to_string ((int) row.rate) + " Hz");
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (row.rate, 512);
        const int latency = processor.getLatencySamples();
        const int change = (latency / 512 + 2) * 512;
        const int heardFrom = std::string (row.gain) == "inputGain" ? change + latency : change;
        const int rampSamples = (int) std::lround (0.02 * row.rate);

        const float level = 0.25f, gain = juce::Decibels::decibelsToGain (-12.0f);
        juce::AudioBuffer<float> output (2, heardFrom + 2 * rampSamples);
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += 512)
        {
            if (start == change)
                setParameter (processor, row.gain, -12.0f);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, std::min (512, output.getNumSamples() - start));
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), level, block.getNumSamples());
            processor.processBlock (block, midi);
        }

        const int arrives = heardFrom + rampSamples - 1;
        for (int i = latency; i < output.getNumSamples(); ++i)
        {
            const float sample = output.getSample (0, i);
            if (i < heardFrom)
                ASSERT_EQ (sample, level) << "sample " << i << " before the change";
            else if (i < arrives)
                ASSERT_TRUE (sample < level && sample > level * gain) << "sample " << i << " still moves: " << sample;
            else
                ASSERT_EQ (sample, level * gain) << "sample " << i << " has arrived";
        }
    }
}
} // namespace
