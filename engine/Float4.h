#pragma once

// Four floats processed together by the engine's inner loops. On x86 the
// SSE2 baseline is used (no wider instruction set is assumed, so the code runs
// on every x86-64 host); elsewhere the same operations fall back to plain
// loops of four, which the compiler may vectorise on its own. Loads and stores
// are unaligned: callers pass arrays at any offset.
//
// An implementation detail of the transforms and the spectral steps, not part
// of any engine interface. Every lane rounds exactly as the same scalar float
// operation would. Pure value operations, safe on any thread.

#include <cstddef>
#include <type_traits>
#include <utility>

// The butterflies must be inlined into their loops: called out of line, their
// array arguments go through memory and the loops run several times slower.
#if defined(__GNUC__) || defined(__clang__)
#define KELTRO_FFT_INLINE inline __attribute__ ((always_inline))
#elif defined(_MSC_VER)
#define KELTRO_FFT_INLINE __forceinline
#else
#define KELTRO_FFT_INLINE inline
#endif

// f(index) for index = 0 … count − 1 as compile-time constants, written out.
// The butterflies keep their values in small arrays of vectors, which only
// stay in registers when every index is a constant; -O3 unrolls such loops
// on its own, -O2 does not.
namespace fftdetail
{
template <typename F, std::size_t... indices>
KELTRO_FFT_INLINE void unrolledCalls (F& f, std::index_sequence<indices...>)
{
    (f (std::integral_constant<std::size_t, indices> {}), ...);
}

template <std::size_t count, typename F>
KELTRO_FFT_INLINE void unrolled (F&& f)
{
    unrolledCalls (f, std::make_index_sequence<count> {});
}
} // namespace fftdetail

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KELTRO_FLOAT4_SSE2 1
#include <emmintrin.h>
#else
#define KELTRO_FLOAT4_SSE2 0
#endif

struct Float4
{
#if KELTRO_FLOAT4_SSE2
    __m128 v;

    KELTRO_FFT_INLINE static Float4 load (const float* p) { return { _mm_loadu_ps (p) }; }
    KELTRO_FFT_INLINE void store (float* p) const { _mm_storeu_ps (p, v); }
    KELTRO_FFT_INLINE static Float4 broadcast (float x) { return { _mm_set1_ps (x) }; }
    KELTRO_FFT_INLINE static Float4 set (float x0, float x1, float x2, float x3) { return { _mm_setr_ps (x0, x1, x2, x3) }; }

    KELTRO_FFT_INLINE friend Float4 operator+ (Float4 a, Float4 b) { return { _mm_add_ps (a.v, b.v) }; }
    KELTRO_FFT_INLINE friend Float4 operator- (Float4 a, Float4 b) { return { _mm_sub_ps (a.v, b.v) }; }
    KELTRO_FFT_INLINE friend Float4 operator* (Float4 a, Float4 b) { return { _mm_mul_ps (a.v, b.v) }; }
    KELTRO_FFT_INLINE friend Float4 operator/ (Float4 a, Float4 b) { return { _mm_div_ps (a.v, b.v) }; }

    /** Per lane a > b ? a : b (so b when either is NaN). std::max (x, y) is greaterOf (y, x). */
    KELTRO_FFT_INLINE static Float4 greaterOf (Float4 a, Float4 b) { return { _mm_max_ps (a.v, b.v) }; }

    /** Per lane a < b ? a : b (so b when either is NaN). std::min (x, y) is lesserOf (y, x). */
    KELTRO_FFT_INLINE static Float4 lesserOf (Float4 a, Float4 b) { return { _mm_min_ps (a.v, b.v) }; }

    /** Lane masks for where(): a > b, and a < b (false when either is NaN). */
    KELTRO_FFT_INLINE static Float4 isGreater (Float4 a, Float4 b) { return { _mm_cmpgt_ps (a.v, b.v) }; }
    KELTRO_FFT_INLINE static Float4 isLess (Float4 a, Float4 b) { return { _mm_cmplt_ps (a.v, b.v) }; }
    KELTRO_FFT_INLINE static Float4 isLessOrEqual (Float4 a, Float4 b) { return { _mm_cmple_ps (a.v, b.v) }; }

    /** Bit k set where lane k of a mask from isGreater or isLess is true. */
    KELTRO_FFT_INLINE static int laneBits (Float4 mask) { return _mm_movemask_ps (mask.v); }

