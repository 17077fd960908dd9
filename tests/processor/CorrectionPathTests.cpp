// The correction path: the per-block update (thresholds, tolerance, amount,
// humanize, time constants, gate), the latency-compensated crossfade and the
// engine set-up. End-to-end correction is measured in CorrectionEndToEndTests.

#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <vector>

struct CorrectionTestTag;
template <>
struct ShifterInternals<CorrectionTestTag>
{
    static float pitchRatio (const PhaseVocoderShifter& shifter) { return shifter.pitchRatio; }
};

template <>
struct ProcessorInternals<CorrectionTestTag>
{
    using P = BrivoraAudioProcessor;
    /** The ratio the engine last shifted by. */
    static float engineRatio (const P& p) { return ShifterInternals<CorrectionTestTag>::pitchRatio (p.pitchShifter); }
    static int hopSize (const P& p) { return p.hopSize; }
    static float update (P& p, int n) { return p.updateCorrection (n, p.readCorrectionSettings()); }
    static void apply (P& p, juce::AudioBuffer<float>& b, float ratio, float wet) { p.applyCorrection (b, ratio, wet); }
    static float& gate (P& p) { return p.gate; }
    static float& cents (P& p) { return p.correctionCents; }
    static float& ratio (P& p) { return p.shiftRatio; }
    static float& wetMix (P& p) { return p.wetMix; }
    static float& smoothedMidi (P& p) { return p.smoothedMidi; }
    static int latency (const P& p) { return p.latencySamples; }
    static int shifterChannels (const P& p) { return p.shifterIn.getNumChannels(); }

    /** Publishes a detection as the analysis would. */
    static void detect (P& p, float hz, float target, float confidence)
    {
        p.detectedHz = hz;
        p.targetHz = target;
        p.pitchConfidence = confidence;
        p.smoothedMidi = hz > 0.0f ? 12.0f * std::log2 (hz / 440.0f) + 69.0f : -1.0f;
    }
};
using Internals = ProcessorInternals<CorrectionTestTag>;
using namespace keltro::test;

