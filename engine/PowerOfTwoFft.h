#pragma once

#include "engine/ComplexFloat.h"

#include <cstdint>
#include <vector>

// Complex FFT for power-of-two sizes, on split complex data: an array of N
// complex values is N real parts followed by N imaginary parts (callers pass
// the two halves as separate pointers). Self-sorting (Stockham) radix-4
// passes, with one radix-2 pass first when log2 N is odd, keep input and
// output in natural order. Unnormalised in both directions: inverse after
// forward returns N times the input. From N = 64 on the passes run as AVX
// code where the processor has it (VectorDispatch.h), to the same bits.
//
// Threads: one thread at a time per instance. buildTwiddles allocates and
// belongs on the prepare path; the transforms are real-time safe (no
// allocation, no locks) and touch only the caller's arrays, `twiddles` and
// `scratch`.
class PowerOfTwoFft
{
public:
    /** Sizes the tables for n, which is 0 (everything empty, the constructed
        state) or a power of two. Allocates. */
    void buildTwiddles (std::uint64_t n);

    /** X[k] = sum over n of x[n]·e^(−2πi·n·k/N), k = 0 … N−1. Reads the
        input only; the output arrays must not alias the input or `scratch`
        (they serve as the other ping-pong buffer). N = 1 copies element 0;
        an unbuilt object (N = 0) writes nothing. */
    void forwardTransform (const float* inRe, const float* inIm, float* outRe, float* outIm);

    /** x[n] = sum over k of X[k]·e^(+2πi·n·k/N), no 1/N factor. Same
        aliasing rules as forwardTransform. */
    void inverseTransform (const float* inRe, const float* inIm, float* outRe, float* outIm);

    /** floor(3N/4) entries; entry k = e^(−2πi·k/N), its angle rounded to float
        before cos/sin are taken in float. */
    std::vector<ComplexFloat> twiddles;

    /** N complex values in split form: the passes' second buffer. Its length
        is the transform size; the object keeps no other. */
    std::vector<ComplexFloat> scratch;

private:
    void copyFirstElement (const float* inRe, const float* inIm, float* outRe, float* outIm) const;

    /** The pass driver of each direction: for every j < b, the a-point DFT of
        the sequence n ↦ in[b·n + j], bin k stored at out[b·k + j]; tmp is the
        other ping-pong buffer. A transform is (N, 1, input, output, scratch). */
    void forwardPasses (std::uint64_t a, std::uint64_t b, const float* inRe, const float* inIm, float* outRe,
                        float* outIm, float* tmpRe, float* tmpIm);
    void inversePasses (std::uint64_t a, std::uint64_t b, const float* inRe, const float* inIm, float* outRe,
                        float* outIm, float* tmpRe, float* tmpIm);

    template <bool inverse>
    void passes (std::uint64_t a, std::uint64_t b, const float* inRe, const float* inIm, float* outRe, float* outIm,
                 float* tmpRe, float* tmpIm);
};
