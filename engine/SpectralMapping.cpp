#include "engine/PhaseVocoderShifter.h"

#include <algorithm>
#include <cmath>

// The spectral core of PhaseVocoderShifter: phase references, peak tracking,
// the bin map that moves every peak by the pitch ratio, the mapped input and
// the output bins, whose magnitude comes from the mapped energy and whose
// phase is predicted from the previous output and from neighbouring bins
// (phase-gradient locking along frequency).

namespace
{
constexpr float twoPi = 6.2831855f; // 2π rounded to float

// Squared magnitudes at or below this count as no phase information.
constexpr float energyFloor = 1.0e-15f;

// The output stage is cut into this many bin ranges, one step each.
constexpr std::uint64_t outputRanges = 8;

// The time value of the phase-gradient prediction is the block's time factor,
// at least smallestTimeFactor; above randomTimeThreshold (the input advanced
// by under half a hop) it is drawn at random around a mean of 2 instead (see
// drawTimeValue).
constexpr float randomTimeThreshold = 2.0f;
constexpr float smallestTimeFactor = 0.5f;

// 2^-24: scales the top 24 bits of a generator output to [0, 1).
constexpr float unitFromTop24Bits = 1.0f / 16777216.0f;

// A fractional bin position split into the lower bin and the blend towards
// the next one. Positions far outside the spectrum are clamped to an index
// whose two neighbours both lie outside, so they still read as zero.
struct BinPosition
{
    int index;
    float fraction;
};

inline BinPosition splitBinPosition (float position, int bandCount)
{
    float clamped = position >= -2.0f ? position : -2.0f; // also catches NaN
    clamped = std::min (clamped, static_cast<float> (bandCount));

    // Floor by truncation (the operand is small and clamped): std::floor is
    // a library call on baseline x86-64, and this runs several times per bin.
    int index = static_cast<int> (clamped);
    if (static_cast<float> (index) > clamped)
        --index;

    return { index, clamped - static_cast<float> (index) };
}

// Float-to-int for loop bounds in bins, clamped just outside 0 … bandCount so
// the conversion is always defined.
int clampedBinBound (float bound, int bandCount)
{
    if (! (bound >= -1.0f))
        return -1;
    return static_cast<int> (std::min (bound, static_cast<float> (bandCount) + 1.0f));
}

inline ComplexFloat blend (ComplexFloat lower, ComplexFloat upper, float fraction)
{
    return { lower.re + (upper.re - lower.re) * fraction, lower.im + (upper.im - lower.im) * fraction };
}

// A channel's `current` spectrum linearly interpolated at a fractional
// position, bins outside 0 … bandCount − 1 counting as zero.
inline ComplexFloat currentSpectrumAt (const BinState* channelBins, int bandCount, BinPosition at)
{
    const int k = at.index;
    if (k >= 0 && k + 1 < bandCount)
        return blend (channelBins[k].current, channelBins[k + 1].current, at.fraction);

    const ComplexFloat lower = (k >= 0 && k < bandCount) ? channelBins[k].current : ComplexFloat {};
    const ComplexFloat upper = (k + 1 >= 0 && k + 1 < bandCount) ? channelBins[k + 1].current : ComplexFloat {};
    return blend (lower, upper, at.fraction);
}

// What a bin outside 0 … bands − 1 reads as.
constexpr BinState binOutsideSpectrum {};

ComplexFloat conjugate (ComplexFloat z)
{
    return { z.re, -z.im };
}

void accumulate (ComplexFloat& sum, ComplexFloat term)
{
    sum.re += term.re;
    sum.im += term.im;
}

ComplexFloat scaled (ComplexFloat z, float gain)
{
    return { z.re * gain, z.im * gain };
}
} // namespace

