// Preparation, release and the block chain around the correction path:
// gains, bypass, surplus channels, the host-recording flag and the audition tone.

#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

// A tag type of this file's own, used only to pick the ProcessorInternals specialization below,
// whose static accessors let the tests read the processor's analysis sizes, filter coefficients,
// block size and tone phase.
struct ChainTestTag;
template <>
struct ProcessorInternals<ChainTestTag>
{
    static int windowSize (const BrivoraAudioProcessor& p) { return p.windowSize; }
    static int hopSize (const BrivoraAudioProcessor& p) { return p.hopSize; }
    static int ringLength (const BrivoraAudioProcessor& p) { return p.analysisRing.getNumSamples(); }
    static int ringChannels (const BrivoraAudioProcessor& p) { return p.analysisRing.getNumChannels(); }
    static size_t cmndSize (const BrivoraAudioProcessor& p) { return p.cmnd.size(); }
    static float dcCoeff (const BrivoraAudioProcessor& p) { return p.dcCoeff; }
    static float lowpassCoeff (const BrivoraAudioProcessor& p) { return p.lowpassCoeff; }
    static int maxBlockSize (const BrivoraAudioProcessor& p) { return p.maxBlockSize; }
    static double auditionPhase (const BrivoraAudioProcessor& p) { return p.auditionPhase; }
};
using Internals = ProcessorInternals<ChainTestTag>;
using namespace keltro::test;

namespace
{
// Fills each channel in turn with uniform noise in [-level, level) from one juce::Random, so the
// channels differ but a given seed always gives the same buffer.
juce::AudioBuffer<float> noiseBuffer (int channels, int samples, float level, int seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

//==============================================================================
struct RateRow
{
    // One expected outcome of prepareToPlay at one rate: window and hop in samples and the two
    // filter coefficients.
    double rate;
    int window, hop;
    float dcCoeff, lowpassCoeff;
};

TEST (Prepare, AnalysisWindowAndFilterCoefficientsFollowTheRate)
{
    // Rates up to 48761 give a 2048-sample window and a 256-sample hop, and rates from 48774 give
    // 4096 and 512, so the switch falls between those two rows. Those two rows use the coefficient
    // formulas themselves rather than rounded constants; at 44100, exp(-376.99112/44100) ≈
    // 0.991488 and 1 - exp(-11309.733/44100) ≈ 1 - 0.77379 = 0.226211, as in the table.
    const RateRow rows[] = {
        { 22050, 2048, 256, 0.983048f, 0.401251f },
        { 44100, 2048, 256, 0.991488f, 0.226211f },
        { 48000, 2048, 256, 0.992177f, 0.209919f },
        { 48761, 2048, 256, std::exp (-376.99112f / 48761.0f), 1.0f - std::exp (-11309.733f / 48761.0f) },
        { 48774, 4096, 512, std::exp (-376.99112f / 48774.0f), 1.0f - std::exp (-11309.733f / 48774.0f) },
        { 88200, 4096, 512, 0.995735f, 0.120347f },
        { 96000, 4096, 512, 0.996081f, 0.111135f },
        { 192000, 4096, 512, 0.998038f, 0.057204f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (row.rate, 512);
        EXPECT_EQ (processor.sampleRate, row.rate);
        EXPECT_EQ (Internals::windowSize (processor), row.window);
        EXPECT_EQ (Internals::hopSize (processor), row.hop);
        EXPECT_EQ (Internals::ringChannels (processor), 1);
        // The analysis ring is one channel of two windows, so 4096 samples at 44.1 kHz and 8192
        // from 48774 up.
        EXPECT_EQ (Internals::ringLength (processor), 2 * row.window);
        // Half a window plus two: 2048 / 2 + 2 = 1026.
        EXPECT_EQ (Internals::cmndSize (processor), (size_t) (row.window / 2 + 2));
        EXPECT_NEAR (Internals::dcCoeff (processor), row.dcCoeff, 1.0e-6f);
        EXPECT_NEAR (Internals::lowpassCoeff (processor), row.lowpassCoeff, 1.0e-6f);
    }
}

// A block size of zero or a negative one is raised to one when the processor is prepared.
TEST (Prepare, BlockSizeAndChannelsAreNeverBelowOne)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 0);
    EXPECT_EQ (Internals::maxBlockSize (processor), 1);
    processor.prepareToPlay (44100.0, -7);
    EXPECT_EQ (Internals::maxBlockSize (processor), 1);
}

// Sets the learned profile, the bias, the published values and a running tone, then prepares again
// at another rate and size to see which of them survive.
TEST (Prepare, KeepsTheLearnedProfileBiasAndToneButResetsPublishedValues)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.profileFrames = 120;
    processor.profileLowMidi = 52.0f;
    processor.profileHighMidi = 71.0f;
    processor.profileConfidence = 0.9f;
    processor.profilePitchMean = 60.5f;
    processor.profilePitchDeviation = 2.25f;
    processor.neuralBias = 0.05f;
    processor.detectedHz = 220.0f;
    processor.targetHz = 220.0f;
    processor.pitchConfidence = 0.9f;
    // At 44.1 kHz the tone is set to 21168 samples, that is round(44100 * 0.48). After preparation
    // at 48 kHz the count still reads 21168 and not 23040.
    processor.triggerAudition (69);

