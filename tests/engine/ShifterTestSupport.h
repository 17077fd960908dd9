#pragma once

// Signals, set-up and measurements shared by the pitch shifter's tests.

#include "engine/PhaseVocoderShifter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace shiftertest
{
constexpr double pi = 3.14159265358979323846;

using Channels = std::vector<std::vector<float>>;

// Block and hop as the processor derives them from its sample rate.
struct EngineFrames
{
    int block;
    int hop;
};

inline EngineFrames framesForRate (double sampleRate)
{
    const double rate = static_cast<double> (static_cast<float> (sampleRate));
    return { static_cast<int> (rate * 0.12), static_cast<int> (rate * 0.03) };
}

inline void prepareForRate (PhaseVocoderShifter& shifter, double sampleRate, int channels, bool spreadWork = true)
{
    const auto frames = framesForRate (sampleRate);
    shifter.prepare (channels, frames.block, frames.hop, spreadWork);
}

// Sets what the processor sets before every call: ratio, formants kept (or
// not), and the fundamental as a fraction of the sample rate.
inline void configure (PhaseVocoderShifter& shifter, float ratio, bool keepFormants, float fundamentalFraction)
{
    shifter.setPitchRatio (ratio);
    shifter.setFormantScale (1.0f, keepFormants);
    shifter.setFundamentalHint (fundamentalFraction);
}

// Runs the whole input through the shifter in calls of callLength samples
// (input and output lengths equal, as the processor calls it).
inline Channels runInCalls (PhaseVocoderShifter& shifter, const Channels& input, int callLength)
{
    const auto channelCount = input.size();
    const auto length = static_cast<int> (input[0].size());
    Channels output (channelCount, std::vector<float> (input[0].size()));

    std::vector<const float*> in (channelCount);
    std::vector<float*> out (channelCount);
    for (int start = 0; start < length; start += callLength)
    {
        const int count = std::min (callLength, length - start);
        for (std::size_t c = 0; c < channelCount; ++c)
        {
            in[c] = input[c].data() + start;
            out[c] = output[c].data() + start;
        }
        float** outPointers = out.data();
        shifter.shiftBlock (in.data(), count, outPointers, count);
    }
    return output;
}

// Harmonic tone: partial h at h·f0 with amplitude 1/h, spread phases, a 10 ms
// fade-in, scaled to a peak level of about `level`.
inline std::vector<float> harmonicTone (double f0, double sampleRate, int length, double level = 0.3, int partials = 8)
{
    std::vector<double> sum (static_cast<std::size_t> (length), 0.0);
    for (int h = 1; h <= partials && h * f0 < 0.45 * sampleRate; ++h)
    {
        const double phase = 0.7 * h * h;
        for (int i = 0; i < length; ++i)
            sum[static_cast<std::size_t> (i)] += std::sin (2.0 * pi * h * f0 * i / sampleRate + phase) / h;
    }

    const double fade = 0.01 * sampleRate;
    const double peak = *std::max_element (sum.begin(), sum.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); });
    std::vector<float> signal (sum.size());
    for (std::size_t i = 0; i < sum.size(); ++i)
        signal[i] = static_cast<float> (level * sum[i] / std::abs (peak) * std::min (1.0, static_cast<double> (i) / fade));
    return signal;
}

// Spectral envelope of the synthetic vowel: three resonances (an open vowel,
// formants 700, 1220 and 2600 Hz) over a gentle tilt; amplitude, linear.
struct Formant
{
    double frequency, bandwidth, gain;
};

inline const std::vector<Formant>& vowelFormants()
{
    static const std::vector<Formant> formants { { 700.0, 130.0, 1.0 }, { 1220.0, 140.0, 0.6 }, { 2600.0, 200.0, 0.3 } };
    return formants;
}

inline double vowelEnvelope (double frequency)
{
    double amplitude = 0.002; // floor between and above the formants
    for (const auto& formant : vowelFormants())
    {
        const double detuning = (frequency - formant.frequency) / (0.5 * formant.bandwidth);
        amplitude += formant.gain / std::sqrt (1.0 + detuning * detuning);
    }
    return amplitude;
}