void PhaseVocoderShifter::runSpectralStep (std::uint64_t step)
{
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto hopLength = static_cast<float> (stft.hop);
    const auto channelCount = static_cast<std::uint64_t> (channels);

    if (schedule.newSpectrum)
    {
        if (step < channelCount)
        {
            advancePhases (step);
            return;
        }
        step -= channelCount;
    }

    if (schedule.frequenciesMapped)
    {
        if (step < 3)
        {
            smoothBandEnergy (step, fftLength / hopLength);
            return;
        }
        if (step == 3)
        {
            locatePeaks();
            return;
        }
        step -= 4;
    }

    if (step == 0)
    {
        if (schedule.frequenciesMapped)
            buildBinMap();
        else
            buildIdentityMap();
        return;
    }
    step -= 1;

    if (schedule.processFormants)
    {
        if (step < 3)
        {
            runFormantStep (step);
            return;
        }
        step -= 3;
    }

    if (step < channelCount)
    {
        mapChannelInput (step);
        return;
    }
    step -= channelCount;

    if (step < outputRanges)
    {
        synthesiseBinRange (step);
        return;
    }
    step -= outputRanges;

    if (schedule.newSpectrum && step == 0)
        for (auto& bin : bins)
            bin.previous = bin.current;
}

ComplexFloat PhaseVocoderShifter::interpolateBin (std::uint64_t channel, int index, float fraction) const
{
    return currentSpectrumAt (bins.data() + channel * static_cast<std::uint64_t> (bands), bands, { index, fraction });
}

float PhaseVocoderShifter::binAdvanceStepAngle() const
{
    // Difference of the bin-centre advances of neighbouring bins over a hop.
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto hopLength = static_cast<float> (stft.hop);
    return (1.5f / fftLength - 0.5f / fftLength) * hopLength * twoPi;
}

void PhaseVocoderShifter::advancePhases (std::uint64_t channel)
{
    // A sinusoid centred on bin b advances by 2π·hop·(b + ½)/fftSize per hop;
    // rotating the references by that leaves only the deviation from the bin
    // centre in the later phase differences.
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto hopLength = static_cast<float> (stft.hop);
    const float startAngle = (0.5f / fftLength) * hopLength * twoPi;
    const float stepAngle = binAdvanceStepAngle();
    const ComplexFloat advancePerBin { std::cos (stepAngle), std::sin (stepAngle) };
    ComplexFloat rotation { std::cos (startAngle), std::sin (startAngle) };

    BinState* channelBins = bins.data() + channel * static_cast<std::uint64_t> (bands);
    for (int b = 0; b < bands; ++b)
    {
        channelBins[b].output = complexMultiply (channelBins[b].output, rotation);
        channelBins[b].previous = complexMultiply (channelBins[b].previous, rotation);
        rotation = complexMultiply (rotation, advancePerBin);
    }
}

void PhaseVocoderShifter::smoothBandEnergy (std::uint64_t step, float width)
{
    const auto bandCount = static_cast<std::size_t> (bands);

    if (step == 0)
    {
        std::fill (bandEnergy.begin(), bandEnergy.end(), 0.0f);
        for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
        {
            for (std::size_t b = 0; b < bandCount; ++b)
            {
                BinState& bin = bins[c * bandCount + b];
                bin.energy = squaredMagnitude (bin.current);
                bandEnergy[b] += bin.energy;
            }
        }

        std::copy (bandEnergy.begin(), bandEnergy.end(), smoothedEnergy.begin());
        smoothingCarry = 0.0f;
        return;
    }

    // Two of the four one-pole passes (down, up) of a smoother about as wide
    // as the window's main lobe; peaks are where the energy rises above it.
    const float coefficient = 1.0f / (width * 0.5f + 1.0f);
    float x = smoothingCarry;

    for (std::size_t b = bandCount; b-- > 0;)
    {
        x = x + (smoothedEnergy[b] - x) * coefficient;
        smoothedEnergy[b] = x;
    }

    for (std::size_t b = 0; b < bandCount; ++b)
    {
        x = x + (smoothedEnergy[b] - x) * coefficient;
        smoothedEnergy[b] = x;
    }

    smoothingCarry = x;
}

