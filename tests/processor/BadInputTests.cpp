// Input that must never break the sound: non-finite and absurd samples from
// the host, a preparation at a lower rate while the reference tone plays, and
// blocks after the memory was given back.

#include "processor/SampleSanitiser.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PitchMeasurement.h"
#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

struct BadInputTestTag;
template <>
struct ProcessorInternals<BadInputTestTag>
{
    static size_t shiftedShareCapacity (const BrivoraAudioProcessor& p) { return p.shiftedShare.capacity(); }
    static size_t analysisWindowCapacity (const BrivoraAudioProcessor& p) { return p.analysisWindow.capacity(); }

    /** Fills the engine's input copy with NaN, as leftover memory may be. */
    static void poisonEngineInput (BrivoraAudioProcessor& p)
    {
        for (int c = 0; c < p.shifterIn.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (p.shifterIn.getWritePointer (c), std::numeric_limits<float>::quiet_NaN(),
                                               p.shifterIn.getNumSamples());
    }
};
using Internals = ProcessorInternals<BadInputTestTag>;
using namespace keltro::test;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float largest = std::numeric_limits<float>::max();
constexpr float bound = keltro::largestInputSample;
constexpr int blockSize = 512;

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

/** Processes the input in blocks, counting the allocations of every block. */
juce::AudioBuffer<float> processCountingAllocations (BrivoraAudioProcessor& processor,
                                                    const juce::AudioBuffer<float>& input, size_t& allocations)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    allocations = 0;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        const AllocationCounter counter;
        processor.processBlock (block, midi);
        allocations += counter.count();
    }
    return output;
}

//==============================================================================
TEST (SampleSanitiser, MendsOnlyNonFiniteAndOutOfBoundSamples)
{
    const struct { float in, out; } rows[] = {
        { notANumber, 0.0f },           { -notANumber, 0.0f },
        { infinity, 0.0f },      { -infinity, 0.0f },
        { largest, bound },      { -largest, -bound },
        { 1.0e30f, bound },      { -1.0e15f, -bound },
        { std::nextafter (bound, infinity), bound },
        { bound, bound },        { -bound, -bound },
        { 0.5f, 0.5f },          { -0.0f, -0.0f },
        { 1.0e-40f, 1.0e-40f },  // a denormal is the denormal guard's business
    };

    for (const auto& row : rows)
    {
        float sample = row.in;
        float* channels[] = { &sample };
        keltro::sanitiseSamples (channels, 1, 1);
        EXPECT_TRUE (sameBits (sample, row.out)) << row.in << " gave " << sample;
    }
}

TEST (SampleSanitiser, FindsABadSampleAtEveryPositionOfAnyLength)
{
    // Lengths around the vector widths and every position in them, on the
    // second of two channels; the first channel and the other samples keep
    // their bits.
    for (int length = 1; length <= 40; ++length)
        for (int position = 0; position < length; ++position)
        {
            std::vector<float> clean ((size_t) length), first ((size_t) length), second ((size_t) length);
            for (int i = 0; i < length; ++i)
                clean[(size_t) i] = 0.01f * (float) (i % 7) - 0.03f;
            first = clean;
            second = clean;
            second[(size_t) position] = position % 2 == 0 ? notANumber : -1.0e20f;

            float* channels[] = { first.data(), second.data() };
            keltro::sanitiseSamples (channels, 2, length);

            ASSERT_EQ (first, clean);
            for (int i = 0; i < length; ++i)
            {
                const float expected = i != position ? clean[(size_t) i] : (position % 2 == 0 ? 0.0f : -bound);
                ASSERT_TRUE (sameBits (second[(size_t) i], expected)) << "length " << length << ", position " << position;
            }
        }
}

//==============================================================================
// A sung note 35 cents sharp of A3, corrected onto it; one bad sample (or a
// block of them) arrives 1.5 s in, once the correction has settled.
struct BadSampleCase
{
    const char* name;
    float value;
    int count;    // consecutive samples
    bool bothChannels;
};

