// Detection accuracy of the pitch analysis on voice-like signals made here:
// steady vowels, vibrato and glides in every voice range at 44.1 and 48 kHz,
// and silence and white noise, all driven through processBlock and read from
// the published values after every hop.

#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace keltro::test;

namespace
{
// Bounds on voiced frames, in cents against the true pitch at the window centre.
constexpr double steadyBoundCents = 3.0;
constexpr double movingBoundCents = 8.0;

// Hops of settling before frames are judged: the window starts as zeros.
constexpr int settlingHops = 12;

enum class Movement { steady, vibrato, glide };

struct AccuracyCase
{
    double rate;
    int voice;         // "voiceInput" index
    double noteHz;     // steady pitch, vibrato centre or glide start
    Movement movement;
};

struct FrameStatistics
{
    int frames = 0, voiced = 0, octaveErrors = 0;
    double worstCents = 0.0;
};

double pitchAt (const AccuracyCase& c, double seconds)
{
    switch (c.movement)
    {
        case Movement::vibrato: // ±50 cents at 5.5 Hz
            return c.noteHz * std::pow (2.0, 0.5 / 12.0 * std::sin (2.0 * M_PI * 5.5 * seconds));
        case Movement::glide:   // up a fifth over the clip, after a steady start
            return c.noteHz * std::pow (2.0, 7.0 / 12.0 * juce::jlimit (0.0, 1.0, (seconds - 0.2) / 1.2));
        case Movement::steady:
        default:
            return c.noteHz;
    }
}

FrameStatistics runCase (const AccuracyCase& c)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (c.rate, 256);
    setParameter (processor, "voiceInput", (float) c.voice);
    setParameter (processor, "aiAssist", 0.0f);

    const int hop = 256; // window 2048, hop 256 at both rates
    const int window = 2048;
    const int length = (int) (1.6 * c.rate);
    const auto voice = renderVoice (c.rate, length, [&c] (double t) { return pitchAt (c, t); });

    FrameStatistics stats;
    juce::AudioBuffer<float> block (2, hop);
    juce::MidiBuffer midi;
    for (int start = 0, h = 0; start + hop <= length; start += hop, ++h)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, voice.data() + start, hop);
        processor.processBlock (block, midi);
        if (h < settlingHops)
            continue;

        ++stats.frames;
        const double detected = processor.detectedHz.load();
        if (detected <= 0.0)
            continue;
        ++stats.voiced;
        // The window spans the last `window` input samples; judge at its centre.
        const double truth = pitchAt (c, (start + hop - window / 2) / c.rate);
        const double cents = centsBetween (detected, truth);
        if (std::abs (cents) > 600.0)
            ++stats.octaveErrors;
        stats.worstCents = std::max (stats.worstCents, std::abs (cents));
    }
    return stats;
}

const char* movementName (Movement m)
{
    return m == Movement::steady ? "steady" : m == Movement::vibrato ? "vibrato" : "glide";
}

// Notes near the bottom, middle and top of each range; glides end a fifth up.
const AccuracyCase accuracyCases[] = {
    // Soprano 220..1200 Hz
    { 44100, 0, 247.0, Movement::steady }, { 44100, 0, 523.3, Movement::steady }, { 44100, 0, 1046.5, Movement::steady },
    { 44100, 0, 523.3, Movement::vibrato }, { 44100, 0, 392.0, Movement::glide },
    // Alto 150..880 Hz
    { 44100, 1, 174.6, Movement::steady }, { 44100, 1, 440.0, Movement::steady }, { 44100, 1, 784.0, Movement::steady },
    { 44100, 1, 349.2, Movement::vibrato }, { 44100, 1, 261.6, Movement::glide },
    // Tenor 100..600 Hz
    { 44100, 2, 110.0, Movement::steady }, { 44100, 2, 220.0, Movement::steady }, { 44100, 2, 523.3, Movement::steady },
    { 44100, 2, 196.0, Movement::vibrato }, { 44100, 2, 146.8, Movement::glide },
    // Bass 70..400 Hz
    { 44100, 3, 73.4, Movement::steady }, { 44100, 3, 130.8, Movement::steady }, { 44100, 3, 349.2, Movement::steady },
    { 44100, 3, 98.0, Movement::vibrato }, { 44100, 3, 82.4, Movement::glide },
    // The same at 48 kHz.
    { 48000, 0, 247.0, Movement::steady }, { 48000, 0, 1046.5, Movement::steady }, { 48000, 0, 523.3, Movement::vibrato },
    { 48000, 0, 392.0, Movement::glide },
    { 48000, 1, 174.6, Movement::steady }, { 48000, 1, 784.0, Movement::steady }, { 48000, 1, 349.2, Movement::vibrato },
    { 48000, 1, 261.6, Movement::glide },
    { 48000, 2, 110.0, Movement::steady }, { 48000, 2, 523.3, Movement::steady }, { 48000, 2, 196.0, Movement::vibrato },
    { 48000, 2, 146.8, Movement::glide },
    { 48000, 3, 73.4, Movement::steady }, { 48000, 3, 349.2, Movement::steady }, { 48000, 3, 98.0, Movement::vibrato },
    { 48000, 3, 82.4, Movement::glide },
};

TEST (PitchDetection, VoicedSignalsAreTrackedWithinTheBoundAndWithoutOctaveErrors)
{
    for (const auto& c : accuracyCases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, voice " + juce::String (c.voice) + ", "
                      + juce::String (c.noteHz) + " Hz " + movementName (c.movement));
        const auto stats = runCase (c);
        std::printf ("%6.0f v%d %7.1f %-8s voiced %3d/%3d worst %7.2f cents\n", c.rate, c.voice, c.noteHz,
                     movementName (c.movement), stats.voiced, stats.frames, stats.worstCents);

        EXPECT_EQ (stats.octaveErrors, 0);
        EXPECT_GE (stats.voiced, stats.frames * 95 / 100) << "voiced frames";
        EXPECT_LE (stats.worstCents, c.movement == Movement::steady ? steadyBoundCents : movingBoundCents);
    }
}

TEST (PitchDetection, SilenceAndWhiteNoiseGiveNoPitch)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const float level : { 0.0f, 0.05f, 0.5f })
            for (int voice = 0; voice < 4; ++voice)
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, level " + juce::String (level) + ", voice " + juce::String (voice));
                BrivoraAudioProcessor processor;
                processor.prepareToPlay (rate, 256);
                setParameter (processor, "voiceInput", (float) voice);

                std::mt19937 random (17u + (unsigned) voice);
                std::uniform_real_distribution<float> noise (-level, level);
                juce::AudioBuffer<float> block (2, 256);
                juce::MidiBuffer midi;
                int pitched = 0;
                for (int h = 0; h < (int) rate / 256; ++h)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 256; ++i)
                            block.setSample (ch, i, noise (random));
                    processor.processBlock (block, midi);
                    pitched += processor.detectedHz.load() > 0.0f || processor.targetHz.load() > 0.0f ? 1 : 0;
                }
                EXPECT_EQ (pitched, 0);
            }
}
} // namespace