float PhaseVocoderShifter::mapFrequency (float frequency) const
{
    return frequency > ratioLimit ? frequency + (pitchRatio - 1.0f) * ratioLimit : pitchRatio * frequency;
}

void PhaseVocoderShifter::locatePeaks()
{
    peaks.clear();

    const auto fftLength = static_cast<float> (stft.fftSize);
    int b = 0;

    while (b < bands)
    {
        if (! (bandEnergy[static_cast<std::size_t> (b)] > smoothedEnergy[static_cast<std::size_t> (b)]))
        {
            ++b;
            continue;
        }

        float energySum = 0.0f;
        float weightedSum = 0.0f;
        while (b < bands && bandEnergy[static_cast<std::size_t> (b)] > smoothedEnergy[static_cast<std::size_t> (b)])
        {
            energySum += bandEnergy[static_cast<std::size_t> (b)];
            weightedSum += bandEnergy[static_cast<std::size_t> (b)] * static_cast<float> (b);
            ++b;
        }

        const float centre = weightedSum / energySum;
        const float target = mapFrequency ((centre + 0.5f) / fftLength) * fftLength - 0.5f;

        if (peaks.size() < peaks.capacity()) // never grows on the audio thread
            peaks.push_back ({ centre, target });
    }
}

void PhaseVocoderShifter::buildIdentityMap()
{
    for (auto& bin : bins)
        bin.energy = squaredMagnitude (bin.current);

    for (int j = 0; j < bands; ++j)
        binMap[static_cast<std::size_t> (j)] = { static_cast<float> (j), 1.0f };
}

void PhaseVocoderShifter::buildBinMap()
{
    if (peaks.empty())
    {
        for (int j = 0; j < bands; ++j)
            binMap[static_cast<std::size_t> (j)] = { static_cast<float> (j), 1.0f };
        return;
    }

    const std::size_t peakCount = peaks.size();
    auto offsetOf = [this] (std::size_t k) { return peaks[k].sourceBin - peaks[k].targetBin; };

    // Below the first peak every bin moves with it.
    const int firstEnd = std::min (clampedBinBound (std::ceil (peaks[0].targetBin), bands), bands);
    for (int j = 0; j < firstEnd; ++j)
        binMap[static_cast<std::size_t> (j)] = { static_cast<float> (j) + offsetOf (0), 1.0f };

    // Between two peaks the offset glides from the lower peak's to the upper
    // one's along a cubic smoothstep; the slope is its exact derivative.
    for (std::size_t k = 1; k < peakCount; ++k)
    {
        const float lowerTarget = peaks[k - 1].targetBin;
        const float lowerOffset = offsetOf (k - 1);
        const float offsetChange = offsetOf (k) - lowerOffset;
        const float inverseSpan = 1.0f / (peaks[k].targetBin - lowerTarget);

        const int begin = std::max (clampedBinBound (std::ceil (lowerTarget), bands), 0);
        const int end = std::min (clampedBinBound (std::ceil (peaks[k].targetBin), bands), bands);

        for (int j = begin; j < end; ++j)
        {
            const float x = (static_cast<float> (j) - lowerTarget) * inverseSpan;
            const float source = (3.0f - 2.0f * x) * x * x * offsetChange + (static_cast<float> (j) + lowerOffset);
            const float slope = (1.0f - x) * (6.0f * x) * (offsetChange * inverseSpan) + 1.0f;
            binMap[static_cast<std::size_t> (j)] = { source, slope };
        }
    }

    // Above the last peak every bin moves with it. The start is truncated,
    // not rounded up, so the bin just below a fractional target is rewritten
    // with the constant offset.
    const float lastOffset = offsetOf (peakCount - 1);
    const int lastBegin = std::max (clampedBinBound (peaks[peakCount - 1].targetBin, bands), 0);
    for (int j = lastBegin; j < bands; ++j)
        binMap[static_cast<std::size_t> (j)] = { static_cast<float> (j) + lastOffset, 1.0f };
}

