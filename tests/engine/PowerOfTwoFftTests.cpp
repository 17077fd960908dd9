// The power-of-two complex FFT against a direct DFT, its table and its
// real-time behaviour.

#include "engine/PowerOfTwoFft.h"
#include "tests/engine/FftTestReference.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace ffttest;

namespace
{
// Holds a complex signal as two separate float arrays, one for real parts and one for imaginary
// parts, because the transforms take split pointers; the constructor zero-fills both.
struct SplitArray
{
    explicit SplitArray (std::uint64_t n) : re (n), im (n) {}

    // Seeds the imaginary part with seed + 1 so that the two parts get different noise streams.
    static SplitArray random (std::uint64_t n, std::uint32_t seed)
    {
        SplitArray a (n);
        a.re = noise (n, seed);
        a.im = noise (n, seed + 1);
        return a;
    }

    // Widens the values to double-precision Complex so they can be compared against the directDft
    // reference.
    std::vector<Complex> toComplex() const
    {
        std::vector<Complex> c (re.size());
        for (std::size_t i = 0; i < re.size(); ++i)
            c[i] = { re[i], im[i] };
        return c;
    }

    std::vector<float> re, im;
};

class PowerOfTwoFftSizes : public ::testing::TestWithParam<std::uint64_t>
{
};

TEST_P (PowerOfTwoFftSizes, MatchesDirectDftBothWaysAndRoundTripsToNTimesInput)
{
    const std::uint64_t n = GetParam();
    PowerOfTwoFft fft;
    // For size n the table holds 3n/4 entries and the scratch buffer holds n; for example, n = 8
    // gives 6 twiddles and 8 scratch slots.
    fft.buildTwiddles (n);
    ASSERT_EQ (fft.twiddles.size(), 3 * n / 4);
    ASSERT_EQ (fft.scratch.size(), n);

    const auto input = SplitArray::random (n, 7);
    // The copy lets the test check afterwards that neither transform wrote into its input arrays.
    const auto inputCopy = input;
    SplitArray forward (n), inverse (n), roundTrip (n);

    fft.forwardTransform (input.re.data(), input.im.data(), forward.re.data(), forward.im.data());
    // Transforms the original input, not the forward result, so it can be checked against a direct
    // DFT with the opposite sign.
    fft.inverseTransform (input.re.data(), input.im.data(), inverse.re.data(), inverse.im.data());
    // Neither direction divides by n, so running forward and then inverse gives n times the input.
    fft.inverseTransform (forward.re.data(), forward.im.data(), roundTrip.re.data(), roundTrip.im.data());

    EXPECT_EQ (input.re, inputCopy.re);
    EXPECT_EQ (input.im, inputCopy.im);

    const auto x = input.toComplex();
    // The 0 adds no extra passes to the bound, unlike odd-factor sizes.
    const double bound = errorBound (n, 0);
    EXPECT_LT (relativeError (forward.toComplex(), directDft (x, -1.0)), bound);
    EXPECT_LT (relativeError (inverse.toComplex(), directDft (x, +1.0)), bound);

    // The round trip goes through two transforms.
    auto scaled = x;
    for (auto& v : scaled)
        v *= static_cast<double> (n);
    EXPECT_LT (relativeError (roundTrip.toComplex(), scaled), 2.0 * bound);
}

INSTANTIATE_TEST_SUITE_P (Sizes, PowerOfTwoFftSizes, ::testing::Values (1, 2, 4, 8, 16, 32, 512, 1024, 2048));

TEST (PowerOfTwoFft, SizeTwoIsSumAndDifferenceExactly)
{
    PowerOfTwoFft fft;
    fft.buildTwiddles (2);
    // At size 2 both directions compute the sum and the difference: 3 + 1.25 = 4.25, −2 + 0.5 =
    // −1.5, 3 − 1.25 = 1.75 and −2 − 0.5 = −2.5. Every step is exact in float, so the test
    // compares with equality.
    const float re[2] { 3.0f, 1.25f }, im[2] { -2.0f, 0.5f };
    float outRe[2], outIm[2];
    for (const bool inverse : { false, true })
    {
        if (inverse)
            fft.inverseTransform (re, im, outRe, outIm);
        else
            fft.forwardTransform (re, im, outRe, outIm);
        EXPECT_EQ (outRe[0], 4.25f);
        EXPECT_EQ (outIm[0], -1.5f);
        EXPECT_EQ (outRe[1], 1.75f);
        EXPECT_EQ (outIm[1], -2.5f);
    }
}

TEST (PowerOfTwoFft, SizeFourTableHoldsRoundedAngleValuesOfOneMinusIMinusOne)
{
    PowerOfTwoFft fft;
    fft.buildTwiddles (4);
    // Size 4 gives three entries, at the forward angles 0, −π/2 and −π.
    ASSERT_EQ (fft.twiddles.size(), 3u);
    EXPECT_EQ (fft.twiddles[0].re, 1.0f);
    EXPECT_NEAR (fft.twiddles[1].im, -1.0f, 1e-7f);
    EXPECT_NEAR (fft.twiddles[2].re, -1.0f, 1e-7f);

    // The angles −π/2 and −π are rounded to float before cos and sin, so the
    // "zero" parts are the float rounding residues, not exact zeros.
    for (const float residue : { fft.twiddles[1].re, fft.twiddles[2].im })
    {
        EXPECT_NE (residue, 0.0f);
        EXPECT_LT (std::abs (residue), 1e-7f);
    }
}

TEST (PowerOfTwoFft, ImpulsesGiveOnesAndTheUnitRootsOfEachDirection)
{
    constexpr std::uint64_t n = 64;
    PowerOfTwoFft fft;
    fft.buildTwiddles (n);
    SplitArray out (n);

    // An impulse at 0 gives 1 in every bin; an impulse at 1 gives e^(sign·2πi·k/n), the unit roots
    // stepped in the transform's own direction.
    for (const std::uint64_t position : { 0u, 1u })
        for (const double sign : { -1.0, +1.0 })
        {
            SplitArray impulse (n);
            impulse.re[position] = 1.0f;
            if (sign < 0)
                fft.forwardTransform (impulse.re.data(), impulse.im.data(), out.re.data(), out.im.data());
            else
                fft.inverseTransform (impulse.re.data(), impulse.im.data(), out.re.data(), out.im.data());

            for (std::uint64_t k = 0; k < n; ++k)
            {
                // For example, with n = 64, position 1 and bin 16, the forward angle is −π/2, so
                // the expected bin value is about (0, −1).
                const double angle = sign * 2.0 * M_PI * static_cast<double> (position * k) / static_cast<double> (n);
                EXPECT_NEAR (out.re[k], std::cos (angle), 1e-6) << "position " << position << " bin " << k;
                EXPECT_NEAR (out.im[k], std::sin (angle), 1e-6) << "position " << position << " bin " << k;
            }
        }
}

TEST (PowerOfTwoFft, TransformsAllocateNothing)
{
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    constexpr std::uint64_t n = 2048;
    PowerOfTwoFft fft;
    fft.buildTwiddles (n);
    const auto input = SplitArray::random (n, 3);
    SplitArray out (n);

    // The counter starts after the table and the arrays are built, so only the two transforms are
    // measured.
    AllocationCounter counter;
    fft.forwardTransform (input.re.data(), input.im.data(), out.re.data(), out.im.data());
    fft.inverseTransform (input.re.data(), input.im.data(), out.re.data(), out.im.data());
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace
