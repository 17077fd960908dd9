/*
 * Computes a split-complex DFT of size N = P·F by running the plan that buildPlan makes. The input
 * is first spread into F rows of P. Each row goes through the owned power-of-two FFT into the
 * matching output row. Rows 1 … F−1 are then multiplied by twiddles, and an F-point butterfly down
 * each column finishes the transform in place. Both directions share this code through a template
 * flag, and the twiddle and column steps use the AVX routines when vectordispatch reports them
 * enabled.
 */
#include "engine/MixedRadixFft.h"

#include "engine/FftAvxPasses.h"
#include "engine/Float4.h"
#include "engine/VectorDispatch.h"

#include <cmath>

namespace
{
using fftdetail::unrolled;

constexpr double twoPi = 6.283185307179586476925286766559;

// 3- and 5-point DFT constants: cos and sin of multiples of 2π/3 and 2π/5.
const float sin60 = static_cast<float> (std::sqrt (0.75));
// cos72 and cos36 weight the pair sums and sin72 and sin36 the pair differences; cos 144° = −cos36
// and sin 144° = sin36 let the second output pair reuse them.
constexpr float cos72 = 0.309017f;
constexpr float cos36 = 0.809017f;  // −cos 144°
constexpr float sin72 = 0.95105654f;
constexpr float sin36 = 0.58778524f; // sin 144°

// Its parts are either scalars or four-wide vectors, so one butterfly body serves both the Float4
// column loop and its scalar tail.
template <typename T>
struct Cx
{
    T re;
    T im;
};

template <typename T> KELTRO_FFT_INLINE Cx<T> operator+ (Cx<T> a, Cx<T> b) { return { a.re + b.re, a.im + b.im }; }
template <typename T> KELTRO_FFT_INLINE Cx<T> operator- (Cx<T> a, Cx<T> b) { return { a.re - b.re, a.im - b.im }; }
template <typename T> KELTRO_FFT_INLINE Cx<T> scaled (Cx<T> a, T k) { return { a.re * k, a.im * k }; }

// z − i·d forward, z + i·d inverse (the sign of the sine terms flips with the direction).
template <bool inverse, typename T>
KELTRO_FFT_INLINE Cx<T> minusITimes (Cx<T> z, Cx<T> d)
{
    if constexpr (inverse)
        return { z.re - d.im, z.im + d.re };
    else
        return { z.re + d.im, z.im - d.re };
}

template <bool inverse, typename T>
KELTRO_FFT_INLINE Cx<T> plusITimes (Cx<T> z, Cx<T> d)
{
    return minusITimes<! inverse> (z, d);
}

// Turns a float constant into the butterfly's element type, broadcasting it for Float4.
template <typename T> T splat (float x);
template <> KELTRO_FFT_INLINE float splat<float> (float x) { return x; }
template <> KELTRO_FFT_INLINE Float4 splat<Float4> (float x) { return Float4::broadcast (x); }

// Three-point DFT in place: X0 = x0 + x1 + x2, and X1, X2 = (x0 − (x1 + x2)/2) ∓ i·sin60·(x1 − x2)
// in the forward direction, with the sign of the i term swapped for the inverse.
template <bool inverse, typename T>
KELTRO_FFT_INLINE void radix3 (Cx<T> (&x)[3])
{
    const auto sum = x[1] + x[2];
    const auto middle = x[0] - scaled (sum, splat<T> (0.5f));
    const auto d = scaled (x[1] - x[2], splat<T> (sin60));
    x[0] = x[0] + sum;
    x[1] = minusITimes<inverse> (middle, d);
    x[2] = plusITimes<inverse> (middle, d);
}

// Five-point DFT in place from symmetric sums a, b and differences c, d; for example X2 = x0 +
// a·cos144° + b·cos288° − i·(c·sin144° + d·sin288°), which is t2 − i·g because cos288° = cos72 and
// sin288° = −sin72.
template <bool inverse, typename T>
KELTRO_FFT_INLINE void radix5 (Cx<T> (&x)[5])
{
    const auto a = x[1] + x[4], b = x[2] + x[3], c = x[1] - x[4], d = x[2] - x[3];
    const auto t1 = x[0] + scaled (a, splat<T> (cos72)) - scaled (b, splat<T> (cos36));
    const auto t2 = x[0] - scaled (a, splat<T> (cos36)) + scaled (b, splat<T> (cos72));
    const auto e = scaled (c, splat<T> (sin72)) + scaled (d, splat<T> (sin36));
    const auto g = scaled (c, splat<T> (sin36)) - scaled (d, splat<T> (sin72));
    x[0] = x[0] + a + b;
    x[1] = minusITimes<inverse> (t1, e);
    x[4] = plusITimes<inverse> (t1, e);
    x[2] = minusITimes<inverse> (t2, g);
    x[3] = plusITimes<inverse> (t2, g);
}

template <std::size_t radix, bool inverse, typename T>
KELTRO_FFT_INLINE void columnButterfly (Cx<T> (&x)[radix])
{
    if constexpr (radix == 3)
        radix3<inverse> (x);
    else
        radix5<inverse> (x);
}

// F-point DFT down each of the P columns (m, m + P, …, m + (F−1)·P), in place.
template <std::size_t radix, bool inverse>
void columnPass (std::uint64_t p, float* re, float* im)
{
    // Handles four adjacent columns per iteration: column m of row r sits at r·P + m, so one load
    // per row fills one lane per column.
    std::uint64_t m = 0;
    for (; m + 4 <= p; m += 4)
    {
        Cx<Float4> x[radix];
        unrolled<radix> ([&] (auto r) { x[r] = { Float4::load (re + r * p + m), Float4::load (im + r * p + m) }; });
        columnButterfly<radix, inverse> (x);
        unrolled<radix> ([&] (auto r) {
            x[r].re.store (re + r * p + m);
            x[r].im.store (im + r * p + m);
        });
    }
    // Columns left over when P is not a multiple of four (P of 1 or 2) run one at a time.
    for (; m < p; ++m)
    {
        Cx<float> x[radix];
        unrolled<radix> ([&] (auto r) { x[r] = { re[r * p + m], im[r * p + m] }; });
        columnButterfly<radix, inverse> (x);
        unrolled<radix> ([&] (auto r) {
            re[r * p + m] = x[r].re;
            im[r * p + m] = x[r].im;
        });
    }
}

// Rows r of P: row r, column m takes element F·m + r of the input.
void permute (std::uint64_t factor, std::uint64_t p, const float* in, float* out)
{
    std::uint64_t m = 0;
    if (factor == 3)
    {
        // For F = 3, loadStride3 reads twelve consecutive inputs and its three results are stored
        // as rows 0, 1 and 2 of four columns; the two halves cover eight columns per iteration.
        for (; m + 8 <= p; m += 8)
            unrolled<2> ([&] (auto half) {
                const std::uint64_t column = m + 4 * half;
                Float4 a, b, c;
                Float4::loadStride3 (in + 3 * column, a, b, c);
                a.store (out + column);
                b.store (out + p + column);
                c.store (out + 2 * p + column);
            });
    }
    // Handles the remaining columns, and every column for F = 5, one element at a time.
    for (; m < p; ++m)
        for (std::uint64_t r = 0; r < factor; ++r)
            out[r * p + m] = in[factor * m + r];
}

// Rows 1 … F−1 times their twiddles (conjugated for the inverse), in place.
template <bool inverse>
void twiddleRows (std::uint64_t count, const float* twRe, const float* twIm, float* re, float* im)
{
    std::uint64_t e = 0;
    // Eight at a time: the loop is short, so halving its overhead shows.
    for (; e + 8 <= count; e += 8)
        unrolled<2> ([&] (auto half) {
            const std::uint64_t i = e + 4 * half;
            const auto xr = Float4::load (re + i), xi = Float4::load (im + i);
            const auto wr = Float4::load (twRe + i), wi = Float4::load (twIm + i);
            // The inverse multiplies by the conjugate twiddle, x·conj(w), to match the sign of the
            // inverse transform's exponent.
            if constexpr (inverse)
            {
                (xr * wr + xi * wi).store (re + i);
                (xi * wr - xr * wi).store (im + i);
            }
            else
            {
                (xr * wr - xi * wi).store (re + i);
                (xr * wi + xi * wr).store (im + i);
            }
        });
    for (; e < count; ++e)
    {
        const float xr = re[e], xi = im[e], wr = twRe[e], wi = twIm[e];
        re[e] = inverse ? xr * wr + xi * wi : xr * wr - xi * wi;
        im[e] = inverse ? xi * wr - xr * wi : xr * wi + xi * wr;
    }
}
} // namespace

