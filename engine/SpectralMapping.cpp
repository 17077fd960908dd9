#include "engine/PhaseVocoderShifter.h"

#include "engine/Float4.h"
#include "engine/LaneRecurrence.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// The spectral steps of a block, in the order runSpectralStep runs them:
// per channel a phase advance (new spectrum only); the energy smoothing and
// the peak search (mapped frequencies only); the bin map; the formant steps
// (when formants are processed); per channel the mapped input; the output
// stage in outputRanges bin ranges; and the copy of current into previous
// (new spectrum only). The peak search, the bin map and each channel's
// mapped input take mappingRanges steps each; the formant steps are counted
// by formantStepCount.
constexpr std::uint64_t smoothingSteps = 3; // smoothBandEnergy 0, 1, 2
constexpr std::uint64_t peakSteps = 1;      // locatePeaks, per mapping range
constexpr std::uint64_t mapSteps = 1;       // buildBinMap or the identity map, per mapping range
constexpr std::uint64_t copySteps = 1;      // previous := current

// The output stage takes at least eight steps; at rates above 48 kHz, where
// the spectrum has more bins than there (3072), it takes one more step per
// 384 bins, and the peak search, the bin map, the formant envelope and the
// mapped input one step per 3072 bins, so that no step of a block grows with
// the sample rate.
constexpr std::uint64_t leastOutputRanges = 8;
constexpr std::uint64_t binsPerOutputRange = 384;
constexpr std::uint64_t binsPerMappingRange = 3072;

inline int countTrailingZeros (std::uint32_t word) // word ≠ 0
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz (word);
#else
    int zeros = 0;
    for (; (word & 1u) == 0; word >>= 1)
        ++zeros;
    return zeros;
#endif
}

// First bin of range r of `ranges` equal ranges over bandCount bins.
inline int rangeBegin (std::uint64_t range, std::uint64_t ranges, int bandCount)
{
    return static_cast<int> (range * static_cast<std::uint64_t> (bandCount) / ranges);
}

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

// clampedBinBound (std::ceil (bound), bandCount) in one step: inside the
// clamped range the ceiling is the truncation, plus one where that fell below
// the value.
inline int ceilingBinBound (float bound, int bandCount)
{
    if (! (bound > -2.0f))
        return -1; // the ceiling is −1 or below, or not a number
    const float highest = static_cast<float> (bandCount) + 1.0f;
    if (bound >= highest)
        return static_cast<int> (highest);
    const int truncated = static_cast<int> (bound);
    return static_cast<float> (truncated) < bound ? truncated + 1 : truncated;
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

// The input's phase step between output bin `bin` and a neighbour
// timeOffset source bins below it: mapped value × conj(current there).
inline ComplexFloat phaseStepOf (const BinState* channelBins, const MappedInput* channelMapped, const BinMapEntry* map,
                                 int bandCount, int bin, float timeOffset)
{
    const BinPosition at = splitBinPosition (map[bin].sourceBin - timeOffset, bandCount);
    return multiplyConjugate (channelMapped[bin].value, currentSpectrumAt (channelBins, bandCount, at));
}

// mapChannelInput loads a bin's current and previous as four adjacent floats.
static_assert (offsetof (BinState, previous) == offsetof (BinState, current) + 2 * sizeof (float),
               "BinState: previous must follow current");

// x + (v − x)·a: one step of the one-pole energy smoother.
struct OnePoleStep
{
    float coefficient;
    Float4 coefficients;

    float operator() (float x, float v) const { return x + (v - x) * coefficient; }
    Float4 operator() (Float4 x, Float4 v) const { return x + (v - x) * coefficients; }
};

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

/** The prediction terms of output bin j other than the lower neighbour's, in
    the order they are summed: the bin N below, the bin above, the bin N above
    (each only where it exists). Returns how many were written to terms. */
inline int gatherPredictionTerms (const BinState* bins, int j, int overlap, bool hasFarLower, bool hasUpper,
                                  bool hasFarUpper, ComplexFloat farLowerStep, ComplexFloat nearUpper,
                                  ComplexFloat farUpper, ComplexFloat (&terms)[3])
{
    int count = 0;
    if (hasFarLower)
        terms[count++] = complexMultiply (bins[j - overlap].output, farLowerStep);
    if (hasUpper)
    {
        terms[count++] = complexMultiply (bins[j + 1].output, conjugate (nearUpper));
        if (hasFarUpper)
            terms[count++] = complexMultiply (bins[j + overlap].output, conjugate (farUpper));
    }
    return count;
}

/** The prediction of an output bin: the lower neighbour's term (when there is
    one) followed by the other terms in order. (0 + a) + b equals a + (b + 0)
    to the bit (each turns a lone −0 into +0), so the lower term, the only one
    on the serial chain through the bins, is added last of all. */
inline ComplexFloat sumPredictionTerms (const ComplexFloat* lowerTerm, const ComplexFloat* terms, int termCount)
{
    ComplexFloat prediction {};
    int next = 0;
    if (lowerTerm != nullptr)
    {
        if (termCount > 0)
        {
            const ComplexFloat second { terms[0].re + 0.0f, terms[0].im + 0.0f };
            prediction = { lowerTerm->re + second.re, lowerTerm->im + second.im };
            next = 1;
        }
        else
        {
            accumulate (prediction, *lowerTerm);
        }
    }
    for (; next < termCount; ++next)
        accumulate (prediction, terms[next]);
    return prediction;
}
} // namespace

// A chunk of output bins on its way through the mapped input, lane by lane:
// where each reads the input (locateSources), then the previous spectrum
// there and last block's mapped energy (interpolateAtSources), which the
// carry of the output phase (carryOutputPhases) reads.
struct PhaseVocoderShifter::SourceChunk
{
    static constexpr int size = 64;
    int index[size];          // lower bin of the source position
    int tableStep[size];      // source advance table entry below the fraction
    float fraction[size];     // from that bin towards the next
    float tableFraction[size]; // from that table entry towards the next
    float slope[size];        // bin map slope
    float previousEnergy[size];
    float previousRe[size], previousIm[size];
};

void PhaseVocoderShifter::planBinRanges()
{
    const auto bandCount = static_cast<std::uint64_t> (bands);
    outputRanges = std::max (leastOutputRanges, (bandCount + binsPerOutputRange - 1) / binsPerOutputRange);
    mappingRanges = std::max<std::uint64_t> (1, (bandCount + binsPerMappingRange - 1) / binsPerMappingRange);
}

