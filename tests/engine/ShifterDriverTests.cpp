// The pitch shifter's driver: latency, the unity-ratio round trip, the step
// schedule, the silence bypass, independence from the call size and freedom
// from allocation on the audio path.

#include "tests/engine/ShifterTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

struct DriverTestTag;
template <>
struct ShifterInternals<DriverTestTag>
{
    static const BlockSchedule& schedule (const PhaseVocoderShifter& s) { return s.schedule; }
    static std::uint64_t spectralStepCount (const PhaseVocoderShifter& s) { return s.spectralStepCount; }
    static int previousInputOffset (const PhaseVocoderShifter& s) { return s.previousInputOffset; }
    static std::uint64_t silentSamples (const PhaseVocoderShifter& s) { return s.silentSamples; }

    static bool binsAreZero (const PhaseVocoderShifter& s)
    {
        for (const auto& bin : s.bins)
            if (bin.current.re != 0.0f || bin.current.im != 0.0f || bin.previous.re != 0.0f || bin.previous.im != 0.0f
                || bin.output.re != 0.0f || bin.output.im != 0.0f || bin.energy != 0.0f)
                return false;
        return true;
    }
};
using Internals = ShifterInternals<DriverTestTag>;
using namespace shiftertest;

namespace
{
constexpr double rate = 44100.0;
constexpr std::uint64_t noBlockYet = ~std::uint64_t {};

Channels stereoTone (int length)
{
    return { harmonicTone (220.0, rate, length), harmonicTone (330.0, rate, length, 0.2) };
}

// Runs one call of `length` samples of the given constant level on every channel.
std::vector<float> runConstantCall (PhaseVocoderShifter& shifter, int channels, int length, float level)
{
    const Channels input (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (length), level));
    const Channels output = runInCalls (shifter, input, length);
    return output[0];
}
} // namespace

TEST (ShifterDriver, DelayIsFramePlusHopWhenWorkIsSpread)
{
    const struct
    {
        double rate;
        bool spread;
        int delay;
    } rows[] = {
        { 44100.0, true, 6615 },
        { 48000.0, true, 7200 },
        { 44100.0, false, 5292 }, // one hop less
        { 48000.0, false, 5760 },
    };

    for (const auto& row : rows)
    {
        PhaseVocoderShifter shifter;
        prepareForRate (shifter, row.rate, 2, row.spread);
        EXPECT_EQ (shifter.delaySamples(), row.delay) << row.rate << (row.spread ? " spread" : " at once");
    }
}

TEST (ShifterDriver, UnityRatioGivesTheInputDelayed)
{
    // A sustained two-channel tone starting from silence: at ratio 1 every
    // output bin takes the magnitude and, through the neighbour and previous
    // bins, the phase of its input bin, so the output is the input delayed by
    // delaySamples, silent before. Bound: 1e-6 at a 0.3 peak level, float
    // rounding through two 6144-point transforms and the phase prediction
    // (measured 1.4e-7).
    for (const bool spread : { true, false })
    {
        SCOPED_TRACE (spread ? "spread" : "at once");
        PhaseVocoderShifter shifter;
        shifter.seedRandomGenerator (1);
        prepareForRate (shifter, rate, 2, spread);
        configure (shifter, 1.0f, true, 220.0f / static_cast<float> (rate));

        const int length = 40000;
        const Channels input = stereoTone (length);
        const Channels output = runInCalls (shifter, input, 512);
        const int delay = shifter.delaySamples();

        double worst = 0.0;
        for (std::size_t c = 0; c < 2; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                const float expected = i >= delay ? input[c][static_cast<std::size_t> (i - delay)] : 0.0f;
                worst = std::max (worst, static_cast<double> (std::abs (output[c][static_cast<std::size_t> (i)] - expected)));
            }
        }
        EXPECT_LT (worst, 1.0e-6);
    }
}

