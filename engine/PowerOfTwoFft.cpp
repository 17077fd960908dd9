#include "engine/PowerOfTwoFft.h"

#include "engine/Float4.h"
#include "engine/FftAvxPasses.h"
#include "engine/VectorDispatch.h"

#include <cmath>

namespace
{
using fftdetail::unrolled;

constexpr double twoPi = 6.283185307179586476925286766559;

// One complex value of a butterfly, either a float pair or four of them.
template <typename T>
struct SplitValue
{
    T re;
    T im;
};

template <typename T>
KELTRO_FFT_INLINE SplitValue<T> operator+ (SplitValue<T> a, SplitValue<T> b) { return { a.re + b.re, a.im + b.im }; }

template <typename T>
KELTRO_FFT_INLINE SplitValue<T> operator- (SplitValue<T> a, SplitValue<T> b) { return { a.re - b.re, a.im - b.im }; }

// x·w forward, x·conj(w) inverse.
template <bool inverse, typename T>
KELTRO_FFT_INLINE SplitValue<T> rotate (SplitValue<T> x, SplitValue<T> w)
{
    if constexpr (inverse)
        return { x.re * w.re + x.im * w.im, x.im * w.re - x.re * w.im };
    else
        return { x.re * w.re - x.im * w.im, x.re * w.im + x.im * w.re };
}

// The radix-4 butterfly on already twiddled inputs y0 … y3; results in output
// order (bins 0, q, 2q, 3q of the pass).
template <bool inverse, typename T>
KELTRO_FFT_INLINE void radix4Butterfly (SplitValue<T> (&y)[4])
{
    const auto sum02 = y[0] + y[2];
    const auto diff02 = y[0] - y[2];
    const auto sum13 = y[1] + y[3];
    const auto diff13 = y[1] - y[3];

    // diff02 ∓ i·diff13, written out so that no negation is needed.
    const SplitValue<T> minusI { diff02.re + diff13.im, diff02.im - diff13.re };
    const SplitValue<T> plusI { diff02.re - diff13.im, diff02.im + diff13.re };
    y[0] = sum02 + sum13;
    y[2] = sum02 - sum13;
    y[1] = inverse ? plusI : minusI;
    y[3] = inverse ? minusI : plusI;
}

template <bool inverse, typename T>
KELTRO_FFT_INLINE void twiddleAndButterfly (SplitValue<T> (&x)[4], const SplitValue<T> (&w)[3])
{
    unrolled<3> ([&] (auto k) { x[k + 1] = rotate<inverse> (x[k + 1], w[k]); });
    radix4Butterfly<inverse> (x);
}

void radix2Pass (std::uint64_t b, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm)
{
    std::uint64_t j = 0;
    for (; j + 4 <= b; j += 4)
    {
        const auto r0 = Float4::load (srcRe + j), r1 = Float4::load (srcRe + b + j);
        const auto i0 = Float4::load (srcIm + j), i1 = Float4::load (srcIm + b + j);
        (r0 + r1).store (dstRe + j);
        (i0 + i1).store (dstIm + j);
        (r0 - r1).store (dstRe + b + j);
        (i0 - i1).store (dstIm + b + j);
    }
    for (; j < b; ++j)
    {
        const float r0 = srcRe[j], r1 = srcRe[b + j];
        const float i0 = srcIm[j], i1 = srcIm[b + j];
        dstRe[j] = r0 + r1;
        dstIm[j] = i0 + i1;
        dstRe[b + j] = r0 - r1;
        dstIm[b + j] = i0 - i1;
    }
}

// Butterflies of one i for b ≥ 4: the four inputs of column j are b apart
// in the source, the four outputs N/4 apart in the destination; j runs in
// steps of four. Few live pointers, so the loop stays in registers.
template <bool inverse, bool unitTwiddles>
void radix4Columns (const float* srcRe, const float* srcIm, std::uint64_t b, float* dstRe, float* dstIm,
                    std::uint64_t quarter, const SplitValue<Float4> (&w)[3])
{
    for (std::uint64_t j = 0; j < b; j += 4)
    {
        SplitValue<Float4> x[4];
        unrolled<4> ([&] (auto m) { x[m] = { Float4::load (srcRe + m * b + j), Float4::load (srcIm + m * b + j) }; });

        if constexpr (unitTwiddles)
            radix4Butterfly<inverse> (x);
        else
            twiddleAndButterfly<inverse> (x, w);

        unrolled<4> ([&] (auto m) {
            x[m].re.store (dstRe + m * quarter + j);
            x[m].im.store (dstIm + m * quarter + j);
        });
    }
}

// The last pass (b = 1, and so twiddle stride s = 1): one sequence, so four
// butterflies i are done together. Their sixteen inputs are contiguous and
// transpose into the four x_m; twiddle m of butterfly i is entry m·i, so w1
// is four neighbouring entries and w2, w3 are gathered two and three apart.
template <bool inverse>
void radix4LastPass (const ComplexFloat* twiddles, std::uint64_t q, const float* srcRe, const float* srcIm,
                     float* dstRe, float* dstIm)
{
    for (std::uint64_t i = 0; i < q; i += 4)
    {
        SplitValue<Float4> x[4];
        x[0].re = Float4::load (srcRe + 4 * i);
        x[1].re = Float4::load (srcRe + 4 * i + 4);
        x[2].re = Float4::load (srcRe + 4 * i + 8);
        x[3].re = Float4::load (srcRe + 4 * i + 12);
        Float4::transpose (x[0].re, x[1].re, x[2].re, x[3].re);
        x[0].im = Float4::load (srcIm + 4 * i);
        x[1].im = Float4::load (srcIm + 4 * i + 4);
        x[2].im = Float4::load (srcIm + 4 * i + 8);
        x[3].im = Float4::load (srcIm + 4 * i + 12);
        Float4::transpose (x[0].im, x[1].im, x[2].im, x[3].im);

        SplitValue<Float4> w[3];
        const float* w1 = &twiddles[i].re;
        const float* w2 = &twiddles[2 * i].re;
        const float* w3 = &twiddles[3 * i].re;
        Float4::loadInterleaved (w1, w[0].re, w[0].im);
        Float4::loadFourComplex (w2, w2 + 4, w2 + 8, w2 + 12, w[1].re, w[1].im);
        Float4::loadFourComplex (w3, w3 + 6, w3 + 12, w3 + 18, w[2].re, w[2].im);

        twiddleAndButterfly<inverse> (x, w);
        unrolled<4> ([&] (auto m) {
            x[m].re.store (dstRe + m * q + i);
            x[m].im.store (dstIm + m * q + i);
        });
    }
}

// Radix-4 Stockham pass: q = a/4 butterflies per sequence, b sequences, twiddle
// stride s = N/a. Source element b·(4i + m) + j goes to destination
// b·(m·q + i) + j after the butterfly.
template <bool inverse>
void radix4Pass (const ComplexFloat* twiddles, std::uint64_t s, std::uint64_t q, std::uint64_t b,
                 const float* srcRe, const float* srcIm, float* dstRe, float* dstIm)
{
    const std::uint64_t quarter = b * q;

    if (b == 4)
    {
        // One vector per butterfly: its sixteen inputs (per part) are
        // contiguous, its outputs N/4 apart.
        for (std::uint64_t i = 0; i < q; ++i)
        {
            SplitValue<Float4> w[3];
            unrolled<3> ([&] (auto k) { Float4::broadcastComplex (&twiddles[(k + 1) * s * i].re, w[k].re, w[k].im); });
            SplitValue<Float4> x[4];
            unrolled<4> ([&] (auto m) {
                x[m] = { Float4::load (srcRe + 16 * i + 4 * m), Float4::load (srcIm + 16 * i + 4 * m) };
            });
            twiddleAndButterfly<inverse> (x, w);
            unrolled<4> ([&] (auto m) {
                x[m].re.store (dstRe + 4 * i + m * quarter);
                x[m].im.store (dstIm + 4 * i + m * quarter);
            });
        }
        return;
    }

    if (b % 4 == 0)
    {
        // i = 0 has only the twiddle 1: skip the multiplications (exact either way).
        const SplitValue<Float4> none[3] {};
        radix4Columns<inverse, true> (srcRe, srcIm, b, dstRe, dstIm, quarter, none);
        for (std::uint64_t i = 1; i < q; ++i)
        {
            const ComplexFloat t1 = twiddles[s * i], t2 = twiddles[2 * s * i], t3 = twiddles[3 * s * i];
            const SplitValue<Float4> w[3] { { Float4::broadcast (t1.re), Float4::broadcast (t1.im) },
                                            { Float4::broadcast (t2.re), Float4::broadcast (t2.im) },
                                            { Float4::broadcast (t3.re), Float4::broadcast (t3.im) } };
            radix4Columns<inverse, false> (srcRe + 4 * b * i, srcIm + 4 * b * i, b, dstRe + b * i, dstIm + b * i,
                                           quarter, w);
        }
        return;
    }

    if (b == 1 && q % 4 == 0)
    {
        radix4LastPass<inverse> (twiddles, q, srcRe, srcIm, dstRe, dstIm);
        return;
    }

    // Small sizes (N = 4, 8): plain butterflies.
    for (std::uint64_t i = 0; i < q; ++i)
    {
        const ComplexFloat t1 = twiddles[s * i], t2 = twiddles[2 * s * i], t3 = twiddles[3 * s * i];
        const SplitValue<float> w[3] { { t1.re, t1.im }, { t2.re, t2.im }, { t3.re, t3.im } };
        for (std::uint64_t j = 0; j < b; ++j)
        {
            const std::uint64_t source = b * 4 * i + j, destination = b * i + j;
            SplitValue<float> x[4];
            unrolled<4> ([&] (auto m) { x[m] = { srcRe[source + m * b], srcIm[source + m * b] }; });
            twiddleAndButterfly<inverse> (x, w);
            unrolled<4> ([&] (auto m) {
                dstRe[destination + m * quarter] = x[m].re;
                dstIm[destination + m * quarter] = x[m].im;
            });
        }
    }
}
} // namespace

