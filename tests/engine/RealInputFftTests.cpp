// The half-bin real-input FFT: plan shapes, accuracy against a direct
// half-bin DFT, the named signals, and its step discipline.

#include "engine/RealInputFft.h"
#include "tests/engine/FftTestReference.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace ffttest;

namespace
{
// Runs every plan step in order on the same input and spectrum; n real samples give n/2 half-bin
// values.
std::vector<ComplexFloat> forward (RealInputFft& fft, const std::vector<float>& input)
{
    std::vector<ComplexFloat> spectrum (input.size() / 2);
    for (std::uint64_t s = 0; s < fft.stepCount(); ++s)
        fft.forwardStep (s, input.data(), spectrum.data());
    return spectrum;
}

// Produces 2·m real samples from m bins, running the steps in the same order as forward.
std::vector<float> inverse (RealInputFft& fft, const std::vector<ComplexFloat>& spectrum)
{
    std::vector<float> output (spectrum.size() * 2);
    for (std::uint64_t s = 0; s < fft.stepCount(); ++s)
        fft.inverseStep (s, spectrum.data(), output.data());
    return output;
}

std::vector<Complex> toComplex (const std::vector<ComplexFloat>& values)
{
    std::vector<Complex> c;
    for (const auto& v : values)
        c.emplace_back (v.re, v.im);
    return c;
}

// Each real sample becomes a complex value with a zero imaginary part.
std::vector<Complex> toComplex (const std::vector<float>& values)
{
    return std::vector<Complex> (values.begin(), values.end());
}

struct ShapeRow
{
    std::uint64_t n;
    std::uint64_t stepCount;
};

TEST (RealInputFft, PlanShapeFollowsTheHalfSize)
{
    // 6144 (M = 3072 = 1024·3), 1024 (M = 512), 5120 (M = 2560 = 512·5), and the empty state.
    const ShapeRow rows[] { { 6144, 8 }, { 1024, 3 }, { 5120, 10 }, { 2, 3 }, { 0, 2 } };
    RealInputFft fft;
    // A freshly built object reports the same two steps as N = 0.
    EXPECT_EQ (fft.stepCount(), 2u);
    for (const auto& row : rows)
    {
        fft.buildPlan (row.n);
        const std::uint64_t m = row.n / 2;
        EXPECT_EQ (fft.stepCount(), row.stepCount) << "N = " << row.n;
        EXPECT_EQ (fft.packedTime.size(), m);
        EXPECT_EQ (fft.packedSpectrum.size(), m);
        EXPECT_EQ (fft.shiftTwiddles.size(), m);
        // For example, 6144 gives 1537 half-bin twiddles and N = 2 gives 1.
        EXPECT_EQ (fft.halfBinTwiddles.size(), row.n == 0 ? 0 : m / 2 + 1);
    }
}

class RealInputFftSizes : public ::testing::TestWithParam<std::uint64_t>
{
};

TEST_P (RealInputFftSizes, MatchesDirectHalfBinDftBothWaysAndRoundTripsToNTimesInput)
{
    const std::uint64_t n = GetParam(), m = n / 2;
    RealInputFft fft;
    fft.buildPlan (n);
    // The bound allows two more passes than the complex FFT alone would need, and two more again
    // when the half size has a factor of 3 or 5.
    const double bound = errorBound (m, fft.complexFft.remainingFactor == 1 ? 2 : 4);

    const auto x = noise (n, 21);
    const auto spectrum = forward (fft, x);
    EXPECT_LT (relativeError (toComplex (spectrum), directHalfBinDft (toComplex (x))), bound);

    // Inverse of an arbitrary spectrum: x[n] = 2·Re Σ X_k·e^(+2πi·n·(k+½)/N).
    const auto re = noise (m, 22), im = noise (m, 23);
    std::vector<ComplexFloat> bins (m);
    for (std::uint64_t k = 0; k < m; ++k)
        bins[k] = { re[k], im[k] };
    const auto expected = directHalfBinInverse (toComplex (bins));
    EXPECT_LT (relativeError (toComplex (inverse (fft, bins)), expected), bound);

    // Like the complex transforms, the round trip is unnormalised, so it returns n times the
    // input.
    std::vector<Complex> scaled (n);
    for (std::uint64_t i = 0; i < n; ++i)
        scaled[i] = static_cast<double> (n) * x[i];
    // The bound is doubled because the error of both transforms accumulates.
    EXPECT_LT (relativeError (toComplex (inverse (fft, spectrum)), scaled), 2.0 * bound);
}

// The engine's sizes (N/2 = 512, 2560, 3072) and small ones whose halves are
// odd or below the four-wide loops.
INSTANTIATE_TEST_SUITE_P (Sizes, RealInputFftSizes,
                          ::testing::Values (2, 4, 6, 10, 12, 16, 20, 40, 1024, 5120, 6144));

TEST (RealInputFft, SizeTwoPacksOnePairAgainstTheTwiddleMinusOne)
{
    RealInputFft fft;
    fft.buildPlan (2);
    ASSERT_EQ (fft.halfBinTwiddles.size(), 1u);
    EXPECT_FLOAT_EQ (fft.halfBinTwiddles[0].re, -1.0f);
    EXPECT_NEAR (fft.halfBinTwiddles[0].im, 0.0f, 1e-7f);

    // With N = 2, X_0 = x_0 + x_1·e^(−iπ/2) = 0.75 + (−2.5)(−i) = 0.75 + 2.5i.
    const auto spectrum = forward (fft, { 0.75f, -2.5f });
    ASSERT_EQ (spectrum.size(), 1u);
    EXPECT_FLOAT_EQ (spectrum[0].re, 0.75f);
    EXPECT_FLOAT_EQ (spectrum[0].im, 2.5f);

    // x[t] = 2·Re(X·e^(iπt/2)). For t = 0 this is 2·1.5 = 3; for t = 1 it is 2·Re((1.5 − 0.25i)·i)
    // = 0.5.
    const auto output = inverse (fft, { { 1.5f, -0.25f } });
    EXPECT_FLOAT_EQ (output[0], 3.0f);
    EXPECT_FLOAT_EQ (output[1], 0.5f);
}

TEST (RealInputFft, NamedSignalsGiveTheirHalfBinSpectra)
{
    constexpr std::uint64_t n = 6144, m = n / 2;
    RealInputFft fft;
    fft.buildPlan (n);
    // Gives the forward phase of bin k for a component at the given number of cycles or samples,
    // measured at the bin's half-bin centre.
    const auto halfBinAngle = [] (double cycles, std::uint64_t k) {
        return -2.0 * M_PI * cycles * (static_cast<double> (k) + 0.5) / static_cast<double> (n);
    };

    // Impulses at 0 and 1: e^(−2πi·position·(k+½)/N).
    for (const std::uint64_t position : { 0u, 1u })
    {
        std::vector<float> impulse (n);
        impulse[position] = 1.0f;
        const auto spectrum = forward (fft, impulse);
        for (std::uint64_t k = 0; k < m; ++k)
        {
            const double angle = halfBinAngle (static_cast<double> (position), k);
            ASSERT_NEAR (spectrum[k].re, std::cos (angle), 1e-5) << "position " << position << " bin " << k;
            ASSERT_NEAR (spectrum[k].im, std::sin (angle), 1e-5) << "position " << position << " bin " << k;
        }
    }

    // A cosine on bin k0's centre frequency lands in that bin alone, at N/2.
    constexpr std::uint64_t k0 = 37;
    std::vector<float> cosine (n);
    for (std::uint64_t t = 0; t < n; ++t)
        cosine[t] = static_cast<float> (std::cos (2.0 * M_PI * (k0 + 0.5) * static_cast<double> (t) / n));
    const auto cosineSpectrum = forward (fft, cosine);
    for (std::uint64_t k = 0; k < m; ++k)
    {
        // Rounding noise of an N/2 peak: a few float ulps of N/2 spread over the bins.
        const double expectedRe = k == k0 ? n / 2.0 : 0.0;
        ASSERT_NEAR (cosineSpectrum[k].re, expectedRe, 0.02) << "bin " << k;
        ASSERT_NEAR (cosineSpectrum[k].im, 0.0, 0.02) << "bin " << k;
    }

    // A constant has no DC bin to go to: it leaks into every bin, most into bin 0.
    const auto constantSpectrum = forward (fft, std::vector<float> (n, 1.0f));
    const float binZero = squaredMagnitude (constantSpectrum[0]);
    for (std::uint64_t k = 1; k < m; ++k)
    {
        EXPECT_GT (squaredMagnitude (constantSpectrum[k]), 0.0f) << "bin " << k;
        EXPECT_LT (squaredMagnitude (constantSpectrum[k]), binZero) << "bin " << k;
    }
}

TEST (RealInputFft, StepsReadTheirInputOnlyFirstAndWriteTheirOutputOnlyLast)
{
    constexpr std::uint64_t n = 5120, m = n / 2;
    RealInputFft fft;
    fft.buildPlan (n);
    const auto x = noise (n, 31);
    // Running the steps without interruption gives the reference that the poisoned run must match
    // bit for bit.
    const auto expectedSpectrum = forward (fft, x);

    const ComplexFloat sentinel { 12345.0f, -6789.0f };
    auto input = x;
    // Any write to the spectrum before the last step would overwrite the sentinel and be caught
    // below.
    std::vector<ComplexFloat> spectrum (m, sentinel);
    for (std::uint64_t s = 0; s < fft.stepCount(); ++s)
    {
        fft.forwardStep (s, input.data(), spectrum.data());
        if (s + 1 < fft.stepCount())
        {
            for (const auto& bin : spectrum)
                ASSERT_TRUE (bin.re == sentinel.re && bin.im == sentinel.im) << "spectrum written at step " << s;
        }
        if (s == 0)
        {
            ASSERT_EQ (input, x) << "forward input changed";
            // After step 0 the input is filled with NaN, so any later step that reads it would
            // turn the result into NaN and fail the exact comparison.
            std::fill (input.begin(), input.end(), NAN);
        }
    }
    for (std::uint64_t k = 0; k < m; ++k)
    {
        EXPECT_EQ (spectrum[k].re, expectedSpectrum[k].re);
        EXPECT_EQ (spectrum[k].im, expectedSpectrum[k].im);
    }

    const auto expectedOutput = inverse (fft, expectedSpectrum);
    // The bins are copied so that they can be poisoned without disturbing expectedSpectrum.
    auto bins = expectedSpectrum;
    std::vector<float> output (n, 12345.0f);
    for (std::uint64_t s = 0; s < fft.stepCount(); ++s)
    {
        fft.inverseStep (s, bins.data(), output.data());
        if (s + 1 < fft.stepCount())
        {
            ASSERT_EQ (output, std::vector<float> (n, 12345.0f)) << "output written at step " << s;
        }
        if (s == 0)
        {
            for (std::uint64_t k = 0; k < m; ++k)
                ASSERT_TRUE (bins[k].re == expectedSpectrum[k].re && bins[k].im == expectedSpectrum[k].im)
                    << "inverse input changed";
            // As in the forward pass, NaN in the bins exposes any inverse step after the first
            // that still reads them.
            std::fill (bins.begin(), bins.end(), ComplexFloat { NAN, NAN });
        }
    }
    // The comparison is exact because the same steps on the same values must give the same bits.
    EXPECT_EQ (output, expectedOutput);
}

TEST (RealInputFft, StepsAllocateNothing)
{
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    constexpr std::uint64_t n = 6144;
    RealInputFft fft;
    fft.buildPlan (n);
    const auto x = noise (n, 41);
    std::vector<ComplexFloat> spectrum (n / 2);
    std::vector<float> output (n);

    // The counter starts after buildPlan and after every buffer is allocated, so only the forward
    // and inverse steps are counted.
    AllocationCounter counter;
    for (std::uint64_t s = 0; s < fft.stepCount(); ++s)
        fft.forwardStep (s, x.data(), spectrum.data());
    for (std::uint64_t s = 0; s < fft.stepCount(); ++s)
        fft.inverseStep (s, spectrum.data(), output.data());
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace
