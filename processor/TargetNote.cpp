#include "processor/BrivoraAudioProcessor.h"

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

// Hysteresis: the held note stays while the sung pitch is within 0.65
// semitone of it; another note needs three consecutive proposals.
constexpr float holdSemitones = 0.65f;
constexpr int confirmationsToSwitch = 3;

// Notes are whole numbers; this tells "the same note" despite float noise.
constexpr float sameNote = 0.01f;
} // namespace

float BrivoraAudioProcessor::snapToScale (float hz)
{
    const float sung = 12.0f * std::log2 (hz / 440.0f) + 69.0f;
    const int key = (int) rawParameter ("key");
    const int scale = (int) rawParameter ("scale");

    float result;
    if (scale == chromaticScale)
    {
        result = std::round (sung);
    }
    else
    {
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

        if (heldNote < 0.0f)
        {
            heldNote = nearest;
        }
        else if (std::abs (nearest - heldNote) < sameNote || std::abs (sung - heldNote) < holdSemitones)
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

    return 440.0f * std::pow (2.0f, (result - 69.0f) / 12.0f);
}