namespace
{
float hzAtCents (float hz, float cents) { return hz * std::pow (2.0f, cents / 1200.0f); }

std::unique_ptr<BrivoraAudioProcessor> preparedProcessor (double rate = 44100.0, int block = 512)
{
    auto processor = std::make_unique<BrivoraAudioProcessor>();
    processor->prepareToPlay (rate, block);
    return processor;
}

TEST (CorrectionSetUp, EngineLatencyAndBuffersFollowTheRate)
{
    struct Row { double rate; int block; int latency; };
    for (const auto& row : { Row { 44100.0, 512, 6615 }, Row { 48000.0, 256, 7200 } })
    {
        auto p = preparedProcessor (row.rate, row.block);
        EXPECT_EQ (Internals::latency (*p), row.latency);
        EXPECT_EQ (p->getLatencySamples(), row.latency);
        EXPECT_EQ (Internals::shifterChannels (*p), 2);
    }
}

TEST (CorrectionUpdate, OnePoleCoefficientsAtFortyFourPointOneKilohertz)
{
    // k(T) = 1 - exp(-n / (rate * T ms)) for n = 512; one block from rest shows it.
    auto p = preparedProcessor();
    setParameter (*p, "tolerance", 0.0f);

    // Correcting: gate opens with k(18), the correction follows with k(max(speed, 14)).
    setParameter (*p, "speed", 20.0f);
    Internals::detect (*p, 440.0f, hzAtCents (440.0f, 50.0f), 0.9f);
    Internals::update (*p, 512);
    EXPECT_NEAR (Internals::gate (*p), 0.4753f, 1.0e-4f);
    EXPECT_NEAR (Internals::cents (*p), 50.0f * 0.4404f, 2.0e-3f); // k(20)

    Internals::gate (*p) = 0.0f;
    Internals::cents (*p) = 0.0f;
    setParameter (*p, "speed", 1.0f); // the 14 ms floor
    Internals::update (*p, 512);
    EXPECT_NEAR (Internals::cents (*p), 50.0f * 0.5636f, 2.0e-3f);

    // Releasing: gate closes with k(95), the correction returns with k(80).
    Internals::gate (*p) = 1.0f;
    Internals::cents (*p) = 50.0f;
    Internals::detect (*p, 0.0f, 0.0f, 0.0f);
    Internals::update (*p, 512);
    EXPECT_NEAR (Internals::gate (*p), 1.0f - 0.1150f, 1.0e-4f);
    EXPECT_NEAR (Internals::cents (*p), 50.0f * (1.0f - 0.1351f), 2.0e-3f);
}

TEST (CorrectionUpdate, FiftyCentsSettleAtTheirRatio)
{
    auto p = preparedProcessor();
    setParameter (*p, "tolerance", 0.0f);
    Internals::detect (*p, 440.0f, hzAtCents (440.0f, 50.0f), 0.95f);
    float wet = 0.0f;
    for (int block = 0; block < 200; ++block)
        wet = Internals::update (*p, 512);
    EXPECT_NEAR (Internals::cents (*p), 50.0f, 1.0e-3f);
    EXPECT_NEAR (Internals::ratio (*p), 1.0293f, 1.0e-4f);
    EXPECT_NEAR (wet, 1.0f, 1.0e-6f);
}

TEST (CorrectionUpdate, ThresholdDependsOnTrackingModeAndCalibration)
{
    struct Row { float trackingMode; int profileFrames; float threshold; };
    const Row rows[] = { { 1.0f, 0, 0.84f }, { 1.0f, 200, 0.84f }, { 0.0f, 80, 0.70f }, { 0.0f, 79, 0.78f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.threshold);
        auto p = preparedProcessor();
        setParameter (*p, "trackingMode", row.trackingMode);
        p->profileFrames = row.profileFrames;

        Internals::detect (*p, 440.0f, hzAtCents (440.0f, 40.0f), row.threshold);
        Internals::update (*p, 512);
        EXPECT_GT (Internals::gate (*p), 0.0f) << "exactly at the threshold corrects";

        Internals::gate (*p) = 1.0f;
        Internals::detect (*p, 440.0f, hzAtCents (440.0f, 40.0f), std::nextafter (row.threshold, 0.0f));
        Internals::update (*p, 512);
        EXPECT_LT (Internals::gate (*p), 1.0f) << "just below releases";
    }
}

TEST (CorrectionUpdate, ToleranceAmountAndHumanizeShapeTheTarget)
{
    struct Row { float tolerance, amount, humanize, sungCents, smoothedCents, expected; };
    const Row rows[] = {
        { 8, 100, 0, -30, -30, 22 },    // 30 cents flat, 8 tolerated
        { 8, 100, 0, 30, 30, -22 },     // sharp: the sign follows the distance
        { 8, 50, 0, -30, -30, 11 },     // half the amount
        { 40, 100, 0, -30, -30, 0 },    // inside the tolerance: nothing to correct
        { 0, 100, 100, -30, -10, 10 },  // humanize 100 corrects the smoothed pitch
        { 0, 100, 50, -30, -10, 20 },   // halfway between
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        auto p = preparedProcessor();
        setParameter (*p, "tolerance", row.tolerance);
        setParameter (*p, "amount", row.amount);
        setParameter (*p, "humanize", row.humanize);
        Internals::detect (*p, hzAtCents (440.0f, row.sungCents), 440.0f, 0.95f);
        Internals::smoothedMidi (*p) = 69.0f + row.smoothedCents / 100.0f;
        for (int block = 0; block < 400; ++block)
            Internals::update (*p, 512);
        EXPECT_NEAR (Internals::cents (*p), row.expected, 0.02f);
        EXPECT_NEAR (Internals::gate (*p), 1.0f, 1.0e-6f) << "the gate opens even with nothing to correct";
    }
}

TEST (CorrectionUpdate, SmallCorrectionsScaleTheShiftWhileTheMixIsAllDryOrAllShifted)
{
    // A partial mix of the voice and its copy shifted by a cent or two beats;
    // below 2 cents the shift itself is scaled down instead.
    struct Row { float sungCents; float amount; float settledCents; float wet; };
    const Row rows[] = {
        { -30.0f, 100.0f, 22.0f, 1.0f },  // plain correction, shifted in full
        { -9.3f, 100.0f, 1.3f, 1.0f },    // 1.3 cents past the tolerance: shifted by 1.3 x 0.65
        { -30.0f, 5.0f, 1.1f, 1.0f },     // 5 % of 22 cents
        { -8.05f, 100.0f, 0.05f, 0.0f },  // a twentieth of a cent: nothing worth shifting, all dry
        { -4.0f, 100.0f, 0.0f, 0.0f },    // within the tolerance
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sungCents);
        auto p = preparedProcessor();
        setParameter (*p, "tolerance", 8.0f);
        setParameter (*p, "amount", row.amount);
        Internals::detect (*p, hzAtCents (440.0f, row.sungCents), 440.0f, 0.95f);
        float wet = 0.0f;
        for (int block = 0; block < 200; ++block)
            wet = Internals::update (*p, 512);
        const float engaged = juce::jmin (row.settledCents * 0.5f, 1.0f);
        EXPECT_NEAR (Internals::cents (*p), row.settledCents, 0.01f);
        EXPECT_NEAR (1200.0f * std::log2 (Internals::ratio (*p)), row.settledCents * engaged, 0.01f);
        EXPECT_EQ (wet, row.wet);
    }
}