    processor.prepareToPlay (48000.0, 256);

    EXPECT_EQ (processor.profileFrames.load(), 120);
    EXPECT_EQ (processor.profileLowMidi.load(), 52.0f);
    EXPECT_EQ (processor.profileHighMidi.load(), 71.0f);
    EXPECT_EQ (processor.profileConfidence.load(), 0.9f);
    EXPECT_EQ (processor.profilePitchMean.load(), 60.5f);
    EXPECT_EQ (processor.profilePitchDeviation.load(), 2.25f);
    EXPECT_EQ (processor.neuralBias.load(), 0.05f);
    EXPECT_EQ (processor.detectedHz.load(), 0.0f);
    EXPECT_EQ (processor.targetHz.load(), 0.0f);
    EXPECT_EQ (processor.pitchConfidence.load(), 0.0f);
    // A tone still playing survives preparation (its length was set at 44.1 kHz).
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 21168);
}

// Each pass feeds sixteen blocks of loud noise, then prepares again at the same rate and block
// size. Silence lasting the latency plus four blocks must then come out as exact zeros on every
// channel.
TEST (Prepare, LeavesNoAudioFromBeforeItAtTheSameSize)
{
    // A host may prepare again without releasing first; none of the voice
    // may come out of the delay lines afterwards, bypassed or not.
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (44100.0, 512);
        setParameter (processor, "bypass", bypassed ? 1.0f : 0.0f);
        processInBlocks (processor, noiseBuffer (2, 16 * 512, 0.5f), 512);

        processor.prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> silence (2, processor.getLatencySamples() + 4 * 512);
        silence.clear();
        EXPECT_EQ (processInBlocks (processor, silence, 512).getMagnitude (0, silence.getNumSamples()), 0.0f);
    }
}

// After release both analysis buffers are empty, and each sample only gets the two gains. The
// expected value multiplies the two gains in the same order, so ASSERT_FLOAT_EQ's few-ULP
// tolerance is enough even though +6 and -6 dB do not cancel exactly.
TEST (Prepare, ReleasedProcessorPassesBlocksWithGainsOnly)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.releaseResources();
    EXPECT_EQ (Internals::ringLength (processor), 0);
    EXPECT_EQ (Internals::cmndSize (processor), 0u);

    setParameter (processor, "inputGain", 6.0f);
    setParameter (processor, "outputGain", -6.0f);
    const auto input = noiseBuffer (2, 4096, 0.3f);
    const auto output = processInBlocks (processor, input, 512);
    const float gain = juce::Decibels::decibelsToGain (6.0f) * juce::Decibels::decibelsToGain (-6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (output.getSample (c, i), input.getSample (c, i) * juce::Decibels::decibelsToGain (6.0f) * juce::Decibels::decibelsToGain (-6.0f))
                << "gain " << gain;
    EXPECT_EQ (processor.detectedHz.load(), 0.0f);
}

