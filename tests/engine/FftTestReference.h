#pragma once

// Double-precision reference transforms and error measures shared by the
// engine's FFT tests.

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace ffttest
{
using Complex = std::complex<double>;

constexpr double unitRoundoff = 1.0 / 16777216.0; // 2^-24, single precision

// Relative error allowed for a transform of N points with random input.
// Each stage of an FFT (a radix-2 level; a radix-4 pass counts as two) adds
// rounding noise to every value: one complex multiply-add, rounded (about u
// RMS relative, u = 2^-24), plus the twiddle's own error (cos/sin in float of
// an angle already rounded to float: up to 4u at the largest angles, far less
// on average). 2u per stage covers both; summing the stages linearly, as if
// their errors were fully correlated, is conservative because independent
// errors only add in quadrature. The odd-factor twiddle and column passes and
// the real transform's pack and unpack count as one stage each, hence
// ceil(log2 N) + extraStages stages. Measured errors are 1–3u; a wrong
// twiddle, index or constant lands orders of magnitude higher.
inline double errorBound (std::uint64_t n, int extraStages)
{
    const double stages = std::ceil (std::log2 (static_cast<double> (std::max<std::uint64_t> (n, 2)))) + extraStages;
    return 2.0 * stages * unitRoundoff;
}

// ‖a − b‖₂ / ‖b‖₂
inline double relativeError (const std::vector<Complex>& actual, const std::vector<Complex>& reference)
{
    double difference = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        difference += std::norm (actual[i] - reference[i]);
        norm += std::norm (reference[i]);
    }
    return std::sqrt (difference / norm);
}

// Direct transform in double precision, with every angle a whole multiple
// of π/N: output o = Σ_i x[i]·e^(sign·iπ·(inStride·i + inOffset)·(outStride·o + outOffset)/N).
// The multiple is reduced exactly in integers before indexing a table of
// double-precision roots, so the reference error is ~1e-16 whatever N.
inline std::vector<Complex> directSum (const std::vector<Complex>& x, std::uint64_t n, std::uint64_t outputCount,
                                       std::uint64_t inStride, std::uint64_t inOffset, std::uint64_t outStride,
                                       std::uint64_t outOffset, double sign)
{
    const std::uint64_t period = 2 * n;
    std::vector<Complex> roots (period);
    for (std::uint64_t t = 0; t < period; ++t)
        roots[t] = std::polar (1.0, sign * M_PI * static_cast<double> (t) / static_cast<double> (n));

    std::vector<Complex> result (outputCount);
    for (std::uint64_t o = 0; o < outputCount; ++o)
    {
        const std::uint64_t frequency = (outStride * o + outOffset) % period;
        const std::uint64_t step = (frequency * inStride) % period;
        std::uint64_t index = (frequency * inOffset) % period;
        Complex sum = 0.0;
        for (const auto& value : x)
        {
            sum += value * roots[index];
            index += step;
            if (index >= period)
                index -= period;
        }
        result[o] = sum;
    }
    return result;
}

// X_k = Σ_n x[n]·e^(−2πi·n·k/N) (sign −1) or its unnormalised inverse (sign +1).
inline std::vector<Complex> directDft (const std::vector<Complex>& x, double sign)
{
    return directSum (x, x.size(), x.size(), 1, 0, 2, 0, sign);
}

// The half-bin forward transform of N real samples: N/2 bins at k + ½.
inline std::vector<Complex> directHalfBinDft (const std::vector<Complex>& x)
{
    return directSum (x, x.size(), x.size() / 2, 1, 0, 2, 1, -1.0);
}

// Its inverse: x[t] = 2·Re Σ_k X_k·e^(+2πi·t·(k+½)/N), N = 2 × bins.
inline std::vector<Complex> directHalfBinInverse (const std::vector<Complex>& bins)
{
    const std::uint64_t n = 2 * bins.size();
    auto sums = directSum (bins, n, n, 2, 1, 1, 0, +1.0);
    for (auto& v : sums)
        v = 2.0 * v.real();
    return sums;
}

// Seeded uniform noise in [-1, 1).
inline std::vector<float> noise (std::uint64_t count, std::uint32_t seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values (count);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}
} // namespace ffttest