TEST (CorrectionUpdate, TheShiftedVoiceStaysHeardUntilTheVoiceHasStopped)
{
    auto p = preparedProcessor();
    setParameter (*p, "tolerance", 8.0f);
    Internals::detect (*p, hzAtCents (440.0f, -20.0f), 440.0f, 0.95f);
    for (int block = 0; block < 50; ++block)
        Internals::update (*p, 512);
    Internals::wetMix (*p) = 1.0f; // as the crossfade would have it by now

    // Back within the tolerance: the correction returns to nothing, the mix
    // stays shifted rather than toggling with every cent the voice moves.
    Internals::detect (*p, hzAtCents (440.0f, -5.0f), 440.0f, 0.95f);
    for (int block = 0; block < 50; ++block)
        EXPECT_EQ (Internals::update (*p, 512), 1.0f);
    EXPECT_LT (std::abs (Internals::cents (*p)), 1.0e-3f);

    // The voice stops: the shifted signal is heard until the gate has all but
    // closed (a tenth: about 220 ms at 95 ms), then the mix returns to dry.
    Internals::detect (*p, 0.0f, 0.0f, 0.0f);
    int blocks = 0;
    while (Internals::update (*p, 512) == 1.0f && blocks < 100)
        ++blocks;
    EXPECT_NEAR (Internals::gate (*p), 0.1f, 0.015f);
    EXPECT_NEAR (blocks * 512 / 44100.0, 0.22, 0.02);
}

TEST (CorrectionAlignment, TheEngineShiftsByEachRatioExactlyTheAlignmentAfterItsHop)
{
    // A ratio decided where an analysis hop ends reaches the engine a fixed
    // time later, for the whole hop that starts there: the engine shifts
    // audio older than the audio the analysis measured, by the difference
    // rounded up to whole hops. Early, a fast correction would land ahead of
    // the pitch it corrects. Blocks of one hop each hand the engine one ratio
    // each; a voice sung 40 cents sharp and corrected at full speed makes
    // every hop decide a ratio of its own.
    struct Row { double rate; int hop; int alignmentSamples; };
    for (const auto& row : { Row { 44100.0, 256, 1024 }, Row { 192000.0, 512, 6656 } })
    {
        SCOPED_TRACE (row.rate);
        auto p = preparedProcessor (row.rate, 512);
        ASSERT_EQ (Internals::hopSize (*p), row.hop);
        setParameter (*p, "scale", 2.0f);
        setParameter (*p, "speed", 1.0f);
        setParameter (*p, "tolerance", 0.0f);

        const double sungHz = hzOfMidi (57.0) * std::pow (2.0, 40.0 / 1200.0);
        const int hops = (int) row.rate / row.hop;
        const auto voice = renderVoice (row.rate, hops * row.hop, [sungHz] (double) { return sungHz; });
        std::vector<float> decided, shiftedBy;
        juce::AudioBuffer<float> block (2, row.hop);
        juce::MidiBuffer midi;
        for (int hop = 0; hop < hops; ++hop)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, voice.data() + hop * row.hop, row.hop);
            p->processBlock (block, midi);
            shiftedBy.push_back (Internals::engineRatio (*p));
            decided.push_back (Internals::ratio (*p)); // decided as the hop ended
        }

        const int laterHops = row.alignmentSamples / row.hop;
        int distinctDecisions = 0;
        for (int hop = laterHops + 1; hop < hops; ++hop)
        {
            const auto decidingHop = (size_t) (hop - laterHops - 1);
            ASSERT_EQ (shiftedBy[(size_t) hop], decided[decidingHop])
                << "the hop starting at sample " << hop * row.hop << " is shifted by the ratio decided at sample "
                << (decidingHop + 1) * (size_t) row.hop;
            distinctDecisions += decided[decidingHop] != decided[decidingHop + 1] ? 1 : 0;
        }
        EXPECT_GT (distinctDecisions, hops / 4) << "too few ratios tell one hop from the next";
    }
}

