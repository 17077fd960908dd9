#include "processor/YinDifference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// On x86-64 with GCC or Clang the hot loops also exist compiled for AVX and
// are chosen at run time; elsewhere the portable loops run.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KELTRO_YIN_AVX_DISPATCH 1
#include <immintrin.h>
#else
#define KELTRO_YIN_AVX_DISPATCH 0
#endif

namespace keltro
{
namespace
{
// Parabolic refinement: a flatter curvature gives no shift.
constexpr float flatCurvature = 1.0e-8f;

// Below this running total the window is treated as silent (no division).
constexpr float silentRunningTotal = 1.0e-12f;

// Partial sums per lag: one SIMD register of 8 floats (or two of 4).
constexpr int lanes = 8;

// Lags computed together, so each window sample is loaded once for all of
// them; with one register of partial sums per lag this also gives the adder
// enough independent chains.
constexpr int lagsPerBlock = 4;

// The portable loops are written over arrays of partial sums so that the
// compiler vectorises them without being allowed to reassociate floating-point
// arithmetic itself. The terms are those of the plain sum; only the order of
// the additions within one lag differs, which changes d(τ) in its last bits.
inline float reducePartials (const float (&partial)[lanes], float tail) noexcept
{
    float folded[lanes];
    for (int lane = 0; lane < lanes; ++lane)
        folded[lane] = partial[lane];
    for (int width = lanes / 2; width > 0; width /= 2)
        for (int lane = 0; lane < width; ++lane)
            folded[lane] += folded[lane + width];
    return folded[0] + tail;
}

inline float sumOfSquaredDifferences (const float* a, const float* b, int count) noexcept
{
    float partial[lanes] = {};
    int k = 0;
    for (; k + lanes <= count; k += lanes)
        for (int lane = 0; lane < lanes; ++lane)
        {
            const float difference = a[k + lane] - b[k + lane];
            partial[lane] += difference * difference;
        }

    float tail = 0.0f;
    for (; k < count; ++k)
    {
        const float difference = a[k] - b[k];
        tail += difference * difference;
    }
    return reducePartials (partial, tail);
}

#if KELTRO_YIN_AVX_DISPATCH
// The same per-lag loop compiled for AVX, for the few lags outside a block.
__attribute__ ((target ("avx"))) float sumOfSquaredDifferencesAvx (const float* a, const float* b,
                                                                   int count) noexcept
{
    return sumOfSquaredDifferences (a, b, count);
}

// The eight partial sums folded in the order of reducePartials.
__attribute__ ((target ("avx"))) inline float foldPartials (__m256 partial, float tail) noexcept
{
    const __m128 quarter = _mm_add_ps (_mm256_castps256_ps128 (partial), _mm256_extractf128_ps (partial, 1));
    const __m128 half = _mm_add_ps (quarter, _mm_movehl_ps (quarter, quarter));
    const __m128 whole = _mm_add_ss (half, _mm_shuffle_ps (half, half, 1));
    return _mm_cvtss_f32 (whole) + tail;
}

// d[j] = Σ over k = 0..length − firstLag − j − 1 of (x[k] − x[k + firstLag + j])²
// for the lagsPerBlock lags from firstLag, in AVX registers of 8 partial sums:
// each window sample is loaded once for the four lags, and the four sums are
// independent chains for the adder. Separate multiply and add (AVX has no
// fused multiply-add). Requires firstLag + lagsPerBlock <= length.
__attribute__ ((target ("avx"))) void differencesOfLagBlockAvx (const float* x, int length, int firstLag,
                                                                float* d) noexcept
{
    static_assert (lagsPerBlock == 4 && lanes == 8, "one AVX register per lag");
    const float* shifted = x + firstLag;
    const int sharedTerms = length - firstLag - (lagsPerBlock - 1);

    __m256 partial0 = _mm256_setzero_ps(), partial1 = _mm256_setzero_ps();
    __m256 partial2 = _mm256_setzero_ps(), partial3 = _mm256_setzero_ps();
    int k = 0;
    for (; k + lanes <= sharedTerms; k += lanes)
    {
        const __m256 current = _mm256_loadu_ps (x + k);
        const __m256 difference0 = _mm256_sub_ps (current, _mm256_loadu_ps (shifted + k));
        const __m256 difference1 = _mm256_sub_ps (current, _mm256_loadu_ps (shifted + k + 1));
        const __m256 difference2 = _mm256_sub_ps (current, _mm256_loadu_ps (shifted + k + 2));
        const __m256 difference3 = _mm256_sub_ps (current, _mm256_loadu_ps (shifted + k + 3));
        partial0 = _mm256_add_ps (partial0, _mm256_mul_ps (difference0, difference0));
        partial1 = _mm256_add_ps (partial1, _mm256_mul_ps (difference1, difference1));
        partial2 = _mm256_add_ps (partial2, _mm256_mul_ps (difference2, difference2));
        partial3 = _mm256_add_ps (partial3, _mm256_mul_ps (difference3, difference3));
    }

    const __m256 partials[lagsPerBlock] = { partial0, partial1, partial2, partial3 };
    for (int j = 0; j < lagsPerBlock; ++j)
    {
        float tail = 0.0f;
        for (int t = k; t < length - firstLag - j; ++t)
        {
            const float difference = x[t] - shifted[t + j];
            tail += difference * difference;
        }
        d[j] = foldPartials (partials[j], tail);
    }
}

// Decided once when the library loads, so the audio thread only reads a flag.
const bool processorHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif

// The differences of lagsPerBlock consecutive lags from firstLag.
void lagBlockDifferences (const float* x, int length, int firstLag, float* d) noexcept
{
#if KELTRO_YIN_AVX_DISPATCH
    if (processorHasAvx)
        return differencesOfLagBlockAvx (x, length, firstLag, d);
#endif
    for (int j = 0; j < lagsPerBlock; ++j)
        d[j] = sumOfSquaredDifferences (x, x + firstLag + j, length - firstLag - j);
}

// YIN's cumulative mean normalisation, in place: on entry cmnd[1..maxLag]
// holds d(τ). The running total advances lag by lag, in order. Returns the
// global minimum over minLag..maxLag; ties keep the lower lag.
YinMinimum normaliseDifferences (float* cmnd, int minLag, int maxLag) noexcept
{
    YinMinimum minimum;
    float best = FLT_MAX;
    float runningTotal = 0.0f;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const float difference = cmnd[lag];
        runningTotal += difference;
        const float normalised = runningTotal > silentRunningTotal ? (float) lag * difference / runningTotal : 1.0f;
        cmnd[lag] = normalised;

        if (lag >= minLag && normalised < best)
        {
            best = normalised;
            minimum.lag = lag;
            minimum.value = normalised;
        }
    }
    return minimum;
}
} // namespace

