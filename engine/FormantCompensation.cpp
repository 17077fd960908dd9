#include "engine/PhaseVocoderShifter.h"

#include <algorithm>
#include <cstdlib>

// Formant compensation: the spectral envelope of the input is estimated with
// a smoothing width that follows the fundamental, and every input bin's energy
// is rescaled to the envelope value of the frequency the bin map will move it
// to. After the map each output bin then carries the input envelope of its own
// frequency: the harmonics move, the formants stay.

namespace
{
// Keeps the rescaling division finite where the envelope is empty.
constexpr float envelopeFloor = 1.0e-30f;

// Each block's estimate enters the running fundamental with this weight.
constexpr float estimateSmoothing = 0.25f;

// Relative envelope heights (of the strongest peak) above which the second
// and third peaks take part in the harmonic-spacing correction.
constexpr double secondPeakShare = 0.1;
constexpr double thirdPeakShare = 0.01;

} // namespace

void PhaseVocoderShifter::runFormantStep (std::uint64_t step)
{
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto bandCount = static_cast<std::size_t> (bands);
    float* envelope = formantEnvelope.data();

    if (step == 0)
    {
        std::fill (formantEnvelope.begin(), formantEnvelope.end(), 0.0f);
        for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
            for (std::size_t i = 0; i < bandCount; ++i)
                envelope[i] += bins[c * bandCount + i].energy;

        fundamentalBin = fftLength * fundamentalHint - 0.5f;
        if (fundamentalHint <= 0.0f)
            fundamentalBin = estimateFundamentalBin();
        return;
    }

    if (step == 1)
    {
        // Peak-hold passes (down, up, down, up) bridge the gaps between
        // harmonics: a held value loses the factor `decay` per bin, so a
        // wider harmonic spacing holds longer. Minimum passes in the same
        // order then pull down what the hold raised, growing by at most
        // 1 / decay per bin. A fundamental below the first bin would give a
        // negative decay and an envelope that flips sign from bin to bin: the
        // decay is held at 0 (no smoothing) instead.
        //
        // Only the first down-up pair of each kind is run: after it every
        // value already satisfies e[i] ≥ fl(e[i ± 1] × decay) (for the
        // minimum, e[i] ≤ fl(e[i ± 1] × growth)), rounding being monotonic,
        // so the second pair would leave every value and the carried d
        // unchanged, to the bit.
        const float decay = std::max (1.0f - 1.0f / (fundamentalBin * 0.5f + 1.0f), 0.0f);
        const float growth = 1.0f / decay; // infinite for decay 0
        float d = 0.0f;

        for (std::size_t i = bandCount; i-- > 0;)
            envelope[i] = d = std::max (envelope[i], d * decay);
        for (std::size_t i = 0; i < bandCount; ++i)
            envelope[i] = d = std::max (envelope[i], d * decay);

        // std::min (value, d · growth) keeps the value when the product is
        // not a number (0 × ∞), so decay 0 leaves the envelope unchanged.
        for (std::size_t i = bandCount; i-- > 0;)
            envelope[i] = d = std::min (envelope[i], d * growth);
        for (std::size_t i = 0; i < bandCount; ++i)
            envelope[i] = d = std::min (envelope[i], d * growth);
        return;
    }

    // Rescaling: input bin i takes the envelope value at the frequency it will
    // be moved to (divided by the formant scale), relative to its own.
    for (std::size_t i = 0; i < bandCount; ++i)
    {
        const float frequency = (static_cast<float> (i) + 0.5f) / fftLength;
        const float moved = formantCompensation ? mapFrequency (frequency) : frequency;

        float lookup = moved * inverseFormantScale;
        if (lookup > ratioLimit)
            lookup = moved + (1.0f - formantScale) * ratioLimit;

        float position = fftLength * lookup - 0.5f;
        float target = 0.0f;
        if (! (position < 0.0f))
        {
            position = std::min (static_cast<float> (bands), position);
            const auto k = static_cast<std::size_t> (position); // position ≥ 0: truncation is the floor
            target = envelope[k] + (envelope[k + 1] - envelope[k]) * (position - static_cast<float> (k));
        }

        const float factor = target / (envelope[i] + envelopeFloor);
        for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
            bins[c * bandCount + i].energy *= factor;
    }
}

float PhaseVocoderShifter::estimateFundamentalBin()
{
    // The three strongest local maxima of the (unsmoothed) envelope; all start
    // at bin 0, so a maximum counts only if it exceeds the envelope there.
    const float* envelope = formantEnvelope.data();
    int best = 0;
    int second = 0;
    int third = 0;

    for (int i = 1; i <= bands - 2; ++i)
    {
        const float x = envelope[i];
        if (! (envelope[i - 1] <= x && envelope[i + 1] < x && x > envelope[third]))
            continue;

        if (x > envelope[second])
        {
            third = second;
            if (x > envelope[best])
            {
                second = best;
                best = i;
            }
            else
            {
                second = i;
            }
        }
        else
        {
            third = i;
        }
    }

    // When a strong neighbour peak sits a plausible harmonic spacing away,
    // the strongest peak is a harmonic: fold it down by that spacing.
    const float peak = envelope[best];
    auto foldByHarmonicSpacing = [&best] (int other)
    {
        const int distance = std::abs (best - other);
        if (distance > best / 8 && distance < 7 * best / 8)
            best = best % distance;
    };

    if (static_cast<double> (envelope[second]) > secondPeakShare * static_cast<double> (peak))
    {
        foldByHarmonicSpacing (second);
        if (static_cast<double> (envelope[third]) > thirdPeakShare * static_cast<double> (peak))
            foldByHarmonicSpacing (third);
    }

    // Running average of the best bin weighted by its envelope value.
    fundamentalWeight = fundamentalWeight + (peak - fundamentalWeight) * estimateSmoothing;
    fundamentalEstimate = fundamentalEstimate + (static_cast<float> (best) * peak - fundamentalEstimate) * estimateSmoothing;
    return fundamentalEstimate / (fundamentalWeight + envelopeFloor);
}
