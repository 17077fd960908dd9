#include "engine/FftAvxPasses.h"

#include "engine/VectorDispatch.h"

#if KELTRO_AVX_DISPATCH

#include <immintrin.h>

#include <cmath>

// Every function here that touches AVX registers carries the target
// attribute itself (the rest of the program is baseline x86-64), so there are
// no lambdas or generic helpers in these loops: they would be compiled for
// the baseline and could not take AVX values inline. Each loop mirrors the
// baseline loop it replaces, operation for operation; the bit-for-bit
// agreement is tested (tests/engine/FftVectorPathTests.cpp).
#define KELTRO_AVX inline __attribute__ ((always_inline, target ("avx")))

namespace
{
struct Float8
{
    __m256 v;
};

KELTRO_AVX Float8 load8 (const float* p) { return { _mm256_loadu_ps (p) }; }
KELTRO_AVX void store8 (float* p, Float8 x) { _mm256_storeu_ps (p, x.v); }
KELTRO_AVX Float8 operator+ (Float8 a, Float8 b) { return { _mm256_add_ps (a.v, b.v) }; }
KELTRO_AVX Float8 operator- (Float8 a, Float8 b) { return { _mm256_sub_ps (a.v, b.v) }; }
KELTRO_AVX Float8 operator* (Float8 a, Float8 b) { return { _mm256_mul_ps (a.v, b.v) }; }
KELTRO_AVX Float8 broadcast8 (float x) { return { _mm256_set1_ps (x) }; }

/** (v7, v6, …, v0). */
KELTRO_AVX Float8 reversed8 (Float8 x)
{
    const __m256 swapped = _mm256_permute2f128_ps (x.v, x.v, 1);
    return { _mm256_permute_ps (swapped, _MM_SHUFFLE (0, 1, 2, 3)) };
}

/** Splits eight interleaved complex values (16 floats at p) into parts. */
KELTRO_AVX void loadInterleaved8 (const float* p, Float8& re, Float8& im)
{
    const __m256 first = _mm256_loadu_ps (p);      // r0 i0 r1 i1 | r2 i2 r3 i3
    const __m256 second = _mm256_loadu_ps (p + 8); // r4 i4 r5 i5 | r6 i6 r7 i7
    const __m256 low = _mm256_permute2f128_ps (first, second, 0x20);  // r0 i0 r1 i1 | r4 i4 r5 i5
    const __m256 high = _mm256_permute2f128_ps (first, second, 0x31); // r2 i2 r3 i3 | r6 i6 r7 i7
    re.v = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    im.v = _mm256_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
}

/** Writes eight complex values as 16 interleaved floats at p. */
KELTRO_AVX void storeInterleaved8 (float* p, Float8 re, Float8 im)
{
    const __m256 low = _mm256_unpacklo_ps (re.v, im.v);  // r0 i0 r1 i1 | r4 i4 r5 i5
    const __m256 high = _mm256_unpackhi_ps (re.v, im.v); // r2 i2 r3 i3 | r6 i6 r7 i7
    _mm256_storeu_ps (p, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (p + 8, _mm256_permute2f128_ps (low, high, 0x31));
}

/** Lanes 0-3 from low, 4-7 from high. */
KELTRO_AVX Float8 fromHalves (__m128 low, __m128 high) { return { _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1) }; }

struct Complex8
{
    Float8 re;
    Float8 im;
};

// x·w forward, x·conj(w) inverse: as the baseline passes' rotate.
template <bool inverse>
KELTRO_AVX Complex8 rotate (Complex8 x, Complex8 w)
{
    if constexpr (inverse)
        return { x.re * w.re + x.im * w.im, x.im * w.re - x.re * w.im };
    else
        return { x.re * w.re - x.im * w.im, x.re * w.im + x.im * w.re };
}

// The radix-4 butterfly on twiddled inputs, as the baseline passes' one.
template <bool inverse>
KELTRO_AVX void butterfly (Complex8 (&y)[4])
{
    const Complex8 sum02 { y[0].re + y[2].re, y[0].im + y[2].im };
    const Complex8 diff02 { y[0].re - y[2].re, y[0].im - y[2].im };
    const Complex8 sum13 { y[1].re + y[3].re, y[1].im + y[3].im };
    const Complex8 diff13 { y[1].re - y[3].re, y[1].im - y[3].im };

    const Complex8 minusI { diff02.re + diff13.im, diff02.im - diff13.re };
    const Complex8 plusI { diff02.re - diff13.im, diff02.im + diff13.re };
    y[0] = { sum02.re + sum13.re, sum02.im + sum13.im };
    y[2] = { sum02.re - sum13.re, sum02.im - sum13.im };
    y[1] = inverse ? plusI : minusI;
    y[3] = inverse ? minusI : plusI;
}

template <bool inverse>
KELTRO_AVX void twiddleAndButterfly (Complex8 (&x)[4], const Complex8 (&w)[3])
{
    x[1] = rotate<inverse> (x[1], w[0]);
    x[2] = rotate<inverse> (x[2], w[1]);
    x[3] = rotate<inverse> (x[3], w[2]);
    butterfly<inverse> (x);
}

KELTRO_AVX Complex8 broadcastComplex (ComplexFloat w) { return { broadcast8 (w.re), broadcast8 (w.im) }; }

__attribute__ ((target ("avx"))) void radix2Pass (std::uint64_t b, const float* srcRe, const float* srcIm, float* dstRe,
                                                  float* dstIm)
{
    for (std::uint64_t j = 0; j < b; j += 8)
    {
        const Float8 r0 = load8 (srcRe + j), r1 = load8 (srcRe + b + j);
        const Float8 i0 = load8 (srcIm + j), i1 = load8 (srcIm + b + j);
        store8 (dstRe + j, r0 + r1);
        store8 (dstIm + j, i0 + i1);
        store8 (dstRe + b + j, r0 - r1);
        store8 (dstIm + b + j, i0 - i1);
    }
}

// Butterflies of one i for b a multiple of 8 (see the baseline radix4Columns).
template <bool inverse, bool unitTwiddles>
__attribute__ ((target ("avx"))) void radix4Columns (const float* srcRe, const float* srcIm, std::uint64_t b, float* dstRe,
                                                     float* dstIm, std::uint64_t quarter, const Complex8 (&w)[3])
{
    for (std::uint64_t j = 0; j < b; j += 8)
    {
        Complex8 x[4] = { { load8 (srcRe + j), load8 (srcIm + j) },
                          { load8 (srcRe + b + j), load8 (srcIm + b + j) },
                          { load8 (srcRe + 2 * b + j), load8 (srcIm + 2 * b + j) },
                          { load8 (srcRe + 3 * b + j), load8 (srcIm + 3 * b + j) } };
        if constexpr (unitTwiddles)
            butterfly<inverse> (x);
        else
            twiddleAndButterfly<inverse> (x, w);

        for (std::uint64_t m = 0; m < 4; ++m)
        {
            store8 (dstRe + m * quarter + j, x[m].re);
            store8 (dstIm + m * quarter + j, x[m].im);
        }
    }
}

// b = 4: two butterflies i, i + 1 per iteration, one half each; their inputs
// are 16 contiguous floats per part apiece, their outputs adjacent.
template <bool inverse>
__attribute__ ((target ("avx"))) void radix4PassOfFours (const ComplexFloat* twiddles, std::uint64_t s, std::uint64_t q,
                                                         const float* srcRe, const float* srcIm, float* dstRe, float* dstIm)
{
    const std::uint64_t quarter = 4 * q;
    for (std::uint64_t i = 0; i < q; i += 2)
    {
        Complex8 w[3];
        for (std::uint64_t k = 0; k < 3; ++k)
        {
            const ComplexFloat first = twiddles[(k + 1) * s * i], second = twiddles[(k + 1) * s * (i + 1)];
            w[k] = { fromHalves (_mm_set1_ps (first.re), _mm_set1_ps (second.re)),
                     fromHalves (_mm_set1_ps (first.im), _mm_set1_ps (second.im)) };
        }

        Complex8 x[4];
        for (std::uint64_t m = 0; m < 4; ++m)
            x[m] = { fromHalves (_mm_loadu_ps (srcRe + 16 * i + 4 * m), _mm_loadu_ps (srcRe + 16 * (i + 1) + 4 * m)),
                     fromHalves (_mm_loadu_ps (srcIm + 16 * i + 4 * m), _mm_loadu_ps (srcIm + 16 * (i + 1) + 4 * m)) };

        twiddleAndButterfly<inverse> (x, w);
        for (std::uint64_t m = 0; m < 4; ++m)
        {
            store8 (dstRe + 4 * i + m * quarter, x[m].re);
            store8 (dstIm + 4 * i + m * quarter, x[m].im);
        }
    }
}

// Four butterflies' inputs x_m (16 contiguous floats of one part) as columns.
KELTRO_AVX void transposeFour (const float* p, __m128 (&rows)[4])
{
    rows[0] = _mm_loadu_ps (p);
    rows[1] = _mm_loadu_ps (p + 4);
    rows[2] = _mm_loadu_ps (p + 8);
    rows[3] = _mm_loadu_ps (p + 12);
    _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
}

// Four interleaved complex values, each at its own address.
KELTRO_AVX void gatherFour (const ComplexFloat* p0, const ComplexFloat* p1, const ComplexFloat* p2, const ComplexFloat* p3,
                            __m128& re, __m128& im)
{
    const __m128 low = _mm_setr_ps (p0->re, p0->im, p1->re, p1->im);
    const __m128 high = _mm_setr_ps (p2->re, p2->im, p3->re, p3->im);
    re = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    im = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
}

// The last pass (b = 1, twiddle stride 1), eight butterflies i … i + 7 at a
// time, each half as the baseline pass does four: inputs transposed from
// contiguous floats, twiddle m of butterfly i being entry m·i.
template <bool inverse>
__attribute__ ((target ("avx"))) void radix4LastPass (const ComplexFloat* twiddles, std::uint64_t q, const float* srcRe,
                                                      const float* srcIm, float* dstRe, float* dstIm)
{
    for (std::uint64_t i = 0; i < q; i += 8)
    {
        __m128 lowRe[4], highRe[4], lowIm[4], highIm[4];
        transposeFour (srcRe + 4 * i, lowRe);
        transposeFour (srcRe + 4 * i + 16, highRe);
        transposeFour (srcIm + 4 * i, lowIm);
        transposeFour (srcIm + 4 * i + 16, highIm);
        Complex8 x[4];
        for (std::uint64_t m = 0; m < 4; ++m)
            x[m] = { fromHalves (lowRe[m], highRe[m]), fromHalves (lowIm[m], highIm[m]) };

        Complex8 w[3];
        for (std::uint64_t k = 1; k <= 3; ++k)
        {
            __m128 re0, im0, re1, im1;
            const ComplexFloat* t = twiddles + k * i;
            gatherFour (t, t + k, t + 2 * k, t + 3 * k, re0, im0);
            gatherFour (t + 4 * k, t + 5 * k, t + 6 * k, t + 7 * k, re1, im1);
            w[k - 1] = { fromHalves (re0, re1), fromHalves (im0, im1) };
        }

        twiddleAndButterfly<inverse> (x, w);
        for (std::uint64_t m = 0; m < 4; ++m)
        {
            store8 (dstRe + m * q + i, x[m].re);
            store8 (dstIm + m * q + i, x[m].im);
        }
    }
}

// Radix-4 Stockham pass (a = 4q, b sequences, twiddle stride s = n/a), for the
// shapes a transform of at least avxMinimumSize has.
template <bool inverse>
__attribute__ ((target ("avx"))) void radix4Pass (const ComplexFloat* twiddles, std::uint64_t s, std::uint64_t q,
                                                  std::uint64_t b, const float* srcRe, const float* srcIm, float* dstRe,
                                                  float* dstIm)
{
    if (b == 4)
    {
        radix4PassOfFours<inverse> (twiddles, s, q, srcRe, srcIm, dstRe, dstIm);
        return;
    }
    if (b == 1)
    {
        radix4LastPass<inverse> (twiddles, q, srcRe, srcIm, dstRe, dstIm);
        return;
    }

    // i = 0 has only the twiddle 1: skip the multiplications (exact either way).
    const std::uint64_t quarter = b * q;
    const Complex8 none[3] {};
    radix4Columns<inverse, true> (srcRe, srcIm, b, dstRe, dstIm, quarter, none);
    for (std::uint64_t i = 1; i < q; ++i)
    {
        const Complex8 w[3] = { broadcastComplex (twiddles[s * i]), broadcastComplex (twiddles[2 * s * i]),
                                broadcastComplex (twiddles[3 * s * i]) };
        radix4Columns<inverse, false> (srcRe + 4 * b * i, srcIm + 4 * b * i, b, dstRe + b * i, dstIm + b * i, quarter, w);
    }
}

// The pass driver of the baseline FFT: the deepest level reads the input,
// each level above reads what the one below wrote.
template <bool inverse>
__attribute__ ((target ("avx"))) void passes (const ComplexFloat* twiddles, std::uint64_t n, std::uint64_t a, std::uint64_t b,
                                              const float* inRe, const float* inIm, float* outRe, float* outIm, float* tmpRe,
                                              float* tmpIm)
{
    if (a == 2)
    {
        radix2Pass (b, inRe, inIm, outRe, outIm);
        return;
    }
    if (a == 4)
    {
        radix4Pass<inverse> (twiddles, n / 4, 1, b, inRe, inIm, outRe, outIm);
        return;
    }

    passes<inverse> (twiddles, n, a / 4, 4 * b, inRe, inIm, tmpRe, tmpIm, outRe, outIm);
    radix4Pass<inverse> (twiddles, n / a, a / 4, b, tmpRe, tmpIm, outRe, outIm);
}
// The mixed-radix FFT's column butterflies, as its radix3 and radix5: z − i·d
// forward, z + i·d inverse, and the other way round.
template <bool inverse>
KELTRO_AVX Complex8 minusITimes (Complex8 z, Complex8 d)
{
    if constexpr (inverse)
        return { z.re - d.im, z.im + d.re };
    else
        return { z.re + d.im, z.im - d.re };
}

template <bool inverse>
KELTRO_AVX Complex8 plusITimes (Complex8 z, Complex8 d)
{
    return minusITimes<! inverse> (z, d);
}

KELTRO_AVX Complex8 scaled (Complex8 z, Float8 k) { return { z.re * k, z.im * k }; }
KELTRO_AVX Complex8 operator+ (Complex8 a, Complex8 b) { return { a.re + b.re, a.im + b.im }; }
KELTRO_AVX Complex8 operator- (Complex8 a, Complex8 b) { return { a.re - b.re, a.im - b.im }; }

// The 3- and 5-point DFT constants of the baseline column pass.
const float sin60 = static_cast<float> (std::sqrt (0.75));
constexpr float cos72 = 0.309017f;
constexpr float cos36 = 0.809017f;
constexpr float sin72 = 0.95105654f;
constexpr float sin36 = 0.58778524f;

template <bool inverse>
KELTRO_AVX void radix3 (Complex8 (&x)[3])
{
    const Complex8 sum = x[1] + x[2];
    const Complex8 middle = x[0] - scaled (sum, broadcast8 (0.5f));
    const Complex8 d = scaled (x[1] - x[2], broadcast8 (sin60));
    x[0] = x[0] + sum;
    x[1] = minusITimes<inverse> (middle, d);
    x[2] = plusITimes<inverse> (middle, d);
}

template <bool inverse>
KELTRO_AVX void radix5 (Complex8 (&x)[5])
{
    const Complex8 a = x[1] + x[4], b = x[2] + x[3], c = x[1] - x[4], d = x[2] - x[3];
    const Complex8 t1 = x[0] + scaled (a, broadcast8 (cos72)) - scaled (b, broadcast8 (cos36));
    const Complex8 t2 = x[0] - scaled (a, broadcast8 (cos36)) + scaled (b, broadcast8 (cos72));
    const Complex8 e = scaled (c, broadcast8 (sin72)) + scaled (d, broadcast8 (sin36));
    const Complex8 g = scaled (c, broadcast8 (sin36)) - scaled (d, broadcast8 (sin72));
    x[0] = x[0] + a + b;
    x[1] = minusITimes<inverse> (t1, e);
    x[4] = plusITimes<inverse> (t1, e);
    x[2] = minusITimes<inverse> (t2, g);
    x[3] = plusITimes<inverse> (t2, g);
}

// The F-point DFT down each of the P columns, eight columns at a time; the
// columns left over go through the same butterfly one lane at a time, so
// they too round as the baseline pass does.
template <std::uint64_t radix, bool inverse>
__attribute__ ((target ("avx"))) void columnPass (std::uint64_t p, float* re, float* im)
{
    std::uint64_t m = 0;
    for (; m + 8 <= p; m += 8)
    {
        Complex8 x[radix];
        for (std::uint64_t r = 0; r < radix; ++r)
            x[r] = { load8 (re + r * p + m), load8 (im + r * p + m) };
        if constexpr (radix == 3)
            radix3<inverse> (x);
        else
            radix5<inverse> (x);
        for (std::uint64_t r = 0; r < radix; ++r)
        {
            store8 (re + r * p + m, x[r].re);
            store8 (im + r * p + m, x[r].im);
        }
    }
    for (; m < p; ++m)
    {
        Complex8 x[radix];
        for (std::uint64_t r = 0; r < radix; ++r)
            x[r] = { broadcast8 (re[r * p + m]), broadcast8 (im[r * p + m]) };
        if constexpr (radix == 3)
            radix3<inverse> (x);
        else
            radix5<inverse> (x);
        for (std::uint64_t r = 0; r < radix; ++r)
        {
            re[r * p + m] = _mm256_cvtss_f32 (x[r].re.v);
            im[r * p + m] = _mm256_cvtss_f32 (x[r].im.v);
        }
    }
}

template <bool inverse>
__attribute__ ((target ("avx"))) void twiddleRowsOf (std::uint64_t count, const float* twRe, const float* twIm, float* re,
                                                     float* im)
{
    std::uint64_t e = 0;
    for (; e + 8 <= count; e += 8)
    {
        const Float8 xr = load8 (re + e), xi = load8 (im + e), wr = load8 (twRe + e), wi = load8 (twIm + e);
        if constexpr (inverse)
        {
            store8 (re + e, xr * wr + xi * wi);
            store8 (im + e, xi * wr - xr * wi);
        }
        else
        {
            store8 (re + e, xr * wr - xi * wi);
            store8 (im + e, xr * wi + xi * wr);
        }
    }
    for (; e < count; ++e)
    {
        const float xr = re[e], xi = im[e], wr = twRe[e], wi = twIm[e];
        re[e] = inverse ? xr * wr + xi * wi : xr * wr - xi * wi;
        im[e] = inverse ? xi * wr - xr * wi : xr * wi + xi * wr;
    }
}
} // namespace

