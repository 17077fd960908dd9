// The pitch shifter's driver: latency, the unity-ratio round trip, the step
// schedule and its work, the silence bypass, independence from the call size and freedom
// from allocation on the audio path.

#include "tests/engine/ShifterTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

struct DriverTestTag;
template <>
struct ShifterInternals<DriverTestTag>
{
    static const BlockSchedule& schedule (const PhaseVocoderShifter& s) { return s.schedule; }
    static std::uint64_t spectralStepCount (const PhaseVocoderShifter& s) { return s.spectralStepCount; }
    static int previousInputOffset (const PhaseVocoderShifter& s) { return s.previousInputOffset; }
    static std::vector<SpectralPeak>& peaks (PhaseVocoderShifter& s) { return s.peaks; }
    static const std::vector<BinMapEntry>& binMap (const PhaseVocoderShifter& s) { return s.binMap; }
    static void buildBinMap (PhaseVocoderShifter& s, std::uint64_t part, std::uint64_t parts) { s.buildBinMap (part, parts); }
    static std::uint64_t silentSamples (const PhaseVocoderShifter& s) { return s.silentSamples; }

    static void runSpectralStep (PhaseVocoderShifter& s, std::uint64_t step) { s.runSpectralStep (step); }

    /** Cuts the block's work as at 48 kHz and below, whatever the rate. */
    static void useOneStepPerStage (PhaseVocoderShifter& s)
    {
        s.outputRanges = 8;
        s.mappingRanges = 1;
        s.transformParts = 1;
    }
    static void runBlockStep (PhaseVocoderShifter& s, std::uint64_t step) { s.runBlockStep (step); }

    /** A hash of everything a block's steps write: the bins and the work
        arrays of the spectral steps, the spectrum, the transform's buffers
        and the output ring. */
    static std::uint64_t stateHash (const PhaseVocoderShifter& s)
    {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a
        const auto add = [&hash] (const auto& array)
        {
            // Every element type here is made of 32-bit floats.
            const auto* words = reinterpret_cast<const std::uint32_t*> (array.data());
            for (std::size_t i = 0; i < array.size() * sizeof (array[0]) / sizeof (std::uint32_t); ++i)
                hash = (hash ^ words[i]) * 1099511628211ull;
        };
        add (s.bins);
        add (s.mappedInput);
        add (s.binMap);
        add (s.bandEnergy);
        add (s.smoothedEnergy);
        add (s.peaks);
        add (s.formantEnvelope);
        add (s.stft.spectrum);
        add (s.stft.timeBuffer);
        add (s.stft.realFft.packedTime);
        add (s.stft.realFft.packedSpectrum);
        add (s.stft.realFft.complexFft.permuted);
        add (s.stft.outputRing.samples);
        return hash;
    }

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

// Seeded white noise, a different stream on every channel.
Channels noise (int channels, int length)
{
    std::mt19937 random (17);
    std::normal_distribution<float> sample (0.0f, 0.1f);
    Channels signal (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (length)));
    for (auto& channel : signal)
        for (auto& value : channel)
            value = sample (random);
    return signal;
}

