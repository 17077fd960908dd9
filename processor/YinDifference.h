#pragma once

// YIN's difference function and cumulative mean normalised difference
// (de Cheveigné & Kawahara, 2002) over one analysis window, kept free of the
// framework so it can be tested and benchmarked on its own.
//
// Real-time safe: no allocation, no locks; the caller owns every buffer.
// Any thread; the functions keep no state.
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
    When maxLag < 1 nothing is written and the result has lag 0. */
YinMinimum cumulativeMeanNormalisedDifference (const float* x, int length, int minLag, int maxLag,
                                               float* cmnd) noexcept;
} // namespace keltro
