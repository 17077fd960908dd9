// Target note selection: the nearest semitone in Chromatic, the nearest scale
// note with hysteresis in Major and Minor. Each case is a sequence of calls on
// one processor, as successive voiced frames would make them.

#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

// Tests target-note selection by calling the processor's private snapToScale through a
// ProcessorInternals specialization and reading its held-note state. Each Sequence is a list of
// Calls run in order on one freshly prepared processor. Key and scale are set before every call,
// so the hysteresis state carried from call to call is what the expectations check. exactHzOf
// turns each sung MIDI value into a frequency whose log2 conversion gives exactly that value, so
// the ties in the table are real ties. A second test checks that Chromatic keeps no held note and
// that Major always returns the frequency of a whole note.
struct TargetNoteTestTag;
template <>
struct ProcessorInternals<TargetNoteTestTag>
{
    /** As a frame whose smoothed and instantaneous pitches agree. */
    static float snapToScale (BrivoraAudioProcessor& p, float hz) { return p.snapToScale (hz, hz); }
    // Reads back the hysteresis state; the second test expects -1 after a Chromatic call on a
    // fresh processor.
    static float heldNote (const BrivoraAudioProcessor& p) { return p.heldNote; }
    static float candidateNote (const BrivoraAudioProcessor& p) { return p.candidateNote; }
    static int noteChangeCount (const BrivoraAudioProcessor& p) { return p.noteChangeCount; }
};
using Internals = ProcessorInternals<TargetNoteTestTag>;
using namespace keltro::test;

