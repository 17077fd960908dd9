#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class BrivoraAudioProcessor;

template <typename Tag>
struct EditorInternals;

// The strip under the knob panels: live and target note names, a keyboard of
// 21 white keys (live note filled blue, target outlined red) and a cents meter
// of -50..+50 cents. A click on a key plays a 0.48 s reference tone of that
// note through the processor and highlights the key for 520 ms.
//
// Message thread only. Reads the processor's atomic detectedHz and targetHz
// once per paint; writes to it only through triggerAudition. Does not own the
// processor, which outlives the editor that owns this display.
class PitchDisplay : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    explicit PitchDisplay (BrivoraAudioProcessor& processorToShow);

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** Sharp note name with octave of a frequency in Hz (440 -> "A4",
        261.63 -> "C4"); the octave is note / 12 - 1 truncated toward zero.
        Callers pass positive frequencies. */
    static juce::String frequencyToNoteName (float hz);

    static constexpr int numWhiteKeys = 21;

private:
    /** Fixes the keyboard for this frame in the given area: 21 white keys from
        the G below the C at or under baseNote. Stores what mouseDown hit-tests. */
    void layOutKeyboard (juce::Rectangle<float> keyboard, int baseNote);

    /** Calls visit (note, bounds) for each black key of the keyboard as last
        laid out, lowest note first, until visit returns true. */
    template <typename Visit>
    void visitBlackKeys (Visit&& visit) const;

    // The steps of paint, in drawing order.
    void drawPanel (juce::Graphics& g, juce::Rectangle<float> panel) const;
    void drawReadouts (juce::Graphics& g, juce::Rectangle<float> readoutRow, float live, float target, int targetNote) const;
    void drawWhiteKeys (juce::Graphics& g, int liveNote, int targetNote, bool highlighted) const;
    void drawBlackKeys (juce::Graphics& g, int liveNote, int targetNote, bool highlighted) const;
    void drawCentsMeter (juce::Graphics& g, juce::Rectangle<float> meterStrip, float needle) const;
    void drawAuditionCaption (juce::Graphics& g) const;

    /** Needle position 0..1 on the -50..+50 cent meter for live against target
        (Hz); 0.5 unless both are positive. */
    static float centsMeterPosition (float live, float target);

    BrivoraAudioProcessor* processor;

    // Keyboard as last painted, in component pixels; mouseDown hit-tests it.
    juce::Rectangle<float> keyboardBounds;
    std::array<int, numWhiteKeys> whiteKeys {};
    float whiteKeyWidth = 1.0f;
    int lowestNote = 60;

    int clickedNote = -1;                 // MIDI note, unclamped; -1 = none
    juce::int64 clickHighlightUntilMs = 0; // Time::currentTimeMillis() clock

    template <typename Tag>
    friend struct EditorInternals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDisplay)
};