std::uint64_t PhaseVocoderShifter::countSpectralSteps() const
{
    const auto channelCount = static_cast<std::uint64_t> (channels);
    return (schedule.newSpectrum ? channelCount : 0)
           + (schedule.frequenciesMapped ? smoothingSteps + peakSteps * mappingRanges : 0)
           + mapSteps * mappingRanges
           + (schedule.processFormants ? formantStepCount() : 0)
           + channelCount * mappingRanges
           + outputRanges
           + (schedule.newSpectrum ? copySteps : 0);
}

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
        if (step < smoothingSteps)
        {
            smoothBandEnergy (step, fftLength / hopLength);
            return;
        }
        step -= smoothingSteps;

        if (step < peakSteps * mappingRanges)
        {
            locatePeaks (step, mappingRanges);
            return;
        }
        step -= peakSteps * mappingRanges;
    }

    if (step < mapSteps * mappingRanges)
    {
        if (schedule.frequenciesMapped)
            buildBinMap (step, mappingRanges);
        else
            buildIdentityMap (rangeBegin (step, mappingRanges, bands), rangeBegin (step + 1, mappingRanges, bands));
        return;
    }
    step -= mapSteps * mappingRanges;

    if (schedule.processFormants)
    {
        if (step < formantStepCount())
        {
            runFormantStep (step);
            return;
        }
        step -= formantStepCount();
    }

    if (step < channelCount * mappingRanges)
    {
        const std::uint64_t range = step % mappingRanges;
        mapChannelInput (step / mappingRanges, rangeBegin (range, mappingRanges, bands),
                         rangeBegin (range + 1, mappingRanges, bands));
        return;
    }
    step -= channelCount * mappingRanges;

    if (step < outputRanges)
    {
        synthesiseBinRange (step);
        return;
    }
    step -= outputRanges;

    if (schedule.newSpectrum && step < copySteps)
        for (auto& bin : bins)
            bin.previous = bin.current;
}

float PhaseVocoderShifter::binAdvanceStepAngle() const
{
    // Difference of the bin-centre advances of neighbouring bins over a hop.
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto hopLength = static_cast<float> (stft.hop);
    return (1.5f / fftLength - 0.5f / fftLength) * hopLength * twoPi;
}

void PhaseVocoderShifter::buildBinAdvance()
{
    // A sinusoid centred on bin b advances by 2π·hop·(b + ½)/fftSize per hop.
    // The rotations are generated incrementally, bin by bin; they depend on
    // fftSize and hop alone, so every block would generate the same ones.
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto hopLength = static_cast<float> (stft.hop);
    const float startAngle = (0.5f / fftLength) * hopLength * twoPi;
    const float stepAngle = binAdvanceStepAngle();
    const ComplexFloat advancePerBin { std::cos (stepAngle), std::sin (stepAngle) };
    ComplexFloat rotation { std::cos (startAngle), std::sin (startAngle) };

    binAdvance.resize (static_cast<std::size_t> (bands));
    for (auto& advance : binAdvance)
    {
        advance = rotation;
        rotation = complexMultiply (rotation, advancePerBin);
    }
}

void PhaseVocoderShifter::advancePhases (std::uint64_t channel)
{
    // Rotating the references by each bin's own advance leaves only the
    // deviation from the bin centre in the later phase differences.
    BinState* channelBins = bins.data() + channel * static_cast<std::uint64_t> (bands);
    const ComplexFloat* advance = binAdvance.data();
    static_assert (offsetof (BinState, output) == offsetof (BinState, previous) + 2 * sizeof (float),
                   "BinState: output must follow previous");

    // Four bins at a time; a bin's previous and output are four adjacent floats.
    int b = 0;
    for (; b + 4 <= bands; b += 4)
    {
        float* at[4] = { &channelBins[b].previous.re, &channelBins[b + 1].previous.re, &channelBins[b + 2].previous.re,
                         &channelBins[b + 3].previous.re };
        Float4 previousRe = Float4::load (at[0]), previousIm = Float4::load (at[1]);
        Float4 outputRe = Float4::load (at[2]), outputIm = Float4::load (at[3]);
        Float4::transpose (previousRe, previousIm, outputRe, outputIm);
        Float4 rotationRe, rotationIm;
        Float4::loadInterleaved (&advance[b].re, rotationRe, rotationIm);

        Float4 rows[4] = { previousRe * rotationRe - previousIm * rotationIm, previousRe * rotationIm + previousIm * rotationRe,
                           outputRe * rotationRe - outputIm * rotationIm, outputRe * rotationIm + outputIm * rotationRe };
        Float4::transpose (rows[0], rows[1], rows[2], rows[3]);
        for (int lane = 0; lane < 4; ++lane)
            rows[lane].store (at[lane]);
    }

    for (; b < bands; ++b)
    {
        channelBins[b].output = complexMultiply (channelBins[b].output, advance[b]);
        channelBins[b].previous = complexMultiply (channelBins[b].previous, advance[b]);
    }
}

void PhaseVocoderShifter::smoothBandEnergy (std::uint64_t step, float width)
{
    const auto bandCount = static_cast<std::size_t> (bands);

    if (step == 0)
    {
        std::fill (bandEnergy.begin(), bandEnergy.end(), 0.0f);
        storeBinEnergies (0, bands, bandEnergy.data());

        std::copy (bandEnergy.begin(), bandEnergy.end(), smoothedEnergy.begin());
        smoothingCarry = 0.0f;
        return;
    }

    // Two of the four one-pole passes (down, up) of a smoother about as wide
    // as the window's main lobe; peaks are where the energy rises above it.
    // The passes run in lanes (see LaneRecurrence.h), to the same bits as a
    // plain loop; their start values are forgotten by the factor 1 − a per
    // bin, so a warm-up that takes them below 2^−48 of the signal lets the
    // lanes meet the serial values almost at once.
    const float coefficient = 1.0f / (width * 0.5f + 1.0f);
    const OnePoleStep onePole { coefficient, Float4::broadcast (coefficient) };
    const float retained = 1.0f - coefficient;
    const std::size_t warmUp = retained > 0.0f && retained < 0.99f
                                   ? static_cast<std::size_t> (std::ceil (std::log (0x1p-48) / std::log (static_cast<double> (retained))))
                                   : bandCount;

    float x = smoothingCarry;
    x = lanerecurrence::run<true> (smoothedEnergy.data(), smoothingLanes.data(), bandCount, x, 0.0f, warmUp, onePole);
    x = lanerecurrence::run<false> (smoothingLanes.data(), smoothedEnergy.data(), bandCount, x, 0.0f, warmUp, onePole);
    smoothingCarry = x;
}

