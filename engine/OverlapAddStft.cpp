#include "engine/OverlapAddStft.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Floor below which a Bessel series term no longer changes a float window.
constexpr double besselTermTolerance = 1.0e-4;

// Empty output cells divide by this instead of 0.
constexpr float emptyWindowProduct = 1.0e-30f;

// The size search stops doubling the power-of-two part at this value before
// it starts growing it against q / 8.
constexpr std::uint64_t smallestSearchFactor = 16;
} // namespace

std::uint64_t chooseFftSize (std::uint64_t blockLength)
{
    // The real FFT packs two samples per complex value, and the complex FFT is
    // a power of two times 1, 3 or 5, so the size is 4·g·m with m ≤ 8: the
    // quarter length q is covered by g·m with g a power of two.
    const std::uint64_t q = ((blockLength + 1) / 2 + 1) / 2;

    std::uint64_t g = 1;
    while (g < q && g < smallestSearchFactor)
        g *= 2;

    while (8 * g < q)
        g *= 2;

    std::uint64_t m = (q + g - 1) / g;
    if (m == 7) // no radix-7 pass: round up to the next power of two
        m = 8;

    return 4 * g * m;
}

double besselI0 (double z)
{
    // I0(z) = Σ (z²/4)^k / (k!)², each term from the previous one.
    double sum = 1.0;
    double term = 1.0;

    for (double k = 1.0;; k += 1.0)
    {
        term = term * (z * z) / (4.0 * k * k);
        if (term <= besselTermTolerance)
            break;
        sum += term;
    }

    return sum;
}

KaiserBesselShape kaiserBesselShape (double overlapRatio)
{
    // A main lobe as wide as the overlap keeps neighbouring frames' aliasing
    // down; the extra terms widen it for small overlaps.
    const double r = overlapRatio;
    double bandwidth = r + 8.0 / ((r + 3.0) * (r + 3.0)) + 0.25 * std::max (3.0 - r, 0.0);
    bandwidth = std::max (bandwidth, 2.0);

    return { bandwidth, pi * std::sqrt (bandwidth * bandwidth / 4.0 - 1.0) };
}

void buildKaiserBesselWindow (float* window, std::uint64_t length, double overlapRatio)
{
    if (length == 0)
        return;

    const double beta = kaiserBesselShape (overlapRatio).beta;
    const double inverseNorm = 1.0 / besselI0 (beta);
    const double oddOffset = (length % 2 != 0) ? 1.0 : 0.0;
    const double lengthAsDouble = static_cast<double> (length);

    for (std::uint64_t i = 0; i < length; ++i)
    {
        const double x = (2.0 * static_cast<double> (i) + oddOffset) / lengthAsDouble - 1.0;
        window[i] = static_cast<float> (besselI0 (beta * std::sqrt (1.0 - x * x)) * inverseNorm);
    }
}

void OverlapAddStft::prepare (std::uint64_t inputChannelCount, std::uint64_t outputChannelCount,
                              std::uint64_t frameLength, std::uint64_t historyLength)
{
    inputChannels = inputChannelCount;
    outputChannels = outputChannelCount;
    blockLength = frameLength;
    inputRingLength = frameLength + historyLength;
    fftSize = chooseFftSize (frameLength);
    realFft.buildPlan (fftSize);
    bandStride = fftSize / 2;

    inputRing.samples.resize (inputRingLength * inputChannels);
    outputRing.samples.resize (blockLength * outputChannels);
    outputRing.windowProducts.resize (blockLength);
    spectrum.resize (std::max (inputChannels, outputChannels) * bandStride, ComplexFloat {});
    timeBuffer.resize (fftSize);
    analysisWindow.resize (blockLength);
    synthesisWindow.resize (blockLength);
}