//==============================================================================
TEST (BlockChain, GainsScaleTheSignal)
{
    // At +24 dB the gain is 10^(0.05 * 24) ≈ 15.85. The noise level of 0.01 keeps even that output
    // near 0.16, and the absolute tolerance of 1e-6 holds across all three gains.
    for (const float db : { -24.0f, 0.0f, 24.0f })
    {
        SCOPED_TRACE (db);
        BrivoraAudioProcessor processor;
        processor.releaseResources(); // unprepared: gains only, no correction delay
        setParameter (processor, "inputGain", db);
        const auto input = noiseBuffer (2, 1024, 0.01f);
        const auto output = processInBlocks (processor, input, 256);
        const float expectedGain = std::pow (10.0f, 0.05f * db);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (1, i), input.getSample (1, i) * expectedGain, 1.0e-6f);
        // At 0 dB the gain must leave a sample bit-for-bit unchanged, not merely close.
        if (db == 0.0f)
            EXPECT_EQ (output.getSample (0, 17), input.getSample (0, 17));
    }
}

// Both gains are raised by 12 dB while bypassed, but the output must be the exact input delayed by
// the latency, with zeros before it. So bypass skips the gains, and the audition tone neither
// sounds nor counts down.
TEST (BlockChain, BypassReturnsTheInputDelayedByTheLatencyAndHoldsTheTone)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    setParameter (processor, "bypass", 1.0f);
    setParameter (processor, "inputGain", 12.0f);
    setParameter (processor, "outputGain", 12.0f);
    processor.triggerAudition (60);

    const int latency = processor.getLatencySamples();
    const auto input = noiseBuffer (2, latency + 2048, 0.4f);
    const auto output = processInBlocks (processor, input, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), i < latency ? 0.0f : input.getSample (c, i - latency)) << i;

    // The tone triggered meanwhile neither sounded nor counted down.
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 21168);
}

// With one input and two outputs, bypass must still read the play head and copy the delayed single
// input to both outputs. The noise on the buffer's second channel must not reach the output.
TEST (BlockChain, BypassStillFollowsThePlayHeadAndFillsSurplusOutputs)
{
    BrivoraAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (44100.0, 256);
    setParameter (processor, "bypass", 1.0f);

    FixedPlayHead playHead (true);
    processor.setPlayHead (&playHead);
    const int latency = processor.getLatencySamples();
    const auto input = noiseBuffer (2, latency + 512, 0.5f);
    const auto output = processInBlocks (processor, input, 256);
    EXPECT_TRUE (processor.hostRecording.load());
    for (int i = latency; i < input.getNumSamples(); ++i)
    {
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i - latency));
        ASSERT_EQ (output.getSample (1, i), input.getSample (0, i - latency));
    }
    processor.setPlayHead (nullptr);
}

//==============================================================================
// Largest absolute second difference: a click shows as a kink far sharper
// than the signal's own curvature.
float largestKink (const float* samples, int from, int to)
{
    // The loop runs from max(from, 1) to to - 2, so the second difference never reads before index
    // 0 or past to - 1. Callers must keep to within the buffer.
    float largest = 0.0f;
    for (int i = std::max (from, 1); i < to - 1; ++i)
        largest = std::max (largest, std::abs (samples[i + 1] - 2.0f * samples[i] + samples[i - 1]));
    return largest;
}

// A sung vowel a third of a semitone sharp, so the correction is at work
// whenever the chain runs.
juce::AudioBuffer<float> sungVowel (int channels, int length)
{
    // 220 * 2^(35/1200) ≈ 224.5 Hz, which is 35 cents above A3.
    const double hz = 220.0 * std::pow (2.0, 35.0 / 1200.0);
    // The pitch function ignores time, so the rendered voice holds one pitch throughout.
    const auto voice = renderVoice (44100.0, length, [hz] (double) { return hz; });
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, voice.data(), length);
    return buffer;
}

// The two ways a block is bypassed: through the "bypass" parameter, or by calling
// processBlockBypassed as a host does.
enum class BypassKind { parameter, host };

