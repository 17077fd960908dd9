#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// The tests' own pitch estimator, independent of the processor's detector:
// the fundamental that maximises the summed energy of its harmonics in a
// Hann-windowed frame, searched near a guess and refined to a hundredth of a
// cent. On a steady harmonic tone over 4096 samples it is exact to well under
// 0.1 cent.
namespace keltro::test
{
namespace detail
{
    inline double windowedEnergyAt (const float* x, int n, const std::vector<double>& window, double cyclesPerSample)
    {
        const std::complex<double> step (std::cos (2.0 * M_PI * cyclesPerSample), -std::sin (2.0 * M_PI * cyclesPerSample));
        std::complex<double> rotation (1.0, 0.0), sum (0.0, 0.0);
        for (int i = 0; i < n; ++i)
        {
            sum += rotation * (window[(size_t) i] * x[i]);
            rotation *= step;
            if ((i & 255) == 255)
                rotation /= std::abs (rotation); // keep the recursion on the unit circle
        }
        return std::norm (sum);
    }

    inline double harmonicEnergy (const float* x, int n, const std::vector<double>& window, double hz,
                                  double sampleRate, int harmonics)
    {
        double energy = 0.0;
        for (int h = 1; h <= harmonics && h * hz < 0.45 * sampleRate; ++h)
            energy += windowedEnergyAt (x, n, window, h * hz / sampleRate);
        return energy;
    }
} // namespace detail

/** Fundamental of x[0..n) in Hz, searched within ±searchCents of guessHz. */
inline double measurePitchHz (const float* x, int n, double sampleRate, double guessHz,
                              double searchCents = 80.0, int harmonics = 8)
{
    std::vector<double> window ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (i + 0.5) / n);

    const auto energyAtCents = [&] (double cents)
    { return detail::harmonicEnergy (x, n, window, guessHz * std::pow (2.0, cents / 1200.0), sampleRate, harmonics); };

    // Coarse scan, then a golden-section search around the best step. Around
    // the fundamental the energy peaks as wide as the window's main lobe (two
    // bins each side) at the highest harmonic counted: steps of a quarter of
    // that never pass over the peak, and a short window needs far fewer.
    const double topHarmonic = std::max (1.0, std::min ((double) harmonics, std::floor (0.45 * sampleRate / guessHz)));
    const double lobeCents = 1200.0 * std::log2 (1.0 + 2.0 * sampleRate / (n * topHarmonic * guessHz));
    const double step = std::min (0.25 * lobeCents, searchCents);
    double bestCents = -searchCents, bestEnergy = -1.0;
    for (double cents = -searchCents; cents <= searchCents; cents += step)
        if (const double e = energyAtCents (cents); e > bestEnergy)
        {
            bestEnergy = e;
            bestCents = cents;
        }

    double lo = bestCents - step, hi = bestCents + step;
    const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
    double ea = energyAtCents (a), eb = energyAtCents (b);
    while (hi - lo > 0.005)
    {
        if (ea > eb) { hi = b; b = a; eb = ea; a = hi - ratio * (hi - lo); ea = energyAtCents (a); }
        else         { lo = a; a = b; ea = eb; b = lo + ratio * (hi - lo); eb = energyAtCents (b); }
    }
    return guessHz * std::pow (2.0, 0.5 * (lo + hi) / 1200.0);
}
} // namespace keltro::test