void PowerOfTwoFft::buildTwiddles (std::uint64_t n)
{
    // Entries up to 3(N/a)(a/4 − 1) < 3N/4 are read by the radix-4 passes.
    twiddles.resize (3 * n / 4);
    for (std::uint64_t k = 0; k < twiddles.size(); ++k)
    {
        const auto angle = static_cast<float> (static_cast<double> (k) * -twoPi / static_cast<double> (n));
        twiddles[k] = { std::cos (angle), std::sin (angle) };
    }
    scratch.resize (n);
}

void PowerOfTwoFft::forwardTransform (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    const std::uint64_t n = scratch.size();
    if (n <= 1)
    {
        copyFirstElement (inRe, inIm, outRe, outIm);
        return;
    }
    float* scratchRe = &scratch[0].re;
    if (n >= fftavx::powerOfTwoMinimumSize && vectordispatch::avxEnabled())
        fftavx::forwardTransform (twiddles.data(), n, inRe, inIm, outRe, outIm, scratchRe, scratchRe + n);
    else
        forwardPasses (n, 1, inRe, inIm, outRe, outIm, scratchRe, scratchRe + n);
}

void PowerOfTwoFft::inverseTransform (const float* inRe, const float* inIm, float* outRe, float* outIm)
{
    const std::uint64_t n = scratch.size();
    if (n <= 1)
    {
        copyFirstElement (inRe, inIm, outRe, outIm);
        return;
    }
    float* scratchRe = &scratch[0].re;
    if (n >= fftavx::powerOfTwoMinimumSize && vectordispatch::avxEnabled())
        fftavx::inverseTransform (twiddles.data(), n, inRe, inIm, outRe, outIm, scratchRe, scratchRe + n);
    else
        inversePasses (n, 1, inRe, inIm, outRe, outIm, scratchRe, scratchRe + n);
}