Channels sliceOf (const Channels& signal, int start, int length)
{
    Channels slice;
    for (const auto& channel : signal)
        slice.emplace_back (channel.begin() + start, channel.begin() + start + length);
    return slice;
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

TEST (ShifterDriver, EveryStepOfABlockDoesWorkAndNoneIsLeftOver)
{
    // Whatever the block's flags, channel count and rate, the steps its
    // schedule counts are exactly its work: each step changes the engine's
    // state, and running one step past the spectral steps, or past all of
    // them, changes nothing. Checked step by step (one-sample calls, at most
    // one step each) through the third block of seeded noise, so that every
    // spectrum, map and envelope differs from the block before. At 192 kHz
    // the spectrum has four times the bins and its stages more steps.
    const struct
    {
        const char* name;
        int channels;
        float ratio, formantScale;
        bool keepFormants;
    } rows[] = {
        { "stereo, mapped, formants", 2, 1.26f, 1.0f, true },
        { "stereo, unity ratio", 2, 1.0f, 1.0f, true },
        { "stereo, mapped, formants not kept", 2, 1.26f, 1.0f, false },
        { "stereo, unity ratio, formant scale", 2, 1.0f, 1.2f, false },
        { "mono, mapped, formants", 1, 0.8f, 1.0f, true },
    };

    for (const double sampleRate : { 44100.0, 192000.0 })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (row.name) + ", " + std::to_string (sampleRate) + " Hz");
            PhaseVocoderShifter shifter;
            shifter.seedRandomGenerator (1);
            prepareForRate (shifter, sampleRate, row.channels);
            shifter.setPitchRatio (row.ratio);
            shifter.setFormantScale (row.formantScale, row.keepFormants);
            shifter.setFundamentalHint (0.0f);

            const int hop = framesForRate (sampleRate).hop;
            const Channels input = noise (row.channels, 3 * hop);
            const auto& schedule = Internals::schedule (shifter);

            // The first block: its interval is one sample, so it re-analyses
            // the previous frame and its time factor is the hop.
            runInCalls (shifter, sliceOf (input, 0, 1), 1);
            EXPECT_TRUE (schedule.reanalysePrevious);
            EXPECT_EQ (schedule.timeFactor, static_cast<float> (hop));

            runInCalls (shifter, sliceOf (input, 1, 2 * hop - 1), 512);
            std::uint64_t state = Internals::stateHash (shifter);
            int stepsChecked = 0;
            for (int i = 2 * hop; i < 3 * hop; ++i)
            {
                // Between steps the calls only feed the input ring and read
                // the output snapshot, which the hash leaves out.
                const std::uint64_t stepsBefore = i == 2 * hop ? 0 : schedule.currentStep;
                runInCalls (shifter, sliceOf (input, i, 1), 1);
                if (schedule.currentStep != stepsBefore)
                {
                    ASSERT_EQ (schedule.currentStep, stepsBefore + 1);
                    const std::uint64_t hash = Internals::stateHash (shifter);
                    ASSERT_NE (hash, state) << "step " << stepsBefore << " of " << schedule.totalSteps << " did nothing";
                    state = hash;
                    ++stepsChecked;
                }
            }
            EXPECT_FALSE (schedule.reanalysePrevious);
            EXPECT_EQ (schedule.timeFactor, 1.0f);
            EXPECT_EQ (static_cast<std::uint64_t> (stepsChecked), schedule.totalSteps);

            Internals::runSpectralStep (shifter, Internals::spectralStepCount (shifter));
            Internals::runBlockStep (shifter, schedule.totalSteps);
            EXPECT_EQ (Internals::stateHash (shifter), state) << "work left after the last step";
        }
}

TEST (ShifterDriver, FinerStepsAtHighRatesGiveTheSameBits)
{
    // At 192 kHz the peak search, the bin map, the mapped input, the output
    // stage and the transforms run in more, smaller steps; with settings that
    // stay put they must give the bits of the steps as they are cut at 48
    // kHz. Noise over a vowel gives runs of peak bins across every cut.
    const double sampleRate = 192000.0;
    const int length = 60000;
    Channels input { syntheticVowel (196.0, sampleRate, length), noise (1, length)[0] };
    for (std::size_t i = 0; i < input[0].size(); ++i)
        input[0][i] += 0.05f * input[1][i];

    auto render = [&input, sampleRate] (bool finer)
    {
        PhaseVocoderShifter shifter;
        shifter.seedRandomGenerator (5);
        prepareForRate (shifter, sampleRate, 2);
        if (! finer)
            Internals::useOneStepPerStage (shifter);
        configure (shifter, 1.12f, true, 0.0f);
        return runInCalls (shifter, input, 64);
    };

    const Channels finer = render (true);
    const Channels coarse = render (false);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < static_cast<std::size_t> (length); ++i)
            ASSERT_EQ (finer[c][i], coarse[c][i]) << "channel " << c << ", sample " << i;
}

TEST (ShifterDriver, BinMapInPartsEqualsTheWholeMap)
{
    // Each part of the bin map maps its own bins: cut into parts it must give
    // the bits of the map built in one step, wherever the peaks' stretches
    // begin and end (one stretch across every part, stretches of a bin or
    // two, fractional, equal, negative and out-of-range targets, and falling
    // ones, which only a ratio of 0 or below gives).
    PhaseVocoderShifter shifter;
    prepareForRate (shifter, 192000.0, 1);
    const int bands = static_cast<int> (Internals::binMap (shifter).size());

    std::vector<SpectralPeak> dense;
    for (float source = 3.0f; source < static_cast<float> (bands) - 3.0f; source += 2.7f)
        dense.push_back ({ source, 1.13f * (source + 0.5f) - 0.5f });

    const std::vector<std::vector<SpectralPeak>> cases {
        {},
        { { 40.2f, 52.7f } },
        { { 40.2f, 52.7f }, { 9000.4f, 10100.2f } },
        { { 2.0f, -3.5f }, { 3070.0f, 3072.0f }, { 3071.0f, 3072.0f }, { 6143.5f, 6144.5f }, { 9000.0f, 15000.0f } },
        { { 100.0f, 100.5f }, { 100.4f, 100.9f }, { 4000.0f, 3000.0f }, { 7000.0f, 9000.0f } },
        dense,
    };
    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE ("case " + std::to_string (c));
        auto& peaks = Internals::peaks (shifter);
        peaks.assign (cases[c].begin(), cases[c].end());

        Internals::buildBinMap (shifter, 0, 1);
        const std::vector<BinMapEntry> whole = Internals::binMap (shifter);
        for (const std::uint64_t parts : { 3u, 4u })
        {
            Internals::buildBinMap (shifter, 0, 1); // every entry written, so stale ones would show
            for (std::uint64_t part = 0; part < parts; ++part)
                Internals::buildBinMap (shifter, part, parts);
            for (int j = 0; j < bands; ++j)
            {
                const auto& entry = Internals::binMap (shifter)[static_cast<std::size_t> (j)];
                const auto& expected = whole[static_cast<std::size_t> (j)];
                ASSERT_EQ (std::memcmp (&entry, &expected, sizeof entry), 0)
                    << parts << " parts, bin " << j << ": " << entry.sourceBin << ", " << entry.slope << " instead of "
                    << expected.sourceBin << ", " << expected.slope;
            }
        }
    }
}

