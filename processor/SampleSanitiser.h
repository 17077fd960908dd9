#pragma once

// Host audio made safe before anything of ours reads it. A single NaN or
// infinite input sample would otherwise stay for seconds in the analysis
// filters, the engine's spectra and the dry delay, and a dry/wet mix at zero
// still multiplies it into the output. Kept free of the framework so it can be
// tested and benchmarked on its own.
//
// Real-time safe: no allocation, no locks, no state. Any thread.
namespace keltro
{
/** Largest magnitude an input sample keeps: +120 dBFS, far above any level a
    voice track carries, yet low enough that no sum downstream can leave the
    range of float (3.4e38), even after the largest input gain (+24 dB,
    ×15.85):
     - pitch analysis: the DC blocker at most doubles a peak (its impulse
       response sums to 2 in magnitude) and the low-pass never raises one, so
       the window holds at most 3.2e7; YIN's running total over up to 2048
       lags of up to 2048 squared differences stays below
       2048 × 2048 × (6.4e7)² ≈ 1.7e22;
     - engine: a bin of a 0.12 s frame even at 384 kHz (46080 samples under a
       window that peaks below 1) stays below 46080 × 1.6e7 ≈ 7.3e11, its
       energy below 5.4e23, and a peak's sum of energies weighted by bin index
       below 23040² × 5.4e23 ≈ 2.9e32. */
inline constexpr float largestInputSample = 1.0e6f;

/** In place, on channels[0..numChannels) × samples [0, numSamples): a sample
    that is not a number or infinite becomes 0 (a short dropout, after which
    the analysis and the correction carry on); a finite one beyond
    ±largestInputSample is held at that bound, keeping its sign. Every other
    sample keeps its bits.

    Costs one comparison per sample in a read-only vectorised pass; only a
    channel that holds a sample to mend is written. */
void sanitiseSamples (float* const* channels, int numChannels, int numSamples) noexcept;
} // namespace keltro
