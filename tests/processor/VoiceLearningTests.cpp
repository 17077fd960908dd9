// Voice learning, the AI Assist tracker, and the hand-over of whole profiles
// ("New Artist", a restore) to the audio thread (single-threaded here; the
// concurrent cases are in the stress tests).

#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

// Tests voice learning, the AI Assist tracker and the New Artist reset through a
// ProcessorInternals specialization that calls the private learning and prediction steps and reads
// or sets the tracker fields. Each learn or predict call is followed by publishLearnedProfile,
// standing in for the end of a hop, so the profile atomics that profileOf reads reflect that step.
// A restore or reset is posted from the message thread, and processQuietHop runs processBlock so
// the audio thread takes it. The cases cover the running statistics, the thresholds, saturation of
// the frame count, gain and bias limits, and the order in which a reset and a restore are applied.
struct VoiceLearningTestTag;
template <>
struct ProcessorInternals<VoiceLearningTestTag>
{
    // One learning step, published as the end of its hop publishes it.
    static void learn (BrivoraAudioProcessor& p, float hz, float confidence)
    {
        p.learnVoiceFrame (hz, confidence);
        // The reset tests depend on this call publishing nothing while a reset is still pending.
        p.publishLearnedProfile();
    }
    static float predict (BrivoraAudioProcessor& p, float midi, float confidence)
    {
        const float prediction = p.aiPredict (midi, confidence);
        p.publishLearnedProfile();
        return prediction;
    }
    // -1 means the tracker has not started; the next predict then returns its input unchanged.
    static float aiCenter (const BrivoraAudioProcessor& p) { return p.aiCenter; }

    // The field order here is the order used by the brace initialisers below: deviation,
    // confidence, mix, center, drift.
    struct TrackerState
    {
        float deviation, confidence, mix, center, drift;
    };
    static TrackerState tracker (const BrivoraAudioProcessor& p)
    {
        return { p.aiDeviationState, p.aiConfidenceState, p.aiMixState, p.aiCenter, p.aiDrift };
    }
    // Puts the tracker in a known state, here centre 60 with everything else zero, so the effect
    // of a single predict can be worked out by hand.
    static void setTracker (BrivoraAudioProcessor& p, const TrackerState& s)
    {
        p.aiDeviationState = s.deviation;
        p.aiConfidenceState = s.confidence;
        p.aiMixState = s.mix;
        p.aiCenter = s.center;
        p.aiDrift = s.drift;
    }
};
using Internals = ProcessorInternals<VoiceLearningTestTag>;
using namespace keltro::test;

