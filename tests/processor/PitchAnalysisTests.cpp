// The pitch analysis step by step: lag ranges, the voice row, the level gate,
// voicing, the parabolic refinement and its edges, the octave-jump guard and
// learning from the unguarded pitch. Most cases write a chosen window straight
// into the analysis ring and run one analysis, so each frame is exactly known.

#include "processor/VoiceRanges.h"
#include "processor/YinDifference.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

struct AnalysisTestTag;
template <>
struct ProcessorInternals<AnalysisTestTag>
{
    /** Makes x(0..windowSize−1) the last window of the ring, oldest first, and analyses it. */
    static void analyseWindow (BrivoraAudioProcessor& p, const std::function<float (int)>& x)
    {
        float* ring = p.analysisRing.getWritePointer (0);
        const int length = p.analysisRing.getNumSamples();
        for (int k = 0; k < p.windowSize; ++k)
            ring[(p.ringWritePos - p.windowSize + k + 2 * length) % length] = x (k);
        p.analyse();
    }
    static std::vector<float>& cmnd (BrivoraAudioProcessor& p) { return p.cmnd; }
    static float smoothedMidi (const BrivoraAudioProcessor& p) { return p.smoothedMidi; }
    static float lastMidi (const BrivoraAudioProcessor& p) { return p.lastMidi; }
    static float aiCenter (const BrivoraAudioProcessor& p) { return p.aiCenter; }
};
using Internals = ProcessorInternals<AnalysisTestTag>;
using namespace keltro::test;

namespace
{
constexpr double twoPi = 6.283185307179586;

float midiOf (float hz) { return 12.0f * std::log2 (hz / 440.0f) + 69.0f; }

/** A sine window with a period of `period` input samples (even, so the
    decimated window repeats every period / 2 lags), plus `fifth` times a sine a
    fifth above it. The fifth repeats only every two periods, so at the period
    the frame is imperfectly periodic: the larger `fifth`, the lower the
    confidence (about 0.9 at 0.23, 1 at 0), while the dip stays centred on the
    period. */
std::function<float (int)> sineWindow (int period, float fifth = 0.0f, float level = 0.1f)
{
    return [=] (int k)
    {
        const double phase = twoPi * (k % (2 * period)) / period;
        return level * (float) (std::sin (phase) + fifth * std::sin (1.5 * phase));
    };
}

std::unique_ptr<BrivoraAudioProcessor> preparedProcessor (int blockSize = 256)
{
    auto processor = std::make_unique<BrivoraAudioProcessor>();
    processor->prepareToPlay (44100.0, blockSize);
    setParameter (*processor, "aiAssist", 0.0f);
    return processor;
}

float publishedMidi (const BrivoraAudioProcessor& p) { return midiOf (p.detectedHz.load()); }

// The confidence of the windows used below, checked so the cases mean what they say.
constexpr float guardedConfidenceFifth = 0.23f; // confidence about 0.9: guarded and learned
void expectGuardedConfidence (const BrivoraAudioProcessor& p)
{
    ASSERT_GE (p.pitchConfidence.load(), 0.85f);
    ASSERT_LT (p.pitchConfidence.load(), 0.93f);
}

//==============================================================================
struct LagRangeRow
{
    double rate;
    int voice;
    int minLag, maxLag;
};

TEST (PitchAnalysis, LagRangeFollowsTheVoiceAndTheRateAndStaysInsideTheWindow)
{
    const LagRangeRow rows[] = {
        { 44100, 0, 18, 101 }, { 44100, 1, 25, 147 }, { 44100, 2, 36, 221 }, { 44100, 3, 55, 315 },
        { 48000, 0, 20, 110 }, { 48000, 2, 40, 240 }, { 48000, 3, 60, 343 },
        // 384 kHz, window 4096: Bass would reach lag 2743, cut at 4096 / 2 − 2.
        { 384000, 3, 480, 2046 },
        // At a very low rate the smallest lag is still 2 (lag 1 has no lower neighbour).
        { 2000, 0, 2, 5 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.rate) + " Hz, voice " + juce::String (row.voice));
        const int window = row.rate > 48774 ? 4096 : 2048;
        const auto& voice = voiceRanges[row.voice];
        const auto range = keltro::yinLagRange ((float) row.rate * 0.5f, voice.minHz, voice.maxHz, window / 2);
        EXPECT_EQ (range.minLag, row.minLag);
        EXPECT_EQ (range.maxLag, row.maxLag);
    }
}