float squaredDifferenceSum (const float* a, const float* b, int count) noexcept
{
#if KELTRO_YIN_AVX_DISPATCH
    if (processorHasAvx)
        return sumOfSquaredDifferencesAvx (a, b, count);
#endif
    return sumOfSquaredDifferences (a, b, count);
}

LagRange yinLagRange (float nyquist, float minHz, float maxHz, int length) noexcept
{
    // Lag 1 has no lower neighbour for the refinement, hence at least 2.
    constexpr int lowestLag = 2;
    LagRange range;
    range.minLag = std::max (lowestLag, (int) std::floor (nyquist / maxHz));
    range.maxLag = std::min ((int) std::ceil (nyquist / minHz), length - 2);
    return range;
}

float parabolicLagShift (const float* cmnd, int lag, int maxLag) noexcept
{
    if (lag >= maxLag)
        return 0.0f;

    const float a = cmnd[lag - 1];
    const float b = cmnd[lag];
    const float e = cmnd[lag + 1];
    const float curvature = a - 2.0f * b + e;
    const float shift = std::abs (curvature) > flatCurvature ? 0.5f * (a - e) / curvature : 0.0f;
    return std::abs (shift) <= 1.0f ? shift : 0.0f;
}

YinMinimum cumulativeMeanNormalisedDifference (const float* x, int length, int minLag, int maxLag,
                                               float* cmnd) noexcept
{
    for (int firstLag = 1; firstLag <= maxLag; firstLag += lagsPerBlock)
    {
        const int lagsHere = std::min (lagsPerBlock, maxLag - firstLag + 1);
        if (lagsHere == lagsPerBlock)
            lagBlockDifferences (x, length, firstLag, cmnd + firstLag);
        else
            for (int j = 0; j < lagsHere; ++j)
                cmnd[firstLag + j] = squaredDifferenceSum (x, x + firstLag + j, length - firstLag - j);
    }
    return normaliseDifferences (cmnd, minLag, maxLag);
}

void YinDifference::prepare (int length)
{
    preparedLength = std::max (length, 0);
    const auto frameLength = (std::size_t) (2 * preparedLength);
    transform.buildPlan (frameLength);
    frame.assign (frameLength, 0.0f);
    correlation.assign (frameLength, 0.0f);
    spectrum.assign ((std::size_t) preparedLength, ComplexFloat {});
    energyBefore.assign ((std::size_t) preparedLength + 1, 0.0);
}

void YinDifference::release()
{
    *this = YinDifference();
}

YinMinimum YinDifference::cumulativeMeanNormalisedDifference (const float* x, int length, int minLag, int maxLag,
                                                              float* cmnd) noexcept
{
    if (length != preparedLength || length <= 0 || maxLag >= length)
        return keltro::cumulativeMeanNormalisedDifference (x, length, minLag, maxLag, cmnd);

    // The autocorrelation as the inverse transform of the power spectrum. The
    // half-bin transform's continuation is anti-periodic, so a lag reaching
    // past the frame would meet the negated frame; with the window padded to
    // twice its length every lag below it reads zeros there instead, and
    // correlation[τ] is exactly 2·length · r(τ) up to rounding.
    std::copy (x, x + length, frame.begin());
    const std::uint64_t steps = transform.stepCount();
    for (std::uint64_t step = 0; step < steps; ++step)
        transform.forwardStep (step, frame.data(), spectrum.data());
    for (auto& bin : spectrum)
        bin = { squaredMagnitude (bin), 0.0f };
    for (std::uint64_t step = 0; step < steps; ++step)
        transform.inverseStep (step, spectrum.data(), correlation.data());

    double energy = 0.0;
    energyBefore[0] = 0.0;
    for (int k = 0; k < length; ++k)
    {
        energy += (double) x[k] * (double) x[k];
        energyBefore[(std::size_t) k + 1] = energy;
    }

    // d(τ) is a sum of squares: a rounding below zero is clamped to it.
    const double correlationScale = 1.0 / (2.0 * length);
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const double head = energyBefore[(std::size_t) (length - lag)];
        const double tail = energy - energyBefore[(std::size_t) lag];
        const double product = (double) correlation[(std::size_t) lag] * correlationScale;
        cmnd[lag] = (float) std::max (0.0, head + tail - 2.0 * product);
    }
    return normaliseDifferences (cmnd, minLag, maxLag);
}
} // namespace keltro
