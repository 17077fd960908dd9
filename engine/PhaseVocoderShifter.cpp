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
// Input energy (sum of squares over all channels) of a sample, or of a call
// whose output is longer or shorter than its input, below which it counts as
// digital silence (about -150 dBFS for one sample).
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

// Copies cells [first, first + count) of every channel (each `length` long)
// of one ring array into another, wrapping at the ring's end.
void copyRingCells (const std::vector<float>& from, std::vector<float>& to, std::uint64_t length, std::uint64_t first,
                    std::uint64_t count)
{
    const std::uint64_t beforeWrap = std::min (count, length - first);
    for (std::uint64_t start = 0; start < from.size(); start += length)
    {
        const auto channel = static_cast<std::ptrdiff_t> (start);
        std::copy_n (from.begin() + channel + static_cast<std::ptrdiff_t> (first), beforeWrap,
                     to.begin() + channel + static_cast<std::ptrdiff_t> (first));
        std::copy_n (from.begin() + channel, count - beforeWrap, to.begin() + channel);
    }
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
    inputWrittenSinceSnapshot = 0;

    bands = static_cast<int> (stft.fftSize / 2);
    const auto bandCount = static_cast<std::size_t> (bands);
    const auto binCount = static_cast<std::size_t> (channelTotal) * bandCount;

    bins.assign (binCount, BinState {});
    peaks.clear();
    peaks.reserve (bandCount / 2 + 1); // runs are separated by at least one bin
    bandEnergy.resize (bandCount);
    smoothedEnergy.resize (bandCount);
    aboveSmoothed.resize ((bandCount + 31) / 32);
    binMap.resize (bandCount);
    mapStretches.resize (bandCount / 2 + 1);
    stretchOfBin.resize (bandCount);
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

    buildBinAdvance();
    planBinRanges();

    // Above 48 kHz (more bins than there, so the mapped input takes several
    // steps) a channel's transform is cut into its own steps too.
    transformParts = mappingRanges > 1 ? stft.realFft.stepCount() : 1;
    smoothingLanes.resize (bandCount);
    loudestChannel.resize (bandCount);
    nearPhaseStep.resize (bandCount);
    farPhaseStep.resize (bandCount);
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

    const std::uint64_t bypassAfter = 2 * stft.blockLength;

    if (inLength != outLength)
    {
        // A call that stretches time has no output sample for each input
        // sample, so its silence is judged over the whole call.
        float energy = 0.0f;
        for (std::size_t c = 0; c < channelCount; ++c)
            for (int j = 0; j < inLength; ++j)
                energy += callInput[c][j] * callInput[c][j];

        if (energy < silenceEnergy && silentSamples >= bypassAfter)
        {
            passSilenceThrough (0, outLength, inLength);
            previousInputOffset += inLength;
        }
        else
        {
            if (energy < silenceEnergy)
                silentSamples += static_cast<std::uint64_t> (inLength);
            else
                soundHeard();
            produceOutput (0, outLength, inLength, outLength);
        }
    }
    else
    {
        // Sample by sample, so that where a call ends never moves where a
        // bypass starts or ends.
        for (int i = 0; i < outLength;)
        {
            int end = i;
            if (silentSamples >= bypassAfter && isSilentInput (i))
            {
                while (end < outLength && isSilentInput (end))
                    ++end;
                passSilenceThrough (i, end, inLength);
                // Silence passed through is not input the blocks advance
                // over: the first block after it measures its interval from
                // the last processed input.
                previousInputOffset += end - i;
            }
            else
            {
                for (; end < outLength; ++end)
                {
                    const bool silent = isSilentInput (end);
                    if (silent && silentSamples >= bypassAfter)
                        break;
                    if (silent)
                        ++silentSamples;
                    else
                        soundHeard();
                }
                produceOutput (i, end, inLength, outLength);
            }
            i = end;
        }
    }

    feedInputUpTo (inLength);
    previousInputOffset -= inLength;
}

bool PhaseVocoderShifter::isSilentInput (int index) const
{
    float energy = 0.0f;
    for (int c = 0; c < channels; ++c)
        energy += callInput[static_cast<std::size_t> (c)][index] * callInput[static_cast<std::size_t> (c)][index];
    return energy < silenceEnergy;
}

void PhaseVocoderShifter::soundHeard()
{
    clearOnSilence = true;
    silentSamples = 0;
}

