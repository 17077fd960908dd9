#include "processor/BrivoraAudioProcessor.h"

#include "processor/PitchUnits.h"

#include <cfloat>
#include <cmath>

// Target note selection (audio thread, once per voiced analysis frame).
namespace
{
// Semitones above the key note.
constexpr int majorDegrees[] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr int minorDegrees[] = { 0, 2, 3, 5, 7, 8, 10 };

constexpr int chromaticScale = 2;

// Octaves searched on each side of the sung one: enough for any key offset.
constexpr int octaveSearchSpan = 2;

// Hysteresis: another note needs three consecutive proposals.
constexpr int confirmationsToSwitch = 3;

// The furthest a target may lie from the pitch sung in the frame, in
// semitones: about as far as the hysteresis legitimately holds a note while a
// neighbouring one is being confirmed. Further away the target is a note left
// behind by a leap, a lagging tracker or a detector slip, and correcting
// toward it would move the voice by many semitones, even an octave.
constexpr float furthestTargetSemitones = 1.5f;

// Notes are whole numbers; this tells "the same note" despite float noise.
constexpr float sameNote = 0.01f;

/** The note of the scale nearest to a pitch (MIDI units): the nearest semitone
    in Chromatic (halves away from zero), else the nearest note of the key's
    Major or Minor scale, the lower of two equally near. */
float nearestScaleNote (float sung, int key, int scale)
{
    if (scale == chromaticScale)
        return std::round (sung);

    const auto& degrees = scale == 0 ? majorDegrees : minorDegrees;
    const int octave = (int) std::floor (sung / 12.0f);
    float nearest = sung;
    float nearestDistance = FLT_MAX;
    // Ascending candidates with a strict comparison: a tie goes to the lower note.
    for (int i = octave - octaveSearchSpan; i <= octave + octaveSearchSpan; ++i)
        for (const int degree : degrees)
        {
            const auto candidate = (float) (key + 12 * i + degree);
            const float distance = std::abs (candidate - sung);
            if (distance < nearestDistance)
            {
                nearestDistance = distance;
                nearest = candidate;
            }
        }
    return nearest;
}
} // namespace

float BrivoraAudioProcessor::snapToScale (float hz, float sungNowHz)
{
    const float sung = keltro::midiFromHz (hz);
    const int key = (int) raw.key.load();
    const int scale = (int) raw.scale.load();
    const float nearest = nearestScaleNote (sung, key, scale);

    float result = nearest;
    if (scale != chromaticScale)
    {
        if (heldNote < 0.0f)
        {
            heldNote = nearest;
        }
        else if (std::abs (nearest - heldNote) < sameNote || std::abs (sung - heldNote) < sameNoteSemitones)
        {
            noteChangeCount = 0;
            candidateNote = -1.0f;
        }
        else if (std::abs (nearest - candidateNote) < sameNote)
        {
            if (++noteChangeCount >= confirmationsToSwitch)
            {
                heldNote = nearest;
                noteChangeCount = 0;
                candidateNote = -1.0f;
            }
        }
        else
        {
            candidateNote = nearest;
            noteChangeCount = 1;
        }
        result = heldNote;
    }

    const float sungNow = keltro::midiFromHz (sungNowHz);
    if (std::abs (result - sungNow) > furthestTargetSemitones)
        result = nearestScaleNote (sungNow, key, scale);

    return keltro::hzFromMidi (result);
}