void PhaseVocoderShifter::mapChannelInput (std::uint64_t channel)
{
    const auto bandCount = static_cast<std::uint64_t> (bands);
    MappedInput* mapped = mappedInput.data() + channel * bandCount;
    BinState* channelBins = bins.data() + channel * bandCount;

    // `previous` holds each bin rotated by its own bin-centre advance.
    // Blending two neighbours rotated by angles a bin-step apart would put the
    // result's phase where the louder neighbour pulls it, not at the source
    // position: on a lobe's flank that error reaches a quarter radian per hop,
    // which detunes a partial by over ten cents. So both neighbours are first
    // brought to the advance of the fractional source position itself; the
    // blend is then the unrotated previous spectrum at that position, advanced
    // by the source's own bin-centre phase.
    for (std::uint64_t j = 0; j < bandCount; ++j)
    {
        const BinMapEntry entry = binMap[j];
        const BinPosition at = splitBinPosition (entry.sourceBin, bands);
        const int k = at.index;

        // The two neighbours of the source position; outside the spectrum
        // they read as zero.
        const BinState& lower = (k >= 0 && k < bands) ? channelBins[k] : binOutsideSpectrum;
        const BinState& upper = (k + 1 >= 0 && k + 1 < bands) ? channelBins[k + 1] : binOutsideSpectrum;

        const float previousEnergy = mapped[j].energy;
        const float energy = std::max (entry.slope, 0.0f) * (lower.energy + (upper.energy - lower.energy) * at.fraction);
        mapped[j].energy = energy;
        mapped[j].value = blend (lower.current, upper.current, at.fraction);

        const ComplexFloat lowerToSource = sourceAdvanceAt (at.fraction);
        const ComplexFloat upperToSource = complexMultiply (lowerToSource, oneBinBack);
        const ComplexFloat previous = blend (complexMultiply (lower.previous, lowerToSource),
                                             complexMultiply (upper.previous, upperToSource), at.fraction);

        // Carry the output bin on by the phase the input advanced at its
        // source position over the hop, less the source's bin-centre advance
        // (the output bin got its own in advancePhases).
        const ComplexFloat carried = complexMultiply (channelBins[j].output, multiplyConjugate (mapped[j].value, previous));
        const float norm = std::max (energy, previousEnergy) + energyFloor;
        channelBins[j].output = { carried.re / norm, carried.im / norm };
    }
}

ComplexFloat PhaseVocoderShifter::sourceAdvanceAt (float fraction) const
{
    // e^(i·fraction·step) from the table by linear interpolation: the table
    // steps are so fine that the blend stays on the unit circle to float
    // precision, at a fraction of the cost of a sine and a cosine per bin.
    const float scaled = fraction * static_cast<float> (sourceAdvanceSteps);
    const int index = std::min (static_cast<int> (scaled), sourceAdvanceSteps - 1);
    return blend (sourceAdvanceTable[static_cast<std::size_t> (index)], sourceAdvanceTable[static_cast<std::size_t> (index) + 1],
                  scaled - static_cast<float> (index));
}

float PhaseVocoderShifter::drawTimeValue (float timeScale)
{
    if (timeScale <= randomTimeThreshold)
        return timeScale;

    // Far from the analysed hop the phase gradient means little: scatter the
    // offsets uniformly on [4 − v, v), mean 2.
    const auto bits = static_cast<std::uint32_t> (randomGenerator());
    const float lowest = 2.0f * randomTimeThreshold - timeScale;
    return lowest + (timeScale - lowest) * static_cast<float> (bits >> 8) * unitFromTop24Bits;
}