void PhaseVocoderShifter::locatePeaks (std::uint64_t part, std::uint64_t parts)
{
    // The peaks of bins [begin, end); a run still open at the end of a part
    // is carried into the next one with its sums, so the parts together find
    // the runs, and sum them, exactly as one pass would.
    const int begin = rangeBegin (part, parts, bands);
    const int end = rangeBegin (part + 1, parts, bands);
    if (part == 0)
    {
        peaks.clear();
        openRun = {};
        // The ratio may change between the calls the parts run in; the
        // targets of one block all move by the ratio of its first part, so
        // they rise with their peaks as they do when one step finds them all.
        peakMapping = { pitchRatio, ratioLimit };
    }

    // Which bins lie above their smoothed energy, as bits, 32 bins a word
    // (four lanes at a time). Runs of set bits are then found by counting
    // zeros instead of a branch per bin, and summed bin by bin, in order.
    const float* energy = bandEnergy.data();
    const float* smoothed = smoothedEnergy.data();
    std::uint32_t* words = aboveSmoothed.data();
    for (int w = begin / 32; w < (end + 31) / 32; ++w)
    {
        const int first = 32 * w;
        std::uint32_t word = 0;
        if (first + 32 <= bands)
        {
            for (int lane = 0; lane < 32; lane += 4)
                word |= static_cast<std::uint32_t> (
                            Float4::laneBits (Float4::isGreater (Float4::load (energy + first + lane), Float4::load (smoothed + first + lane))))
                        << lane;
        }
        else
        {
            for (int b = first; b < bands; ++b)
                word |= (energy[b] > smoothed[b] ? 1u : 0u) << (b - first);
        }
        words[w] = word;
    }

    // The first bin from `from` whose bit is `set`, or `end`.
    const auto nextBin = [words, end] (int from, bool set)
    {
        for (int w = from / 32; 32 * w < end; ++w)
        {
            std::uint32_t word = set ? words[w] : ~words[w];
            if (w == from / 32)
                word &= ~0u << (from % 32);
            if (word != 0)
                return std::min (32 * w + countTrailingZeros (word), end);
        }
        return end;
    };

    int b = openRun.open ? begin : nextBin (begin, true);
    while (b < end)
    {
        const int runEnd = nextBin (b, false);
        float energySum = openRun.open ? openRun.energySum : 0.0f;
        float weightedSum = openRun.open ? openRun.weightedSum : 0.0f;
        for (; b < runEnd; ++b)
        {
            energySum += energy[b];
            weightedSum += energy[b] * static_cast<float> (b);
        }

        // A run reaching the end of a part goes on in the next one.
        openRun = { runEnd == end && end < bands, energySum, weightedSum };
        if (openRun.open)
            return;
        addPeak (energySum, weightedSum);
        b = nextBin (b, true);
    }
}

void PhaseVocoderShifter::addPeak (float energySum, float weightedSum)
{
    const auto fftLength = static_cast<float> (stft.fftSize);
    const float centre = weightedSum / energySum;
    const float frequency = (centre + 0.5f) / fftLength;
    const float moved = frequency > peakMapping.limit ? frequency + (peakMapping.ratio - 1.0f) * peakMapping.limit
                                                      : peakMapping.ratio * frequency;
    const float target = moved * fftLength - 0.5f;

    if (peaks.size() < peaks.capacity()) // never grows on the audio thread
        peaks.push_back ({ centre, target });
}

void PhaseVocoderShifter::storeBinEnergies (int begin, int end, float* channelSum)
{
    // energy := |current|² for bins [begin, end), four at a time; added per
    // bin into channelSum, channel after channel, when it is given.
    const auto bandCount = static_cast<std::size_t> (bands);
    const auto last = static_cast<std::size_t> (end);
    for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
    {
        BinState* channelBins = bins.data() + c * bandCount;
        auto b = static_cast<std::size_t> (begin);
        for (; b + 4 <= last; b += 4)
        {
            BinState* at = channelBins + b;
            Float4 re, im;
            Float4::loadFourComplex (&at[0].current.re, &at[1].current.re, &at[2].current.re, &at[3].current.re, re, im);
            alignas (16) float energy[4];
            const Float4 energies = im * im + re * re;
            energies.store (energy);
            for (std::size_t lane = 0; lane < 4; ++lane)
                at[lane].energy = energy[lane];
            if (channelSum != nullptr)
                (Float4::load (channelSum + b) + energies).store (channelSum + b);
        }
        for (; b < last; ++b)
        {
            channelBins[b].energy = squaredMagnitude (channelBins[b].current);
            if (channelSum != nullptr)
                channelSum[b] += channelBins[b].energy;
        }
    }
}

void PhaseVocoderShifter::buildIdentityMap (int begin, int end)
{
    storeBinEnergies (begin, end, nullptr);

    writeConstantOffsets (begin, end, 0.0f);
}

void PhaseVocoderShifter::writeConstantOffsets (int begin, int end, float offset)
{
    // {j + offset, 1} for j in [begin, end), four at a time.
    BinMapEntry* map = binMap.data();
    const Float4 offsets = Float4::broadcast (offset), one = Float4::broadcast (1.0f);
    const Float4 steps = Float4::set (0.0f, 1.0f, 2.0f, 3.0f); // j + k exact in float for any bin index
    int j = begin;
    for (; j + 4 <= end; j += 4)
        Float4::storeInterleaved (&map[j].sourceBin, (Float4::broadcast (static_cast<float> (j)) + steps) + offsets, one);
    for (; j < end; ++j)
        map[j] = { static_cast<float> (j) + offset, 1.0f };
}