// Processes blocks of 512, bypassed from bypassFrom to bypassUntil (samples,
// multiples of the block), by the "bypass" parameter or the host's bypass.
juce::AudioBuffer<float> processWithBypass (BrivoraAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                            BypassKind kind, int bypassFrom, int bypassUntil)
{
    // The output starts as a copy of the input and is processed in place, one block at a time.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    constexpr int block = 512;
    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        const int length = std::min (block, output.getNumSamples() - start);
        // This view points into output's own channel memory at offset start, so processBlock
        // writes straight into the result. The last block may be shorter than 512 samples.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        // A block counts as bypassed when its first sample lies in [bypassFrom, bypassUntil).
        const bool bypassed = start >= bypassFrom && start < bypassUntil;
        if (kind == BypassKind::host)
        {
            if (bypassed)
                processor.processBlockBypassed (view, midi);
            else
                processor.processBlock (view, midi);
        }
        else
        {
            // The parameter is written before every block, so a block outside the range also
            // switches bypass back off.
            setParameter (processor, "bypass", bypassed ? 1.0f : 0.0f);
            processor.processBlock (view, midi);
        }
    }
    return output;
}

TEST (BlockChain, WhileBypassedTheVoiceIsTrackedButNotLearnt)
{
    // The chain keeps running, so the correction is ready when bypass ends,
    // and the editor still shows the pitch; the voice profile waits.
    // AI Assist runs (the host records), so its bias would learn too.
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    FixedPlayHead playHead (true);
    processor.setPlayHead (&playHead);
    setParameter (processor, "learnVoice", 1.0f);
    setParameter (processor, "aiAssist", 1.0f);
    setParameter (processor, "bypass", 1.0f);
    // Two seconds of the 224.5 Hz vowel, all bypassed, with recording and AI Assist on. Detection
    // must still settle within 1 Hz, while the profile frame count and the bias stay at zero.
    processInBlocks (processor, sungVowel (2, 2 * 44100), 512);
    EXPECT_NEAR (processor.detectedHz.load(), 220.0f * std::pow (2.0f, 35.0f / 1200.0f), 1.0f);
    EXPECT_EQ (processor.profileFrames.load(), 0);
    EXPECT_EQ (processor.neuralBias.load(), 0.0f);

    // One unbypassed second is then enough for both the profile and the bias to start learning.
    setParameter (processor, "bypass", 0.0f);
    processInBlocks (processor, sungVowel (2, 44100), 512);
    EXPECT_GT (processor.profileFrames.load(), 0);
    EXPECT_NE (processor.neuralBias.load(), 0.0f);
    processor.setPlayHead (nullptr);
}

