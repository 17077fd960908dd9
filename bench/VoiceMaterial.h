#pragma once

// Sung phrases for the speed benchmarks: notes of every voice range with
// glides, vibrato and drift, breaths between phrases, over a faint noise
// floor (as a microphone has), so the detector, the correction and the engine
// all run as they do on a real take. Seeded: every run gets the same audio.

#include "tests/support/SyntheticVoice.h"

#include <cmath>
#include <random>
#include <vector>

namespace keltro::bench
{
inline std::vector<float> sungPhrases (double sampleRate, double seconds, unsigned seed = 11)
{
    const int length = (int) (seconds * sampleRate);
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    // A pitch curve of notes 0.3 to 1.2 s long, each detuned by up to ±45
    // cents, reached by a 60 ms glide, with a 5.5 Hz vibrato on long notes;
    // the range moves between soprano, alto, tenor and bass every phrase.
    struct Note
    {
        double start, midi, vibratoCents;
    };
    std::vector<Note> notes;
    const double lowestNotes[] = { 60.0, 55.0, 48.0, 41.0 };
    std::vector<std::pair<double, double>> breaths; // silent stretches [from, to) in s
    double t = 0.0;
    int phrase = 0;
    while (t < seconds)
    {
        const double lowest = lowestNotes[phrase++ % 4];
        const double phraseEnd = t + 3.0 + 3.0 * unit (random);
        while (t < phraseEnd && t < seconds)
        {
            const double duration = 0.3 + 0.9 * unit (random);
            const double midi = lowest + std::floor (14.0 * unit (random)) + (unit (random) - 0.5) * 0.9;
            notes.push_back ({ t, midi, duration > 0.7 ? 25.0 : 0.0 });
            t += duration;
        }
        const double breath = 0.15 + 0.35 * unit (random);
        breaths.emplace_back (t, t + breath);
        t += breath;
    }

    std::size_t index = 0;
    const auto pitch = [&] (double time)
    {
        while (index + 1 < notes.size() && notes[index + 1].start <= time)
            ++index;
        const Note& note = notes[index];
        const double previous = index > 0 ? notes[index - 1].midi : note.midi;
        const double glide = std::min (1.0, (time - note.start) / 0.06);
        const double midi = previous + (note.midi - previous) * glide
                            + note.vibratoCents / 100.0 * std::sin (2.0 * M_PI * 5.5 * (time - note.start));
        return test::hzOfMidi (midi);
    };
    auto voice = test::renderVoice (sampleRate, length, pitch, test::vowelA(), 0.12, seed);

    // Breaths fade over 20 ms at each side; under everything a noise floor
    // about 70 dB below the voice.
    std::normal_distribution<double> noise (0.0, 3.0e-5);
    const double fade = 0.02;
    std::size_t breath = 0;
    for (int i = 0; i < length; ++i)
    {
        const double time = i / sampleRate;
        while (breath < breaths.size() && breaths[breath].second + fade <= time)
            ++breath;
        double gain = 1.0;
        if (breath < breaths.size())
        {
            const auto [from, to] = breaths[breath];
            if (time >= from - fade && time < to + fade)
                gain = std::min (1.0, std::max ({ 0.0, (from - time) / fade, (time - to) / fade }));
        }
        voice[(std::size_t) i] = (float) (voice[(std::size_t) i] * gain + noise (random));
    }
    return voice;
}
} // namespace keltro::bench