void PowerOfTwoFft::copyFirstElement (const float* inRe, const float* inIm, float* outRe, float* outIm) const
{
    // Unbuilt (N = 0): nothing to produce, and nothing is written.
    if (scratch.empty())
        return;
    outRe[0] = inRe[0];
    outIm[0] = inIm[0];
}

void PowerOfTwoFft::forwardPasses (std::uint64_t a, std::uint64_t b, const float* inRe, const float* inIm,
                                   float* outRe, float* outIm, float* tmpRe, float* tmpIm)
{
    passes<false> (a, b, inRe, inIm, outRe, outIm, tmpRe, tmpIm);
}

void PowerOfTwoFft::inversePasses (std::uint64_t a, std::uint64_t b, const float* inRe, const float* inIm,
                                   float* outRe, float* outIm, float* tmpRe, float* tmpIm)
{
    passes<true> (a, b, inRe, inIm, outRe, outIm, tmpRe, tmpIm);
}

// The deepest level reads the input; each level above reads what the one
// below wrote, so the buffers alternate and the top level lands in `out`.
template <bool inverse>
void PowerOfTwoFft::passes (std::uint64_t a, std::uint64_t b, const float* inRe, const float* inIm, float* outRe,
                            float* outIm, float* tmpRe, float* tmpIm)
{
    const std::uint64_t n = scratch.size();
    if (a == 2)
    {
        radix2Pass (b, inRe, inIm, outRe, outIm);
        return;
    }

    if (a == 4)
    {
        radix4Pass<inverse> (twiddles.data(), n / 4, 1, b, inRe, inIm, outRe, outIm);
        return;
    }

    passes<inverse> (a / 4, 4 * b, inRe, inIm, tmpRe, tmpIm, outRe, outIm);
    radix4Pass<inverse> (twiddles.data(), n / a, a / 4, b, tmpRe, tmpIm, outRe, outIm);
}