void OverlapAddStft::setHopAndWindow (std::uint64_t hopLength)
{
    hop = std::max<std::uint64_t> (hopLength, 1);
    const std::uint64_t length = blockLength;

    buildKaiserBesselWindow (synthesisWindow.data(), length, static_cast<double> (length) / static_cast<double> (hop));

    analysisPeak = length / 2;
    synthesisPeak = length / 2;

    // Analysis × synthesis = w², so scaling each hop phase class to unit power
    // makes the overlapped window products sum to exactly 1 per output sample.
    for (std::uint64_t phase = 0; phase < hop && phase < length; ++phase)
    {
        double power = 0.0;
        for (std::uint64_t i = phase; i < length; i += hop)
            power += static_cast<double> (synthesisWindow[i] * synthesisWindow[i]);

        const double scale = 1.0 / std::sqrt (power);
        for (std::uint64_t i = phase; i < length; i += hop)
            synthesisWindow[i] = static_cast<float> (static_cast<double> (synthesisWindow[i]) * scale);
    }

    std::copy (synthesisWindow.begin(), synthesisWindow.end(), analysisWindow.begin());

    // Strictly greater: the centre wins among equal maxima, otherwise the
    // first index of the maximum.
    for (std::uint64_t i = 0; i < length; ++i)
    {
        if (analysisWindow[i] > analysisWindow[analysisPeak])
            analysisPeak = i;
        if (synthesisWindow[i] > synthesisWindow[synthesisPeak])
            synthesisPeak = i;
    }
}

void OverlapAddStft::resetBuffers (float windowProductScale)
{
    const std::uint64_t length = blockLength;

    inputRing.position = length;
    outputRing.position = 0;

    std::fill (inputRing.samples.begin(), inputRing.samples.end(), 0.0f);
    std::fill (outputRing.samples.begin(), outputRing.samples.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), ComplexFloat {});
    std::fill (outputRing.windowProducts.begin(), outputRing.windowProducts.end(), 0.0f);

    accumulateWindowProducts();

    // Fold each cell onto the ones a hop, two hops, … below it: the products
    // of every earlier frame that would still overlap the cell.
    auto& products = outputRing.windowProducts;
    for (std::int64_t i = static_cast<std::int64_t> (length) - static_cast<std::int64_t> (hop) - 1; i >= 0; --i)
        products[static_cast<std::uint64_t> (i)] += products[static_cast<std::uint64_t> (i) + hop];

    for (auto& product : products)
        product = product * windowProductScale + emptyWindowProduct;

    advanceOutput (hop);
}

void OverlapAddStft::accumulateWindowProducts()
{
    const auto length = static_cast<std::int64_t> (blockLength);
    if (length == 0)
        return;

    const std::int64_t offset = static_cast<std::int64_t> (synthesisPeak) - static_cast<std::int64_t> (analysisPeak);
    const float transformGain = static_cast<float> (fftSize);
    const std::int64_t first = std::max<std::int64_t> (offset, 0);
    const std::int64_t last = std::min (offset + length, length);
    if (first >= last)
        return;

    // Two runs: up to the end of the ring, then from its start.
    const std::uint64_t firstCell = (outputRing.position + static_cast<std::uint64_t> (first)) % blockLength;
    const std::int64_t beforeWrap = std::min (last - first, static_cast<std::int64_t> (blockLength - firstCell));
    float* products = outputRing.windowProducts.data();
    const float* analysis = analysisWindow.data();
    const float* synthesis = synthesisWindow.data();

    const auto addRun = [=] (float* cells, std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i < to; ++i)
            cells[i - from] += analysis[i - offset] * synthesis[i] * transformGain;
    };
    addRun (products + firstCell, first, first + beforeWrap);
    addRun (products, first + beforeWrap, last);
}

void OverlapAddStft::advanceOutput (std::uint64_t samples)
{
    if (blockLength == 0)
        return;

    const std::uint64_t cell = outputRing.position % blockLength;
    const std::uint64_t count = std::min (samples, blockLength);
    const std::uint64_t beforeWrap = std::min (count, blockLength - cell);
    const auto empty = [this] (std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t channel = 0; channel < outputChannels; ++channel)
        {
            float* sums = outputRing.samples.data() + channel * blockLength;
            std::fill (sums + from, sums + to, 0.0f);
        }
        std::fill (outputRing.windowProducts.data() + from, outputRing.windowProducts.data() + to, emptyWindowProduct);
    };
    empty (cell, cell + beforeWrap);
    empty (0, count - beforeWrap);

    outputRing.position = (outputRing.position + samples) % blockLength;
}