void PhaseVocoderShifter::synthesiseBinRange (std::uint64_t range)
{
    const auto bandCount = static_cast<std::uint64_t> (bands);
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto hopLength = static_cast<float> (stft.hop);
    const int overlap = static_cast<int> (std::lround (fftLength / hopLength));
    const float timeScale = std::max (smallestTimeFactor, schedule.timeFactor);

    const auto begin = static_cast<int> (range * bandCount / outputRanges);
    const auto end = static_cast<int> ((range + 1) * bandCount / outputRanges);

    for (int j = begin; j < end; ++j)
    {
        const auto bin = static_cast<std::uint64_t> (j);

        // The loudest channel drives the phase; the others follow it.
        std::uint64_t main = 0;
        for (std::uint64_t c = 1; c < static_cast<std::uint64_t> (channels); ++c)
            if (mappedInput[c * bandCount + bin].energy > mappedInput[main * bandCount + bin].energy)
                main = c;

        const MappedInput* mainMapped = mappedInput.data() + main * bandCount;
        BinState* mainBins = bins.data() + main * bandCount;
        auto currentAt = [this, main] (float position)
        {
            const BinPosition at = splitBinPosition (position, bands);
            return interpolateBin (main, at.index, at.fraction);
        };
        const ComplexFloat value = mainMapped[j].value;
        ComplexFloat prediction {};

        // Lower neighbours (already final in this block): their phase plus
        // the input's phase step between the neighbour and this bin.
        if (j > 0)
        {
            const float t = drawTimeValue (timeScale);
            ComplexFloat x = currentAt (binMap[bin].sourceBin - t);
            accumulate (prediction, complexMultiply (mainBins[j - 1].output, multiplyConjugate (value, x)));

            if (j >= overlap)
            {
                x = currentAt (binMap[bin].sourceBin - static_cast<float> (overlap) * t);
                accumulate (prediction, complexMultiply (mainBins[j - overlap].output, multiplyConjugate (value, x)));
            }
        }

        // Upper neighbours (still the carried prediction): the same step
        // taken backwards.
        if (j < bands - 1)
        {
            const float t = drawTimeValue (timeScale);
            ComplexFloat x = currentAt (binMap[bin + 1].sourceBin - t);
            accumulate (prediction, complexMultiply (mainBins[j + 1].output, conjugate (multiplyConjugate (mainMapped[j + 1].value, x))));

            if (j < bands - overlap)
            {
                const auto upper = static_cast<std::uint64_t> (j + overlap);
                x = currentAt (binMap[upper].sourceBin - static_cast<float> (overlap) * t);
                accumulate (prediction, complexMultiply (mainBins[upper].output, conjugate (multiplyConjugate (mainMapped[upper].value, x))));
            }
        }

        // The mapped energy sets the magnitude; the prediction only the phase.
        float norm = squaredMagnitude (prediction);
        if (norm <= energyFloor)
        {
            prediction = value;
            norm = squaredMagnitude (value) + energyFloor;
        }

        const ComplexFloat mainOutput = scaled (prediction, std::sqrt (mainMapped[j].energy / norm));
        mainBins[j].output = mainOutput;

        for (std::uint64_t c = 0; c < static_cast<std::uint64_t> (channels); ++c)
            if (c != main)
                finishChannelBin (c, bin, mainOutput, value);
    }
}

void PhaseVocoderShifter::finishChannelBin (std::uint64_t channel, std::uint64_t bin, ComplexFloat mainOutput, ComplexFloat mainValue)
{
    // Keep this channel's input phase relation to the main channel.
    const auto index = channel * static_cast<std::uint64_t> (bands) + bin;
    const ComplexFloat value = mappedInput[index].value;
    ComplexFloat q = complexMultiply (mainOutput, multiplyConjugate (value, mainValue));

    float norm = squaredMagnitude (q);
    if (norm <= energyFloor)
    {
        q = value;
        norm = squaredMagnitude (value) + energyFloor;
    }

    bins[index].output = scaled (q, std::sqrt (mappedInput[index].energy / norm));
}
