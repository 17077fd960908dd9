#pragma once

#include <cmath>

// Pitch units shared by the processor and the editor: MIDI note numbers with
// 69 = A4 = 440 Hz and 12 notes per octave (fractional where measured or
// smoothed), cents at 1200 per octave. Single precision, as the analysis, the
// correction and the display compute. Pure functions: any thread, real-time
// safe.
namespace keltro
{
inline constexpr float referenceHz = 440.0f;
inline constexpr float referenceNote = 69.0f;
inline constexpr float notesPerOctave = 12.0f;
inline constexpr float centsPerOctave = 1200.0f;

/** The MIDI note of a frequency in Hz (which must be above 0). */
inline float midiFromHz (float hz)
{
    return notesPerOctave * std::log2 (hz / referenceHz) + referenceNote;
}

/** The frequency in Hz of a MIDI note. */
inline float hzFromMidi (float midi)
{
    return referenceHz * std::pow (2.0f, (midi - referenceNote) / notesPerOctave);
}

/** The same in double precision, for the reference tone's oscillator. */
inline double hzFromMidi (double midi)
{
    return referenceHz * std::pow (2.0, (midi - referenceNote) / notesPerOctave);
}

/** The frequency ratio of an interval in cents. */
inline float ratioFromCents (float cents)
{
    return std::pow (2.0f, cents / centsPerOctave);
}

/** Cents from one frequency up to another (both above 0). */
inline float centsFrom (float fromHz, float toHz)
{
    return centsPerOctave * std::log2 (toHz / fromHz);
}
} // namespace keltro