TEST (PitchAnalysis, VoiceInputIsTruncatedAndClampedBeforeItSelectsTheRange)
{
    // The highest cmnd entry an analysis rewrites is its maxLag.
    const struct { float raw; int maxLag; } rows[] = {
        { 0.0f, 101 }, { 1.0f, 147 }, { 2.0f, 221 }, { 3.0f, 315 },
        { 2.99f, 221 }, { 3.7f, 315 }, { 9.0f, 315 }, { -0.5f, 101 }, { -3.0f, 101 },
    };
    constexpr float untouched = -7.0f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.raw);
        auto processor = preparedProcessor();
        processor->parameterState.getRawParameterValue ("voiceInput")->store (row.raw);
        auto& cmnd = Internals::cmnd (*processor);
        std::fill (cmnd.begin(), cmnd.end(), untouched);
        Internals::analyseWindow (*processor, sineWindow (200));

        EXPECT_EQ (cmnd[0], untouched);
        EXPECT_NE (cmnd[1], untouched);
        EXPECT_NE (cmnd[(size_t) row.maxLag], untouched);
        EXPECT_EQ (cmnd[(size_t) row.maxLag + 1], untouched);
    }
}

TEST (PitchAnalysis, LevelGateReportsNoPitchAndKeepsTheTrackingState)
{
    auto processor = preparedProcessor();
    Internals::analyseWindow (*processor, sineWindow (200));
    const float firstMidi = Internals::smoothedMidi (*processor);
    ASSERT_NEAR (firstMidi, midiOf (220.5f), 0.01f);

    // The same kind of window scaled to a window rms just below and just above 0.003.
    const auto quietWindow = [] (float targetRms, int period)
    {
        const auto shape = sineWindow (period);
        float sum = 0.0f;
        for (int k = 0; k < 2048; ++k)
            sum += shape (k) * shape (k);
        const float scale = targetRms / std::sqrt (sum / 2048.0f);
        return [=] (int k) { return shape (k) * scale; };
    };

    const float guardBefore = Internals::lastMidi (*processor);
    Internals::analyseWindow (*processor, quietWindow (0.00299f, 180));
    EXPECT_EQ (processor->pitchConfidence.load(), 0.0f);
    EXPECT_EQ (processor->detectedHz.load(), 0.0f);
    EXPECT_EQ (processor->targetHz.load(), 0.0f);
    EXPECT_EQ (Internals::smoothedMidi (*processor), firstMidi);
    EXPECT_EQ (Internals::lastMidi (*processor), guardBefore);

    // The next voiced frame on the same note smooths on from the pitch sung
    // before the pause; one on another note starts the smoothing afresh.
    Internals::analyseWindow (*processor, quietWindow (0.00301f, 196));
    ASSERT_GT (processor->detectedHz.load(), 0.0f);
    const float sung = publishedMidi (*processor);
    EXPECT_NEAR (sung, midiOf (225.0f), 0.01f);
    EXPECT_NEAR (Internals::smoothedMidi (*processor), firstMidi + (sung - firstMidi) * 0.075f, 1.0e-3f);

    Internals::analyseWindow (*processor, quietWindow (0.00301f, 180));
    EXPECT_NEAR (publishedMidi (*processor), midiOf (245.0f), 0.01f);
    EXPECT_EQ (Internals::smoothedMidi (*processor), publishedMidi (*processor));
}

TEST (PitchAnalysis, FrequentZeroCrossingsMakeAFrameUnvoicedWhateverItsPeriodicity)
{
    // A sine plus a strong Nyquist-rate alternation: the alternation crosses zero
    // at every sample, yet decimation by two turns it into a constant, so the
    // difference function still sees a perfectly periodic window.
    auto processor = preparedProcessor();
    const auto periodic = sineWindow (200, 0.0f, 0.3f);
    Internals::analyseWindow (*processor, [&] (int k) { return periodic (k) + ((k & 1) != 0 ? -0.5f : 0.5f); });

    EXPECT_LT (Internals::cmnd (*processor)[100], 0.01f) << "periodic at the true lag";
    EXPECT_EQ (processor->detectedHz.load(), 0.0f);
    EXPECT_EQ (processor->targetHz.load(), 0.0f);
    EXPECT_EQ (processor->pitchConfidence.load(), 0.0f) << "voicing 0";
    EXPECT_EQ (Internals::smoothedMidi (*processor), -1.0f);
}

