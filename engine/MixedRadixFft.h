#pragma once

#include "engine/PowerOfTwoFft.h"

#include <cstdint>
#include <vector>

// What one step of a MixedRadixFft plan does (forward direction; the inverse
// uses conjugate twiddles and swapped i terms). Stored as a 32-bit code.
enum class FftStepKind : std::uint32_t
{
    powerOfTwoOnly = 0, // input → output: the whole transform by the power-of-two FFT (N = P)
    permuteBy3 = 2,     // input → permuted: row r, column m takes input[3m + r]
    permuteBy5 = 4,     // input → permuted: row r, column m takes input[5m + r]
    firstRow = 6,       // permuted row 0 → output row 0: P-point transform
    nextRow = 7,        // permuted row at offset → output row at offset: P-point transform
    twiddleRows = 8,    // output rows 1 … F−1 multiplied by their row twiddles, in place
    radix3Columns = 10, // 3-point DFT down every column of the output, in place
    radix5Columns = 12  // 5-point DFT down every column of the output, in place
};

struct FftPlanStep
{
    FftStepKind kind;
    std::uint64_t offset; // element offset r·P of the row a nextRow step transforms; 0 otherwise
};

// Complex FFT of size N = P·F, P a power of two and F one of 1, 3, 5, on split
// complex data (N real parts, then N imaginary parts; the halves are passed
// as separate pointers). Decimation in time: the F rows x[F·m + r] are
// transformed by the owned PowerOfTwoFft, twiddled, and combined by an F-point
// DFT down each column. Unnormalised: inverse after forward returns N × input.
//
// A transform is the sequence of `plan` steps, run in order with the same four
// arrays, so that a caller can interleave it with other work. Only the first
// step reads the input; the last leaves the result in the output in natural
// order. Input, output and `permuted` must be three distinct arrays.
//
// Threads: one thread at a time per instance. buildPlan allocates (prepare
// path); the steps are real-time safe (no allocation, no locks).
class MixedRadixFft
{
public:
    /** Builds P, F, the tables and `plan` for size n. n = 0 leaves an empty
        plan. Sizes whose odd factor is not 1, 3 or 5 are not supported and
        also get an empty plan. Allocates. */
    void buildPlan (std::uint64_t n);

    /** One step of X[k] = sum over n of x[n]·e^(−2πi·n·k/N). Arrays of N floats each. */
    void forwardStep (const FftPlanStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm);

    /** One step of x[n] = sum over k of X[k]·e^(+2πi·n·k/N), no 1/N factor. */
    void inverseStep (const FftPlanStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm);

    PowerOfTwoFft powerOfTwo;          // built for P
    std::uint64_t powerOfTwoSize = 1;  // P: every factor two of N
    std::uint64_t remainingFactor = 0; // F = N / P: 1, 3 or 5

    /** N complex values, split form: the input rearranged into F rows of P. */
    std::vector<ComplexFloat> permuted;

    /** (F − 1)·P entries each; entry (r − 1)·P + d = e^(−2πi·d·r/N), the angle
        rounded to float before cos/sin are taken in float. */
    std::vector<float> factorTwiddlesRe;
    std::vector<float> factorTwiddlesIm;

    std::vector<FftPlanStep> plan;

private:
    template <bool inverse>
    void runStep (const FftPlanStep& step, const float* inRe, const float* inIm, float* outRe, float* outIm);
};
