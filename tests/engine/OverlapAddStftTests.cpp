// The engine's short-time Fourier transform: FFT size choice, the Kaiser-Bessel
// windows and their peaks, the window-product pre-fill, ring wrap-around and
// the unity-gain round trip of an unchanged spectrum.

#include "engine/OverlapAddStft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Block and hop as the processor derives them from a sample rate.
struct RateFrames
{
    std::uint64_t block;
    std::uint64_t hop;
};

RateFrames framesForRate (double sampleRate)
{
    const double rate = static_cast<double> (static_cast<float> (sampleRate));
    return { static_cast<std::uint64_t> (rate * 0.12), static_cast<std::uint64_t> (rate * 0.03) };
}

// An STFT set up the way the shifter sets up its own.
void prepareLikeTheShifter (OverlapAddStft& stft, std::uint64_t channels, RateFrames frames)
{
    stft.prepare (channels, channels, frames.block, frames.hop + 1);
    stft.setHopAndWindow (frames.hop);
    stft.resetBuffers (0.1f);
}

void writeInput (OverlapAddStft& stft, const std::vector<std::vector<float>>& input, std::uint64_t from, std::uint64_t count)
{
    for (std::uint64_t k = 0; k < count; ++k)
    {
        for (std::uint64_t c = 0; c < stft.inputChannels; ++c)
            stft.inputRing.samples[c * stft.inputRingLength + stft.inputRing.position] = input[c][from + k];
        stft.inputRing.position = (stft.inputRing.position + 1) % stft.inputRingLength;
    }
}

float readOutput (OverlapAddStft& stft, std::uint64_t channel)
{
    const auto pos = stft.outputRing.position;
    return stft.outputRing.samples[channel * stft.blockLength + pos] / stft.outputRing.windowProducts[pos];
}
} // namespace

TEST (OverlapAddStft, ChooseFftSizeCoversTheFrameWithSmallFactors)
{
    const struct
    {
        std::uint64_t block, fftSize;
    } rows[] = {
        { 5292, 6144 }, { 5760, 6144 }, { 11520, 12288 }, { 960, 1024 }, { 2646, 3072 },
        { 513, 640 },   { 6145, 8192 }, { 40, 64 },       { 4, 4 },      { 0, 0 },
    };

    for (const auto& row : rows)
        EXPECT_EQ (chooseFftSize (row.block), row.fftSize) << "block " << row.block;
}

TEST (OverlapAddStft, BesselSeriesMatchesTheLibraryFunction)
{
    for (double z : { 0.0, 1.0, 3.0, 5.735618, 12.0 })
        EXPECT_NEAR (besselI0 (z), std::cyl_bessel_i (0.0, z), 1.0e-4 * std::cyl_bessel_i (0.0, z)) << "z " << z;
}

TEST (OverlapAddStft, KaiserBesselShapeForFourfoldOverlap)
{
    // 44.1 kHz: 5292-sample frames every 1323 samples.
    const auto shape = kaiserBesselShape (5292.0 / 1323.0);
    EXPECT_NEAR (shape.bandwidth, 4.163265, 5.0e-7);
    EXPECT_NEAR (shape.beta, 5.735618, 5.0e-7);

    // Narrow overlaps widen the lobe, and it never drops below two bins.
    EXPECT_NEAR (kaiserBesselShape (2.0).bandwidth, 2.0 + 8.0 / 25.0 + 0.25, 1.0e-12);
    EXPECT_DOUBLE_EQ (kaiserBesselShape (0.5).bandwidth, 2.0);
}