    /** Per lane mask ? ifTrue : ifFalse, for a mask from isGreater or isLess. */
    KELTRO_FFT_INLINE static Float4 where (Float4 mask, Float4 ifTrue, Float4 ifFalse)
    {
        return { _mm_or_ps (_mm_and_ps (mask.v, ifTrue.v), _mm_andnot_ps (mask.v, ifFalse.v)) };
    }

    /** (v3, v2, v1, v0). */
    KELTRO_FFT_INLINE Float4 reversed() const { return { _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)) }; }

    /** Rows become columns: a[k], b[k], c[k], d[k] becomes the k-th vector. */
    KELTRO_FFT_INLINE static void transpose (Float4& a, Float4& b, Float4& c, Float4& d) { _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v); }

    /** Splits four interleaved complex values (8 floats at p) into real and imaginary parts. */
    KELTRO_FFT_INLINE static void loadInterleaved (const float* p, Float4& re, Float4& im)
    {
        const __m128 low = _mm_loadu_ps (p);
        const __m128 high = _mm_loadu_ps (p + 4);
        re.v = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
        im.v = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
    }

    /** Writes four complex values as 8 interleaved floats at p. */
    KELTRO_FFT_INLINE static void storeInterleaved (float* p, Float4 re, Float4 im)
    {
        _mm_storeu_ps (p, _mm_unpacklo_ps (re.v, im.v));
        _mm_storeu_ps (p + 4, _mm_unpackhi_ps (re.v, im.v));
    }

    /** Gathers four interleaved complex values, each at its own address (two floats each). */
    KELTRO_FFT_INLINE static void loadFourComplex (const float* p0, const float* p1, const float* p2, const float* p3,
                                 Float4& re, Float4& im)
    {
        __m128 low = _mm_setzero_ps();
        __m128 high = _mm_setzero_ps();
        low = _mm_loadl_pi (low, reinterpret_cast<const __m64*> (p0));
        low = _mm_loadh_pi (low, reinterpret_cast<const __m64*> (p1));
        high = _mm_loadl_pi (high, reinterpret_cast<const __m64*> (p2));
        high = _mm_loadh_pi (high, reinterpret_cast<const __m64*> (p3));
        re.v = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
        im.v = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
    }
    /** Writes four complex values (two floats each), each to its own address. */
    KELTRO_FFT_INLINE static void storeFourComplex (float* p0, float* p1, float* p2, float* p3, Float4 re, Float4 im)
    {
        const __m128 low = _mm_unpacklo_ps (re.v, im.v);
        const __m128 high = _mm_unpackhi_ps (re.v, im.v);
        _mm_storel_pi (reinterpret_cast<__m64*> (p0), low);
        _mm_storeh_pi (reinterpret_cast<__m64*> (p1), low);
        _mm_storel_pi (reinterpret_cast<__m64*> (p2), high);
        _mm_storeh_pi (reinterpret_cast<__m64*> (p3), high);
    }

    /** Per lane the largest integer not above x (|x| < 2^31): written to
        indices, and returned as floats. */
    KELTRO_FFT_INLINE static Float4 floorToInt (Float4 x, int* indices)
    {
        __m128i truncated = _mm_cvttps_epi32 (x.v);
        const __m128 above = _mm_cmpgt_ps (_mm_cvtepi32_ps (truncated), x.v);
        truncated = _mm_add_epi32 (truncated, _mm_castps_si128 (above)); // all ones is −1
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (indices), truncated);
        return { _mm_cvtepi32_ps (truncated) };
    }

    /** Writes a0 b0 c0 a1 b1 c1 … (12 floats) at p: the inverse of loadStride3. */
    KELTRO_FFT_INLINE static void storeStride3 (float* p, Float4 a, Float4 b, Float4 c)
    {
        const __m128 ab01 = _mm_unpacklo_ps (a.v, b.v);                             // a0 b0 a1 b1
        const __m128 ab23 = _mm_unpackhi_ps (a.v, b.v);                             // a2 b2 a3 b3
        const __m128 bc01 = _mm_unpacklo_ps (b.v, c.v);                             // b0 c0 b1 c1
        const __m128 c0a1 = _mm_shuffle_ps (c.v, ab01, _MM_SHUFFLE (2, 2, 0, 0));   // c0 c0 a1 a1
        const __m128 c2a3 = _mm_shuffle_ps (c.v, ab23, _MM_SHUFFLE (2, 2, 2, 2));   // c2 c2 a3 a3
        const __m128 b3c3 = _mm_shuffle_ps (ab23, c.v, _MM_SHUFFLE (3, 3, 3, 3));   // b3 b3 c3 c3
        _mm_storeu_ps (p, _mm_shuffle_ps (ab01, c0a1, _MM_SHUFFLE (2, 0, 1, 0)));     // a0 b0 c0 a1
        _mm_storeu_ps (p + 4, _mm_shuffle_ps (bc01, ab23, _MM_SHUFFLE (1, 0, 3, 2))); // b1 c1 a2 b2
        _mm_storeu_ps (p + 8, _mm_shuffle_ps (c2a3, b3c3, _MM_SHUFFLE (2, 0, 2, 0))); // c2 a3 b3 c3
    }

    /** Both parts of the complex value at p (two floats), each in all four lanes. */
    KELTRO_FFT_INLINE static void broadcastComplex (const float* p, Float4& re, Float4& im)
    {
        const __m128 pair = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p));
        re.v = _mm_shuffle_ps (pair, pair, _MM_SHUFFLE (0, 0, 0, 0));
        im.v = _mm_shuffle_ps (pair, pair, _MM_SHUFFLE (1, 1, 1, 1));
    }

    /** Splits 12 floats a0 b0 c0 a1 b1 c1 … at p into (a0…a3), (b0…b3), (c0…c3). */
    KELTRO_FFT_INLINE static void loadStride3 (const float* p, Float4& a, Float4& b, Float4& c)
    {
        const __m128 v0 = _mm_loadu_ps (p);     // a0 b0 c0 a1
        const __m128 v1 = _mm_loadu_ps (p + 4); // b1 c1 a2 b2
        const __m128 v2 = _mm_loadu_ps (p + 8); // c2 a3 b3 c3
        const __m128 a23 = _mm_shuffle_ps (v1, v2, _MM_SHUFFLE (1, 1, 2, 2));
        a.v = _mm_shuffle_ps (v0, a23, _MM_SHUFFLE (2, 0, 3, 0));
        const __m128 b01 = _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (0, 0, 1, 1));
        const __m128 b23 = _mm_shuffle_ps (v1, v2, _MM_SHUFFLE (2, 2, 3, 3));
        b.v = _mm_shuffle_ps (b01, b23, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 c01 = _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (1, 1, 2, 2));
        const __m128 c23 = _mm_shuffle_ps (v2, v2, _MM_SHUFFLE (3, 3, 0, 0));
        c.v = _mm_shuffle_ps (c01, c23, _MM_SHUFFLE (2, 0, 2, 0));
    }