namespace
{
// The same equal-tempered conversion as the target-note tests, with MIDI 69 at 440 Hz.
float hzOf (float midi) { return 440.0f * std::pow (2.0f, (midi - 69.0f) / 12.0f); }

// Mirrors the published profile atomics so that one snapshot can be compared field by field.
struct Profile
{
    int frames;
    float low, high, confidence, mean, deviation, bias;
};

Profile profileOf (const BrivoraAudioProcessor& p)
{
    return { p.profileFrames.load(), p.profileLowMidi.load(), p.profileHighMidi.load(), p.profileConfidence.load(),
             p.profilePitchMean.load(), p.profilePitchDeviation.load(), p.neuralBias.load() };
}

// Low starts at 127 and high at 0, so the first learned frame sets both, as the first test shows.
void expectEmptyProfile (const BrivoraAudioProcessor& p)
{
    const auto profile = profileOf (p);
    EXPECT_EQ (profile.frames, 0);
    EXPECT_EQ (profile.low, 127.0f);
    EXPECT_EQ (profile.high, 0.0f);
    EXPECT_EQ (profile.confidence, 0.0f);
    EXPECT_EQ (profile.mean, 0.0f);
    EXPECT_EQ (profile.deviation, 0.0f);
    EXPECT_EQ (profile.bias, 0.0f);
}

/** One hop of silence: the audio thread's hand-over runs, nothing is learned. */
void processQuietHop (BrivoraAudioProcessor& p)
{
    // Uses the block size the processors are prepared with.
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
}

std::unique_ptr<BrivoraAudioProcessor> learningProcessor()
{
    auto processor = std::make_unique<BrivoraAudioProcessor>();
    processor->prepareToPlay (44100.0, 256);
    // Learning frames and bias adaptation both require this switch, as the rows of the threshold
    // tests show.
    setParameter (*processor, "learnVoice", 1.0f);
    return processor;
}

/** Restores a state whose root carries the given profile attributes (the
    others empty), lets the audio thread take it at a hop, and switches
    learning to learnVoice (the restore set the parameters to their defaults). */
void holdProfile (BrivoraAudioProcessor& p, const char* attributes, float learnVoice = 1.0f)
{
    juce::MemoryBlock blob;
    // Profile attributes missing from the root count as missing, so the restore empties them.
    BrivoraAudioProcessor::copyXmlToBinary (*juce::parseXML (juce::String ("<PARAMETERS ") + attributes + "/>"), blob);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // Without this hop the restored profile is only posted, and a learning step would still work
    // on the old one.
    processQuietHop (p);
    // Applied after the restore because the restore returns learnVoice to its default.
    setParameter (p, "learnVoice", learnVoice);
}

//==============================================================================
TEST (VoiceLearning, FirstFramesBuildTheRunningStatistics)
{
    auto processor = learningProcessor();
    Internals::learn (*processor, hzOf (60.0f), 0.9f);

    auto profile = profileOf (*processor);
    EXPECT_EQ (profile.frames, 1);
    EXPECT_NEAR (profile.mean, 60.0f, 1.0e-4f);
    EXPECT_NEAR (profile.low, 60.0f, 1.0e-4f);
    EXPECT_NEAR (profile.high, 60.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (profile.confidence, 0.9f);
    // The first frame sets mean, low and high to its own pitch, and confidence to its own value.
    EXPECT_NEAR (profile.deviation, 60.0f, 1.0e-4f) << "distance from the empty mean 0";

    // The second frame weighs the same as the first.
    Internals::learn (*processor, hzOf (64.0f), 1.0f);
    // The running mean uses a weight of 1/frames: (60 + 64) / 2 = 62, and confidence (0.9 + 1.0) /
    // 2 = 0.95.
    profile = profileOf (*processor);
    EXPECT_EQ (profile.frames, 2);
    EXPECT_NEAR (profile.mean, 62.0f, 1.0e-4f);
    EXPECT_NEAR (profile.low, 60.0f, 1.0e-4f);
    EXPECT_NEAR (profile.high, 64.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (profile.confidence, 0.95f);
    EXPECT_NEAR (profile.deviation, 32.0f, 1.0e-4f) << "60 + (|64 − 60| − 60) / 2";
    EXPECT_EQ (profile.bias, 0.0f) << "learning frames leave the bias alone";
}

TEST (VoiceLearning, OnlyConfidentFramesWithTheSwitchOnAreLearned)
{
    // Learning accepts a confidence of exactly 0.85; the bias rows below show that adaptation
    // requires more than 0.85.
    const struct { const char* what; float learnVoice, hz, confidence; bool learned; } rows[] = {
        { "confidence exactly 0.85", 1.0f, 220.0f, 0.85f, true },
        { "confidence just below 0.85", 1.0f, 220.0f, 0.8499f, false },
        { "switch off", 0.0f, 220.0f, 0.99f, false },
        { "no pitch", 1.0f, 0.0f, 0.99f, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto processor = learningProcessor();
        setParameter (*processor, "learnVoice", row.learnVoice);
        Internals::learn (*processor, row.hz, row.confidence);
        EXPECT_EQ (processor->profileFrames.load(), row.learned ? 1 : 0);
    }
}

TEST (VoiceLearning, TheFrameCountSaturatesAtTheLargestRestorableCount)
{
    // 2147483646 plus one frame reaches the int limit, and 2147483647 stays there instead of
    // wrapping.
    const struct { const char* stored; int framesAfter; } rows[] = {
        { R"(profileFrames="2147483647" profilePitchMean="60")", std::numeric_limits<int>::max() },
        { R"(profileFrames="2147483646" profilePitchMean="60")", std::numeric_limits<int>::max() },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.stored);
        auto processor = learningProcessor();
        holdProfile (*processor, row.stored);
        Internals::learn (*processor, hzOf (62.0f), 0.9f);

        const auto profile = profileOf (*processor);
        EXPECT_EQ (profile.frames, row.framesAfter);
        // Checked because the averages are weighted by a count near the int limit; the mean must
        // stay between the old 60 and the new 62.
        for (float value : { profile.mean, profile.deviation, profile.confidence })
            EXPECT_TRUE (std::isfinite (value));
        EXPECT_GE (profile.mean, 60.0f);
        EXPECT_LE (profile.mean, 62.0f + 1.0e-4f);
    }
}

//==============================================================================
TEST (AiAssist, FirstCallStartsTheTrackerAndReturnsItsInput)
{
    auto processor = learningProcessor();
    // The first call sets the centre to its input and returns that input exactly.
    EXPECT_EQ (Internals::predict (*processor, 57.3f, 0.9f), 57.3f);
    const auto state = Internals::tracker (*processor);
    EXPECT_EQ (state.center, 57.3f);
    EXPECT_EQ (state.drift, 0.0f);
    EXPECT_EQ (state.deviation, 0.0f);

    // Later calls move towards the sung pitch, by at most 0.85 × gain.
    const float next = Internals::predict (*processor, 59.3f, 0.9f);
    EXPECT_GT (next, 57.3f);
    // The maximum centre step at confidence 0.9 is 0.85 × (0.216 + 0.14) ≈ 0.30, which puts the
    // bound near 57.80.
    EXPECT_LT (next, 57.3f + 0.2f + 0.85f * (0.9f * 0.24f + 0.14f));
}

TEST (AiAssist, BaseGainDropsOnceTheProfileIsCalibrated)
{
    // From the same state and input, the centre's step differs only by the base
    // gain: the error is clamped to 0.85, so the two results differ by
    // 0.85 × (0.14 − 0.09).
    float centres[2] {};
    // 79 and 80 frames lie on either side of calibration, and learnVoice 0 keeps the bias at 0, so
    // only the base gain differs.
    const int frameCounts[2] = { 79, 80 };
    for (int i = 0; i < 2; ++i)
    {
        auto processor = learningProcessor();
        holdProfile (*processor, ("profileFrames=\"" + std::to_string (frameCounts[i]) + "\"").c_str(), 0.0f);
        Internals::setTracker (*processor, { 0.0f, 0.0f, 0.0f, 60.0f, 0.0f });
        centres[i] = Internals::predict (*processor, 65.0f, 1.0f);
    }
    // An error of 65 − 60 = 5 is clamped to 0.85, so the centres differ by 0.85 × 0.05 = 0.0425.
    EXPECT_NEAR (centres[0] - centres[1], 0.85f * 0.05f, 1.0e-5f);
}

TEST (AiAssist, BiasLearnsOnlyAboveConfidence085AndStaysWithinItsLimit)
{
    // Starting at ±0.1199 with an error of ±5, the step would pass the ±0.12 limit, and the bias
    // is expected to stop exactly at it.
    const struct { const char* what; float learnVoice, confidence; const char* stored; float midi, expectedBias; } rows[] = {
        { "confidence exactly 0.85 adapts nothing", 1.0f, 0.85f, "neuralBias=\"0\"", 65.0f, 0.0f },
        { "learning off adapts nothing", 0.0f, 0.99f, "neuralBias=\"0\"", 65.0f, 0.0f },
        { "upper limit", 1.0f, 0.99f, "neuralBias=\"0.1199\"", 65.0f, 0.12f },
        { "lower limit", 1.0f, 0.99f, "neuralBias=\"-0.1199\"", 55.0f, -0.12f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto processor = learningProcessor();
        holdProfile (*processor, row.stored, row.learnVoice);
        Internals::setTracker (*processor, { 0.0f, 0.0f, 0.0f, 60.0f, 0.0f });
        Internals::predict (*processor, row.midi, row.confidence);
        EXPECT_FLOAT_EQ (processor->neuralBias.load(), row.expectedBias);
    }

    // A small error moves the bias by 0.00035 × error.
    auto processor = learningProcessor();
    Internals::setTracker (*processor, { 0.0f, 0.0f, 0.0f, 60.0f, 0.0f });
    // An error of 0.5 moves the bias by at most 0.00035 × 0.5 = 0.000175.
    Internals::predict (*processor, 60.5f, 0.99f);
    const float bias = processor->neuralBias.load();
    EXPECT_GT (bias, 0.0f);
    EXPECT_LE (bias, 0.00035f * 0.5f);
}

//==============================================================================
TEST (NewArtist, EmptiesTheProfileAtOnceAndRestartsTheTrackerAtTheNextHop)
{
    auto processor = learningProcessor();
    // A nonzero bias lets the test see the reset clear it too.
    holdProfile (*processor, "neuralBias=\"0.07\"");
    for (float note : { 55.0f, 60.0f, 67.0f })
        Internals::learn (*processor, hzOf (note), 0.95f);
    Internals::predict (*processor, 60.0f, 0.9f);
    Internals::predict (*processor, 61.0f, 0.9f);
    ASSERT_GT (Internals::aiCenter (*processor), 0.0f);

    // The profile is emptied at once on the calling thread, and the status text reads 0%.
    processor->resetVoiceProfile();
    expectEmptyProfile (*processor);
    EXPECT_EQ (processor->voiceProfileStatusText(), "CALIBRATING VOICE 0%");

    // The tracker belongs to the audio thread: it restarts at the next hop.
    processQuietHop (*processor);
    const auto state = Internals::tracker (*processor);
    // A centre of -1 means the tracker restarts, so the next predict returns its input unchanged.
    EXPECT_EQ (state.center, -1.0f);
    EXPECT_EQ (state.drift, 0.0f);
    EXPECT_EQ (state.deviation, 0.0f);
    EXPECT_EQ (state.confidence, 0.0f);
    EXPECT_EQ (state.mix, 0.0f);
    EXPECT_EQ (Internals::predict (*processor, 52.25f, 0.9f), 52.25f);
}

TEST (NewArtist, ALearningStepBeforeTheNextHopPublishesNothingOverThePostedProfile)
{
    auto processor = learningProcessor();
    for (float note : { 55.0f, 60.0f, 67.0f })
        Internals::learn (*processor, hzOf (note), 0.95f);
    ASSERT_EQ (processor->profileFrames.load(), 3);

    // The reset is posted but not yet taken: a learning step of the hop in
    // progress learns on the old profile, and must not publish it.
    processor->resetVoiceProfile();
    // This learning step runs on the old three-frame profile and must not overwrite the posted
    // empty one.
    Internals::learn (*processor, hzOf (62.0f), 0.95f);
    expectEmptyProfile (*processor);

    // Taken at the next hop: learning counts from zero.
    processQuietHop (*processor);
    expectEmptyProfile (*processor);
    Internals::learn (*processor, hzOf (60.0f), 0.9f);
    EXPECT_EQ (processor->profileFrames.load(), 1);
    EXPECT_NEAR (processor->profilePitchMean.load(), 60.0f, 1.0e-4f);
}

TEST (NewArtist, AProfileStoredAfterThePendingResetSurvivesItButTheTrackerStillRestarts)
{
    BrivoraAudioProcessor source;
    source.profileFrames = 90;
    source.profilePitchMean = 58.0f;
    source.neuralBias = 0.05f;
    juce::MemoryBlock state;
    source.getStateInformation (state);

    auto processor = learningProcessor();
    Internals::predict (*processor, 60.0f, 0.9f);
    processor->resetVoiceProfile();
    // The restore comes after the reset, so its profile wins at the hop, yet the tracker still
    // restarts.
    processor->setStateInformation (state.getData(), (int) state.getSize());
    processQuietHop (*processor);

    EXPECT_EQ (processor->profileFrames.load(), 90);
    EXPECT_EQ (processor->profilePitchMean.load(), 58.0f);
    EXPECT_EQ (processor->neuralBias.load(), 0.05f);
    EXPECT_EQ (Internals::aiCenter (*processor), -1.0f);

    // The audio thread learns on from the restored profile, not the reset one.
    setParameter (*processor, "learnVoice", 1.0f);
    Internals::learn (*processor, hzOf (64.0f), 0.9f);
    EXPECT_EQ (processor->profileFrames.load(), 91);
    // One more frame at 64 moves the mean by (64 − 58) / 91.
    EXPECT_NEAR (processor->profilePitchMean.load(), 58.0f + 6.0f / 91.0f, 1.0e-4f);
}

TEST (NewArtist, WithoutAudioTheMessageThreadStoresAreTheReset)
{
    // Without prepareToPlay no hop takes the posted reset, so the reset has to be visible in the
    // stores at once.
    BrivoraAudioProcessor processor; // never prepared: no hop will ever run
    processor.profileFrames = 120;
    processor.profileLowMidi = 50.0f;
    processor.neuralBias = -0.1f;
    processor.resetVoiceProfile();
    expectEmptyProfile (processor);
}
} // namespace