TEST (BlockChain, BothBypassesKeepTheLatencyAndSwitchWithoutClicks)
{
    for (const auto kind : { BypassKind::parameter, BypassKind::host })
    {
        SCOPED_TRACE (kind == BypassKind::host ? "host bypass" : "bypass parameter");
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (44100.0, 512);
        // Key 9 is A major, so the 224.5 Hz voice is pulled down toward A3 and the processed
        // output differs from the dry input.
        setParameter (processor, "key", 9.0f); // A major: the voice is pulled down to A3
        const int latency = processor.getLatencySamples();

        // Blocks 80 to 159 are bypassed, out of 260 blocks of 512 samples.
        const int bypassFrom = 80 * 512, bypassUntil = 160 * 512, length = 260 * 512;
        const auto input = sungVowel (2, length);
        const auto output = processWithBypass (processor, input, kind, bypassFrom, bypassUntil);

        // Each switch acts on the output of the block that carries it; once
        // its fade is over, and until bypass ends, the output is the input
        // delayed by the latency.
        const int bypassedFrom = bypassFrom + bypassFadeSamples (44100.0);
        for (int c = 0; c < 2; ++c)
            for (int i = bypassedFrom; i < bypassUntil; ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << "sample " << i;

        // No step at either switch is sharper than the voice's own.
        const float ownKink = largestKink (input.getReadPointer (0), 0, length);
        // This window runs from one block before bypass starts to one block after its fade ends.
        EXPECT_LT (largestKink (output.getReadPointer (0), bypassFrom - 512, bypassedFrom + 512), 1.2f * ownKink);
        EXPECT_LT (largestKink (output.getReadPointer (0), bypassUntil - 512, length), 1.2f * ownKink);

        // And the correction is back: the voice is no longer the delayed input.
        float difference = 0.0f;
        // Over the last 4096 samples the output must differ from the delayed input by more than
        // 0.01 somewhere, which shows the correction is running again after bypass.
        for (int i = length - 4096; i < length; ++i)
            difference = std::max (difference, std::abs (output.getSample (0, i) - input.getSample (0, i - latency)));
        EXPECT_GT (difference, 0.01f);
    }
}

TEST (BlockChain, LeavingBypassNeverSoundsAudioFromBeforeIt)
{
    // A voice, then a bypass longer than the voice takes to leave the chain,
    // then silence: the chain ran on behind the bypass, so none of the voice
    // is left in the engine or the dry delay to come out when it ends.
    for (const auto kind : { BypassKind::parameter, BypassKind::host })
    {
        SCOPED_TRACE (kind == BypassKind::host ? "host bypass" : "bypass parameter");
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (44100.0, 512);

        // The voice fills blocks 0 to 59, bypass covers blocks 60 to 89, and blocks 90 to 139
        // carry silent input.
        const int voiceUntil = 60 * 512, bypassUntil = 90 * 512, length = 140 * 512;
        auto input = sungVowel (2, length);
        for (int c = 0; c < 2; ++c)
            input.clear (c, voiceUntil, length - voiceUntil);
        const auto output = processWithBypass (processor, input, kind, voiceUntil, bypassUntil);
        // Every sample after bypass ends, on every channel, must be exactly zero.
        EXPECT_EQ (output.getMagnitude (bypassUntil, length - bypassUntil), 0.0f);
    }
}

TEST (BlockChain, GainChangesRampWithoutAClick)
{
    // Each step changes one gain parameter between two dB values halfway through the clip.
    struct Step { const char* id; float from, to; };
    const Step steps[] = { { "outputGain", 0.0f, -6.0f }, { "inputGain", 0.0f, 6.0f } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.id);
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (44100.0, 512);
        // With amount at zero, the output is only the delayed input times the gains, so any click
        // can come only from the gain change itself.
        setParameter (processor, "amount", 0.0f); // the output is the delayed input times the gains
        setParameter (processor, step.id, step.from);
        const int latency = processor.getLatencySamples();

        // Sixty blocks of 512 samples, with the new gain set before block 30.
        const int length = 60 * 512, change = 30 * 512;
        const auto input = sungVowel (1, length);
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += 512)
        {
            if (start == change)
                setParameter (processor, step.id, step.to);
            // The input is one channel, so each view covers only channel 0 of the output.
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 1, start, 512);
            processor.processBlock (view, midi);
        }

        // Against the voice's own sharpest kink at the louder of the two gains.
        const float louder = juce::Decibels::decibelsToGain (std::max (step.from, step.to));
        // A gain scales every second difference, so the voice's own sharpest kink is scaled by the
        // louder of the two gains before the 20 % margin is applied.
        const float ownKink = louder * largestKink (input.getReadPointer (0), 0, length);
        // The check starts one block after the latency, past where the delayed voice first enters.
        EXPECT_LT (largestKink (output.getReadPointer (0), latency + 512, length), 1.2f * ownKink);
        // The new gain holds after the ramp.
        const float expected = juce::Decibels::decibelsToGain (step.to);
        // The last sample must equal the new gain times the input one latency earlier, to within
        // 1e-5. This shows the ramp has finished within the 30 blocks after the change.
        EXPECT_NEAR (output.getSample (0, length - 1), expected * input.getSample (0, length - 1 - latency), 1.0e-5f);
    }
}

TEST (BlockChain, HostRecordingFollowsThePlayHead)
{
    // Each case owns its play head, so the pointer passed to setPlayHead stays valid while the
    // block runs.
    struct Case { const char* what; std::unique_ptr<FixedPlayHead> playHead; bool expected; };
    Case cases[3];
    cases[0] = { "recording", std::make_unique<FixedPlayHead> (true), true };
    cases[1] = { "playing only", std::make_unique<FixedPlayHead> (false), false };
    cases[2] = { "no position", std::make_unique<FixedPlayHead> (true, false), false };

    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    // Each case processes one silent block and then reads the flag that block published.
    for (auto& c : cases)
    {
        processor.setPlayHead (c.playHead.get());
        block.clear();
        processor.processBlock (block, midi);
        EXPECT_EQ (processor.hostRecording.load(), c.expected) << c.what;
    }

    // A recording block runs first, so the last check shows that removing the play head clears the
    // flag rather than leaving the previous value.
    processor.setPlayHead (cases[0].playHead.get());
    processor.processBlock (block, midi);
    processor.setPlayHead (nullptr);
    block.clear();
    processor.processBlock (block, midi);
    EXPECT_FALSE (processor.hostRecording.load()) << "no play head";
}