TEST (ShifterDriver, StepCountsFollowTheBlockFlags)
{
    // Per block: analysis steps (channels + 1, twice when the previous frame
    // is re-analysed), the spectral steps, one copy back and one synthesis per
    // channel. The first block after construction has an input interval of 1,
    // so it re-analyses and its time factor is the hop.
    const struct
    {
        const char* name;
        int channels;
        float ratio, formantScale;
        bool keepFormants;
        std::uint64_t spectral, total;
    } rows[] = {
        { "stereo, mapped, formants", 2, 1.26f, 1.0f, true, 21, 27 },
        { "stereo, unity ratio", 2, 1.0f, 1.0f, true, 14, 20 },
        { "stereo, mapped, formants not kept", 2, 1.26f, 1.0f, false, 18, 24 },
        { "stereo, unity ratio, formant scale", 2, 1.0f, 1.2f, false, 17, 23 },
        { "mono, mapped, formants", 1, 0.8f, 1.0f, true, 19, 23 },
    };

    const auto hop = static_cast<float> (framesForRate (rate).hop);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PhaseVocoderShifter shifter;
        prepareForRate (shifter, rate, row.channels);
        shifter.setPitchRatio (row.ratio);
        shifter.setFormantScale (row.formantScale, row.keepFormants);
        shifter.setFundamentalHint (220.0f / static_cast<float> (rate));

        const Channels call (static_cast<std::size_t> (row.channels), harmonicTone (220.0, rate, 512));
        const auto& schedule = Internals::schedule (shifter);

        runInCalls (shifter, call, 512);
        EXPECT_TRUE (schedule.reanalysePrevious);
        EXPECT_EQ (schedule.timeFactor, hop);
        EXPECT_EQ (schedule.totalSteps, row.total + static_cast<std::uint64_t> (row.channels) + 1);

        // Two more calls: the second block, started at sample 1323, runs.
        runInCalls (shifter, call, 512);
        runInCalls (shifter, call, 512);
        EXPECT_FALSE (schedule.reanalysePrevious);
        EXPECT_EQ (schedule.timeFactor, 1.0f);
        EXPECT_EQ (Internals::spectralStepCount (shifter), row.spectral);
        EXPECT_EQ (schedule.totalSteps, row.total);
    }
}

TEST (ShifterDriver, SpreadWorkRunsAtMostOneStepPerSampleAndFinishesWithinTheHop)
{
    // Sample by sample through the second block: with spread work the 27
    // steps trickle out over the 1323-sample hop and are all done by its last
    // sample; without it they all run on the block's first sample.
    for (const bool spread : { true, false })
    {
        SCOPED_TRACE (spread ? "spread" : "at once");
        PhaseVocoderShifter shifter;
        prepareForRate (shifter, rate, 2, spread);
        configure (shifter, 1.26f, true, 220.0f / static_cast<float> (rate));

        const int hop = framesForRate (rate).hop;
        const Channels input = stereoTone (2 * hop);
        const auto& schedule = Internals::schedule (shifter);

        std::uint64_t stepsBefore = 0;
        int busiestSample = 0;
        std::uint64_t mostSteps = 0;
        for (int i = 0; i < 2 * hop; ++i)
        {
            const Channels one { { input[0][static_cast<std::size_t> (i)] }, { input[1][static_cast<std::size_t> (i)] } };
            runInCalls (shifter, one, 1);
            if (i < hop)
                continue;

            const std::uint64_t ran = schedule.currentStep - (i == hop ? 0 : stepsBefore);
            if (ran > mostSteps)
            {
                mostSteps = ran;
                busiestSample = i - hop;
            }
            stepsBefore = schedule.currentStep;
        }

        EXPECT_EQ (schedule.totalSteps, 27u);
        EXPECT_EQ (schedule.currentStep, 27u);
        if (spread)
        {
            EXPECT_EQ (mostSteps, 1u);
        }
        else
        {
            EXPECT_EQ (mostSteps, 27u);
            EXPECT_EQ (busiestSample, 0);
        }
    }
}