void PhaseVocoderShifter::buildBinMap (std::uint64_t part, std::uint64_t parts)
{
    // Each part maps the bins of its own range, so that the parts cost alike
    // however the peaks are spread (a few peaks far apart make one stretch of
    // thousands of bins).
    const int begin = rangeBegin (part, parts, bands);
    const int end = rangeBegin (part + 1, parts, bands);
    if (peaks.empty())
    {
        writeConstantOffsets (begin, end, 0.0f);
        return;
    }

    const std::size_t peakCount = peaks.size();
    auto offsetOf = [this] (std::size_t k) { return peaks[k].sourceBin - peaks[k].targetBin; };
    auto upperBoundOf = [this] (std::size_t k) { return ceilingBinBound (peaks[k].targetBin, bands); };
    BinMapEntry* map = binMap.data();

    // Between two peaks the offset glides from the lower peak's to the upper
    // one's along a cubic smoothstep; the slope is its exact derivative.
    const auto glideAt = [&] (int j)
    {
        const MapStretch& at = mapStretches[stretchOfBin[static_cast<std::size_t> (j)]];
        const float x = (static_cast<float> (j) - at.lowerTarget) * at.inverseSpan;
        const float source = (3.0f - 2.0f * x) * x * x * at.offsetChange + (static_cast<float> (j) + at.lowerOffset);
        const float slope = (1.0f - x) * (6.0f * x) * at.slopeScale + 1.0f;
        map[j] = { source, slope };
    };
    const auto setStretch = [&] (std::size_t k)
    {
        MapStretch& stretch = mapStretches[k];
        stretch.lowerTarget = peaks[k - 1].targetBin;
        stretch.lowerOffset = offsetOf (k - 1);
        stretch.offsetChange = offsetOf (k) - stretch.lowerOffset;
        stretch.inverseSpan = 1.0f / (peaks[k].targetBin - stretch.lowerTarget);
        stretch.slopeScale = stretch.offsetChange * stretch.inverseSpan;
    };

    // Above the last peak every bin moves with it. The start is truncated,
    // not rounded up, so the bin just below a fractional target takes the
    // constant offset rather than the glide.
    const int aboveLastBegin = std::max (clampedBinBound (peaks[peakCount - 1].targetBin, bands), 0);

    if (part == 0)
    {
        mapTargetsRise = true;
        for (std::size_t k = 1; k < peakCount; ++k)
            mapTargetsRise = mapTargetsRise && peaks[k].targetBin >= peaks[k - 1].targetBin;

        if (! mapTargetsRise)
        {
            // Falling targets (a ratio of 0 or below, or not a number) let
            // the stretches overlap or leave gaps: the whole map is written
            // here, stretch after stretch, later ones overwriting earlier
            // ones, and the last part adds the bins above the last peak.
            writeConstantOffsets (0, std::min (upperBoundOf (0), bands), offsetOf (0));
            int lowerBound = upperBoundOf (0);
            for (std::size_t k = 1; k < peakCount; ++k)
            {
                setStretch (k);
                const int upperBound = upperBoundOf (k);
                for (int j = std::max (lowerBound, 0); j < std::min (upperBound, bands); ++j)
                {
                    stretchOfBin[static_cast<std::size_t> (j)] = static_cast<std::uint32_t> (k);
                    glideAt (j);
                }
                lowerBound = upperBound;
            }
        }
    }

    if (! mapTargetsRise)
    {
        if (part + 1 == parts)
            writeConstantOffsets (aboveLastBegin, bands, offsetOf (peakCount - 1));
        return;
    }

    // Rising targets: below the first peak's target every bin moves with
    // it; stretch k (peaks k − 1 and k) covers the bins from the first
    // target's ceiling to the second's; then the bins above the last peak.
    // Written in that order, so the last region wins its one shared bin.
    const int firstUpper = upperBoundOf (0);
    writeConstantOffsets (begin, std::max (begin, std::min (end, firstUpper)), offsetOf (0));

    const int glideBegin = std::max ({ begin, firstUpper, 0 });
    const int glideEnd = std::min ({ end, upperBoundOf (peakCount - 1), aboveLastBegin });
    if (glideBegin < glideEnd)
    {
        // The first stretch reaching past glideBegin; then every bin's
        // stretch without a branch per stretch: each stretch boundary inside
        // the range is counted at its bin, and a running sum of the counts
        // steps from stretch to stretch. Stretches are often only a few bins
        // long, where a loop per stretch would mispredict its exit.
        std::size_t lowest = 1, highest = peakCount - 1;
        while (lowest < highest)
        {
            const std::size_t middle = lowest + (highest - lowest) / 2;
            if (upperBoundOf (middle) <= glideBegin)
                lowest = middle + 1;
            else
                highest = middle;
        }
        const std::size_t firstStretch = lowest;

        std::uint32_t* stretchOf = stretchOfBin.data();
        std::fill (stretchOf + glideBegin, stretchOf + glideEnd, 0u);
        std::size_t lastStretch = firstStretch;
        for (int upper = upperBoundOf (lastStretch); upper < glideEnd; upper = upperBoundOf (++lastStretch))
            ++stretchOf[upper];
        for (std::size_t k = firstStretch; k <= lastStretch; ++k)
            setStretch (k);

        auto stretch = static_cast<std::uint32_t> (firstStretch);
        for (int j = glideBegin; j < glideEnd; ++j)
        {
            stretch += stretchOf[j];
            stretchOf[j] = stretch;
        }

        // Four bins at a time across the stretches; each lane rounds as
        // glideAt does.
        const MapStretch* stretches = mapStretches.data();
        const Float4 steps = Float4::set (0.0f, 1.0f, 2.0f, 3.0f);
        const Float4 one = Float4::broadcast (1.0f), two = Float4::broadcast (2.0f), three = Float4::broadcast (3.0f);
        const Float4 six = Float4::broadcast (6.0f);
        int j = glideBegin;
        for (; j + 4 <= glideEnd; j += 4)
        {
            const MapStretch* at[4] = { stretches + stretchOf[j], stretches + stretchOf[j + 1], stretches + stretchOf[j + 2],
                                        stretches + stretchOf[j + 3] };
            const Float4 target = Float4::set (at[0]->lowerTarget, at[1]->lowerTarget, at[2]->lowerTarget, at[3]->lowerTarget);
            const Float4 span = Float4::set (at[0]->inverseSpan, at[1]->inverseSpan, at[2]->inverseSpan, at[3]->inverseSpan);
            const Float4 change = Float4::set (at[0]->offsetChange, at[1]->offsetChange, at[2]->offsetChange, at[3]->offsetChange);
            const Float4 offsetFrom = Float4::set (at[0]->lowerOffset, at[1]->lowerOffset, at[2]->lowerOffset, at[3]->lowerOffset);
            const Float4 scale = Float4::set (at[0]->slopeScale, at[1]->slopeScale, at[2]->slopeScale, at[3]->slopeScale);

            const Float4 bin = Float4::broadcast (static_cast<float> (j)) + steps;
            const Float4 x = (bin - target) * span;
            Float4::storeInterleaved (&map[j].sourceBin, (three - two * x) * x * x * change + (bin + offsetFrom),
                                      (one - x) * (six * x) * scale + one);
        }
        for (; j < glideEnd; ++j)
            glideAt (j);
    }

    writeConstantOffsets (std::max (begin, aboveLastBegin), end, offsetOf (peakCount - 1));
}

