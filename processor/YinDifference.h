#pragma once

#include "engine/RealInputFft.h"

#include <vector>

// YIN's difference function and cumulative mean normalised difference
// (de Cheveigné & Kawahara, 2002) over one analysis window, kept free of the
// framework so it can be tested and benchmarked on its own.
//
// Real-time safe: no allocation, no locks. The free functions keep no state
// and may run on any thread; a YinDifference object is prepared off the audio
// thread and then used by one thread at a time.
namespace keltro
{
/** The lowest cumulative mean normalised difference found in a lag range. */
struct YinMinimum
{
    int lag = 0;        // lag of the minimum, in window samples; 0 = no lag searched
    float value = 0.0f; // its normalised difference (0 = perfectly periodic)
};

/** Lags searched for one voice range, in samples of the decimated window. */
struct LagRange
{
    int minLag = 0;
    int maxLag = 0;
};

/** The lag range for pitches minHz..maxHz (Hz) in a window decimated by two:
    one lag is 1 / nyquist seconds, nyquist being half the input rate in Hz.
    minLag = max(2, floor(nyquist / maxHz)); maxLag = min(ceil(nyquist / minHz),
    length − 2), where length is the decimated window length, so the search
    always stays inside the window. */
LagRange yinLagRange (float nyquist, float minHz, float maxHz, int length) noexcept;

/** Parabolic interpolation of the minimum around cmnd[lag], in lags, through
    cmnd[lag − 1], cmnd[lag] and cmnd[lag + 1] (0 when the curvature is flatter
    than 1e-8). Requires 1 <= lag <= maxLag. Returns 0 where the parabola says
    nothing about this search:
     - at lag == maxLag, whose upper neighbour belongs to no computed lag;
     - when the vertex lies more than one lag away (cmnd[lag] is then no
       minimum of its neighbours), which would extrapolate to a pitch far
       outside the range, or to none. At a true minimum the shift is within
       ±0.5 and is returned unchanged. */
float parabolicLagShift (const float* cmnd, int lag, int maxLag) noexcept;

/** Σ (a[k] − b[k])² over k = 0..count−1, in single precision.
    The terms are summed in several interleaved partial sums so the loop
    vectorises; the result equals the sequential sum up to float rounding. */
float squaredDifferenceSum (const float* a, const float* b, int count) noexcept;

/** Fills cmnd[1..maxLag] for the window x[0..length−1] and returns the global
    minimum over lags minLag..maxLag (ties keep the lower lag).

    d(τ) = Σ over k = 0..length−τ−1 of (x[k] − x[k+τ])², summed with a running
    total over τ = 1, 2, ... in that order; cmnd[τ] = τ · d(τ) / total when
    the total exceeds 1e-12, else 1. Lags below minLag are computed because
    the running mean needs them, but never win.

    Requires maxLag < length and cmnd to hold at least maxLag + 1 entries.
    When maxLag < 1 nothing is written and the result has lag 0.

    The direct form: one sum per lag, window × lag range terms. */
YinMinimum cumulativeMeanNormalisedDifference (const float* x, int length, int minLag, int maxLag,
                                               float* cmnd) noexcept;

/** The same cumulative mean normalised difference with d(τ) taken from the
    window's autocorrelation r(τ) = Σ x[k]·x[k+τ]:

        d(τ) = Σ over k < length − τ of x[k]²  +  Σ over k ≥ τ of x[k]²  −  2·r(τ)

    The energies come from a running sum (in double), r from two real FFTs of
    the window zero-padded to twice its length, so a window costs the same for
    every lag range instead of window × lags. Only the rounding of d differs
    from the direct form (by the order of 1e-6 of the window's energy Σ x²,
    the float transforms' rounding); the normalisation, the lag range and
    the minimum search are the same code. */
class YinDifference
{
public:
    /** Sizes the transforms and buffers for windows of `length` samples (the
        decimated window; length · 2 must be a size RealInputFft takes: a power
        of two, or one times 3 or 5). Allocates: prepare path only. */
    void prepare (int length);

    /** Frees what prepare allocated. */
    void release();

    /** As the free function of the same name, for the prepared length; any
        other length falls back to the direct form. Real-time safe. */
    YinMinimum cumulativeMeanNormalisedDifference (const float* x, int length, int minLag, int maxLag,
                                                   float* cmnd) noexcept;

private:
    RealInputFft transform;
    std::vector<float> frame;            // 2·length: the window, then zeros that stay zeros
    std::vector<ComplexFloat> spectrum;  // length half-bin bins
    std::vector<float> correlation;      // 2·length: 2·length · r(τ) at τ
    std::vector<double> energyBefore;    // length + 1: Σ x[k]² over k < i at i
    int preparedLength = 0;
};
} // namespace keltro
