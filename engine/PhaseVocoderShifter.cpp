#include "engine/PhaseVocoderShifter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

// The driver: set-up, settings, the silence bypass, block starts, the step
// schedule and the output read. The spectral steps live in SpectralMapping.cpp
// and FormantCompensation.cpp.

namespace
{
// Input energy per call (sum of squares over all channels) below which the
// call counts as digital silence.
constexpr float silenceEnergy = 1.0e-15f;

// Window products are pre-filled at this share of their steady value, as if
// silent frames had run before: the first real frames, whose overlap is still
// incomplete, then fade in instead of having their small window tails divided
// up to full level.
constexpr float initialWindowProductScale = 0.1f;

// Added to the step total before scaling by the hop progress, so that the
// hop's last sample runs every remaining step despite float rounding.
constexpr float stepRoundingMargin = 0.999f;

// An input interval that differs from the hop by this many samples or more
// makes the previous spectrum stale: it is analysed again one hop back.
constexpr int reanalysisTolerance = 2;

// Snapshots reuse the storage prepare gave them: same sizes, no allocation.
void copyRing (const StftInputRing& from, StftInputRing& to)
{
    to.position = from.position;
    std::copy (from.samples.begin(), from.samples.end(), to.samples.begin());
}

void copyRing (const StftOutputRing& from, StftOutputRing& to)
{
    to.position = from.position;
    std::copy (from.samples.begin(), from.samples.end(), to.samples.begin());
    std::copy (from.windowProducts.begin(), from.windowProducts.end(), to.windowProducts.begin());
}
} // namespace

PhaseVocoderShifter::PhaseVocoderShifter()
    : randomGenerator (static_cast<std::mt19937::result_type> (std::random_device {}()))
{
}

void PhaseVocoderShifter::prepare (int channelCount, int blockLength, int hopLength, bool spreadWorkOverHop)
{
    spreadWork = spreadWorkOverHop;
    channels = std::max (channelCount, 0);

    const auto channelTotal = static_cast<std::uint64_t> (channels);
    const auto frameLength = static_cast<std::uint64_t> (std::max (blockLength, 0));
    const auto hopSamples = static_cast<std::uint64_t> (std::max (hopLength, 1));

    // One sample more than a hop of history, so the previous frame can be
    // re-analysed a hop back.
    stft.prepare (channelTotal, channelTotal, frameLength, hopSamples + 1);
    stft.setHopAndWindow (hopSamples);
    stft.resetBuffers (initialWindowProductScale);

    inputSnapshot = stft.inputRing;
    outputSnapshot = stft.outputRing;

    bands = static_cast<int> (stft.fftSize / 2);
    const auto bandCount = static_cast<std::size_t> (bands);
    const auto binCount = static_cast<std::size_t> (channelTotal) * bandCount;

    bins.assign (binCount, BinState {});
    peaks.clear();
    peaks.reserve (bandCount / 2 + 1); // runs are separated by at least one bin
    bandEnergy.resize (bandCount);
    smoothedEnergy.resize (bandCount);
    binMap.resize (bandCount);
    mappedInput.resize (binCount);

    resetSchedule();

    formantEnvelope.assign (bandCount + 2, 0.0f);
    inputScratch.resize (frameLength + hopSamples);

    callInput.assign (static_cast<std::size_t> (channelTotal), nullptr);
    callOutput.assign (static_cast<std::size_t> (channelTotal), nullptr);

    const double binStep = static_cast<double> (binAdvanceStepAngle());
    sourceAdvanceTable.resize (sourceAdvanceSteps + 1);
    for (int n = 0; n <= sourceAdvanceSteps; ++n)
    {
        const double angle = binStep * n / sourceAdvanceSteps;
        sourceAdvanceTable[static_cast<std::size_t> (n)] = { static_cast<float> (std::cos (angle)), static_cast<float> (std::sin (angle)) };
    }
    oneBinBack = { static_cast<float> (std::cos (binStep)), static_cast<float> (-std::sin (binStep)) };
}

int PhaseVocoderShifter::delaySamples() const
{
    // Input side: the frame ends at the newest sample and is heard from its
    // analysis peak; output side: the frame lands with its synthesis peak.
    return static_cast<int> (stft.blockLength) - static_cast<int> (stft.analysisPeak)
           + static_cast<int> (stft.synthesisPeak) + (spreadWork ? static_cast<int> (stft.hop) : 0);
}

void PhaseVocoderShifter::setPitchRatio (float ratio)
{
    pitchRatio = ratio;
    ratioLimit = 1.0f;
}

void PhaseVocoderShifter::setFormantScale (float scale, bool preserveFormants)
{
    formantScale = scale;
    inverseFormantScale = 1.0f / scale;
    formantCompensation = preserveFormants;
}