TEST (BlockChain, MonoInputReachesEveryOutputChannel)
{
    BrivoraAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    // Unprepared, the processor passes samples through, and each output channel must carry the
    // single input channel exactly.
    processor.releaseResources();

    // Whatever the host left in the second channel is not input.
    const auto input = noiseBuffer (2, 512, 0.5f);
    const auto output = processInBlocks (processor, input, 128);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i));
        ASSERT_EQ (output.getSample (1, i), input.getSample (0, i));
    }
}

//==============================================================================
// The reference tone, computed independently in double precision.
std::vector<float> expectedTone (int note, double rate, int length)
{
    // Radians per sample at the note's frequency: note 69 is 440 Hz, so 2π * 440 / 44100 ≈ 0.0627
    // at 44.1 kHz.
    const double increment = 440.0 * std::pow (2.0, (note - 69) / 12.0) * 2.0 * juce::MathConstants<double>::pi / rate;
    // The tone lasts 0.48 s: 21168 samples at 44100 and 23040 at 48000. Samples past that stay
    // zero, as does the rest of the vector.
    const int total = (int) std::round (rate * 0.48);
    std::vector<float> tone ((size_t) length, 0.0f);
    double phase = 0.0;
    for (int j = 0; j < length && j < total; ++j)
    {
        const int left = total - j;
        // The envelope takes the smallest of three terms. The attack rises over rate * 0.012
        // samples, the release falls over rate * 0.06, and the level is capped at 1. At j = 0 the
        // attack term is 0, so the first sample is silent.
        const double envelope = std::min ({ left / (rate * 0.06), (total - left) / (rate * 0.012), 1.0 });
        tone[(size_t) j] = (float) (std::sin (phase) * 0.13 * envelope);
        phase += increment;
        // Wrapping the phase keeps the sine's argument within one cycle, so the reference does not
        // drift over long tones.
        if (phase >= 2.0 * juce::MathConstants<double>::pi)
            phase -= 2.0 * juce::MathConstants<double>::pi;
    }
    return tone;
}

TEST (AuditionTone, PlaysTheFullEnvelopeAcrossOddBlocksOnEveryChannel)
{
    BrivoraAudioProcessor processor;
    processor.releaseResources(); // the tone is added after the correction path; keep it out of the way
    processor.triggerAudition (69);
    EXPECT_EQ (processor.auditionNote.load(), 69);
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 21168);

    const int length = 21168 + 500;
    juce::AudioBuffer<float> silence (2, length);
    silence.clear();
    juce::AudioBuffer<float> output (silence);
    juce::MidiBuffer midi;
    // These block sizes are used in turn, down to single samples. The tone must continue
    // seamlessly across any block boundary.
    const int blockSizes[] = { 1, 17, 333, 64, 1001 };
    for (int start = 0, b = 0; start < length; ++b)
    {
        // The last block is cut short so it ends exactly at length.
        const int size = std::min (blockSizes[b % 5], length - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, size);
        processor.processBlock (block, midi);
        start += size;
    }

    const auto tone = expectedTone (69, 44100.0, length);
    EXPECT_EQ (output.getSample (0, 0), 0.0f);
    for (int i = 0; i < length; ++i)
    {
        // Channel 0 must match the double-precision reference to within 2e-7 at every sample, and
        // channel 1 must match channel 0 exactly.
        ASSERT_NEAR (output.getSample (0, i), tone[(size_t) i], 2.0e-7f) << "sample " << i;
        ASSERT_EQ (output.getSample (1, i), output.getSample (0, i));
    }

    // Attack: full level after 529.2 samples; release: the last 2646 samples fall linearly.
    const auto envelopeAt = [] (int j)
    {
        const int left = 21168 - j;
        return std::min ({ left / 2646.0, j / 529.2, 1.0 });
    };
    // At j = 529 the attack term is 529 / 529.2, just below 1. At j = 530 it passes 1, so the cap
    // of 1 takes over.
    EXPECT_DOUBLE_EQ (envelopeAt (529), 529 / 529.2);
    EXPECT_DOUBLE_EQ (envelopeAt (530), 1.0);
    EXPECT_DOUBLE_EQ (envelopeAt (21168 - 2646), 1.0);
    // The last tone sample, j = 21167, has one sample left, so its level is 1 / 2646.
    EXPECT_DOUBLE_EQ (envelopeAt (21167), 1.0 / 2646.0);
    // The 500 samples after the tone must be exact zeros.
    for (int i = 21168; i < length; ++i)
        ASSERT_EQ (output.getSample (0, i), 0.0f);

    EXPECT_EQ (processor.auditionSamplesLeft.load(), 0);
    EXPECT_EQ (processor.auditionNote.load(), 69) << "the note stays after the tone";
}