void PhaseVocoderShifter::mapChannelInput (std::uint64_t channel, int begin, int end)
{
    // `previous` holds each bin rotated by its own bin-centre advance.
    // Blending two neighbours rotated by angles a bin-step apart would put the
    // result's phase where the louder neighbour pulls it, not at the source
    // position: on a lobe's flank that error reaches a quarter radian per hop,
    // which detunes a partial by over ten cents. So both neighbours are first
    // brought to the advance of the fractional source position itself; the
    // blend is then the unrotated previous spectrum at that position, advanced
    // by the source's own bin-centre phase.
    //
    // Chunks of bins go through the three stages in turn, four bins at a time
    // in lanes that round exactly as the single-bin form (mapBinInput) does;
    // the bins after the last whole chunk take that form.
    SourceChunk chunk;
    int j = begin;
    for (; j + SourceChunk::size <= end; j += SourceChunk::size)
    {
        locateSources (j, chunk);
        interpolateAtSources (channel, j, chunk);
        carryOutputPhases (channel, j, chunk);
    }

    for (; j < end; ++j)
        mapBinInput (channel, j);
}

void PhaseVocoderShifter::locateSources (int first, SourceChunk& chunk) const
{
    // Where each output bin reads the input: its source position split into
    // the lower bin and the fraction towards the next (splitBinPosition), and
    // the fraction's place in the source advance table (sourceAdvanceAt).
    const Float4 lowestPosition = Float4::broadcast (-2.0f), highestPosition = Float4::broadcast (static_cast<float> (bands));
    const Float4 tableSteps = Float4::broadcast (static_cast<float> (sourceAdvanceSteps));
    const Float4 lastTableStep = Float4::broadcast (static_cast<float> (sourceAdvanceSteps - 1));

    for (int i = 0; i < SourceChunk::size; i += 4)
    {
        Float4 source, slope;
        Float4::loadInterleaved (&binMap[static_cast<std::size_t> (first + i)].sourceBin, source, slope);
        slope.store (chunk.slope + i);

        const Float4 clamped = Float4::lesserOf (highestPosition, Float4::greaterOf (source, lowestPosition));
        const Float4 fraction = clamped - Float4::floorToInt (clamped, chunk.index + i);
        fraction.store (chunk.fraction + i);
        const Float4 scaled = fraction * tableSteps;
        (scaled - Float4::floorToInt (Float4::lesserOf (scaled, lastTableStep), chunk.tableStep + i)).store (chunk.tableFraction + i);
    }
}

void PhaseVocoderShifter::interpolateAtSources (std::uint64_t channel, int first, SourceChunk& chunk)
{
    // The mapped input (energy × slope, never negative, and value) and the
    // previous spectrum at each source position. The previous block's mapped
    // energy is kept in the chunk before it is overwritten.
    const auto bandCount = static_cast<std::uint64_t> (bands);
    MappedInput* mapped = mappedInput.data() + channel * bandCount + first;
    const BinState* channelBins = bins.data() + channel * bandCount;
    const ComplexFloat* table = sourceAdvanceTable.data();
    const Float4 zero = Float4::broadcast (0.0f);
    const Float4 backRe = Float4::broadcast (oneBinBack.re), backIm = Float4::broadcast (oneBinBack.im);

    for (int i = 0; i < SourceChunk::size; i += 4)
    {
        // The two neighbours of each source position; outside the spectrum
        // they read as zero. Current and previous of a bin are four adjacent
        // floats: one load and a transpose per side.
        const BinState* lower[4];
        const BinState* upper[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            const int k = chunk.index[i + lane];
            lower[lane] = (k >= 0 && k < bands) ? channelBins + k : &binOutsideSpectrum;
            upper[lane] = (k + 1 >= 0 && k + 1 < bands) ? channelBins + k + 1 : &binOutsideSpectrum;
        }

        Float4 lowerRe = Float4::load (&lower[0]->current.re), lowerIm = Float4::load (&lower[1]->current.re);
        Float4 lowerPreviousRe = Float4::load (&lower[2]->current.re), lowerPreviousIm = Float4::load (&lower[3]->current.re);
        Float4::transpose (lowerRe, lowerIm, lowerPreviousRe, lowerPreviousIm);
        Float4 upperRe = Float4::load (&upper[0]->current.re), upperIm = Float4::load (&upper[1]->current.re);
        Float4 upperPreviousRe = Float4::load (&upper[2]->current.re), upperPreviousIm = Float4::load (&upper[3]->current.re);
        Float4::transpose (upperRe, upperIm, upperPreviousRe, upperPreviousIm);
        const Float4 lowerEnergy = Float4::set (lower[0]->energy, lower[1]->energy, lower[2]->energy, lower[3]->energy);
        const Float4 upperEnergy = Float4::set (upper[0]->energy, upper[1]->energy, upper[2]->energy, upper[3]->energy);

        const Float4 fraction = Float4::load (chunk.fraction + i);
        const auto blendLanes = [fraction] (Float4 from, Float4 to) { return from + (to - from) * fraction; };

        Float4 previousEnergy, oldValueRe, oldValueIm;
        Float4::loadStride3 (&mapped[i].energy, previousEnergy, oldValueRe, oldValueIm);
        const Float4 energy = Float4::greaterOf (zero, Float4::load (chunk.slope + i)) * blendLanes (lowerEnergy, upperEnergy);
        const Float4 valueRe = blendLanes (lowerRe, upperRe);
        const Float4 valueIm = blendLanes (lowerIm, upperIm);
        Float4::storeStride3 (&mapped[i].energy, energy, valueRe, valueIm);

        const int* at = chunk.tableStep + i;
        Float4 advanceRe, advanceIm, nextRe, nextIm;
        Float4::loadFourComplex (&table[at[0]].re, &table[at[1]].re, &table[at[2]].re, &table[at[3]].re, advanceRe, advanceIm);
        Float4::loadFourComplex (&table[at[0] + 1].re, &table[at[1] + 1].re, &table[at[2] + 1].re, &table[at[3] + 1].re,
                                 nextRe, nextIm);
        const Float4 tableFraction = Float4::load (chunk.tableFraction + i);
        const Float4 lowerToSourceRe = advanceRe + (nextRe - advanceRe) * tableFraction;
        const Float4 lowerToSourceIm = advanceIm + (nextIm - advanceIm) * tableFraction;
        const Float4 upperToSourceRe = lowerToSourceRe * backRe - lowerToSourceIm * backIm;
        const Float4 upperToSourceIm = lowerToSourceRe * backIm + lowerToSourceIm * backRe;

        blendLanes (lowerPreviousRe * lowerToSourceRe - lowerPreviousIm * lowerToSourceIm,
                    upperPreviousRe * upperToSourceRe - upperPreviousIm * upperToSourceIm)
            .store (chunk.previousRe + i);
        blendLanes (lowerPreviousRe * lowerToSourceIm + lowerPreviousIm * lowerToSourceRe,
                    upperPreviousRe * upperToSourceIm + upperPreviousIm * upperToSourceRe)
            .store (chunk.previousIm + i);
        previousEnergy.store (chunk.previousEnergy + i);
    }
}