void PhaseVocoderShifter::setFundamentalHint (float fraction)
{
    fundamentalHint = fraction;
}

void PhaseVocoderShifter::seedRandomGenerator (std::uint32_t seed)
{
    randomGenerator.seed (seed);
}

void PhaseVocoderShifter::resetSchedule()
{
    schedule.samplesSinceBlock = ~std::uint64_t {};
    schedule.totalSteps = 0;
    schedule.currentStep = 0;
    schedule.newSpectrum = false;
    schedule.reanalysePrevious = false;
    schedule.frequenciesMapped = false;
    schedule.processFormants = false;
    schedule.timeFactor = 0.0f;
}

void PhaseVocoderShifter::clearSpectralState()
{
    resetSchedule();
    std::fill (bins.begin(), bins.end(), BinState {});
}

void PhaseVocoderShifter::shiftChannels (int inLength, int outLength)
{
    inLength = std::max (inLength, 0);
    outLength = std::max (outLength, 0);
    fed = 0;

    const auto channelCount = static_cast<std::size_t> (std::max (channels, 0));

    if (stft.blockLength == 0) // prepared without a frame: nothing to shift with
    {
        for (std::size_t c = 0; c < channelCount; ++c)
            std::fill (callOutput[c], callOutput[c] + outLength, 0.0f);
        return;
    }

    float energy = 0.0f;
    for (std::size_t c = 0; c < channelCount; ++c)
        for (int j = 0; j < inLength; ++j)
            energy += callInput[c][j] * callInput[c][j];

    if (energy < silenceEnergy)
    {
        if (silentSamples >= 2 * stft.blockLength)
        {
            // Long digital silence: pass it through and stop computing. The
            // old spectra would otherwise ring into the next sound.
            if (clearOnSilence)
            {
                clearOnSilence = false;
                clearSpectralState();
            }

            for (std::size_t c = 0; c < channelCount; ++c)
                for (int i = 0; i < outLength; ++i)
                    callOutput[c][i] = inLength > 0 ? callInput[c][i % inLength] : 0.0f;

            feedInputUpTo (inLength);
            return;
        }

        silentSamples += static_cast<std::uint64_t> (inLength);
    }
    else
    {
        clearOnSilence = true;
        silentSamples = 0;
    }

    const std::uint64_t hop = stft.hop;
    const std::uint64_t frameLength = stft.blockLength;

    for (int i = 0; i < outLength; ++i)
    {
        const bool blockStarted = schedule.samplesSinceBlock >= hop;
        if (blockStarted)
            startBlock (i, inLength, outLength);

        std::uint64_t limit = 0;
        if (spreadWork)
        {
            const float progress = static_cast<float> (schedule.samplesSinceBlock + 1) / static_cast<float> (hop);
            const auto due = static_cast<std::uint64_t> (progress * (static_cast<float> (schedule.totalSteps) + stepRoundingMargin));
            limit = std::min (schedule.totalSteps, due);
        }
        else if (blockStarted)
        {
            limit = schedule.totalSteps;
        }

        while (schedule.currentStep < limit)
        {
            runBlockStep (schedule.currentStep);
            ++schedule.currentStep;
        }

        ++schedule.samplesSinceBlock;

        // With spread work the frame of this block is still being built in
        // the live ring, so the output comes from the snapshot taken at the
        // block start, which already holds every earlier frame.
        StftOutputRing& ring = spreadWork ? outputSnapshot : stft.outputRing;
        const std::uint64_t position = ring.position < frameLength ? ring.position : ring.position % frameLength;
        const float weight = ring.windowProducts[position];

        for (std::size_t c = 0; c < channelCount; ++c)
            callOutput[c][i] = ring.samples[c * frameLength + position] / weight;

        for (std::uint64_t c = 0; c < stft.outputChannels; ++c)
            ring.samples[c * frameLength + position] = 0.0f;

        ring.windowProducts[position] = 1.0e-30f;
        ring.position = position + 1 < frameLength ? position + 1 : 0;
    }

    feedInputUpTo (inLength);
    previousInputOffset -= inLength;
}

