#include "engine/PhaseVocoderShifter.h"

#include "engine/Float4.h"
#include "engine/LaneRecurrence.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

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

// The envelope passes' lanes start this many bins before their pieces (see
// LaneRecurrence.h): about two harmonic spacings of a low voice.
constexpr std::size_t envelopeWarmUp = 64;

constexpr float infinity = std::numeric_limits<float>::infinity();

// d = max (e, d·decay) and d = min (e, d·growth), as std::max and std::min
// take them (e when the product is not a number).
struct PeakHoldStep
{
    float decay;
    Float4 decays;

    float operator() (float d, float e) const { return std::max (e, d * decay); }
    Float4 operator() (Float4 d, Float4 e) const { return Float4::greaterOf (d * decays, e); }
};

struct MinimumStep
{
    float growth;
    Float4 growths;

    float operator() (float d, float e) const { return std::min (e, d * growth); }
    Float4 operator() (Float4 d, Float4 e) const { return Float4::lesserOf (d * growths, e); }
};
} // namespace

std::uint64_t PhaseVocoderShifter::formantStepCount() const
{
    // The envelope (with the fundamental estimate) in one step per mapping
    // range, its smoothing, the rescaling in one step per mapping range.
    return 2 * mappingRanges + 1;
}

void PhaseVocoderShifter::runFormantStep (std::uint64_t step)
{
    const auto fftLength = static_cast<float> (stft.fftSize);
    const auto bandCount = static_cast<std::size_t> (bands);
    float* envelope = formantEnvelope.data();

    if (step < mappingRanges)
    {
        // The envelope of bins [begin, end); the estimate scans the bins
        // whose upper neighbour is summed by now.
        const auto begin = static_cast<std::size_t> (step * bandCount / mappingRanges);
        const auto end = static_cast<std::size_t> ((step + 1) * bandCount / mappingRanges);
        const bool last = step + 1 == mappingRanges;
        std::fill (envelope + begin, last ? envelope + formantEnvelope.size() : envelope + end, 0.0f);
        for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
            for (std::size_t i = begin; i < end; ++i)
                envelope[i] += bins[c * bandCount + i].energy;

        // The hint as it stands at the block's first envelope step counts
        // for the whole block.
        if (step == 0)
            envelopeScan = { 0, 0, 0, 1, fundamentalHint };
        if (envelopeScan.hint <= 0.0f)
            scanEnvelopeMaxima (last ? bands - 1 : static_cast<int> (end) - 1);

        if (last)
        {
            fundamentalBin = fftLength * envelopeScan.hint - 0.5f;
            if (envelopeScan.hint <= 0.0f)
                fundamentalBin = estimateFundamentalBin();
        }
        return;
    }

    if (step == mappingRanges)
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
        //
        // The passes run in lanes (see LaneRecurrence.h), to the same bits as
        // plain loops, alternating between the envelope and a scratch array.
        const float decay = std::max (1.0f - 1.0f / (fundamentalBin * 0.5f + 1.0f), 0.0f);
        const float growth = 1.0f / decay; // infinite for decay 0
        const PeakHoldStep hold { decay, Float4::broadcast (decay) };
        const MinimumStep minimum { growth, Float4::broadcast (growth) };
        float* scratch = smoothingLanes.data();

        // A lane starting at 0 (hold) or +∞ (minimum) takes the first value
        // it meets, like a run that nothing before it holds up or pulls down.
        float d = 0.0f;
        d = lanerecurrence::run<true> (envelope, scratch, bandCount, d, 0.0f, envelopeWarmUp, hold);
        d = lanerecurrence::run<false> (scratch, envelope, bandCount, d, 0.0f, envelopeWarmUp, hold);
        d = lanerecurrence::run<true> (envelope, scratch, bandCount, d, infinity, envelopeWarmUp, minimum);
        lanerecurrence::run<false> (scratch, envelope, bandCount, d, infinity, envelopeWarmUp, minimum);
        return;
    }

    // Rescaling of bins [begin, end): input bin i takes the envelope value at
    // the frequency it will be moved to (divided by the formant scale),
    // relative to its own. The settings may change between the calls the
    // parts run in; the whole block takes those of its first part.
    const std::uint64_t part = step - mappingRanges - 1;
    if (part == 0)
        rescaleSettings = { pitchRatio, ratioLimit, formantScale, inverseFormantScale, formantCompensation };
    const RescaleSettings& settings = rescaleSettings;

    const float shiftAboveLimit = (settings.pitchRatio - 1.0f) * settings.ratioLimit;
    const float formantShiftAboveLimit = (1.0f - settings.formantScale) * settings.ratioLimit;
    const auto rescaleBins = [this, bandCount] (std::size_t i, float factor)
    {
        for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
            bins[c * bandCount + i].energy *= factor;
    };
    const auto begin = static_cast<std::size_t> (part * bandCount / mappingRanges);
    const auto end = static_cast<std::size_t> ((part + 1) * bandCount / mappingRanges);

    // Chunks of bins: first the lookup positions of the whole chunk, four at
    // a time, then the envelope reads, the factors and the rescaling.
    constexpr std::size_t chunk = 64;
    alignas (16) int lookupBin[chunk];
    alignas (16) float lookupOffset[chunk];
    alignas (16) float outside[chunk];
    alignas (16) float factors[chunk];

    std::size_t i = begin;
    const Float4 half = Float4::broadcast (0.5f), length = Float4::broadcast (fftLength);
    const Float4 limit = Float4::broadcast (settings.ratioLimit), ratio = Float4::broadcast (settings.pitchRatio);
    const Float4 shifted = Float4::broadcast (shiftAboveLimit), formantShifted = Float4::broadcast (formantShiftAboveLimit);
    const Float4 inverseScale = Float4::broadcast (settings.inverseFormantScale);
    const Float4 zero = Float4::broadcast (0.0f), lastPosition = Float4::broadcast (static_cast<float> (bands));
    const Float4 floor = Float4::broadcast (envelopeFloor);
    const Float4 steps = Float4::set (0.0f, 1.0f, 2.0f, 3.0f); // i + k exact in float for any bin index
    for (; i + chunk <= end; i += chunk)
    {
        for (std::size_t n = 0; n < chunk; n += 4)
        {
            const Float4 frequency = (Float4::broadcast (static_cast<float> (i + n)) + steps + half) / length;
            const Float4 moved = settings.formantCompensation
                                     ? Float4::where (Float4::isGreater (frequency, limit), frequency + shifted, ratio * frequency)
                                     : frequency;
            Float4 lookup = moved * inverseScale;
            lookup = Float4::where (Float4::isGreater (lookup, limit), moved + formantShifted, lookup);

            // Lanes with a position below 0 read nothing (factor 0); the
            // others blend the envelope at their position, at most the last bin.
            const Float4 unclamped = length * lookup - half;
            const Float4 below = Float4::isLess (unclamped, zero);
            const Float4 position = Float4::where (below, zero, Float4::lesserOf (unclamped, lastPosition));
            (position - Float4::floorToInt (position, lookupBin + n)).store (lookupOffset + n);
            below.store (outside + n);
        }

        for (std::size_t n = 0; n < chunk; n += 4)
        {
            const int* k = lookupBin + n;
            const Float4 lower = Float4::set (envelope[k[0]], envelope[k[1]], envelope[k[2]], envelope[k[3]]);
            const Float4 upper = Float4::set (envelope[k[0] + 1], envelope[k[1] + 1], envelope[k[2] + 1], envelope[k[3] + 1]);
            const Float4 target = Float4::where (Float4::load (outside + n), zero, lower + (upper - lower) * Float4::load (lookupOffset + n));
            (target / (Float4::load (envelope + i + n) + floor)).store (factors + n);
        }

        for (std::size_t c = 0; c < static_cast<std::size_t> (channels); ++c)
        {
            BinState* channelBins = bins.data() + c * bandCount + i;
            for (std::size_t n = 0; n < chunk; ++n)
                channelBins[n].energy *= factors[n];
        }
    }

    for (; i < end; ++i)
    {
        const float frequency = (static_cast<float> (i) + 0.5f) / fftLength;
        const float moved = settings.formantCompensation ? (frequency > settings.ratioLimit ? frequency + shiftAboveLimit : settings.pitchRatio * frequency)
                                                : frequency;

        float lookup = moved * settings.inverseFormantScale;
        if (lookup > settings.ratioLimit)
            lookup = moved + formantShiftAboveLimit;

        float position = fftLength * lookup - 0.5f;
        float target = 0.0f;
        if (! (position < 0.0f))
        {
            position = std::min (static_cast<float> (bands), position);
            const auto k = static_cast<std::size_t> (position); // position ≥ 0: truncation is the floor
            target = envelope[k] + (envelope[k + 1] - envelope[k]) * (position - static_cast<float> (k));
        }

        rescaleBins (i, target / (envelope[i] + envelopeFloor));
    }
}

