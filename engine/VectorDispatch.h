#pragma once

// Run-time choice of the transforms' wider vector paths. The shipped build
// targets baseline x86-64 (SSE2); where the compiler can also emit AVX for
// single functions (GCC and Clang on x86-64), the transforms' loops (the
// power-of-two passes, the mixed-radix twiddles and columns, the real FFT's
// pack and unpack) also exist compiled for AVX (FftAvxPasses.h), taken when
// the processor and the operating system support it. They compute exactly
// the same operations per element as the baseline loops (no fused
// multiply-add), so both paths give the same bits.

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KELTRO_AVX_DISPATCH 1
#else
#define KELTRO_AVX_DISPATCH 0
#endif

namespace vectordispatch
{
/** True when the AVX passes are compiled in and this processor runs them. */
bool avxAvailable();

/** Whether the transforms take the AVX passes: avxAvailable() unless turned
    off. Benchmarks and tests turn it off to measure or check the baseline
    passes; change it only while no transform runs (it is a plain flag, read
    on the audio thread). */
bool avxEnabled();
void setAvxEnabled (bool enabled);
} // namespace vectordispatch