void PhaseVocoderShifter::startBlock (int outputIndex, int inLength, int outLength)
{
    schedule.samplesSinceBlock = 0;
    schedule.totalSteps = 0;
    schedule.currentStep = 0;

    // Input position matching this output sample when the lengths differ.
    const float scaledIndex = (static_cast<float> (outputIndex) * static_cast<float> (inLength)) / static_cast<float> (outLength);
    const auto inputOffset = static_cast<int> (std::lround (scaledIndex));
    const int interval = inputOffset - previousInputOffset;
    previousInputOffset = inputOffset;

    feedInputUpTo (inputOffset);
    copyRing (stft.inputRing, inputSnapshot);

    const std::uint64_t hop = stft.hop;
    if (spreadWork)
    {
        copyRing (stft.outputRing, outputSnapshot);
        stft.advanceOutput (hop);
    }

    schedule.newSpectrum = interval > 0;
    schedule.frequenciesMapped = pitchRatio != 1.0f;

    const std::uint64_t analysisSteps = stft.inputChannels + 1; // one per channel, then the copy into `bins`
    if (schedule.newSpectrum)
    {
        schedule.reanalysePrevious = std::abs (interval - static_cast<int> (hop)) >= reanalysisTolerance;
        if (schedule.reanalysePrevious)
            schedule.totalSteps += analysisSteps;
        schedule.totalSteps += analysisSteps;
    }

    schedule.processFormants = formantScale != 1.0f || (formantCompensation && schedule.frequenciesMapped);
    schedule.timeFactor = static_cast<float> (hop) / static_cast<float> (std::max (interval, 1));

    const auto channelSteps = static_cast<std::uint64_t> (channels);
    spectralStepCount = channelSteps * (schedule.newSpectrum ? 2 : 1)
                        + (schedule.frequenciesMapped ? 4 : 0)
                        + 9
                        + (schedule.newSpectrum ? 1 : 0)
                        + (schedule.processFormants ? 3 : 0);

    schedule.totalSteps += spectralStepCount + 1 + stft.outputChannels;
}

void PhaseVocoderShifter::runBlockStep (std::uint64_t step)
{
    const std::uint64_t inputCount = stft.inputChannels;

    if (schedule.newSpectrum)
    {
        if (schedule.reanalysePrevious)
        {
            if (step < inputCount)
            {
                runAnalysisStep (step, stft.hop);
                return;
            }
            if (step == inputCount)
            {
                copySpectrumToBins (&BinState::previous);
                return;
            }
            step -= inputCount + 1;
        }

        if (step < inputCount)
        {
            runAnalysisStep (step, 0);
            return;
        }
        if (step == inputCount)
        {
            copySpectrumToBins (&BinState::current);
            return;
        }
        step -= inputCount + 1;
    }

    if (step < spectralStepCount)
    {
        runSpectralStep (step);
        return;
    }

    if (step == spectralStepCount)
    {
        copyOutputToSpectrum();
        return;
    }

    const std::uint64_t synthesisChannel = step - spectralStepCount - 1;
    if (synthesisChannel < stft.outputChannels)
        stft.doSynthesisStep (synthesisChannel);
}

void PhaseVocoderShifter::runAnalysisStep (std::uint64_t channel, std::uint64_t samplesBack)
{
    // Analyse the input as it stood at the block start, although later
    // samples of the call may have been written since.
    std::swap (inputSnapshot.position, stft.inputRing.position);
    inputSnapshot.samples.swap (stft.inputRing.samples);

    stft.doAnalysisStep (channel, samplesBack);

    std::swap (inputSnapshot.position, stft.inputRing.position);
    inputSnapshot.samples.swap (stft.inputRing.samples);
}

void PhaseVocoderShifter::copySpectrumToBins (ComplexFloat BinState::*field)
{
    const auto bandCount = static_cast<std::size_t> (bands);
    for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
        for (std::size_t b = 0; b < bandCount; ++b)
            bins[c * bandCount + b].*field = stft.spectrum[c * stft.bandStride + b];
}

void PhaseVocoderShifter::copyOutputToSpectrum()
{
    const auto bandCount = static_cast<std::size_t> (bands);
    for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
        for (std::size_t b = 0; b < bandCount; ++b)
            stft.spectrum[c * stft.bandStride + b] = bins[c * bandCount + b].output;
}

void PhaseVocoderShifter::feedInputUpTo (int index)
{
    const int pending = index - fed;
    fed = index;
    if (pending <= 0)
        return;

    // Older samples would be overwritten in the ring before any analysis
    // could read them.
    const std::uint64_t ringLength = stft.inputRingLength;
    const std::uint64_t count = std::min (static_cast<std::uint64_t> (pending), stft.blockLength + stft.hop);
    const int first = index - static_cast<int> (count);
    const std::uint64_t start = stft.inputRing.position % ringLength;

    for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
    {
        std::copy (callInput[c] + first, callInput[c] + index, inputScratch.begin());

        float* ring = stft.inputRing.samples.data() + c * ringLength;
        const std::uint64_t beforeWrap = std::min (count, ringLength - start);
        std::copy (inputScratch.begin(), inputScratch.begin() + static_cast<std::ptrdiff_t> (beforeWrap), ring + start);
        std::copy (inputScratch.begin() + static_cast<std::ptrdiff_t> (beforeWrap), inputScratch.begin() + static_cast<std::ptrdiff_t> (count), ring);
    }

    stft.inputRing.position = (start + count) % ringLength;
}