// Example n = 48: the loop leaves P = 16 and F = 3, and the plan is permuteBy3, firstRow, nextRow
// at 16 and at 32, twiddleRows, radix3Columns. n = 28 gives F = 7 and an empty plan.
void MixedRadixFft::buildPlan (std::uint64_t n)
{
    // The n != 0 guard matters, because for n = 0 the loop would never end since 0 % 2 is 0.
    std::uint64_t p = 1, f = n;
    plan.clear();
    if (n != 0)
        while (f % 2 == 0)
        {
            p *= 2;
            f /= 2;
        }

    powerOfTwoSize = p;
    remainingFactor = f;

    if (n == 0 || (f != 1 && f != 3 && f != 5))
    {
        // Nothing to transform (or no pass for this factor): drop the tables
        // so that no step has anything to read.
        permuted.clear();
        factorTwiddlesRe.clear();
        factorTwiddlesIm.clear();
        powerOfTwo.buildTwiddles (0);
        return;
    }

    permuted.resize (n);
    powerOfTwo.buildTwiddles (p);

    // Row r, bin d gets e^(−2πi·d·r/N): the angle is formed in double as d·(−2π/P)·r/F and rounded
    // to float before cos and sin. For F = 1 these tables stay empty.
    factorTwiddlesRe.resize ((f - 1) * p);
    factorTwiddlesIm.resize ((f - 1) * p);
    for (std::uint64_t r = 1; r < f; ++r)
        for (std::uint64_t d = 0; d < p; ++d)
        {
            const auto angle = static_cast<float> (static_cast<double> (d) * -twoPi / static_cast<double> (p)
                                                   * static_cast<double> (r) / static_cast<double> (f));
            factorTwiddlesRe[(r - 1) * p + d] = std::cos (angle);
            factorTwiddlesIm[(r - 1) * p + d] = std::sin (angle);
        }

    // With no odd factor, the power-of-two FFT alone maps input to output in a single step.
    if (f == 1)
    {
        plan.push_back ({ FftStepKind::powerOfTwoOnly, 0 });
        return;
    }

    // Each row step reads permuted row r and writes output row r, so column m then holds bin m of
    // every row. After twiddling, the F-point DFT down that column yields bins m, m + P, …, m +
    // (F−1)·P in rows 0 … F−1, which is natural order.
    plan.push_back ({ f == 3 ? FftStepKind::permuteBy3 : FftStepKind::permuteBy5, 0 });
    plan.push_back ({ FftStepKind::firstRow, 0 });
    for (std::uint64_t r = 1; r < f; ++r)
        plan.push_back ({ FftStepKind::nextRow, r * p });
    plan.push_back ({ FftStepKind::twiddleRows, 0 });
    plan.push_back ({ f == 3 ? FftStepKind::radix3Columns : FftStepKind::radix5Columns, 0 });
}