void PhaseVocoderShifter::carryOutputPhases (std::uint64_t channel, int first, const SourceChunk& chunk)
{
    // Carry each output bin on by the phase the input advanced at its source
    // position over the hop, less the source's bin-centre advance (the output
    // bin got its own in advancePhases), divided by the larger of this and
    // the previous block's mapped energy.
    const auto bandCount = static_cast<std::uint64_t> (bands);
    const MappedInput* mapped = mappedInput.data() + channel * bandCount + first;
    BinState* out = bins.data() + channel * bandCount + first;
    const Float4 floor = Float4::broadcast (energyFloor);

    for (int i = 0; i < SourceChunk::size; i += 4)
    {
        Float4 energy, valueRe, valueIm;
        Float4::loadStride3 (&mapped[i].energy, energy, valueRe, valueIm);
        const Float4 previousRe = Float4::load (chunk.previousRe + i), previousIm = Float4::load (chunk.previousIm + i);
        const Float4 stepRe = valueRe * previousRe + valueIm * previousIm;
        const Float4 stepIm = valueIm * previousRe - valueRe * previousIm;

        Float4 outputRe, outputIm;
        Float4::loadFourComplex (&out[i].output.re, &out[i + 1].output.re, &out[i + 2].output.re, &out[i + 3].output.re,
                                 outputRe, outputIm);
        const Float4 norm = Float4::greaterOf (Float4::load (chunk.previousEnergy + i), energy) + floor;
        Float4::storeFourComplex (&out[i].output.re, &out[i + 1].output.re, &out[i + 2].output.re, &out[i + 3].output.re,
                                  (outputRe * stepRe - outputIm * stepIm) / norm, (outputRe * stepIm + outputIm * stepRe) / norm);
    }
}