TEST (ShifterDriver, OneBlocksPeakTargetsRiseWhileTheRatioChangesBetweenItsParts)
{
    // At 192 kHz the peak search runs in parts spread over several calls, and
    // the ratio changes between calls; the targets of one block must all move
    // by one ratio, so that they rise with their peaks.
    const double sampleRate = 192000.0;
    const int hop = framesForRate (sampleRate).hop;
    Channels input { syntheticVowel (196.0, sampleRate, 8 * hop), noise (1, 8 * hop)[0] };
    for (std::size_t i = 0; i < input[0].size(); ++i)
        input[0][i] += 0.05f * input[1][i];
    input.pop_back();

    PhaseVocoderShifter shifter;
    prepareForRate (shifter, sampleRate, 1);
    auto& peaks = Internals::peaks (shifter);
    for (int start = 0; start + 64 <= 8 * hop; start += 64)
    {
        configure (shifter, (start / 64) % 2 == 0 ? 1.3f : 0.75f, true, 0.0f);
        runInCalls (shifter, sliceOf (input, start, 64), 64);
        if ((start + 64) % hop == 0) // between blocks: the last block's peaks stand complete
            for (std::size_t k = 1; k < peaks.size(); ++k)
                ASSERT_GE (peaks[k].targetBin, peaks[k - 1].targetBin) << "peak " << k << " of the block ending at " << start + 64;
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

    // Sound ends the bypass: a block starts at its first sounding sample (the
    // tone fades in from an exact zero, which is still passed through).
    const std::vector<float> tone = harmonicTone (220.0, rate, 512);
    const auto firstSounding = std::find_if (tone.begin(), tone.end(), [] (float x) { return x * x >= 1.0e-15f; }) - tone.begin();
    ASSERT_GT (firstSounding, 0);
    const std::vector<float> sound = runInCalls (shifter, { tone }, 512)[0];
    EXPECT_EQ (Internals::silentSamples (shifter), 0u);
    EXPECT_EQ (Internals::schedule (shifter).samplesSinceBlock, static_cast<std::uint64_t> (512 - firstSounding));
    for (std::ptrdiff_t i = 0; i < firstSounding; ++i)
        EXPECT_EQ (sound[static_cast<std::size_t> (i)], tone[static_cast<std::size_t> (i)]);
    for (float sample : sound) // delayed again: only the quiet tail from before the bypass
        ASSERT_LT (std::abs (sample), 1.0e-9f);
}

TEST (ShifterDriver, CallSizeDoesNotChangeTheOutput)
{
    // Blocks start on output sample indices and their steps are tied to the
    // sample within the hop, and digital silence is judged sample by sample,
    // so how the host cuts the stream into calls makes no difference, to the
    // bit, for the same generator seed: also across a pause long enough to be
    // passed through.
    const int sound = 24000, pause = 3 * framesForRate (rate).block + 333;
    const int length = 2 * sound + pause;
    Channels input { syntheticVowel (220.0, rate, length), harmonicTone (147.0, rate, length, 0.2) };
    for (auto& channel : input)
        std::fill (channel.begin() + sound, channel.begin() + sound + pause, 0.0f);

    auto render = [&input] (int callLength)
    {
        PhaseVocoderShifter shifter;
        shifter.seedRandomGenerator (42);
        prepareForRate (shifter, rate, 2);
        configure (shifter, 1.26f, true, 0.0f);
        return runInCalls (shifter, input, callLength);
    };

    const Channels reference = render (512);
    for (const int callLength : { 1, 17, 64, 1000, 4096 })
    {
        const Channels output = render (callLength);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < static_cast<std::size_t> (length); ++i)
                ASSERT_EQ (output[c][i], reference[c][i]) << "calls of " << callLength << ", channel " << c << ", sample " << i;
    }
}

TEST (ShifterDriver, ShiftingAllocatesNothing)
{
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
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

