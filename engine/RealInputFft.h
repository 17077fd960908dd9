#pragma once

#include "engine/MixedRadixFft.h"

#include <cstdint>
#include <vector>

// FFT of N real samples (N even) into N/2 half-bin complex bins, and back:
//   forward  X_k = sum over n < N of x[n]·e^(−2πi·n·(k+½)/N), k = 0 … N/2 − 1
//   inverse  x[n] = 2·Re sum over k < N/2 of X_k·e^(+2πi·n·(k+½)/N)
// both unnormalised, so inverse after forward returns N·x. Bin k is centred at
// (k + ½)·sampleRate/N: there is no DC and no Nyquist bin. Because every bin
// has a half-integer number of cycles per frame, the frame's N-periodic
// continuation is anti-periodic (past sample N − 1 comes the negated frame).
//
// Sample pairs are packed into M = N/2 complex values, transformed by the owned
// MixedRadixFft of size M and unpacked. A transform is steps 0 … stepCount() − 1
// run in order with the same arrays; the forward reads realInput only in step 0
// and writes spectrum only in the last step, the inverse likewise for spectrum
// and realOutput. Caller arrays are interleaved spectra (re, im, re, im, …).
//
// Threads: one thread at a time per instance. buildPlan allocates (prepare
// path); the steps are real-time safe (no allocation, no locks).
class RealInputFft
{
public:
    /** Builds everything for n real samples, n even. n = 0 leaves everything
        empty, the constructed state. Allocates. */
    void buildPlan (std::uint64_t n);

    /** Number of steps of one transform: the complex plan's length + 2. */
    std::uint64_t stepCount() const;

    /** One forward step. realInput: N floats; spectrum: N/2 complex bins. */
    void forwardStep (std::uint64_t step, const float* realInput, ComplexFloat* spectrum);

    /** One inverse step. spectrum: N/2 complex bins; realOutput: N floats. */
    void inverseStep (std::uint64_t step, const ComplexFloat* spectrum, float* realOutput);

    MixedRadixFft complexFft; // size M = N/2; M is the object's only size

    /** M complex values each, split form: the time and frequency sides of the complex transform. */
    std::vector<ComplexFloat> packedTime;
    std::vector<ComplexFloat> packedSpectrum;

    /** M/2 + 1 entries: H_k = −i·e^(−2πi(k+½)/N). */
    std::vector<ComplexFloat> halfBinTwiddles;

    /** M entries: W_n = e^(−2πi·n/N), which moves the packed transform by half a bin. */
    std::vector<ComplexFloat> shiftTwiddles;

private:
    void pack (const float* realInput);
    void unpack (ComplexFloat* spectrum) const;
    void merge (const ComplexFloat* spectrum);
    void unshift (float* realOutput) const;
};
