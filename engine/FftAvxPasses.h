#pragma once

#include "engine/ComplexFloat.h"

#include <cstdint>

// The transforms' loops compiled for AVX (see VectorDispatch.h): the same
// operations per element as the baseline loops of PowerOfTwoFft,
// MixedRadixFft and RealInputFft, eight elements per instruction. Their
// callers take them only where vectordispatch::avxEnabled(). Real-time safe;
// array arguments follow the callers' own conventions.
namespace fftavx
{
// Power-of-two FFT (PowerOfTwoFft): the Stockham radix-4 passes (and radix-2
// pass) for n a power of two of at least powerOfTwoMinimumSize. twiddles is
// PowerOfTwoFft's table for n; tmp is the ping-pong buffer (n floats per part)
// and, like out, distinct from the input.
constexpr std::uint64_t powerOfTwoMinimumSize = 64;

void forwardTransform (const ComplexFloat* twiddles, std::uint64_t n, const float* inRe, const float* inIm, float* outRe,
                       float* outIm, float* tmpRe, float* tmpIm);

void inverseTransform (const ComplexFloat* twiddles, std::uint64_t n, const float* inRe, const float* inIm, float* outRe,
                       float* outIm, float* tmpRe, float* tmpIm);

// Mixed-radix FFT (MixedRadixFft), on split arrays in place: rows 1 … F − 1
// times their twiddles (count = (F − 1)·P entries), and the 3- and 5-point
// DFTs down the P columns.
void twiddleRows (bool inverse, std::uint64_t count, const float* twiddleRe, const float* twiddleIm, float* re, float* im);
void radix3Columns (bool inverse, std::uint64_t p, float* re, float* im);
void radix5Columns (bool inverse, std::uint64_t p, float* re, float* im);

// Real-input FFT (RealInputFft), m = N/2 complex values: the pre-twiddle
// (pack), the half-bin unpacking (unpack) and its inverse (merge), and the
// post-twiddle of the inverse (unshift). w is shiftTwiddles, h halfBinTwiddles,
// both interleaved; z the split packed arrays.
void pack (std::uint64_t m, const float* realInput, const float* w, float* zRe, float* zIm);
void unpack (std::uint64_t m, const float* zRe, const float* zIm, const float* h, float* spectrum);
void merge (std::uint64_t m, const float* spectrum, const float* h, float* zRe, float* zIm);
void unshift (std::uint64_t m, const float* zRe, const float* zIm, const float* w, float* realOutput);
} // namespace fftavx