TEST (BadInput, OutputStaysFiniteAndTheCorrectionResumes)
{
    constexpr double rate = 44100.0;
    constexpr double badAt = 1.5; // s
    constexpr double recovery = 0.5; // s: the output is on the note again this long after
    const double noteHz = hzOfMidi (57);
    const double sungHz = noteHz * std::pow (2.0, 35.0 / 1200.0);
    const auto voice = renderVoice (rate, (int) (3.0 * rate), [sungHz] (double) { return sungHz; });

    const BadSampleCase cases[] = {
        { "NaN", notANumber, 1, false },
        { "+infinity", infinity, 1, false },
        { "-infinity", -infinity, 1, true },
        { "1e30", 1.0e30f, 1, false },
        { "a block of NaN", notANumber, blockSize, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        setParameter (processor, "scale", 2.0f); // chromatic: A3 is the target
        setParameter (processor, "amount", 100.0f);
        setParameter (processor, "speed", 1.0f);
        setParameter (processor, "tolerance", 0.0f);

        juce::AudioBuffer<float> input (2, (int) voice.size());
        for (int channel = 0; channel < 2; ++channel)
            input.copyFrom (channel, 0, voice.data(), (int) voice.size());
        const int first = (int) (badAt * rate) + 100; // inside a block, as a host would deliver it
        for (int i = first; i < first + c.count; ++i)
            for (int channel = 0; channel < (c.bothChannels ? 2 : 1); ++channel)
                input.setSample (channel, i, c.value);

        size_t allocations = 0;
        const auto output = processCountingAllocations (processor, input, allocations);

        EXPECT_TRUE (allFinite (output));
        if (AllocationCounter::countsAllocations)
            EXPECT_EQ (allocations, 0u);

        const int latency = processor.getLatencySamples();
        const auto centsAt = [&] (double t)
        {
            const int start = (int) (t * rate) + latency;
            return centsBetween (measurePitchHz (output.getReadPointer (0) + start, 4096, rate, noteHz, 100.0), noteHz);
        };
        EXPECT_NEAR (centsAt (badAt - 0.4), 0.0, 3.0) << "corrected before the bad sample";
        EXPECT_NEAR (centsAt (badAt + recovery), 0.0, 3.0) << "corrected again " << recovery << " s after it";
        EXPECT_NEAR (processor.detectedHz.load(), sungHz, sungHz * 0.01);
    }
}

TEST (BadInput, BypassedBlocksStayFinite)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, blockSize);
    setParameter (processor, "bypass", 1.0f);

    juce::AudioBuffer<float> input (2, 4 * blockSize);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.setSample (channel, i, 0.2f * std::sin (0.05f * (float) i));
    input.setSample (0, 700, notANumber);
    input.setSample (1, 900, -infinity);
    input.setSample (0, 1500, 3.0e38f);

    EXPECT_TRUE (allFinite (processInBlocks (processor, input, blockSize)));
}

TEST (BadInput, BlocksWithFewerChannelsThanPreparedStayFinite)
{
    // A host may hand a stereo-prepared processor a one-channel block; the
    // engine still runs both prepared channels and must not read the second
    // from whatever its input copy held.
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, blockSize);
    Internals::poisonEngineInput (processor);

    const auto voice = renderVoice (44100.0, 2 * 44100, [] (double) { return hzOfMidi (57.3); });
    juce::AudioBuffer<float> input (1, (int) voice.size());
    input.copyFrom (0, 0, voice.data(), (int) voice.size());
    size_t allocations = 0;
    const auto output = processCountingAllocations (processor, input, allocations);
    EXPECT_TRUE (allFinite (output));
    if (AllocationCounter::countsAllocations)
        EXPECT_EQ (allocations, 0u);
}