// Synthetic vowel: harmonics of f0 up to 5 kHz weighted by vowelEnvelope.
inline std::vector<float> syntheticVowel (double f0, double sampleRate, int length, double level = 0.3)
{
    std::vector<double> sum (static_cast<std::size_t> (length), 0.0);
    for (int h = 1; h * f0 < 5000.0; ++h)
    {
        const double amplitude = vowelEnvelope (h * f0);
        const double phase = 0.7 * h * h;
        for (int i = 0; i < length; ++i)
            sum[static_cast<std::size_t> (i)] += amplitude * std::sin (2.0 * pi * h * f0 * i / sampleRate + phase);
    }

    const double fade = 0.01 * sampleRate;
    double peak = 0.0;
    for (double value : sum)
        peak = std::max (peak, std::abs (value));
    std::vector<float> signal (sum.size());
    for (std::size_t i = 0; i < sum.size(); ++i)
        signal[i] = static_cast<float> (level * sum[i] / peak * std::min (1.0, static_cast<double> (i) / fade));
    return signal;
}

// Hann-windowed DTFT of one stretch of a signal, evaluated at any frequency.
// A unit sinusoid reads magnitude 1.
class WindowedSegment
{
public:
    WindowedSegment (const std::vector<float>& x, std::size_t begin, std::size_t length, double sampleRate)
        : samples (length), rate (sampleRate)
    {
        for (std::size_t i = 0; i < length; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos (2.0 * pi * (static_cast<double> (i) + 0.5) / static_cast<double> (length));
            samples[i] = static_cast<double> (x[begin + i]) * window * 4.0 / static_cast<double> (length);
        }
    }

    double magnitudeAt (double frequency) const
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * pi * frequency / rate);
        std::complex<double> rotation (1.0, 0.0);
        std::complex<double> sum (0.0, 0.0);
        for (double value : samples)
        {
            sum += value * rotation;
            rotation *= step;
        }
        return std::abs (sum);
    }

    // Frequency of the spectral peak nearest `guess`: a grid over ±halfRange
    // Hz in steps of 1/T (T the stretch in seconds), then a golden-section
    // search within a step of the best grid point. The Hann main lobe spans
    // ±2/T, so the search stays on it and finds the peak to a small fraction
    // of a Hz.
    double peakFrequencyNear (double guess, double halfRange) const
    {
        const double gridStep = rate / static_cast<double> (samples.size());
        const int gridPoints = static_cast<int> (std::ceil (2.0 * halfRange / gridStep)) + 1;
        double best = guess;
        double bestMagnitude = -1.0;
        for (int k = 0; k < gridPoints; ++k)
        {
            const double f = guess - halfRange + k * gridStep;
            const double m = magnitudeAt (f);
            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        }

        const double golden = 0.5 * (std::sqrt (5.0) - 1.0);
        double a = best - gridStep, b = best + gridStep;
        double c = b - golden * (b - a), d = a + golden * (b - a);
        double mc = magnitudeAt (c), md = magnitudeAt (d);
        for (int iteration = 0; iteration < 20; ++iteration)
        {
            if (mc > md)
            {
                b = d;
                d = c;
                md = mc;
                c = b - golden * (b - a);
                mc = magnitudeAt (c);
            }
            else
            {
                a = c;
                c = d;
                mc = md;
                d = a + golden * (b - a);
                md = magnitudeAt (d);
            }
        }
        return 0.5 * (a + b);
    }

    // Fundamental of a harmonic signal near expectedF0: each partial below
    // 3 kHz (at most `harmonics`) is located by its own peak search, and
    // their frequencies divided by their numbers are averaged weighted by
    // energy.
    double fundamental (double expectedF0, int harmonics = 8) const
    {
        double weightedSum = 0.0, weightSum = 0.0;
        for (int h = 1; h <= harmonics && (h == 1 || h * expectedF0 < 3000.0); ++h)
        {
            // Wide enough for a 20-cent miss, narrow enough to stay off the
            // neighbouring partials.
            const double lobe = 2.0 * rate / static_cast<double> (samples.size());
            const double halfRange = std::min (std::max (2.0 * lobe, 0.012 * h * expectedF0), 0.4 * expectedF0);
            const double f = peakFrequencyNear (h * expectedF0, halfRange);
            const double energy = std::pow (magnitudeAt (f), 2.0);
            weightedSum += energy * f / h;
            weightSum += energy;
        }
        return weightedSum / weightSum;
    }

private:
    std::vector<double> samples; // windowed and scaled
    double rate;
};

inline double centsBetween (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}
} // namespace shiftertest