#else
    float v[4];

    KELTRO_FFT_INLINE static Float4 load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
    KELTRO_FFT_INLINE void store (float* p) const { for (int k = 0; k < 4; ++k) p[k] = v[k]; }
    KELTRO_FFT_INLINE static Float4 broadcast (float x) { return { { x, x, x, x } }; }
    KELTRO_FFT_INLINE static Float4 set (float x0, float x1, float x2, float x3) { return { { x0, x1, x2, x3 } }; }

    KELTRO_FFT_INLINE friend Float4 operator+ (Float4 a, Float4 b) { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
    KELTRO_FFT_INLINE friend Float4 operator- (Float4 a, Float4 b) { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
    KELTRO_FFT_INLINE friend Float4 operator* (Float4 a, Float4 b) { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
    KELTRO_FFT_INLINE friend Float4 operator/ (Float4 a, Float4 b) { return { { a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3] } }; }

    KELTRO_FFT_INLINE static Float4 greaterOf (Float4 a, Float4 b)
    {
        return { { a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1],
                   a.v[2] > b.v[2] ? a.v[2] : b.v[2], a.v[3] > b.v[3] ? a.v[3] : b.v[3] } };
    }

    KELTRO_FFT_INLINE static Float4 lesserOf (Float4 a, Float4 b)
    {
        return { { a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1],
                   a.v[2] < b.v[2] ? a.v[2] : b.v[2], a.v[3] < b.v[3] ? a.v[3] : b.v[3] } };
    }

    // Masks hold 1 (true) or 0 per lane here.
    KELTRO_FFT_INLINE static Float4 isGreater (Float4 a, Float4 b)
    {
        Float4 mask;
        for (int k = 0; k < 4; ++k)
            mask.v[k] = a.v[k] > b.v[k] ? 1.0f : 0.0f;
        return mask;
    }

    KELTRO_FFT_INLINE static Float4 isLess (Float4 a, Float4 b) { return isGreater (b, a); }

    KELTRO_FFT_INLINE static Float4 isLessOrEqual (Float4 a, Float4 b)
    {
        Float4 mask;
        for (int k = 0; k < 4; ++k)
            mask.v[k] = a.v[k] <= b.v[k] ? 1.0f : 0.0f;
        return mask;
    }

    KELTRO_FFT_INLINE static int laneBits (Float4 mask)
    {
        int bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= mask.v[k] != 0.0f ? 1 << k : 0;
        return bits;
    }

    KELTRO_FFT_INLINE static Float4 where (Float4 mask, Float4 ifTrue, Float4 ifFalse)
    {
        Float4 result;
        for (int k = 0; k < 4; ++k)
            result.v[k] = mask.v[k] != 0.0f ? ifTrue.v[k] : ifFalse.v[k];
        return result;
    }

    KELTRO_FFT_INLINE Float4 reversed() const { return { { v[3], v[2], v[1], v[0] } }; }

    KELTRO_FFT_INLINE static void transpose (Float4& a, Float4& b, Float4& c, Float4& d)
    {
        const Float4 ra = a, rb = b, rc = c, rd = d;
        a = { { ra.v[0], rb.v[0], rc.v[0], rd.v[0] } };
        b = { { ra.v[1], rb.v[1], rc.v[1], rd.v[1] } };
        c = { { ra.v[2], rb.v[2], rc.v[2], rd.v[2] } };
        d = { { ra.v[3], rb.v[3], rc.v[3], rd.v[3] } };
    }

    KELTRO_FFT_INLINE static void loadInterleaved (const float* p, Float4& re, Float4& im)
    {
        re = { { p[0], p[2], p[4], p[6] } };
        im = { { p[1], p[3], p[5], p[7] } };
    }

    KELTRO_FFT_INLINE static void storeInterleaved (float* p, Float4 re, Float4 im)
    {
        for (int k = 0; k < 4; ++k)
        {
            p[2 * k] = re.v[k];
            p[2 * k + 1] = im.v[k];
        }
    }

    KELTRO_FFT_INLINE static void loadFourComplex (const float* p0, const float* p1, const float* p2, const float* p3,
                                 Float4& re, Float4& im)
    {
        re = { { p0[0], p1[0], p2[0], p3[0] } };
        im = { { p0[1], p1[1], p2[1], p3[1] } };
    }
    KELTRO_FFT_INLINE static void broadcastComplex (const float* p, Float4& re, Float4& im)
    {
        re = broadcast (p[0]);
        im = broadcast (p[1]);
    }

    KELTRO_FFT_INLINE static void storeFourComplex (float* p0, float* p1, float* p2, float* p3, Float4 re, Float4 im)
    {
        float* p[4] = { p0, p1, p2, p3 };
        for (int k = 0; k < 4; ++k)
        {
            p[k][0] = re.v[k];
            p[k][1] = im.v[k];
        }
    }

    KELTRO_FFT_INLINE static Float4 floorToInt (Float4 x, int* indices)
    {
        Float4 result;
        for (int k = 0; k < 4; ++k)
        {
            int index = static_cast<int> (x.v[k]);
            if (static_cast<float> (index) > x.v[k])
                --index;
            indices[k] = index;
            result.v[k] = static_cast<float> (index);
        }
        return result;
    }

    KELTRO_FFT_INLINE static void storeStride3 (float* p, Float4 a, Float4 b, Float4 c)
    {
        for (int k = 0; k < 4; ++k)
        {
            p[3 * k] = a.v[k];
            p[3 * k + 1] = b.v[k];
            p[3 * k + 2] = c.v[k];
        }
    }

    KELTRO_FFT_INLINE static void loadStride3 (const float* p, Float4& a, Float4& b, Float4& c)
    {
        a = { { p[0], p[3], p[6], p[9] } };
        b = { { p[1], p[4], p[7], p[10] } };
        c = { { p[2], p[5], p[8], p[11] } };
    }
#endif
};