namespace fftavx
{
void forwardTransform (const ComplexFloat* twiddles, std::uint64_t n, const float* inRe, const float* inIm, float* outRe,
                       float* outIm, float* tmpRe, float* tmpIm)
{
    passes<false> (twiddles, n, n, 1, inRe, inIm, outRe, outIm, tmpRe, tmpIm);
}

void inverseTransform (const ComplexFloat* twiddles, std::uint64_t n, const float* inRe, const float* inIm, float* outRe,
                       float* outIm, float* tmpRe, float* tmpIm)
{
    passes<true> (twiddles, n, n, 1, inRe, inIm, outRe, outIm, tmpRe, tmpIm);
}

void twiddleRows (bool inverse, std::uint64_t count, const float* twiddleRe, const float* twiddleIm, float* re, float* im)
{
    if (inverse)
        twiddleRowsOf<true> (count, twiddleRe, twiddleIm, re, im);
    else
        twiddleRowsOf<false> (count, twiddleRe, twiddleIm, re, im);
}

void radix3Columns (bool inverse, std::uint64_t p, float* re, float* im)
{
    if (inverse)
        columnPass<3, true> (p, re, im);
    else
        columnPass<3, false> (p, re, im);
}

void radix5Columns (bool inverse, std::uint64_t p, float* re, float* im)
{
    if (inverse)
        columnPass<5, true> (p, re, im);
    else
        columnPass<5, false> (p, re, im);
}

__attribute__ ((target ("avx"))) void pack (std::uint64_t m, const float* realInput, const float* w, float* zRe, float* zIm)
{
    // (x[2n] + i·x[2n+1])·W_n.
    std::uint64_t n = 0;
    for (; n + 8 <= m; n += 8)
    {
        Float8 xr, xi, wr, wi;
        loadInterleaved8 (realInput + 2 * n, xr, xi);
        loadInterleaved8 (w + 2 * n, wr, wi);
        store8 (zRe + n, xr * wr - xi * wi);
        store8 (zIm + n, xr * wi + xi * wr);
    }
    for (; n < m; ++n)
    {
        const float xr = realInput[2 * n], xi = realInput[2 * n + 1];
        const float wr = w[2 * n], wi = w[2 * n + 1];
        zRe[n] = xr * wr - xi * wi;
        zIm[n] = xr * wi + xi * wr;
    }
}

__attribute__ ((target ("avx"))) void unshift (std::uint64_t m, const float* zRe, const float* zIm, const float* w,
                                               float* realOutput)
{
    // packedTime[n]·conj(W_n), interleaved.
    std::uint64_t n = 0;
    for (; n + 8 <= m; n += 8)
    {
        const Float8 zr = load8 (zRe + n), zi = load8 (zIm + n);
        Float8 wr, wi;
        loadInterleaved8 (w + 2 * n, wr, wi);
        storeInterleaved8 (realOutput + 2 * n, zr * wr + zi * wi, zi * wr - zr * wi);
    }
    for (; n < m; ++n)
    {
        const float zr = zRe[n], zi = zIm[n], wr = w[2 * n], wi = w[2 * n + 1];
        realOutput[2 * n] = zr * wr + zi * wi;
        realOutput[2 * n + 1] = zi * wr - zr * wi;
    }
}

__attribute__ ((target ("avx"))) void unpack (std::uint64_t m, const float* zRe, const float* zIm, const float* h,
                                              float* spectrum)
{
    // As RealInputFft::unpack: eight pairs (k, m − 1 − k) at a time while the
    // two groups stay apart, then the rest one pair at a time, in order, the
    // middle pairs last, as there.
    std::uint64_t k = 0;
    const Float8 half = broadcast8 (0.5f);
    for (; 2 * k + 15 < m; k += 8)
    {
        const std::uint64_t jLow = m - 8 - k;
        const Float8 zkRe = load8 (zRe + k), zkIm = load8 (zIm + k);
        const Float8 zjRe = reversed8 (load8 (zRe + jLow)), zjIm = reversed8 (load8 (zIm + jLow));
        Float8 hRe, hIm;
        loadInterleaved8 (h + 2 * k, hRe, hIm);

        const Float8 sRe = (zkRe + zjRe) * half, sIm = (zkIm - zjIm) * half;
        const Float8 dRe = (zkRe - zjRe) * half, dIm = (zkIm + zjIm) * half;
        const Float8 hdRe = hRe * dRe - hIm * dIm, hdIm = hRe * dIm + hIm * dRe;

        storeInterleaved8 (spectrum + 2 * k, sRe + hdRe, sIm + hdIm);
        storeInterleaved8 (spectrum + 2 * jLow, reversed8 (sRe - hdRe), reversed8 (hdIm - sIm));
    }

    for (; k <= m / 2; ++k)
    {
        const std::uint64_t j = m - 1 - k;
        const float sRe = (zRe[k] + zRe[j]) * 0.5f, sIm = (zIm[k] - zIm[j]) * 0.5f;
        const float dRe = (zRe[k] - zRe[j]) * 0.5f, dIm = (zIm[k] + zIm[j]) * 0.5f;
        const float hRe = h[2 * k], hIm = h[2 * k + 1];
        const float hdRe = hRe * dRe - hIm * dIm, hdIm = hRe * dIm + hIm * dRe;
        spectrum[2 * k] = sRe + hdRe;
        spectrum[2 * k + 1] = sIm + hdIm;
        spectrum[2 * j] = sRe - hdRe;
        spectrum[2 * j + 1] = hdIm - sIm;
    }
}

__attribute__ ((target ("avx"))) void merge (std::uint64_t m, const float* spectrum, const float* h, float* zRe, float* zIm)
{
    // As RealInputFft::merge, grouped as unpack above.
    std::uint64_t k = 0;
    for (; 2 * k + 15 < m; k += 8)
    {
        const std::uint64_t jLow = m - 8 - k;
        Float8 xkRe, xkIm, xjRe, xjIm, hRe, hIm;
        loadInterleaved8 (spectrum + 2 * k, xkRe, xkIm);
        loadInterleaved8 (spectrum + 2 * jLow, xjRe, xjIm);
        xjRe = reversed8 (xjRe);
        xjIm = reversed8 (xjIm);
        loadInterleaved8 (h + 2 * k, hRe, hIm);

        const Float8 uRe = xkRe + xjRe, uIm = xkIm - xjIm;
        const Float8 eRe = xkRe - xjRe, eIm = xkIm + xjIm;
        const Float8 vRe = hRe * eRe + hIm * eIm, vIm = hRe * eIm - hIm * eRe;

        store8 (zRe + k, uRe + vRe);
        store8 (zIm + k, uIm + vIm);
        store8 (zRe + jLow, reversed8 (uRe - vRe));
        store8 (zIm + jLow, reversed8 (vIm - uIm));
    }

    for (; k <= m / 2; ++k)
    {
        const std::uint64_t j = m - 1 - k;
        const float uRe = spectrum[2 * k] + spectrum[2 * j], uIm = spectrum[2 * k + 1] - spectrum[2 * j + 1];
        const float eRe = spectrum[2 * k] - spectrum[2 * j], eIm = spectrum[2 * k + 1] + spectrum[2 * j + 1];
        const float hRe = h[2 * k], hIm = h[2 * k + 1];
        const float vRe = hRe * eRe + hIm * eIm, vIm = hRe * eIm - hIm * eRe;
        zRe[k] = uRe + vRe;
        zIm[k] = uIm + vIm;
        zRe[j] = uRe - vRe;
        zIm[j] = vIm - uIm;
    }
}
} // namespace fftavx