TEST (PitchAnalysis, AStereoSignalThatCancelsInTheMonoMixHasNoPitch)
{
    // The analysis hears the mean of the channels, not the first channel alone.
    for (const bool cancelling : { false, true })
    {
        auto processor = preparedProcessor();
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (int hop = 0, sample = 0; hop < 20; ++hop)
        {
            for (int i = 0; i < 256; ++i, ++sample)
            {
                const auto value = (float) (0.3 * std::sin (twoPi * 220.0 * sample / 44100.0));
                block.setSample (0, i, value);
                block.setSample (1, i, cancelling ? -value : value);
            }
            processor->processBlock (block, midi);
        }
        EXPECT_EQ (processor->detectedHz.load() > 0.0f, ! cancelling);
    }
}

//==============================================================================
TEST (PitchAnalysis, ParabolicShiftInsideTheRangeAndAtItsEdges)
{
    const struct { const char* what; float a, b, e; int lag, maxLag; float shift; } rows[] = {
        { "symmetric minimum", 0.3f, 0.1f, 0.3f, 10, 20, 0.0f },
        { "minimum leaning up", 0.2f, 0.1f, 0.4f, 10, 20, 0.5f * (0.2f - 0.4f) / (0.2f - 0.2f + 0.4f) },
        { "minimum leaning down", 0.4f, 0.1f, 0.2f, 10, 20, 0.5f * (0.4f - 0.2f) / (0.4f - 0.2f + 0.2f) },
        { "flat", 0.1f, 0.1f, 0.1f, 10, 20, 0.0f },
        { "curvature below 1e-8", 0.1f, 0.1f, 0.1f + 5.0e-9f, 10, 20, 0.0f },
        { "top of the range: upper neighbour not computed", 0.3f, 0.1f, 0.0f, 20, 20, 0.0f },
        { "bottom of the range, falling further below it: vertex 10.5 lags away", 0.1f, 0.2f, 0.31f, 10, 20, 0.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<float> cmnd (22, 1.0f);
        cmnd[(size_t) row.lag - 1] = row.a;
        cmnd[(size_t) row.lag] = row.b;
        cmnd[(size_t) row.lag + 1] = row.e;
        EXPECT_FLOAT_EQ (keltro::parabolicLagShift (cmnd.data(), row.lag, row.maxLag), row.shift);
    }
}

TEST (PitchAnalysis, AToneBetweenTwoLagsIsRefinedBetweenTheirFrequencies)
{
    // 22050 / 100.4 Hz: between lags 100 and 101.
    auto processor = preparedProcessor();
    const double hz = 22050.0 / 100.4;
    Internals::analyseWindow (*processor, [hz] (int k) { return (float) (0.1 * std::sin (twoPi * hz * k / 44100.0)); });
    const float detected = processor->detectedHz.load();
    EXPECT_GT (detected, 22050.0f / 101.0f);
    EXPECT_LT (detected, 22050.0f / 100.0f);
    EXPECT_NEAR (detected, hz, 0.05);
}

TEST (PitchAnalysis, AMinimumAtTheTopOfTheLagRangeIsTakenUnrefined)
{
    // 95 Hz in the Tenor range (lags 36..221): the normalised difference keeps
    // falling up to lag 221, the global minimum, with no dip before it. Whatever
    // an earlier, wider search left in cmnd[222], the pitch is 22050 / 221 Hz.
    for (const float stale : { 0.0f, 0.01f, 0.5f, 5.0f })
    {
        SCOPED_TRACE (stale);
        auto processor = preparedProcessor();
        Internals::cmnd (*processor)[222] = stale;
        Internals::analyseWindow (*processor, [] (int k) { return (float) (0.1 * std::sin (twoPi * 95.0 * k / 44100.0)); });
        ASSERT_GT (processor->pitchConfidence.load(), 0.5f);
        EXPECT_NEAR (processor->detectedHz.load(), 22050.0f / 221.0f, 1.0e-3f);
    }
}

//==============================================================================
struct GuardFrame
{
    int period;       // input samples; lag = period / 2
    bool confident;   // confidence ≥ 0.93 (plain sine), else about 0.9
    int expectPeriod; // the period whose pitch is published
};

TEST (PitchAnalysis, OctaveGuardHoldsBackUnconfirmedJumps)
{
    const struct { const char* what; std::vector<GuardFrame> frames; } sequences[] = {
        { "an octave up is rejected once and accepted on confirmation",
          { { 200, false, 200 }, { 100, false, 200 }, { 100, false, 100 }, { 100, false, 100 } } },
        { "a confident jump is accepted at once", { { 200, false, 200 }, { 100, true, 100 } } },
        { "a different jump restarts the confirmation",
          { { 200, false, 200 }, { 100, false, 200 }, { 400, false, 200 }, { 400, false, 400 } } },
        { "a voiced frame back near the last pitch drops the candidate",
          { { 200, false, 200 }, { 100, false, 200 }, { 200, false, 200 }, { 100, false, 200 }, { 100, false, 100 } } },
        { "steps up to 5.5 semitones pass at once", { { 200, false, 200 }, { 150, false, 150 } } },
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.what);
        auto processor = preparedProcessor();
        int index = 0;
        for (const auto& frame : sequence.frames)
        {
            SCOPED_TRACE ("frame " + std::to_string (index++));
            Internals::analyseWindow (*processor, sineWindow (frame.period, frame.confident ? 0.0f : guardedConfidenceFifth));
            if (frame.confident)
                ASSERT_GE (processor->pitchConfidence.load(), 0.93f);
            else
                expectGuardedConfidence (*processor);
            EXPECT_NEAR (publishedMidi (*processor), midiOf (44100.0f / (float) frame.expectPeriod), 0.1f);
        }
    }
}