TEST (AuditionTone, NoteIsClampedAndLengthFollowsTheRate)
{
    BrivoraAudioProcessor processor;
    // Notes are clamped to 0..127: -5 becomes 0 and 200 becomes 127.
    processor.triggerAudition (-5);
    EXPECT_EQ (processor.auditionNote.load(), 0);
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 21168) << "before preparation the rate is 44100";
    processor.triggerAudition (200);
    EXPECT_EQ (processor.auditionNote.load(), 127);

    processor.prepareToPlay (48000.0, 512);
    processor.triggerAudition (60);
    // At 48 kHz the tone lasts 48000 * 0.48 = 23040 samples.
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 23040);
}

TEST (AuditionTone, TriggeredDuringBypassPlaysInFullAfterwards)
{
    BrivoraAudioProcessor processor;
    processor.releaseResources();
    setParameter (processor, "bypass", 1.0f);
    processor.triggerAudition (69);

    juce::AudioBuffer<float> block (2, 4096);
    juce::MidiBuffer midi;
    block.clear();
    // While bypassed, a 4096-sample block stays silent and the tone's countdown does not move.
    processor.processBlock (block, midi);
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 21168);
    EXPECT_EQ (block.getMagnitude (0, 4096), 0.0f);

    setParameter (processor, "bypass", 0.0f);
    const auto tone = expectedTone (69, 44100.0, 4096);
    block.clear();
    // The first unbypassed block carries the tone from its start, with zero phase and the attack,
    // and uses 4096 samples of the count, leaving 17072.
    processor.processBlock (block, midi);
    for (int i = 0; i < 4096; ++i)
        ASSERT_NEAR (block.getSample (0, i), tone[(size_t) i], 2.0e-7f);
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 21168 - 4096);
}

TEST (AuditionTone, FadesOutAndBackWithTheBypass)
{
    // A tone on silence, cut by bypass in mid-tone and resumed after it: it
    // fades with the processed side, and nothing it does is sharper than the
    // tone itself.
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    processor.triggerAudition (69);

    // Bypass covers blocks 20 to 59 of 256 samples, which is 10240 samples. The other 30720
    // samples are more than the tone's 21168, so the whole tone has played by the end.
    const int bypassFrom = 20 * 256, bypassUntil = 60 * 256, length = 160 * 256;
    juce::AudioBuffer<float> output (2, length);
    output.clear();
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 256)
    {
        setParameter (processor, "bypass", start >= bypassFrom && start < bypassUntil ? 1.0f : 0.0f);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, 256);
        processor.processBlock (view, midi);
    }

    const auto tone = expectedTone (69, 44100.0, 21168);
    // The reference kink is the sharpest second difference of the uninterrupted tone. The output
    // may exceed it by at most 50 %, fades included.
    float ownKink = 0.0f;
    for (size_t i = 1; i + 1 < tone.size(); ++i)
        ownKink = std::max (ownKink, std::abs (tone[i + 1] - 2.0f * tone[i] + tone[i - 1]));
    EXPECT_LT (largestKink (output.getReadPointer (0), 0, length), 1.5f * ownKink);

    // Gone while bypassed, from the block that switches, and back after it
    // until the tone's whole length has played.
    const int cut = bypassFrom + bypassFadeSamples (44100.0);
    // Once the fade into bypass is over, and until bypass ends, the output is exactly silent.
    EXPECT_EQ (output.getMagnitude (0, cut, bypassUntil - cut), 0.0f);
    // Within 1024 samples after the fade back, the tone must exceed 0.12, close to its 0.13 full
    // level, so it resumes at full level rather than restarting its attack.
    EXPECT_GT (output.getMagnitude (0, bypassUntil + bypassFadeSamples (44100.0), 1024), 0.12f);
    EXPECT_EQ (processor.auditionSamplesLeft.load(), 0);
}