TEST (ShifterDriver, LongDigitalSilenceIsPassedThroughUntilSoundReturns)
{
    // Calls whose energy stays below 1e-15 are processed until twice the
    // frame length has been counted before the call; then input is copied to
    // output, and the first such call clears the spectra. Calls of exactly
    // one frame hit the boundary: two are processed, the third bypasses.
    PhaseVocoderShifter shifter;
    prepareForRate (shifter, rate, 1);
    configure (shifter, 1.26f, true, 0.0f);

    const int frame = framesForRate (rate).block;
    const float quiet = 1.0e-10f; // a frame of it: energy 5.3e-17
    for (int call = 0; call < 2; ++call)
        EXPECT_NE (runConstantCall (shifter, 1, frame, quiet)[0], quiet) << "call " << call; // processed: still silent at the output
    EXPECT_FALSE (Internals::binsAreZero (shifter));
    const int offsetBeforeBypass = Internals::previousInputOffset (shifter);

    const std::vector<float> bypassed = runConstantCall (shifter, 1, frame, quiet);
    for (float sample : bypassed)
        ASSERT_EQ (sample, quiet);
    EXPECT_TRUE (Internals::binsAreZero (shifter));
    EXPECT_EQ (Internals::schedule (shifter).samplesSinceBlock, noBlockYet);

    // Still bypassing: a shorter input repeats over the output, no input
    // gives zeros, and the block offsets are left alone.
    {
        const std::vector<float> in { 0.0f, 1.0e-10f, -2.0e-10f };
        std::vector<float> out (8, 5.0f);
        const float* inPointers[1] { in.data() };
        float* outPointers[1] { out.data() };
        shifter.shiftBlock (inPointers, 3, outPointers, 8);
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ (out[i], in[i % 3]);

        std::fill (out.begin(), out.end(), 5.0f);
        shifter.shiftBlock (inPointers, 0, outPointers, 8);
        for (float sample : out)
            EXPECT_EQ (sample, 0.0f);
    }
    EXPECT_EQ (Internals::previousInputOffset (shifter), offsetBeforeBypass);

    // One call with sound ends the bypass: a block starts at its first sample.
    const std::vector<float> sound = runInCalls (shifter, { harmonicTone (220.0, rate, 512) }, 512)[0];
    EXPECT_EQ (Internals::silentSamples (shifter), 0u);
    EXPECT_EQ (Internals::schedule (shifter).samplesSinceBlock, 512u);
    for (float sample : sound) // delayed again: only the quiet tail from before the bypass
        ASSERT_LT (std::abs (sample), 1.0e-9f);
}

TEST (ShifterDriver, CallSizeDoesNotChangeTheOutput)
{
    // Blocks start on output sample indices and their steps are tied to the
    // sample within the hop, so how the host cuts the stream into calls makes
    // no difference, to the bit, for the same generator seed.
    const int length = 24000;
    const Channels input { syntheticVowel (220.0, rate, length), harmonicTone (147.0, rate, length, 0.2) };

    auto render = [&input] (int callLength)
    {
        PhaseVocoderShifter shifter;
        shifter.seedRandomGenerator (42);
        prepareForRate (shifter, rate, 2);
        configure (shifter, 1.26f, true, 0.0f);
        return runInCalls (shifter, input, callLength);
    };

    const Channels reference = render (512);
    for (const int callLength : { 1, 17, 64, 4096 })
    {
        const Channels output = render (callLength);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < static_cast<std::size_t> (length); ++i)
                ASSERT_EQ (output[c][i], reference[c][i]) << "calls of " << callLength << ", channel " << c << ", sample " << i;
    }
}

TEST (ShifterDriver, ShiftingAllocatesNothing)
{
    PhaseVocoderShifter shifter;
    prepareForRate (shifter, rate, 2);

    const int length = 20000;
    const Channels tone = stereoTone (length);
    const Channels silence (2, std::vector<float> (static_cast<std::size_t> (length), 0.0f));
    Channels output (2, std::vector<float> (static_cast<std::size_t> (length)));
    const float* in[2] {};
    float* out[2] {};

    auto run = [&] (const Channels& input, int callLength)
    {
        for (int start = 0; start + callLength <= length; start += callLength)
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                in[c] = input[c].data() + start;
                out[c] = output[c].data() + start;
            }
            shifter.shiftBlock (in, callLength, out, callLength);
        }
    };

    AllocationCounter counter;
    // Mapped with formants and an estimated fundamental, then unity ratio,
    // then a long silence into the bypass, then sound again.
    configure (shifter, 1.26f, true, 0.0f);
    run (tone, 512);
    configure (shifter, 1.0f, true, 220.0f / static_cast<float> (rate));
    run (tone, 480);
    configure (shifter, 0.7f, true, 220.0f / static_cast<float> (rate));
    run (silence, 512);
    run (tone, 64);
    shifter.clearSpectralState();
    EXPECT_EQ (counter.count(), 0u);
}