namespace
{
// Values are cast to float and written straight to the scale parameter, so these numbers must
// match its choices.
enum Scale { major = 0, minor = 1, chromatic = 2 };

float hzOf (float midi) { return 440.0f * std::pow (2.0f, (midi - 69.0f) / 12.0f); }

/** A frequency whose sung pitch, as the snapper computes it, is exactly `midi`
    (so ties are real ties and not decided by rounding in the conversion). */
float exactHzOf (float midi)
{
    // The inverse of hzOf in float arithmetic; rounding in pow and log2 can leave hzOf's result a
    // few ulps away from the requested value.
    const auto sungPitch = [] (float hz) { return 12.0f * std::log2 (hz / 440.0f) + 69.0f; };
    float hz = hzOf (midi);
    // Moves the float one ulp at a time toward the side that closes the gap, at most 64 steps; 1e6
    // and 0 only give nextafter a direction.
    for (int step = 0; step < 64 && sungPitch (hz) != midi; ++step)
        hz = std::nextafter (hz, sungPitch (hz) < midi ? 1.0e6f : 0.0f);
    // Fails loudly rather than returning a near miss, which could turn an intended tie into a win
    // for one side.
    EXPECT_EQ (sungPitch (hz), midi) << "no frequency gives exactly " << midi;
    return hz;
}

struct Call
{
    // Tonic pitch class as written to the key parameter; the descriptions read 0 as C, 2 as D and
    // 9 as A.
    int key;
    Scale scale;
    float sung;     // MIDI units
    float expected; // target note
};

struct Sequence
{
    const char* what;
    std::vector<Call> calls;
};

TEST (TargetNote, SequencesOfFramesGiveTheExpectedTargets)
{
    // Rules the rows encode: a held note stays while the voice is within 0.65 semitones of it;
    // another scale note replaces it on its third consecutive proposal; a proposal of a different
    // note, or a return to the held note, restarts the count.
    const Sequence sequences[] = {
        { "chromatic takes the nearest semitone, halves up, whatever the key",
          { { 0, chromatic, 60.5f, 61 }, { 0, chromatic, 60.49f, 60 }, { 7, chromatic, 60.5f, 61 }, { 7, chromatic, 64.2f, 64 } } },
        { "C major: a tie between two scale notes goes to the lower", { { 0, major, 61.0f, 60 } } },
        { "D major: the notes beside 60 are 59 and 61", { { 2, major, 60.2f, 61 } } },
        { "A minor: 68 (G sharp) is not in the scale, 67 and 69 tie", { { 9, minor, 68.0f, 67 } } },
        { "held E stays within 0.65 even when F is nearer", { { 0, major, 64.0f, 64 }, { 0, major, 64.6f, 64 }, { 0, major, 64.6f, 64 } } },
        { "F wins on the third call of 64.7",
          { { 0, major, 64.0f, 64 }, { 0, major, 64.7f, 64 }, { 0, major, 64.7f, 64 }, { 0, major, 64.7f, 65 }, { 0, major, 64.7f, 65 } } },
        { "held F, proposals E E G G G: the G proposal restarts the count",
          { { 0, major, 65.0f, 65 }, { 0, major, 64.2f, 65 }, { 0, major, 64.2f, 65 }, { 0, major, 66.1f, 65 },
            { 0, major, 66.1f, 65 }, { 0, major, 66.1f, 67 } } },
        { "a held note more than 1.5 semitones from the voice gives way at once, while the count goes on",
          { { 0, major, 64.0f, 64 }, { 0, major, 67.0f, 67 }, { 0, major, 67.0f, 67 }, { 0, major, 67.0f, 67 },
            { 0, major, 65.2f, 65 }, { 0, major, 65.8f, 67 }, { 0, major, 65.8f, 65 } } },
        { "an octave slip of the voice's pitch is followed, not held against",
          { { 0, major, 57.3f, 57 }, { 0, major, 69.3f, 69 }, { 0, major, 57.3f, 57 }, { 0, major, 69.3f, 69 },
            { 0, major, 69.3f, 69 }, { 0, major, 57.3f, 57 } } },
        { "returning to the held note restarts the count",
          { { 0, major, 64.0f, 64 }, { 0, major, 65.0f, 64 }, { 0, major, 65.0f, 64 }, { 0, major, 64.1f, 64 },
            { 0, major, 65.0f, 64 }, { 0, major, 65.0f, 64 }, { 0, major, 65.0f, 65 } } },
        { "a held E survives the switch to C minor while the voice stays near it",
          { { 0, major, 64.0f, 64 }, { 0, minor, 64.3f, 64 }, { 0, minor, 64.3f, 64 }, { 0, minor, 64.3f, 64 },
            { 0, minor, 64.3f, 64 }, { 0, minor, 64.7f, 64 }, { 0, minor, 64.7f, 64 }, { 0, minor, 64.7f, 65 } } },
        { "chromatic frames leave the held note and a pending candidate alone",
          { { 0, major, 64.0f, 64 }, { 0, major, 65.0f, 64 }, { 0, chromatic, 62.0f, 62 }, { 0, major, 65.0f, 64 },
            { 0, major, 65.0f, 65 } } },
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.what);
        // A new processor per sequence, so no held note or pending candidate carries over into the
        // next sequence.
        BrivoraAudioProcessor processor;
        processor.prepareToPlay (44100.0, 256);
        int index = 0;
        for (const auto& call : sequence.calls)
        {
            setParameter (processor, "key", (float) call.key);
            setParameter (processor, "scale", (float) call.scale);
            // Setting key and scale on every call lets a sequence switch scale partway through, as
            // the C minor and chromatic sequences do.
            const float target = Internals::snapToScale (processor, exactHzOf (call.sung));
            // A relative tolerance of 0.1% is far below one semitone, which is about 5.9%.
            EXPECT_NEAR (target, hzOf (call.expected), 1.0e-3f * target) << "call " << index << " sung " << call.sung;
            ++index;
        }
    }
}

TEST (TargetNote, ResultIsTheFrequencyOfAWholeNote)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    setParameter (processor, "scale", (float) chromatic);
    EXPECT_NEAR (Internals::snapToScale (processor, hzOf (60.5f)), 277.18f, 0.01f);
    EXPECT_EQ (Internals::heldNote (processor), -1.0f) << "chromatic keeps no held note";

    setParameter (processor, "scale", (float) major);
    // The held note carries over between steps, so the sweep also reaches hysteresis outcomes, not
    // only fresh snaps.
    for (float sung = 40.0f; sung < 90.0f; sung += 0.37f)
    {
        // Converts the result back to MIDI; a whole-note frequency comes out an integer within
        // float rounding.
        const float note = 12.0f * std::log2 (Internals::snapToScale (processor, hzOf (sung)) / 440.0f) + 69.0f;
        ASSERT_NEAR (note, std::round (note), 1.0e-4f) << "sung " << sung;
    }
}
} // namespace
