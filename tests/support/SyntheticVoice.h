#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

// Voice-like test signals made in code: a sung "ah" (or a plain harmonic tone)
// following any pitch trajectory.
namespace keltro::test
{
/** One resonance of a vowel's spectral envelope (centre Hz, width Hz, weight). */
struct Formant
{
    double hz, bandwidth, weight;
};

/** The vowel "ah": formants near 700, 1220 and 2600 Hz. */
inline const std::vector<Formant>& vowelA()
{
    static const std::vector<Formant> formants { { 700.0, 130.0, 1.0 }, { 1220.0, 140.0, 0.5 }, { 2600.0, 200.0, 0.25 } };
    return formants;
}

/** Envelope gain at a frequency: the resonances over a floor between them. */
inline double formantEnvelope (const std::vector<Formant>& formants, double hz)
{
    constexpr double floorBetweenFormants = 0.3;
    double gain = floorBetweenFormants;
    for (const auto& f : formants)
    {
        const double detune = (hz - f.hz) / f.bandwidth;
        gain += f.weight / (1.0 + detune * detune);
    }
    return gain;
}

/**
    A voice whose fundamental follows pitchHz(t) (t in s): harmonics up to 5 kHz
    falling 6 dB per octave (glottal source and lip radiation together), shaped by
    the formants (none: a plain harmonic tone), with seeded random start phases.
*/
inline std::vector<float> renderVoice (double sampleRate, int length, const std::function<double (double)>& pitchHz,
                                       const std::vector<Formant>& formants = vowelA(), double level = 0.12,
                                       unsigned seed = 5)
{
    constexpr int harmonics = 64;
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> startPhase (0.0, 2.0 * M_PI);
    std::vector<double> phase (harmonics);
    for (auto& p : phase)
        p = startPhase (random);

    const double highestPartial = std::min (5000.0, 0.45 * sampleRate);
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double f0 = pitchHz (i / sampleRate);
        double value = 0.0;
        for (int h = 1; h <= harmonics && h * f0 < highestPartial; ++h)
        {
            const double envelope = formants.empty() ? 1.0 : formantEnvelope (formants, h * f0);
            value += envelope / h * std::sin (phase[(size_t) h - 1]);
            phase[(size_t) h - 1] = std::fmod (phase[(size_t) h - 1] + 2.0 * M_PI * h * f0 / sampleRate, 2.0 * M_PI);
        }
        out[(size_t) i] = (float) (level * value);
    }
    return out;
}

inline double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

inline double hzOfMidi (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}
} // namespace keltro::test
