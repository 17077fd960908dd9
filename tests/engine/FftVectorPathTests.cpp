// The transforms' AVX loops against their baseline loops: the same
// operations per element, so the same bits, in both directions. The sizes
// cover every pass shape of the power-of-two FFT that takes the AVX passes
// (radix-2 first or not, the b = 4 and b = 1 passes, wide columns), both odd
// factors of the mixed-radix FFT, and the real FFT's pack and unpack at the
// engine's sizes and at small ones whose loops end in single elements.

#include "engine/MixedRadixFft.h"
#include "engine/RealInputFft.h"
#include "engine/VectorDispatch.h"
#include "tests/engine/FftTestReference.h"

#include <gtest/gtest.h>

using namespace ffttest;

namespace
{
// Restores the dispatch flag whatever the test does.
struct AvxSetting
{
    AvxSetting() : before (vectordispatch::avxEnabled()) {}
    ~AvxSetting() { vectordispatch::setAvxEnabled (before); }
    bool before;
};

struct Output
{
    std::vector<float> forwardRe, forwardIm, inverseRe, inverseIm;
};

Output transformBothWays (MixedRadixFft& fft, const std::vector<float>& re, const std::vector<float>& im)
{
    const std::size_t n = re.size();
    Output out { std::vector<float> (n), std::vector<float> (n), std::vector<float> (n), std::vector<float> (n) };
    for (const auto& step : fft.plan)
        fft.forwardStep (step, re.data(), im.data(), out.forwardRe.data(), out.forwardIm.data());
    for (const auto& step : fft.plan)
        fft.inverseStep (step, re.data(), im.data(), out.inverseRe.data(), out.inverseIm.data());
    return out;
}
} // namespace

TEST (FftVectorPaths, AvxPassesGiveTheBaselineBits)
{
    if (! vectordispatch::avxAvailable())
        GTEST_SKIP() << "no AVX on this processor";

    const AvxSetting restore;
    // Powers of two from the smallest that takes the AVX passes, and the
    // mixed sizes of the engine's common rates (rows of 1024 and 2048).
    for (const std::uint64_t n : { 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u, 3072u, 6144u, 2560u })
    {
        SCOPED_TRACE (n);
        MixedRadixFft fft;
        fft.buildPlan (n);
        const auto re = noise (n, 11), im = noise (n, 12);

        vectordispatch::setAvxEnabled (false);
        const Output baseline = transformBothWays (fft, re, im);
        vectordispatch::setAvxEnabled (true);
        ASSERT_TRUE (vectordispatch::avxEnabled());
        const Output avx = transformBothWays (fft, re, im);

        EXPECT_EQ (avx.forwardRe, baseline.forwardRe);
        EXPECT_EQ (avx.forwardIm, baseline.forwardIm);
        EXPECT_EQ (avx.inverseRe, baseline.inverseRe);
        EXPECT_EQ (avx.inverseIm, baseline.inverseIm);
    }
}

TEST (FftVectorPaths, AvxRealTransformGivesTheBaselineBits)
{
    if (! vectordispatch::avxAvailable())
        GTEST_SKIP() << "no AVX on this processor";

    const AvxSetting restore;
    for (const std::uint64_t n : { 6144u, 3072u, 5120u, 1024u, 80u, 40u })
    {
        SCOPED_TRACE (n);
        RealInputFft fft;
        fft.buildPlan (n);
        const auto signal = noise (n, 21);
        const auto bins = noise (n, 22); // n/2 complex bins, interleaved

        const auto run = [&] (bool avx)
        {
            vectordispatch::setAvxEnabled (avx);
            std::vector<float> spectrum (n), time (n);
            for (std::uint64_t step = 0; step < fft.stepCount(); ++step)
                fft.forwardStep (step, signal.data(), reinterpret_cast<ComplexFloat*> (spectrum.data()));
            for (std::uint64_t step = 0; step < fft.stepCount(); ++step)
                fft.inverseStep (step, reinterpret_cast<const ComplexFloat*> (bins.data()), time.data());
            return std::make_pair (spectrum, time);
        };

        const auto baseline = run (false);
        const auto avx = run (true);
        EXPECT_EQ (avx.first, baseline.first);
        EXPECT_EQ (avx.second, baseline.second);
    }
}