void PhaseVocoderShifter::passSilenceThrough (int first, int end, int inLength)
{
    // Long digital silence: pass it through and stop computing. The old
    // spectra would otherwise ring into the next sound.
    if (clearOnSilence)
    {
        clearOnSilence = false;
        clearSpectralState();
    }

    const auto channelCount = static_cast<std::size_t> (std::max (channels, 0));
    for (std::size_t c = 0; c < channelCount; ++c)
        for (int i = first; i < end; ++i)
            callOutput[c][i] = inLength > 0 ? callInput[c][i % inLength] : 0.0f;
}

void PhaseVocoderShifter::produceOutput (int first, int end, int inLength, int outLength)
{
    const std::uint64_t hop = stft.hop;

    for (int i = first; i < end;)
    {
        const bool blockStarted = schedule.samplesSinceBlock >= hop;
        if (blockStarted)
            startBlock (i, inLength, outLength);

        std::uint64_t limit = 0;
        if (spreadWork)
            limit = stepsDueAfter (schedule.samplesSinceBlock);
        else if (blockStarted)
            limit = schedule.totalSteps;

        while (schedule.currentStep < limit)
        {
            runBlockStep (schedule.currentStep);
            ++schedule.currentStep;
        }

        // This sample and the following ones up to the next block start or
        // the next sample with a step due are plain output reads.
        const auto samplesLeftInHop = static_cast<std::int64_t> (hop) - static_cast<std::int64_t> (schedule.samplesSinceBlock);
        const int runLimit = static_cast<int> (std::min<std::int64_t> (end - i, std::max<std::int64_t> (samplesLeftInHop, 1)));
        int run = runLimit;
        if (spreadWork && schedule.currentStep < schedule.totalSteps)
            run = static_cast<int> (std::min<std::uint64_t> (static_cast<std::uint64_t> (runLimit),
                                                             nextSampleWithStepDue() - schedule.samplesSinceBlock));

        schedule.samplesSinceBlock += static_cast<std::uint64_t> (run);

        // With spread work the frame of this block is still being built in
        // the live ring, so the output comes from the snapshot taken at the
        // block start, which already holds every earlier frame.
        StftOutputRing& ring = spreadWork ? outputSnapshot : stft.outputRing;
        readOutput (ring, i, run);
        i += run;
    }
}

std::uint64_t PhaseVocoderShifter::stepsDueAfter (std::uint64_t samplesIntoHop) const
{
    // The steps done once sample samplesIntoHop of the hop is reached: a
    // share of the total growing with the hop, all of it by the last sample.
    const float progress = static_cast<float> (samplesIntoHop + 1) / static_cast<float> (stft.hop);
    const auto due = static_cast<std::uint64_t> (progress * (static_cast<float> (schedule.totalSteps) + stepRoundingMargin));
    return std::min (schedule.totalSteps, due);
}

std::uint64_t PhaseVocoderShifter::nextSampleWithStepDue() const
{
    // The first sample of the hop after the current one at which
    // stepsDueAfter exceeds the steps done. It grows monotonically with the
    // sample, so an estimate from the inverse of its formula is corrected by
    // evaluating the formula itself on the neighbours.
    const std::uint64_t now = schedule.samplesSinceBlock;
    const std::uint64_t done = schedule.currentStep;
    const double perSample = (static_cast<double> (schedule.totalSteps) + stepRoundingMargin) / static_cast<double> (stft.hop);
    const double estimate = std::ceil (static_cast<double> (done + 1) / perSample) - 1.0;

    std::uint64_t sample = estimate > static_cast<double> (now + 1) ? static_cast<std::uint64_t> (estimate) : now + 1;
    while (sample > now + 1 && stepsDueAfter (sample - 1) > done)
        --sample;
    while (stepsDueAfter (sample) <= done)
        ++sample;
    return sample;
}

