// The mixed-radix complex FFT: its plans, its accuracy against a direct DFT
// for sizes 2^k·{1, 3, 5}, and its step discipline.

#include "engine/MixedRadixFft.h"
#include "tests/engine/FftTestReference.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace ffttest;

// Found by argument-dependent lookup from the standard and gtest comparisons,
// so they live beside FftPlanStep in the global namespace (this file only).
static bool operator== (const FftPlanStep& a, const FftPlanStep& b)
{
    return a.kind == b.kind && a.offset == b.offset;
}

static void PrintTo (const FftPlanStep& step, std::ostream* os)
{
    *os << "{" << static_cast<std::uint32_t> (step.kind) << ", " << step.offset << "}";
}

namespace
{
struct PlanRow
{
    std::uint64_t n;
    std::uint64_t powerOfTwoSize;
    std::uint64_t remainingFactor;
    std::vector<FftPlanStep> plan;
};

TEST (MixedRadixFft, PlansFollowTheFactorisation)
{
    using K = FftStepKind;
    const PlanRow rows[] {
        { 0, 1, 0, {} },
        { 1, 1, 1, { { K::powerOfTwoOnly, 0 } } },
        { 512, 512, 1, { { K::powerOfTwoOnly, 0 } } },
        { 3072, 1024, 3,
          { { K::permuteBy3, 0 }, { K::firstRow, 0 }, { K::nextRow, 1024 }, { K::nextRow, 2048 },
            { K::twiddleRows, 0 }, { K::radix3Columns, 0 } } },
        { 2560, 512, 5,
          { { K::permuteBy5, 0 }, { K::firstRow, 0 }, { K::nextRow, 512 }, { K::nextRow, 1024 },
            { K::nextRow, 1536 }, { K::nextRow, 2048 }, { K::twiddleRows, 0 }, { K::radix5Columns, 0 } } },
    };

    MixedRadixFft fft;
    for (const auto& row : rows)
    {
        fft.buildPlan (row.n);
        EXPECT_EQ (fft.plan, row.plan) << "N = " << row.n;
        EXPECT_EQ (fft.powerOfTwoSize, row.powerOfTwoSize) << "N = " << row.n;
        EXPECT_EQ (fft.remainingFactor, row.remainingFactor) << "N = " << row.n;
        EXPECT_EQ (fft.permuted.size(), row.n);
        EXPECT_EQ (fft.factorTwiddlesRe.size(), row.n == 0 ? 0 : (row.remainingFactor - 1) * row.powerOfTwoSize);
        EXPECT_EQ (fft.powerOfTwo.scratch.size(), row.n == 0 ? 0 : row.powerOfTwoSize);
    }
}

struct Transformed
{
    std::vector<Complex> output;
    std::vector<float> inRe, inIm;
};

// Runs every plan step with the same arrays; the input is poisoned after the
// first step, which is the only one allowed to read it.
Transformed runPlan (MixedRadixFft& fft, const std::vector<float>& re, const std::vector<float>& im, bool inverse)
{
    const std::uint64_t n = re.size();
    Transformed t { {}, re, im };
    std::vector<float> outRe (n), outIm (n);
    for (std::size_t s = 0; s < fft.plan.size(); ++s)
    {
        if (inverse)
            fft.inverseStep (fft.plan[s], t.inRe.data(), t.inIm.data(), outRe.data(), outIm.data());
        else
            fft.forwardStep (fft.plan[s], t.inRe.data(), t.inIm.data(), outRe.data(), outIm.data());
        if (s == 0)
        {
            EXPECT_EQ (t.inRe, re);
            EXPECT_EQ (t.inIm, im);
            std::fill (t.inRe.begin(), t.inRe.end(), NAN);
            std::fill (t.inIm.begin(), t.inIm.end(), NAN);
        }
    }
    t.output.resize (n);
    for (std::uint64_t i = 0; i < n; ++i)
        t.output[i] = { outRe[i], outIm[i] };
    return t;
}

class MixedRadixFftSizes : public ::testing::TestWithParam<std::uint64_t>
{
};

TEST_P (MixedRadixFftSizes, MatchesDirectDftBothWaysAndRoundTripsToNTimesInput)
{
    const std::uint64_t n = GetParam();
    MixedRadixFft fft;
    fft.buildPlan (n);

    const auto re = noise (n, 11), im = noise (n, 12);
    std::vector<Complex> x (n);
    for (std::uint64_t i = 0; i < n; ++i)
        x[i] = { re[i], im[i] };

    const auto forward = runPlan (fft, re, im, false).output;
    const auto inverse = runPlan (fft, re, im, true).output;

    // Odd-factor sizes add the twiddle and column passes to the power-of-two stages.
    const double bound = errorBound (n, fft.remainingFactor == 1 ? 0 : 2);
    EXPECT_LT (relativeError (forward, directDft (x, -1.0)), bound);
    EXPECT_LT (relativeError (inverse, directDft (x, +1.0)), bound);

    std::vector<float> fRe (n), fIm (n);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        fRe[i] = static_cast<float> (forward[i].real());
        fIm[i] = static_cast<float> (forward[i].imag());
    }
    auto scaled = x;
    for (auto& v : scaled)
        v *= static_cast<double> (n);
    EXPECT_LT (relativeError (runPlan (fft, fRe, fIm, true).output, scaled), 2.0 * bound);
}

// 3·2^k and 5·2^k from the smallest (no power-of-two part, scalar tails) to
// the engine's sizes, plus a pure power of two through the single-step plan.
INSTANTIATE_TEST_SUITE_P (Sizes, MixedRadixFftSizes,
                          ::testing::Values (3, 5, 6, 10, 12, 20, 24, 40, 96, 160, 1024, 2560, 3072));

TEST (MixedRadixFft, StepsAllocateNothing)
{
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    MixedRadixFft fft;
    std::vector<float> inRe (3072, 0.5f), inIm (3072, -0.25f), outRe (3072), outIm (3072);
    for (const std::uint64_t n : { 3072u, 2560u })
    {
        fft.buildPlan (n);
        AllocationCounter counter;
        for (const auto& step : fft.plan)
        {
            fft.forwardStep (step, inRe.data(), inIm.data(), outRe.data(), outIm.data());
            fft.inverseStep (step, inRe.data(), inIm.data(), outRe.data(), outIm.data());
        }
        EXPECT_EQ (counter.count(), 0u) << "N = " << n;
    }
}
} // namespace