TEST (AuditionTone, ComesOutAtItsOwnLevelOnEveryLayout)
{
    // A voice on the left input only, rendered with and without a tone: the
    // difference is the tone itself on every output channel, whatever the
    // downmix of a stereo input to a mono output does to the voice.
    const juce::AudioChannelSet mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    // Every pairing of mono and stereo for the input and output buses.
    const std::pair<juce::AudioChannelSet, juce::AudioChannelSet> layouts[] = {
        { mono, mono }, { mono, stereo }, { stereo, mono }, { stereo, stereo }
    };
    const auto voice = sungVowel (1, 8192);
    const auto tone = expectedTone (83, 44100.0, 8192);
    for (const auto& [in, out] : layouts)
    {
        SCOPED_TRACE (in.getDescription() + " in, " + out.getDescription() + " out");
        // Index 0 holds the render without the tone and index 1 the render with it. Both start
        // from the same voice, on the same layout, at the same rate.
        juce::AudioBuffer<float> outputs[2];
        for (const bool withTone : { false, true })
        {
            BrivoraAudioProcessor processor;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (in);
            layout.outputBuses.add (out);
            ASSERT_TRUE (processor.setBusesLayout (layout));
            processor.prepareToPlay (44100.0, 512);
            if (withTone)
                processor.triggerAudition (83);

            auto& output = outputs[withTone ? 1 : 0];
            // The buffer always has two channels with the voice on channel 0 and zeros on channel
            // 1. Whether the second channel is used as input depends on the layout.
            output.setSize (2, voice.getNumSamples());
            output.clear();
            output.copyFrom (0, 0, voice, 0, 0, voice.getNumSamples());
            output = processInBlocks (processor, output, 512);
        }
        // Only the layout's output channels are compared. On each, the difference between the two
        // renders must be the reference tone to within 1e-6.
        for (int c = 0; c < out.size(); ++c)
            for (int i = 0; i < voice.getNumSamples(); ++i)
                ASSERT_NEAR (outputs[1].getSample (c, i) - outputs[0].getSample (c, i), tone[(size_t) i], 1.0e-6f)
                    << "channel " << c << ", sample " << i;
    }
}

//==============================================================================
TEST (BlockChain, AllocatesNothingWhateverTheBlockSize)
{
    // This test runs only where allocations can be counted.
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    // Blocks longer than prepared for too: they run in prepared-size parts.
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    FixedPlayHead playHead (true);
    processor.setPlayHead (&playHead);
    processor.triggerAudition (64);

    // Blocks up to three times the prepared 512 samples.
    juce::AudioBuffer<float> block (2, 3 * 512);
    juce::MidiBuffer midi;
    // The same buffer with one controller event is passed to every block.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 64), 0);
    juce::Random random (3);
    int sample = 0;
    for (int round = 0; round < 200; ++round)
    {
        // Sizes run 1 + (37 * round) mod 1536: 1, 38, 75 and so on, covering short blocks, odd
        // ones and ones longer than prepared.
        const int size = 1 + (round * 37) % block.getNumSamples();
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, size);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                view.setSample (c, i, 0.3f * std::sin (0.03f * (float) (sample + i)) + 0.01f * random.nextFloat());
        sample += size;

        // Through bypass on and off by both routes, with gain changes.
        const bool hostBypass = round % 50 >= 20 && round % 50 < 25;
        setParameter (processor, "bypass", round % 50 >= 35 && round % 50 < 40 ? 1.0f : 0.0f);
        setParameter (processor, "outputGain", (float) (round % 7) - 3.0f);

        // The counter covers only the processing call, so filling the block and setting parameters
        // are left out of the count.
        const AllocationCounter counter;
        if (hostBypass)
            processor.processBlockBypassed (view, midi);
        else
            processor.processBlock (view, midi);
        ASSERT_EQ (counter.count(), 0u) << "block " << round << " of " << size << " samples";
    }
    processor.setPlayHead (nullptr);
}
} // namespace