namespace vectordispatch
{
namespace
{
// Decided once when the library loads (the CPU and the operating system's
// saving of AVX registers), so the audio thread only reads flags.
const bool processorHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

bool avxInUse = processorHasAvx;
} // namespace

bool avxAvailable() { return processorHasAvx; }
bool avxEnabled() { return avxInUse; }
void setAvxEnabled (bool enabled) { avxInUse = enabled && processorHasAvx; }
} // namespace vectordispatch

#else

// Never called without KELTRO_AVX_DISPATCH: vectordispatch::avxEnabled() is false.
namespace fftavx
{
void forwardTransform (const ComplexFloat*, std::uint64_t, const float*, const float*, float*, float*, float*, float*) {}
void inverseTransform (const ComplexFloat*, std::uint64_t, const float*, const float*, float*, float*, float*, float*) {}
void twiddleRows (bool, std::uint64_t, const float*, const float*, float*, float*) {}
void radix3Columns (bool, std::uint64_t, float*, float*) {}
void radix5Columns (bool, std::uint64_t, float*, float*) {}
void pack (std::uint64_t, const float*, const float*, float*, float*) {}
void unpack (std::uint64_t, const float*, const float*, const float*, float*) {}
void merge (std::uint64_t, const float*, const float*, float*, float*) {}
void unshift (std::uint64_t, const float*, const float*, const float*, float*) {}
} // namespace fftavx

namespace vectordispatch
{
bool avxAvailable() { return false; }
bool avxEnabled() { return false; }
void setAvxEnabled (bool) {}
} // namespace vectordispatch

#endif