TEST (PitchAnalysis, LearningTakesTheFramesOwnPitchEvenWhenTheGuardHoldsItBack)
{
    auto processor = preparedProcessor();
    setParameter (*processor, "learnVoice", 1.0f);

    Internals::analyseWindow (*processor, sineWindow (200, guardedConfidenceFifth));
    expectGuardedConfidence (*processor);
    Internals::analyseWindow (*processor, sineWindow (100, guardedConfidenceFifth));
    expectGuardedConfidence (*processor);

    EXPECT_NEAR (publishedMidi (*processor), midiOf (220.5f), 0.1f) << "the jump is held back";
    EXPECT_EQ (processor->profileFrames.load(), 2);
    EXPECT_NEAR (processor->profileHighMidi.load(), midiOf (441.0f), 0.1f) << "but learnt";
    EXPECT_NEAR (processor->profileLowMidi.load(), midiOf (220.5f), 0.1f);
}

TEST (PitchAnalysis, AiAssistRunsOnlyWhileTheHostRecords)
{
    const struct { bool aiAssist, recording, tracked; } rows[] = {
        { true, true, true }, { true, false, false }, { false, true, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.aiAssist) + " " + std::to_string (row.recording));
        auto processor = preparedProcessor();
        setParameter (*processor, "aiAssist", row.aiAssist ? 1.0f : 0.0f);
        processor->hostRecording = row.recording;
        Internals::analyseWindow (*processor, sineWindow (200));
        EXPECT_EQ (Internals::aiCenter (*processor) >= 0.0f, row.tracked);
        if (row.tracked)
            EXPECT_EQ (Internals::aiCenter (*processor), Internals::lastMidi (*processor)) << "started at the guarded pitch";
    }
}

//==============================================================================
TEST (PitchAnalysis, VoicedAnalysisWithLearningAndAiAssistAllocatesNothing)
{
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    auto processor = preparedProcessor (512);
    setParameter (*processor, "learnVoice", 1.0f);
    setParameter (*processor, "aiAssist", 1.0f);
    FixedPlayHead playHead (true);
    processor->setPlayHead (&playHead);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int round = 0, sample = 0; round < 80; ++round)
    {
        for (int i = 0; i < 512; ++i, ++sample)
            for (int c = 0; c < 2; ++c)
                block.setSample (c, i, (float) (0.2 * std::sin (twoPi * 196.0 * sample / 44100.0)
                                                + 0.1 * std::sin (twoPi * 392.0 * sample / 44100.0)));
        if (round == 40)
            processor->resetVoiceProfile(); // the hand-over runs on the audio thread too

        const AllocationCounter counter;
        processor->processBlock (block, midi);
        ASSERT_EQ (counter.count(), 0u) << "block " << round;
    }
    processor->setPlayHead (nullptr);

    EXPECT_NEAR (processor->detectedHz.load(), 196.0f, 0.5f);
    EXPECT_GT (processor->profileFrames.load(), 0);
    EXPECT_GE (Internals::aiCenter (*processor), 0.0f);
}
} // namespace