void PhaseVocoderShifter::mapBinInput (std::uint64_t channel, int j)
{
    // The three stages above for a single bin.
    const auto bandCount = static_cast<std::uint64_t> (bands);
    MappedInput& mapped = mappedInput[channel * bandCount + static_cast<std::uint64_t> (j)];
    BinState* channelBins = bins.data() + channel * bandCount;

    const BinMapEntry entry = binMap[static_cast<std::size_t> (j)];
    const BinPosition at = splitBinPosition (entry.sourceBin, bands);
    const int k = at.index;
    const BinState& lower = (k >= 0 && k < bands) ? channelBins[k] : binOutsideSpectrum;
    const BinState& upper = (k + 1 >= 0 && k + 1 < bands) ? channelBins[k + 1] : binOutsideSpectrum;

    const float previousEnergy = mapped.energy;
    const float energy = std::max (entry.slope, 0.0f) * (lower.energy + (upper.energy - lower.energy) * at.fraction);
    mapped.energy = energy;
    mapped.value = blend (lower.current, upper.current, at.fraction);

    const ComplexFloat lowerToSource = sourceAdvanceAt (at.fraction);
    const ComplexFloat upperToSource = complexMultiply (lowerToSource, oneBinBack);
    const ComplexFloat previous = blend (complexMultiply (lower.previous, lowerToSource),
                                         complexMultiply (upper.previous, upperToSource), at.fraction);

    const ComplexFloat carried = complexMultiply (channelBins[j].output, multiplyConjugate (mapped.value, previous));
    const float norm = std::max (energy, previousEnergy) + energyFloor;
    channelBins[j].output = { carried.re / norm, carried.im / norm };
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

std::uint64_t PhaseVocoderShifter::loudestChannelAt (int bin) const
{
    // Strictly louder replaces: on ties the lowest channel stays.
    const auto bandCount = static_cast<std::uint64_t> (bands);
    const auto j = static_cast<std::uint64_t> (bin);
    std::uint64_t main = 0;
    for (std::uint64_t c = 1; c < static_cast<std::uint64_t> (channels); ++c)
        if (mappedInput[c * bandCount + j].energy > mappedInput[main * bandCount + j].energy)
            main = c;
    return main;
}

ComplexFloat PhaseVocoderShifter::phaseStepAt (std::uint64_t channel, int bin, float timeOffset) const
{
    const auto offset = channel * static_cast<std::uint64_t> (bands);
    return phaseStepOf (bins.data() + offset, mappedInput.data() + offset, binMap.data(), bands, bin, timeOffset);
}

void PhaseVocoderShifter::synthesiseBinRange (std::uint64_t range)
{
    const auto bandCount = static_cast<std::uint64_t> (bands);
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto hopLength = static_cast<float> (stft.hop);
    const int overlap = static_cast<int> (std::lround (fftLength / hopLength));
    const float timeScale = std::max (smallestTimeFactor, schedule.timeFactor);

    const int begin = rangeBegin (range, outputRanges, bands);
    const int end = rangeBegin (range + 1, outputRanges, bands);

    if (! (timeScale <= randomTimeThreshold) || overlap < 1)
    {
        synthesiseBinsWithDrawnTimes (begin, end, timeScale, overlap);
        return;
    }

    // Without random draws every time value is the same, so the phase step a
    // bin's upper neighbour term reads (at source − t of bin j + 1, or at
    // source − N·t of bin j + N) is the very one that bin's own lower term
    // reads. Each is computed once, ahead of the serial pass (whose chain runs
    // through the output of the bin below), for the bin's loudest channel; an
    // upper term whose bin has another loudest channel is computed on its own.
    const float nearTime = timeScale;
    const float farTime = static_cast<float> (overlap) * timeScale;
    if (channelShortcuts && channels == 1)
    {
        synthesiseSingleChannelBins (begin, end, nearTime, farTime, overlap);
        return;
    }
    if (channelShortcuts && channels == 2)
    {
        synthesiseTwoChannelBins (begin, end, nearTime, farTime, overlap);
        return;
    }

    const int lookAheadEnd = std::min (end + overlap, bands);

    std::uint32_t* loudest = loudestChannel.data();
    for (int k = begin; k < lookAheadEnd; ++k)
        loudest[k] = static_cast<std::uint32_t> (loudestChannelAt (k));

    ComplexFloat* nearStep = nearPhaseStep.data();
    ComplexFloat* farStep = farPhaseStep.data();
    for (int k = std::max (begin, 1); k < std::min (end + 1, bands); ++k)
        nearStep[k] = phaseStepAt (loudest[k], k, nearTime);
    for (int k = std::max (begin, overlap); k < lookAheadEnd; ++k)
        farStep[k] = phaseStepAt (loudest[k], k, farTime);

    for (int j = begin; j < end; ++j)
    {
        const std::uint64_t main = loudest[j];
        const MappedInput* mainMapped = mappedInput.data() + main * bandCount;
        BinState* mainBins = bins.data() + main * bandCount;
        const ComplexFloat value = mainMapped[j].value;
        ComplexFloat prediction {};

        // Lower neighbours (already final in this block): their phase plus
        // the input's phase step between the neighbour and this bin.
        if (j > 0)
        {
            accumulate (prediction, complexMultiply (mainBins[j - 1].output, nearStep[j]));
            if (j >= overlap)
                accumulate (prediction, complexMultiply (mainBins[j - overlap].output, farStep[j]));
        }

        // Upper neighbours (still the carried prediction): the same step
        // taken backwards.
        if (j < bands - 1)
        {
            const ComplexFloat nearUpper = loudest[j + 1] == main ? nearStep[j + 1] : phaseStepAt (main, j + 1, nearTime);
            accumulate (prediction, complexMultiply (mainBins[j + 1].output, conjugate (nearUpper)));

            if (j < bands - overlap)
            {
                const int upper = j + overlap;
                const ComplexFloat farUpper = loudest[upper] == main ? farStep[upper] : phaseStepAt (main, upper, farTime);
                accumulate (prediction, complexMultiply (mainBins[upper].output, conjugate (farUpper)));
            }
        }

        finishMainBin (main, static_cast<std::uint64_t> (j), prediction, value);
    }
}

void PhaseVocoderShifter::synthesiseSingleChannelBins (int begin, int end, float nearTime, float farTime, int overlap)
{
    // One channel: every bin's phase steps are computed as the upper terms of
    // the bin below (and N below) and kept for when that bin's turn comes, in
    // the same pass, where they fill the time the serial chain (output of bin
    // j − 1 → prediction → magnitude → output of bin j) leaves idle.
    BinState* channelBins = bins.data();
    const MappedInput* mapped = mappedInput.data();
    const BinMapEntry* map = binMap.data();
    ComplexFloat* nearStep = nearPhaseStep.data();
    ComplexFloat* farStep = farPhaseStep.data();
    const int bandCount = bands;

    if (begin > 0 && begin < bandCount)
        nearStep[begin] = phaseStepOf (channelBins, mapped, map, bandCount, begin, nearTime);
    for (int k = std::max (begin, overlap); k < std::min (begin + overlap, bandCount); ++k)
        farStep[k] = phaseStepOf (channelBins, mapped, map, bandCount, k, farTime);

    ComplexFloat below = begin > 0 ? channelBins[begin - 1].output : ComplexFloat {};

    // The mapped energy sets the magnitude; the prediction only the phase.
    const auto finish = [&] (int j, ComplexFloat prediction) {
        float norm = squaredMagnitude (prediction);
        if (norm <= energyFloor)
        {
            prediction = mapped[j].value;
            norm = squaredMagnitude (prediction) + energyFloor;
        }
        below = scaled (prediction, std::sqrt (mapped[j].energy / norm));
        channelBins[j].output = below;
    };

    // A bin near either end of the spectrum, where some neighbours are missing.
    const auto edgeBin = [&] (int j) {
        const bool hasLower = j > 0;
        const bool hasFarLower = j >= overlap;
        const bool hasUpper = j < bandCount - 1;
        const bool hasFarUpper = j < bandCount - overlap;

        ComplexFloat nearUpper {}, farUpper {};
        if (hasUpper)
            nearStep[j + 1] = nearUpper = phaseStepOf (channelBins, mapped, map, bandCount, j + 1, nearTime);
        if (hasFarUpper)
            farStep[j + overlap] = farUpper = phaseStepOf (channelBins, mapped, map, bandCount, j + overlap, farTime);

        // `below` is the only term on the serial chain.
        ComplexFloat terms[3];
        const int termCount = gatherPredictionTerms (channelBins, j, overlap, hasLower && hasFarLower, hasUpper,
                                                     hasFarUpper, farStep[j], nearUpper, farUpper, terms);

        const ComplexFloat lowerTerm = hasLower ? complexMultiply (below, nearStep[j]) : ComplexFloat {};
        const ComplexFloat prediction = sumPredictionTerms (hasLower ? &lowerTerm : nullptr, terms, termCount);

        finish (j, prediction);
    };

    // Inside, every bin has all four neighbour terms; the near step of the
    // bin below is still in a register from the previous bin.
    const int insideBegin = std::max ({ begin, overlap, 1 });
    const int insideEnd = std::max (insideBegin, std::min (end, bandCount - overlap));

    int j = begin;
    for (; j < std::min (end, insideBegin); ++j)
        edgeBin (j);

    if (j < insideEnd)
    {
        // The chain's value stays in two float registers: as a pair it would
        // be packed through an integer register for the store and back.
        float belowRe = below.re, belowIm = below.im;
        ComplexFloat nearLower = nearStep[j];
        for (; j < insideEnd; ++j)
        {
            const ComplexFloat nearUpper = phaseStepOf (channelBins, mapped, map, bandCount, j + 1, nearTime);
            const ComplexFloat farUpper = phaseStepOf (channelBins, mapped, map, bandCount, j + overlap, farTime);
            farStep[j + overlap] = farUpper;

            const ComplexFloat farTerm = complexMultiply (channelBins[j - overlap].output, farStep[j]);
            const ComplexFloat nearUpperTerm = complexMultiply (channelBins[j + 1].output, conjugate (nearUpper));
            const ComplexFloat farUpperTerm = complexMultiply (channelBins[j + overlap].output, conjugate (farUpper));
            const float lowerRe = belowRe * nearLower.re - belowIm * nearLower.im;
            const float lowerIm = belowRe * nearLower.im + belowIm * nearLower.re;

            // As in edgeBin: ((0 + lower) + far) + … summed as lower + (far + 0).
            float predictionRe = ((lowerRe + (farTerm.re + 0.0f)) + nearUpperTerm.re) + farUpperTerm.re;
            float predictionIm = ((lowerIm + (farTerm.im + 0.0f)) + nearUpperTerm.im) + farUpperTerm.im;

            float norm = predictionIm * predictionIm + predictionRe * predictionRe;
            if (norm <= energyFloor)
            {
                predictionRe = mapped[j].value.re;
                predictionIm = mapped[j].value.im;
                norm = predictionIm * predictionIm + predictionRe * predictionRe + energyFloor;
            }
            const float gain = std::sqrt (mapped[j].energy / norm);
            belowRe = predictionRe * gain;
            belowIm = predictionIm * gain;
            channelBins[j].output.re = belowRe;
            channelBins[j].output.im = belowIm;
            nearLower = nearUpper;
        }
        below = { belowRe, belowIm };
        nearStep[j] = nearLower; // the next bin (an edge bin or the next range) reads it there
    }

    for (; j < end; ++j)
        edgeBin (j);
}

void PhaseVocoderShifter::synthesiseTwoChannelBins (int begin, int end, float nearTime, float farTime, int overlap)
{
    // As synthesiseSingleChannelBins, with the louder channel of each bin
    // driving the phase: a phase step kept for a later bin is that bin's
    // loudest channel's, computed again when it differs from the current
    // bin's. The other channel's output follows off the serial chain.
    BinState* channelBins[2] = { bins.data(), bins.data() + bands };
    const MappedInput* mapped[2] = { mappedInput.data(), mappedInput.data() + bands };
    const BinMapEntry* map = binMap.data();
    ComplexFloat* nearStep = nearPhaseStep.data();
    ComplexFloat* farStep = farPhaseStep.data();
    std::uint32_t* loudest = loudestChannel.data();
    const int bandCount = bands;

    // Strictly louder replaces: on ties channel 0 stays.
    const int lookAheadEnd = std::min (end + overlap, bandCount);
    for (int k = begin; k < lookAheadEnd; ++k)
        loudest[k] = mapped[1][k].energy > mapped[0][k].energy ? 1u : 0u;

    const auto stepOf = [&] (std::uint32_t channel, int bin, float time) {
        return phaseStepOf (channelBins[channel], mapped[channel], map, bandCount, bin, time);
    };

    if (begin > 0 && begin < bandCount)
        nearStep[begin] = stepOf (loudest[begin], begin, nearTime);
    for (int k = std::max (begin, overlap); k < std::min (begin + overlap, bandCount); ++k)
        farStep[k] = stepOf (loudest[k], k, farTime);

    ComplexFloat below0 = begin > 0 ? channelBins[0][begin - 1].output : ComplexFloat {};
    ComplexFloat below1 = begin > 0 ? channelBins[1][begin - 1].output : ComplexFloat {};

    for (int j = begin; j < end; ++j)
    {
        const std::uint32_t main = loudest[j];
        const BinState* mainBins = channelBins[main];
        const bool hasLower = j > 0;
        const bool hasFarLower = j >= overlap;
        const bool hasUpper = j < bandCount - 1;
        const bool hasFarUpper = j < bandCount - overlap;

        ComplexFloat nearUpper {}, farUpper {};
        if (hasUpper)
        {
            nearUpper = stepOf (main, j + 1, nearTime);
            nearStep[j + 1] = loudest[j + 1] == main ? nearUpper : stepOf (loudest[j + 1], j + 1, nearTime);
        }
        if (hasFarUpper)
        {
            const int upper = j + overlap;
            farUpper = stepOf (main, upper, farTime);
            farStep[upper] = loudest[upper] == main ? farUpper : stepOf (loudest[upper], upper, farTime);
        }

        ComplexFloat terms[3];
        const int termCount = gatherPredictionTerms (mainBins, j, overlap, hasLower && hasFarLower, hasUpper,
                                                     hasFarUpper, farStep[j], nearUpper, farUpper, terms);

        const ComplexFloat lowerTerm = hasLower ? complexMultiply (main != 0 ? below1 : below0, nearStep[j]) : ComplexFloat {};
        ComplexFloat prediction = sumPredictionTerms (hasLower ? &lowerTerm : nullptr, terms, termCount);

        const ComplexFloat value = mapped[main][j].value;
        float norm = squaredMagnitude (prediction);
        if (norm <= energyFloor)
        {
            prediction = value;
            norm = squaredMagnitude (value) + energyFloor;
        }
        const ComplexFloat mainOutput = scaled (prediction, std::sqrt (mapped[main][j].energy / norm));

        // The other channel keeps its input phase relation to the main one.
        const std::uint32_t other = 1u - main;
        const ComplexFloat otherValue = mapped[other][j].value;
        ComplexFloat q = complexMultiply (mainOutput, multiplyConjugate (otherValue, value));
        float otherNorm = squaredMagnitude (q);
        if (otherNorm <= energyFloor)
        {
            q = otherValue;
            otherNorm = squaredMagnitude (otherValue) + energyFloor;
        }
        const ComplexFloat otherOutput = scaled (q, std::sqrt (mapped[other][j].energy / otherNorm));

        channelBins[main][j].output = mainOutput;
        channelBins[other][j].output = otherOutput;
        below0 = main != 0 ? otherOutput : mainOutput;
        below1 = main != 0 ? mainOutput : otherOutput;
    }
}

void PhaseVocoderShifter::synthesiseBinsWithDrawnTimes (int begin, int end, float timeScale, int overlap)
{
    // Each neighbour term draws its own time value here, in bin order: lower
    // side first, then upper.
    for (int j = begin; j < end; ++j)
    {
        const std::uint64_t main = loudestChannelAt (j);
        const auto bin = static_cast<std::uint64_t> (j);
        const BinState* mainBins = bins.data() + main * static_cast<std::uint64_t> (bands);
        const ComplexFloat value = mappedInput[main * static_cast<std::uint64_t> (bands) + bin].value;
        ComplexFloat prediction {};

        if (j > 0)
        {
            const float t = drawTimeValue (timeScale);
            accumulate (prediction, complexMultiply (mainBins[j - 1].output, phaseStepAt (main, j, t)));
            if (j >= overlap)
                accumulate (prediction, complexMultiply (mainBins[j - overlap].output,
                                                         phaseStepAt (main, j, static_cast<float> (overlap) * t)));
        }

        if (j < bands - 1)
        {
            const float t = drawTimeValue (timeScale);
            accumulate (prediction, complexMultiply (mainBins[j + 1].output, conjugate (phaseStepAt (main, j + 1, t))));
            if (j < bands - overlap)
            {
                const int upper = j + overlap;
                accumulate (prediction, complexMultiply (mainBins[upper].output,
                                                         conjugate (phaseStepAt (main, upper, static_cast<float> (overlap) * t))));
            }
        }

        finishMainBin (main, bin, prediction, value);
    }
}

void PhaseVocoderShifter::finishMainBin (std::uint64_t main, std::uint64_t bin, ComplexFloat prediction, ComplexFloat value)
{
    // The mapped energy sets the magnitude; the prediction only the phase.
    const auto index = main * static_cast<std::uint64_t> (bands) + bin;
    float norm = squaredMagnitude (prediction);
    if (norm <= energyFloor)
    {
        prediction = value;
        norm = squaredMagnitude (value) + energyFloor;
    }

    const ComplexFloat mainOutput = scaled (prediction, std::sqrt (mappedInput[index].energy / norm));
    bins[index].output = mainOutput;

    for (std::uint64_t c = 0; c < static_cast<std::uint64_t> (channels); ++c)
        if (c != main)
            finishChannelBin (c, bin, mainOutput, value);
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