TEST (BadInput, SignalsAtTheBoundWithFullGainStayFinite)
{
    // The loudest input the chain keeps, raised by the largest input gain,
    // through analysis and engine at the highest rates the bound allows for.
    for (const double rate : { 44100.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        setParameter (processor, "inputGain", 24.0f);
        setParameter (processor, "outputGain", 24.0f);
        setParameter (processor, "speed", 1.0f);

        const int length = (int) (0.6 * rate);
        const auto voice = renderVoice (rate, length, [] (double) { return 200.0; });
        const float voicePeak = std::abs (*std::max_element (voice.begin(), voice.end(),
                                                             [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        juce::Random random (7);
        juce::AudioBuffer<float> input (2, 2 * length);
        for (int i = 0; i < length; ++i)
        {
            // A voice peaking at the bound (left), a square wave on it (right),
            // then noise at the bound on both.
            input.setSample (0, i, voice[(size_t) i] / voicePeak * bound);
            input.setSample (1, i, (i / 50) % 2 == 0 ? bound : -bound);
            for (int channel = 0; channel < 2; ++channel)
                input.setSample (channel, length + i, bound * (2.0f * random.nextFloat() - 1.0f));
        }

        EXPECT_TRUE (allFinite (processInBlocks (processor, input, blockSize)));
    }
}

//==============================================================================
// A tone triggered at one rate, then a preparation at another while it plays.
struct RatePair
{
    double triggerRate; // 0: the unprepared default (44.1 kHz)
    double playRate;
    int blocksBefore; // blocks of the tone played before the preparation
};

TEST (BadInput, ReferenceToneKeepsItsPeakAcrossAPreparationAtAnotherRate)
{
    constexpr double designedPeak = 0.13;
    const RatePair pairs[] = {
        { 96000.0, 44100.0, 0 }, { 0.0, 22050.0, 0 },    { 192000.0, 22050.0, 0 },
        { 96000.0, 44100.0, 3 }, { 48000.0, 44100.0, 20 }, { 44100.0, 96000.0, 0 },
    };

    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (std::to_string (pair.triggerRate) + " Hz to " + std::to_string (pair.playRate) + " Hz after "
                      + std::to_string (pair.blocksBefore) + " blocks");
        BrivoraAudioProcessor processor;
        if (pair.triggerRate > 0.0)
            processor.prepareToPlay (pair.triggerRate, blockSize);
        processor.triggerAudition (69);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        const auto play = [&]
        {
            block.clear();
            processor.processBlock (block, midi);
            peak = std::max (peak, block.getMagnitude (0, blockSize));
        };

        for (int b = 0; b < pair.blocksBefore; ++b)
            play();
        processor.prepareToPlay (pair.playRate, blockSize);

        const int wholeTone = (int) std::round (pair.playRate * 0.48);
        int played = 0;
        while (processor.auditionSamplesLeft.load() > 0 && played <= wholeTone)
        {
            play();
            played += blockSize;
        }

        EXPECT_LE (peak, designedPeak + 1.0e-6);
        EXPECT_GE (peak, 0.99 * designedPeak) << "the tone still sounds";
        EXPECT_LE (played, wholeTone + blockSize) << "no longer than a whole tone at the new rate";
    }
}

//==============================================================================
TEST (BadInput, ReleaseGivesBackTheAnalysisAndCrossfadeMemory)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> input (2, 8 * blockSize);
    const auto voice = renderVoice (44100.0, input.getNumSamples(), [] (double) { return 220.0; });
    for (int channel = 0; channel < 2; ++channel)
        input.copyFrom (channel, 0, voice.data(), input.getNumSamples());
    processInBlocks (processor, input, blockSize);

    processor.releaseResources();
    EXPECT_EQ (Internals::shiftedShareCapacity (processor), 0u);
    EXPECT_EQ (Internals::analysisWindowCapacity (processor), 0u);

    // Unprepared, blocks still pass uncorrected and undelayed.
    input.setSample (0, 100, notANumber);
    const auto output = processInBlocks (processor, input, blockSize);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (channel, i), channel == 0 && i == 100 ? 0.0f : input.getSample (channel, i));
}
} // namespace