TEST (OverlapAddStft, WindowsPeakWhereTheRateSaysAndEveryHopPhaseHasUnitPower)
{
    const struct
    {
        double rate;
        std::uint64_t block, hop, fftSize, peak;
    } rows[] = {
        // At 22.05 kHz the hop (661) does not divide the frame, the phase
        // classes hold four or five samples, and the normalised maximum moves
        // one sample past the centre.
        { 44100.0, 5292, 1323, 6144, 2646 },
        { 48000.0, 5760, 1440, 6144, 2880 },
        { 22050.0, 2646, 661, 3072, 1324 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const auto frames = framesForRate (row.rate);
        ASSERT_EQ (frames.block, row.block);
        ASSERT_EQ (frames.hop, row.hop);

        OverlapAddStft stft;
        prepareLikeTheShifter (stft, 1, frames);

        EXPECT_EQ (stft.fftSize, row.fftSize);
        EXPECT_EQ (stft.bandStride, row.fftSize / 2);
        EXPECT_EQ (stft.hop, row.hop);
        EXPECT_EQ (stft.analysisPeak, row.peak);
        EXPECT_EQ (stft.synthesisPeak, row.peak);
        EXPECT_EQ (stft.analysisWindow, stft.synthesisWindow);

        double worstPhaseError = 0.0;
        for (std::uint64_t phase = 0; phase < row.hop; ++phase)
        {
            double power = 0.0;
            for (std::uint64_t i = phase; i < row.block; i += row.hop)
                power += static_cast<double> (stft.synthesisWindow[i]) * stft.synthesisWindow[i];
            worstPhaseError = std::max (worstPhaseError, std::abs (power - 1.0));
        }
        EXPECT_LT (worstPhaseError, 1.0e-6);
    }
}

TEST (OverlapAddStft, ResetPrefillsTheWindowProductsOfEarlierFrames)
{
    OverlapAddStft stft;
    const auto frames = framesForRate (44100.0);
    prepareLikeTheShifter (stft, 2, frames);

    EXPECT_EQ (stft.inputRing.position, frames.block);
    EXPECT_EQ (stft.outputRing.position, frames.hop);

    const auto n = static_cast<double> (stft.fftSize);
    for (std::uint64_t i = 0; i < frames.block; ++i)
    {
        if (i < frames.hop)
        {
            EXPECT_EQ (stft.outputRing.windowProducts[i], 1.0e-30f) << "cell " << i;
            continue;
        }

        double overlapping = 0.0;
        for (std::uint64_t k = i; k < frames.block; k += frames.hop)
            overlapping += static_cast<double> (stft.synthesisWindow[k]) * stft.synthesisWindow[k];
        const double expected = 0.1 * n * overlapping + 1.0e-30;
        ASSERT_NEAR (stft.outputRing.windowProducts[i], expected, 1.0e-5 * expected) << "cell " << i;
    }
}

TEST (OverlapAddStft, AdvanceOutputEmptiesCellsAcrossTheRingEnd)
{
    OverlapAddStft stft;
    prepareLikeTheShifter (stft, 2, { 40, 10 });

    std::fill (stft.outputRing.samples.begin(), stft.outputRing.samples.end(), 7.0f);
    std::fill (stft.outputRing.windowProducts.begin(), stft.outputRing.windowProducts.end(), 3.0f);
    stft.outputRing.position = 35;
    stft.advanceOutput (10);

    EXPECT_EQ (stft.outputRing.position, 5u);
    for (std::uint64_t cell = 0; cell < 40; ++cell)
    {
        const bool emptied = cell >= 35 || cell < 5;
        EXPECT_EQ (stft.outputRing.windowProducts[cell], emptied ? 1.0e-30f : 3.0f) << "cell " << cell;
        for (std::uint64_t c = 0; c < 2; ++c)
            EXPECT_EQ (stft.outputRing.samples[c * 40 + cell], emptied ? 0.0f : 7.0f) << "cell " << cell;
    }
}

TEST (OverlapAddStft, AnalysisOneHopBackWrapsAroundTheRingStart)
{
    // The frame that ends a hop before the write position, read while the
    // position is near 0 so the frame straddles the ring end, is the frame
    // that ended at the write position one hop earlier.
    const auto frames = framesForRate (44100.0);
    OverlapAddStft stft;
    prepareLikeTheShifter (stft, 1, frames);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<std::vector<float>> input (1, std::vector<float> (3 * stft.inputRingLength));
    for (auto& sample : input[0])
        sample = noise (random);

    // Leaves the write position at 5 after the second write below.
    const std::uint64_t upToEarlier = 2 * stft.inputRingLength - stft.inputRing.position + 5 - frames.hop;
    writeInput (stft, input, 0, upToEarlier);
    stft.doAnalysisStep (0, 0);
    const std::vector<ComplexFloat> earlier (stft.spectrum.begin(), stft.spectrum.end());

    writeInput (stft, input, upToEarlier, frames.hop);
    ASSERT_LT (stft.inputRing.position, frames.hop); // the block read below wraps
    stft.doAnalysisStep (0, frames.hop);

    for (std::size_t k = 0; k < earlier.size(); ++k)
    {
        ASSERT_EQ (stft.spectrum[k].re, earlier[k].re) << "bin " << k;
        ASSERT_EQ (stft.spectrum[k].im, earlier[k].im) << "bin " << k;
    }
}

TEST (OverlapAddStft, UnchangedSpectrumReproducesTheInputDelayedByOneFrame)
{
    // Per hop, as the shifter runs it: analyse the input so far, synthesise
    // without touching the spectrum, read a hop of output while the hop's
    // input arrives. The analysis peak is time 0 and lands on the synthesis
    // peak, so the delay is the frame length.
    for (const double rate : { 44100.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        const auto frames = framesForRate (rate);
        OverlapAddStft stft;
        prepareLikeTheShifter (stft, 2, frames);

        const std::uint64_t hops = 12;
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<std::vector<float>> input (2, std::vector<float> (hops * frames.hop));
        for (auto& channel : input)
            for (auto& sample : channel)
                sample = noise (random);

        std::vector<std::vector<float>> output (2, std::vector<float> (hops * frames.hop));
        for (std::uint64_t h = 0; h < hops; ++h)
        {
            for (std::uint64_t c = 0; c < 2; ++c)
                stft.doAnalysisStep (c, 0);
            for (std::uint64_t c = 0; c < 2; ++c)
                stft.doSynthesisStep (c);

            for (std::uint64_t k = 0; k < frames.hop; ++k)
            {
                for (std::uint64_t c = 0; c < 2; ++c)
                    output[c][h * frames.hop + k] = readOutput (stft, c);
                stft.advanceOutput (1);
            }
            writeInput (stft, input, h * frames.hop, frames.hop);
        }

        // Once every overlapping frame is real (the pre-filled products are
        // gone) the output is the input one frame late, to float rounding.
        double worst = 0.0;
        for (std::uint64_t c = 0; c < 2; ++c)
            for (std::uint64_t i = 2 * frames.block; i < hops * frames.hop; ++i)
                worst = std::max (worst, static_cast<double> (std::abs (output[c][i] - input[c][i - frames.block])));
        EXPECT_LT (worst, 1.0e-5);
    }
}
