// What the pitch shifter is for, measured on its output with estimators of
// the tests' own: the pitch lands at input × ratio, and the spectral envelope
// (the formants) stays where it was unless compensation is off.

#include "tests/engine/ShifterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace shiftertest;

namespace
{
constexpr double rate = 44100.0;

// Output samples measured: after the delay and two frames of settling, half a
// second of steady output.
constexpr int settledStart = 6615 + 2 * 5292;
constexpr int measuredLength = 22050;
constexpr int signalLength = settledStart + measuredLength;

enum class Source
{
    harmonicTone,
    vowel
};

std::vector<float> makeSource (Source source, double f0)
{
    return source == Source::vowel ? syntheticVowel (f0, rate, signalLength) : harmonicTone (f0, rate, signalLength);
}

std::vector<float> shiftMono (const std::vector<float>& input, float ratio, bool keepFormants, double hintHz)
{
    PhaseVocoderShifter shifter;
    shifter.seedRandomGenerator (5);
    prepareForRate (shifter, rate, 1);
    configure (shifter, ratio, keepFormants, static_cast<float> (hintHz / rate));
    return runInCalls (shifter, { input }, 512)[0];
}

const char* sourceName (Source source)
{
    return source == Source::vowel ? "vowel" : "tone";
}

// Bound on the pitch error in cents. Steady tones land within 2 cents, and
// the ±50-cent shifts a corrector mostly makes within 0.5 (measured: 0.24 at
// most). Far shifts of low voices drift more: where the partials lie
// close together compared with the analysis main lobe (±4.8 bins, ±34 Hz at
// 44.1 kHz), the smoothstep bin map already changes the offset inside a
// partial's lobe and pulls on its phase rate. Measured on these signals:
// tone 110 Hz × 0.5 −7.5, vowel 110 Hz × 0.5 −5.9, tone 110 Hz × 2 +3.1,
// tone 110 Hz × 0.7937 −2.3, tone 220 Hz × 0.5 −2.3 cents.
double pitchBound (Source source, double f0, float ratio)
{
    const struct
    {
        Source source;
        double f0;
        float ratio;
        double bound;
    } looser[] = {
        { Source::harmonicTone, 110.0, 0.5f, 10.0 },
        { Source::vowel, 110.0, 0.5f, 8.0 },
        { Source::harmonicTone, 110.0, 2.0f, 4.0 },
        { Source::harmonicTone, 110.0, 0.7937f, 3.0 },
        { Source::harmonicTone, 220.0, 0.5f, 3.0 },
    };

    for (const auto& row : looser)
        if (row.source == source && row.f0 == f0 && row.ratio == ratio)
            return row.bound;
    return std::abs (1.0f - ratio) < 0.03f ? 0.5 : 2.0;
}
} // namespace

TEST (ShifterQuality, SteadyTonesLandOnInputTimesRatio)
{
    // The fundamental is measured by a long-window peak search on each
    // partial of the output, not by the processor's detector.
    const float ratios[] = { 0.5f, 0.7937f, 0.9715f, 1.0293f, 1.26f, 2.0f };

    for (const Source source : { Source::harmonicTone, Source::vowel })
    {
        for (const double f0 : { 110.0, 220.0, 440.0 })
        {
            const std::vector<float> input = makeSource (source, f0);
            for (const float ratio : ratios)
            {
                const std::vector<float> output = shiftMono (input, ratio, true, f0);
                const double expected = f0 * static_cast<double> (ratio);
                const double measured = WindowedSegment (output, settledStart, measuredLength, rate).fundamental (expected);
                EXPECT_LT (std::abs (centsBetween (measured, expected)), pitchBound (source, f0, ratio))
                    << sourceName (source) << " at " << f0 << " Hz, ratio " << ratio;
            }
        }
    }
}

namespace
{
// Frequency of the spectral-envelope maximum of a harmonic signal between lo
// and hi Hz: the loudest partial there, refined by a parabola through the
// levels (dB) of it and its two neighbours.
double envelopePeak (const WindowedSegment& segment, double f0, double lo, double hi)
{
    int loudest = 0;
    double loudestLevel = -1.0;
    for (int h = static_cast<int> (std::ceil (lo / f0)); h * f0 <= hi; ++h)
    {
        const double level = segment.magnitudeAt (h * f0);
        if (level > loudestLevel)
        {
            loudestLevel = level;
            loudest = h;
        }
    }

    const double below = 20.0 * std::log10 (segment.magnitudeAt ((loudest - 1) * f0));
    const double centre = 20.0 * std::log10 (loudestLevel);
    const double above = 20.0 * std::log10 (segment.magnitudeAt ((loudest + 1) * f0));
    const double curvature = below - 2.0 * centre + above;
    const double shift = curvature < 0.0 ? 0.5 * (below - above) / curvature : 0.0;
    return (loudest + shift) * f0;
}
} // namespace

TEST (ShifterQuality, FormantsStayWhenKeptAndMoveWithThePitchOtherwise)
{
    // A 110 Hz vowel (formants 700, 1220, 2600 Hz) shifted up four semitones.
    // Its partials sample the envelope densely enough to locate each formant
    // peak to about ±15 Hz. Kept formants must stay within 3 % of where the
    // input's are (measured at most 13 Hz away), while a shift without
    // compensation moves them by the ratio, 26 %.
    const double f0 = 110.0;
    const float ratio = 1.26f;
    const double regions[][2] = { { 450.0, 1000.0 }, { 1000.0, 1750.0 }, { 2000.0, 3700.0 } };

    const std::vector<float> input = syntheticVowel (f0, rate, signalLength);
    const WindowedSegment inputSegment (input, settledStart, measuredLength, rate);

    // The processor passes the detected pitch; without one the engine
    // estimates the fundamental itself.
    for (const double hintHz : { f0, 0.0 })
    {
        for (const bool keep : { true, false })
        {
            SCOPED_TRACE (std::string (keep ? "kept" : "not kept") + (hintHz > 0.0 ? ", hinted" : ", estimated"));
            const WindowedSegment outputSegment (shiftMono (input, ratio, keep, hintHz), settledStart, measuredLength, rate);

            for (const auto& region : regions)
            {
                const double before = envelopePeak (inputSegment, f0, region[0], region[1]);
                const double after = envelopePeak (outputSegment, f0 * ratio, region[0], region[1]);
                const double expected = keep ? before : before * ratio;
                EXPECT_NEAR (after, expected, 0.03 * before) << "formant near " << before << " Hz";
            }
        }
    }
}