void MixedRadixFft::forwardStep (const FftPlanStep& step, const float* inRe, const float* inIm, float* outRe,
                                 float* outIm)
{
    runStep<false> (step, inRe, inIm, outRe, outIm);
}

void MixedRadixFft::inverseStep (const FftPlanStep& step, const float* inRe, const float* inIm, float* outRe,
                                 float* outIm)
{
    runStep<true> (step, inRe, inIm, outRe, outIm);
}

template <bool inverse>
void MixedRadixFft::runStep (const FftPlanStep& step, const float* inRe, const float* inIm, float* outRe,
                             float* outIm)
{
    const std::uint64_t p = powerOfTwoSize;
    const std::uint64_t n = permuted.size();
    // permuted is used as 2N floats: the N real parts, then the N imaginary parts.
    float* permutedRe = n > 0 ? &permuted[0].re : nullptr;
    float* permutedIm = permutedRe + n;

    const auto rowTransform = [&] (const float* srcRe, const float* srcIm, float* dstRe, float* dstIm) {
        if constexpr (inverse)
            powerOfTwo.inverseTransform (srcRe, srcIm, dstRe, dstIm);
        else
            powerOfTwo.forwardTransform (srcRe, srcIm, dstRe, dstIm);
    };

    switch (step.kind)
    {
        case FftStepKind::powerOfTwoOnly:
            // This is the only step of an F = 1 plan, and it reads the input directly.
            rowTransform (inRe, inIm, outRe, outIm);
            break;

        case FftStepKind::permuteBy3:
        case FftStepKind::permuteBy5:
        {
            const std::uint64_t factor = step.kind == FftStepKind::permuteBy3 ? 3 : 5;
            permute (factor, p, inRe, permutedRe);
            permute (factor, p, inIm, permutedIm);
            break;
        }

        case FftStepKind::firstRow:
        case FftStepKind::nextRow:
            rowTransform (permutedRe + step.offset, permutedIm + step.offset, outRe + step.offset,
                          outIm + step.offset);
            break;

        // Rows 1 … F−1 are contiguous from offset P, so one call over (F−1)·P entries twiddles
        // them all; row 0's twiddles are all 1, so that row is left as it is.
        case FftStepKind::twiddleRows:
            if (vectordispatch::avxEnabled())
                fftavx::twiddleRows (inverse, factorTwiddlesRe.size(), factorTwiddlesRe.data(), factorTwiddlesIm.data(),
                                     outRe + p, outIm + p);
            else
                twiddleRows<inverse> (factorTwiddlesRe.size(), factorTwiddlesRe.data(), factorTwiddlesIm.data(),
                                      outRe + p, outIm + p);
            break;

        case FftStepKind::radix3Columns:
            if (vectordispatch::avxEnabled())
                fftavx::radix3Columns (inverse, p, outRe, outIm);
            else
                columnPass<3, inverse> (p, outRe, outIm);
            break;

        case FftStepKind::radix5Columns:
            if (vectordispatch::avxEnabled())
                fftavx::radix5Columns (inverse, p, outRe, outIm);
            else
                columnPass<5, inverse> (p, outRe, outIm);
            break;
    }
}