void PhaseVocoderShifter::readOutput (StftOutputRing& ring, int first, int count)
{
    // Each sample is its sum divided by the window weight it received; the
    // cell is then emptied for the frames still to come.
    const std::uint64_t frameLength = stft.blockLength;
    const auto channelCount = static_cast<std::size_t> (std::max (channels, 0));
    std::uint64_t position = ring.position < frameLength ? ring.position : ring.position % frameLength;

    while (count > 0)
    {
        const auto part = static_cast<int> (std::min<std::uint64_t> (static_cast<std::uint64_t> (count), frameLength - position));
        const float* weights = ring.windowProducts.data() + position;
        for (std::size_t c = 0; c < channelCount; ++c)
        {
            const float* sums = ring.samples.data() + c * frameLength + position;
            float* out = callOutput[c] + first;
            for (int n = 0; n < part; ++n)
                out[n] = sums[n] / weights[n];
        }

        for (std::uint64_t c = 0; c < stft.outputChannels; ++c)
        {
            float* sums = ring.samples.data() + c * frameLength + position;
            std::fill (sums, sums + part, 0.0f);
        }
        std::fill (ring.windowProducts.data() + position, ring.windowProducts.data() + position + part, 1.0e-30f);

        position += static_cast<std::uint64_t> (part);
        if (position == frameLength)
            position = 0;
        first += part;
        count -= part;
    }

    ring.position = position;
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

    // The input snapshot becomes a copy of the input ring: it already equals
    // the ring as it stood at the last copy, so only the cells written since
    // are copied.
    const std::uint64_t ringLength = stft.inputRingLength;
    const std::uint64_t position = stft.inputRing.position;
    if (inputWrittenSinceSnapshot >= ringLength)
        copyRingCells (stft.inputRing.samples, inputSnapshot.samples, ringLength, 0, ringLength);
    else if (inputWrittenSinceSnapshot > 0)
        copyRingCells (stft.inputRing.samples, inputSnapshot.samples, ringLength,
                       (position + ringLength - inputWrittenSinceSnapshot) % ringLength, inputWrittenSinceSnapshot);
    inputSnapshot.position = position;
    inputWrittenSinceSnapshot = 0;

    const std::uint64_t hop = stft.hop;
    if (spreadWork)
    {
        // The output snapshot: the hop of output this block reads from it
        // (exactly hop samples, one per output sample, until the next block
        // start replaces it) are the only cells it needs of the ring.
        const std::uint64_t frameLength = stft.blockLength;
        const std::uint64_t outputPosition = stft.outputRing.position % frameLength;
        const std::uint64_t cells = std::min (hop, frameLength);
        copyRingCells (stft.outputRing.samples, outputSnapshot.samples, frameLength, outputPosition, cells);
        copyRingCells (stft.outputRing.windowProducts, outputSnapshot.windowProducts, frameLength, outputPosition, cells);
        outputSnapshot.position = stft.outputRing.position;
        stft.advanceOutput (hop);
    }

    schedule.newSpectrum = interval > 0;
    schedule.frequenciesMapped = pitchRatio != 1.0f;

    const std::uint64_t analysisSteps = stft.inputChannels * transformParts + 1; // each channel's transform, then the copy into `bins`
    if (schedule.newSpectrum)
    {
        schedule.reanalysePrevious = std::abs (interval - static_cast<int> (hop)) >= reanalysisTolerance;
        if (schedule.reanalysePrevious)
            schedule.totalSteps += analysisSteps;
        schedule.totalSteps += analysisSteps;
    }

    schedule.processFormants = formantScale != 1.0f || (formantCompensation && schedule.frequenciesMapped);
    schedule.timeFactor = static_cast<float> (hop) / static_cast<float> (std::max (interval, 1));

    spectralStepCount = countSpectralSteps();

    schedule.totalSteps += spectralStepCount + 1 + stft.outputChannels * transformParts;
}

void PhaseVocoderShifter::runBlockStep (std::uint64_t step)
{
    const std::uint64_t analysisSteps = stft.inputChannels * transformParts;

    if (schedule.newSpectrum)
    {
        if (schedule.reanalysePrevious)
        {
            if (step < analysisSteps)
            {
                runAnalysisStep (step / transformParts, stft.hop, step % transformParts);
                return;
            }
            if (step == analysisSteps)
            {
                copySpectrumToBins (&BinState::previous);
                return;
            }
            step -= analysisSteps + 1;
        }

        if (step < analysisSteps)
        {
            runAnalysisStep (step / transformParts, 0, step % transformParts);
            return;
        }
        if (step == analysisSteps)
        {
            copySpectrumToBins (&BinState::current);
            return;
        }
        step -= analysisSteps + 1;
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

    const std::uint64_t synthesisStep = step - spectralStepCount - 1;
    if (synthesisStep < stft.outputChannels * transformParts)
        stft.doSynthesisPart (synthesisStep / transformParts, synthesisStep % transformParts, transformParts);
}

void PhaseVocoderShifter::runAnalysisStep (std::uint64_t channel, std::uint64_t samplesBack, std::uint64_t part)
{
    // Analyse the input as it stood at the block start, although later
    // samples of the call may have been written since.
    std::swap (inputSnapshot.position, stft.inputRing.position);
    inputSnapshot.samples.swap (stft.inputRing.samples);

    stft.doAnalysisPart (channel, samplesBack, part, transformParts);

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
    inputWrittenSinceSnapshot = std::min (inputWrittenSinceSnapshot + count, ringLength);
}