void PhaseVocoderShifter::scanEnvelopeMaxima (int until)
{
    // The three strongest local maxima of the (unsmoothed) envelope among
    // the bins from where the scan stands up to `until` (exclusive); all
    // start at bin 0, so a maximum counts only if it exceeds the envelope
    // there.
    const float* envelope = formantEnvelope.data();
    int best = envelopeScan.best;
    int second = envelopeScan.second;
    int third = envelopeScan.third;

    // A local maximum i (envelope[i − 1] ≤ x > envelope[i + 1]) above the
    // third strongest so far takes its place among the three.
    const auto consider = [&] (int i)
    {
        const float x = envelope[i];
        if (! (x > envelope[third]))
            return;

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
    };

    // The local maxima are found four bins at a time (most bins are none, and
    // a branch per bin mispredicts on a noisy envelope), then taken in order.
    int i = envelopeScan.next;
    for (; i + 4 <= until; i += 4)
    {
        const Float4 x = Float4::load (envelope + i);
        int maxima = Float4::laneBits (Float4::isLessOrEqual (Float4::load (envelope + i - 1), x))
                     & Float4::laneBits (Float4::isLess (Float4::load (envelope + i + 1), x));
        for (int lane = 0; maxima != 0; ++lane, maxima >>= 1)
            if ((maxima & 1) != 0)
                consider (i + lane);
    }
    for (; i < until; ++i)
        if (envelope[i - 1] <= envelope[i] && envelope[i + 1] < envelope[i])
            consider (i);

    envelopeScan = { best, second, third, std::max (i, envelopeScan.next), envelopeScan.hint };
}

float PhaseVocoderShifter::estimateFundamentalBin()
{
    // From the three strongest local maxima the envelope scan found.
    const float* envelope = formantEnvelope.data();
    int best = envelopeScan.best;
    const int second = envelopeScan.second;
    const int third = envelopeScan.third;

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