TEST (CorrectionCrossfade, FullSwingTakes1588SamplesWhateverTheBlockSize)
{
    for (const int blockSize : { 1, 37, 512 })
    {
        SCOPED_TRACE (blockSize);
        auto p = preparedProcessor();
        juce::AudioBuffer<float> block (2, blockSize);
        int samples = 0;
        while (Internals::wetMix (*p) < 1.0f && samples < 5000)
        {
            block.clear();
            Internals::apply (*p, block, 1.0f, 1.0f);
            samples += blockSize;
        }
        EXPECT_GE (samples, 1588);
        EXPECT_LT (samples, 1588 + blockSize);
    }
}

TEST (CorrectionCrossfade, HalfwayBothGainsAreOneOverRootTwo)
{
    // Three processors get the same input and the same shift, held at crossfade
    // positions 0 (all dry), 1 (all wet) and 0.5. Fitting the halfway output as
    // a mix of the other two gives its gains: equal power makes both cos 45° =
    // sin 45° = 0.7071, where a linear fade would make them 0.5.
    constexpr float semitoneUp = 1.0594631f;
    constexpr int blockSize = 512, blocks = 24;
    std::unique_ptr<BrivoraAudioProcessor> processors[] = { preparedProcessor(), preparedProcessor(), preparedProcessor() };
    const float positions[] = { 0.0f, 1.0f, 0.5f };
    std::vector<float> outputs[3];
    for (int k = 0; k < 3; ++k)
    {
        Internals::wetMix (*processors[k]) = positions[k];
        juce::AudioBuffer<float> block (2, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f
                                                            * (float) (b * blockSize + i) / 44100.0f));
            Internals::apply (*processors[k], block, semitoneUp, positions[k]);
            for (int c = 0; c < 2; ++c)
                outputs[k].insert (outputs[k].end(), block.getReadPointer (c), block.getReadPointer (c) + blockSize);
        }
        ASSERT_EQ (Internals::wetMix (*processors[k]), positions[k]);
    }

    // Least squares: halfway ≈ dryGain * allDry + wetGain * allWet.
    const auto& dry = outputs[0];
    const auto& wet = outputs[1];
    const auto& halfway = outputs[2];
    double dd = 0.0, dw = 0.0, ww = 0.0, dh = 0.0, wh = 0.0;
    for (size_t i = 0; i < halfway.size(); ++i)
    {
        dd += (double) dry[i] * dry[i];
        dw += (double) dry[i] * wet[i];
        ww += (double) wet[i] * wet[i];
        dh += (double) dry[i] * halfway[i];
        wh += (double) wet[i] * halfway[i];
    }
    ASSERT_GT (ww, 1.0) << "the shifter gave no output to compare with";
    const double determinant = dd * ww - dw * dw;
    EXPECT_NEAR ((dh * ww - wh * dw) / determinant, 0.70711, 1e-4) << "dry gain";
    EXPECT_NEAR ((wh * dd - dh * dw) / determinant, 0.70711, 1e-4) << "wet gain";
}

TEST (CorrectionCrossfade, InactiveCorrectionDelaysTheInputByExactlyTheLatency)
{
    // Unvoiced input (noise) and "amount" 0 on a voiced tone: the output is the
    // input delayed by the reported latency, whatever the block size.
    struct Row { const char* what; bool voiced; int blockSize; };
    const Row rows[] = { { "noise", false, 1 }, { "noise", false, 64 }, { "noise", false, 512 },
                         { "amount 0", true, 64 }, { "amount 0", true, 480 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.what) + " / " + std::to_string (row.blockSize));
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (44100.0, 512);
        setParameter (processor, "amount", 0.0f);
        const int latency = processor.getLatencySamples();
        const int length = latency + 6000;
        juce::AudioBuffer<float> input (2, length);
        juce::Random random (7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                input.setSample (c, i, row.voiced ? 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) i / 44100.0f + (float) c)
                                                  : 0.2f * (2.0f * random.nextFloat() - 1.0f));
        const auto output = processInBlocks (processor, input, row.blockSize);
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < latency; ++i)
                ASSERT_EQ (output.getSample (c, i), 0.0f) << "sample " << i;
            for (int i = latency; i < length; ++i)
                ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << "sample " << i;
        }
    }
}
} // namespace