void OverlapAddStft::doAnalysisStep (std::uint64_t channel, std::uint64_t samplesBack)
{
    doAnalysisPart (channel, samplesBack, 0, 1);
}

void OverlapAddStft::doAnalysisPart (std::uint64_t channel, std::uint64_t samplesBack, std::uint64_t part, std::uint64_t parts)
{
    if (part == 0)
        windowAnalysisFrame (channel, samplesBack);

    ComplexFloat* bins = spectrum.data() + channel * bandStride;
    const std::uint64_t steps = realFft.stepCount();
    for (std::uint64_t step = part * steps / parts; step < (part + 1) * steps / parts; ++step)
        realFft.forwardStep (step, timeBuffer.data(), bins);
}

void OverlapAddStft::windowAnalysisFrame (std::uint64_t channel, std::uint64_t samplesBack)
{
    const std::uint64_t ringLength = inputRingLength;
    const std::uint64_t length = blockLength;
    const std::uint64_t size = fftSize;
    const std::uint64_t peak = analysisPeak;
    const float* history = inputRing.samples.data() + channel * ringLength;
    const std::uint64_t start = (inputRing.position + 2 * ringLength - length - samplesBack) % ringLength;

    // The analysis peak becomes time 0; the part before it wraps to the end of
    // the frame negated, as the half-bin transform's frame is anti-periodic.
    // The frame is read in runs that neither cross the ring's end nor the peak.
    float* frame = timeBuffer.data();
    const float* window = analysisWindow.data();
    std::uint64_t i = 0;
    std::uint64_t read = start;
    while (i < length)
    {
        const std::uint64_t runEnd = std::min ({ length, i + (ringLength - read), i < peak ? peak : length });
        const std::uint64_t count = runEnd - i;
        const float* source = history + read;
        const float* weights = window + i;
        if (i < peak)
            for (std::uint64_t n = 0; n < count; ++n)
                frame[i + n + size - peak] = -(source[n] * weights[n]);
        else
            for (std::uint64_t n = 0; n < count; ++n)
                frame[i + n - peak] = source[n] * weights[n];

        read += runEnd - i;
        if (read == ringLength)
            read = 0;
        i = runEnd;
    }

    std::fill (timeBuffer.begin() + static_cast<std::ptrdiff_t> (length - peak),
               timeBuffer.begin() + static_cast<std::ptrdiff_t> (size - peak), 0.0f);
}

void OverlapAddStft::doSynthesisStep (std::uint64_t channel)
{
    doSynthesisPart (channel, 0, 1);
}

void OverlapAddStft::doSynthesisPart (std::uint64_t channel, std::uint64_t part, std::uint64_t parts)
{
    if (channel == 0 && part == 0)
        accumulateWindowProducts();

    const ComplexFloat* bins = spectrum.data() + channel * bandStride;
    const std::uint64_t steps = realFft.stepCount();
    for (std::uint64_t step = part * steps / parts; step < (part + 1) * steps / parts; ++step)
        realFft.inverseStep (step, bins, timeBuffer.data());

    if (part + 1 == parts)
        overlapAddFrame (channel);
}

void OverlapAddStft::overlapAddFrame (std::uint64_t channel)
{
    const std::uint64_t length = blockLength;
    const std::uint64_t size = fftSize;
    const std::uint64_t peak = synthesisPeak;
    const std::uint64_t position = outputRing.position;
    float* sums = outputRing.samples.data() + channel * length;

    // Runs that neither cross the ring's end nor the peak.
    const float* frame = timeBuffer.data();
    const float* window = synthesisWindow.data();
    std::uint64_t i = 0;
    std::uint64_t cell = position % length;
    while (i < length)
    {
        const std::uint64_t runEnd = std::min ({ length, i + (length - cell), i < peak ? peak : length });
        const std::uint64_t count = runEnd - i;
        float* target = sums + cell;
        const float* weights = window + i;
        if (i < peak)
            for (std::uint64_t n = 0; n < count; ++n)
                target[n] += -frame[i + n + size - peak] * weights[n];
        else
            for (std::uint64_t n = 0; n < count; ++n)
                target[n] += frame[i + n - peak] * weights[n];

        cell += runEnd - i;
        if (cell == length)
            cell = 0;
        i = runEnd;
    }
}
