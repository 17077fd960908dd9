#include "editor/PitchDisplay.h"

#include "editor/EditorStyle.h"
#include "processor/BrivoraAudioProcessor.h"
#include "processor/PitchUnits.h"

#include <cmath>

using namespace keltro;

namespace
{
const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

constexpr int highlightDurationMs = 520;
constexpr int blackKeySearchSpan = 40;        // notes scanned from the lowest key: the whole keyboard
constexpr float blackKeyWidthRatio = 0.58f;   // of a white key, centred on the white key's left edge
constexpr float blackKeyHeightRatio = 0.61f;  // of the keyboard height

int pitchClassOf (int note)
{
    return ((note % 12) + 12) % 12;
}

bool isWhitePitchClass (int pitchClass)
{
    return pitchClass == 0 || pitchClass == 2 || pitchClass == 4 || pitchClass == 5
        || pitchClass == 7 || pitchClass == 9 || pitchClass == 11;
}

// Nearest equal-tempered MIDI note (69 = A4 = 440 Hz), halves away from zero.
int noteNumberOf (float hz)
{
    return (int) std::round (keltro::midiFromHz (hz));
}

// Index of the white key whose left edge carries black note n, or -1 when the
// note has no white key to its right or would hang off the keyboard's left end.
int whiteKeyIndexRightOf (const std::array<int, PitchDisplay::numWhiteKeys>& whiteKeys, int note)
{
    for (int j = 0; j < PitchDisplay::numWhiteKeys; ++j)
        if (whiteKeys[(size_t) j] >= note)
            return j == 0 ? -1 : j;
    return -1;
}
} // namespace

PitchDisplay::PitchDisplay (BrivoraAudioProcessor& processorToShow)
    : processor (&processorToShow)
{
}

juce::String PitchDisplay::frequencyToNoteName (float hz)
{
    const int note = noteNumberOf (hz);
    return juce::String (noteNames[pitchClassOf (note)]) + juce::String (note / 12 - 1);
}

void PitchDisplay::paint (juce::Graphics& g)
{
    // One reading of each published value, so the whole frame agrees with itself.
    const float live = processor->detectedHz.load();
    const float target = processor->targetHz.load();
    const int liveNote = live > 0.0f ? noteNumberOf (live) : -1;
    const int targetNote = target > 0.0f ? noteNumberOf (target) : -1;
    const bool highlighted = juce::Time::currentTimeMillis() < clickHighlightUntilMs;

    const auto panel = getLocalBounds().toFloat().reduced (5.0f, 5.0f);
    drawPanel (g, panel);

    // Readout row on top, meter strip at the bottom, keyboard between them.
    auto inner = panel.reduced (13.0f, 10.0f);
    const auto readoutRow = inner.removeFromTop (17.0f);
    const auto meterStrip = inner.removeFromBottom (17.0f);
    const auto keyboard = inner.reduced (2.0f, 3.0f);

    drawReadouts (g, readoutRow, live, target, targetNote);

    // The keyboard follows the target, else the live note, else middle C.
    layOutKeyboard (keyboard, targetNote >= 0 ? targetNote : (liveNote >= 0 ? liveNote : 60));
    drawWhiteKeys (g, liveNote, targetNote, highlighted);
    drawBlackKeys (g, liveNote, targetNote, highlighted); // last, so they cover the white keys' upper parts

    drawCentsMeter (g, meterStrip, centsMeterPosition (live, target));

    if (highlighted)
        drawAuditionCaption (g);
}

void PitchDisplay::layOutKeyboard (juce::Rectangle<float> keyboard, int baseNote)
{
    // From the G below the C at or under the base note up through 21 white keys.
    const int cBelowBase = baseNote - pitchClassOf (baseNote);
    lowestNote = cBelowBase - 5;
    whiteKeyWidth = keyboard.getWidth() / (float) numWhiteKeys;
    keyboardBounds = keyboard;
    for (int note = lowestNote, i = 0; i < numWhiteKeys; ++note)
        if (isWhitePitchClass (pitchClassOf (note)))
            whiteKeys[(size_t) i++] = note;
}

template <typename Visit>
void PitchDisplay::visitBlackKeys (Visit&& visit) const
{
    for (int note = lowestNote; note < lowestNote + blackKeySearchSpan; ++note)
    {
        if (isWhitePitchClass (pitchClassOf (note)))
            continue;

        const int whiteIndex = whiteKeyIndexRightOf (whiteKeys, note);
        if (whiteIndex < 0)
            continue;

        // Centred on the left edge of the white key to its right.
        const juce::Rectangle<float> key { keyboardBounds.getX() + (float) whiteIndex * whiteKeyWidth
                                               - 0.5f * blackKeyWidthRatio * whiteKeyWidth,
                                           keyboardBounds.getY(),
                                           blackKeyWidthRatio * whiteKeyWidth,
                                           blackKeyHeightRatio * keyboardBounds.getHeight() };
        if (visit (note, key))
            return;
    }
}

void PitchDisplay::drawPanel (juce::Graphics& g, juce::Rectangle<float> panel) const
{
    g.setColour (juce::Colour (0xff0a0a0au));
    g.fillRoundedRectangle (panel, 16.0f);
    g.setColour (accentRed.withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (panel, 16.0f, 1.2f);
    g.setColour (accentRed.withAlpha (0.8f));
    g.fillRoundedRectangle ({ panel.getX(), panel.getY(), panel.getWidth(), 3.0f }, 1.5f);
}

void PitchDisplay::drawReadouts (juce::Graphics& g, juce::Rectangle<float> readoutRow, float live, float target,
                                 int targetNote) const
{
    auto readoutPixels = readoutRow.toNearestInt();
    const auto liveHalf = readoutPixels.removeFromLeft (readoutPixels.getWidth() / 2);
    const auto targetHalf = readoutPixels;

    g.setFont (makeFont (9.0f));
    g.setColour (captionGrey);
    g.drawText ("LIVE PITCH", liveHalf, juce::Justification::centredRight, true);
    g.setColour (accentBlue);
    g.drawText (live > 0.0f ? "  " + frequencyToNoteName (live) : juce::String ("  --"),
                liveHalf, juce::Justification::centredLeft, true);
    g.setColour (captionGrey);
    g.drawText ("TARGET", targetHalf, juce::Justification::centredRight, true);
    g.setColour (accentRed);
    g.drawText (targetNote >= 0 ? "  " + frequencyToNoteName (target) : juce::String ("  --"),
                targetHalf, juce::Justification::centredLeft, true);
}

void PitchDisplay::drawWhiteKeys (juce::Graphics& g, int liveNote, int targetNote, bool highlighted) const
{
    const float ww = whiteKeyWidth;
    g.setFont (makeKeyLabelFont (8.5f));

    for (int i = 0; i < numWhiteKeys; ++i)
    {
        const int note = whiteKeys[(size_t) i];
        // Each key slightly overlaps its right neighbour's slot before the
        // reduction, which leaves a thin gap between drawn keys.
        const auto key = juce::Rectangle<float> (keyboardBounds.getX() + (float) i * ww, keyboardBounds.getY(),
                                                 ww + 0.5f, keyboardBounds.getHeight())
                             .reduced (0.7f, 0.0f);

        if (note == clickedNote && highlighted)
            g.setColour (textWhite);
        else if (note == liveNote)
            g.setColour (accentBlue.withAlpha ((juce::uint8) 0xe0));
        else
            g.setColour (juce::Colour (0xffe4e0deu));
        g.fillRoundedRectangle (key, 2.5f);

        if (note == targetNote)
        {
            g.setColour (accentRed.withAlpha ((juce::uint8) 0x40));
            g.fillRoundedRectangle (key.reduced (2.0f, 2.0f), 2.0f);
            g.setColour (accentRed);
            g.drawRoundedRectangle (key.reduced (1.0f, 1.0f), 2.0f, 2.0f);
        }

        g.setColour (note == liveNote ? textWhite : juce::Colour (0xff4b4b4bu));
        auto labelArea = key;
        g.drawText (noteNames[pitchClassOf (note)], labelArea.removeFromBottom (16.0f).toNearestInt(),
                    juce::Justification::centred, true);
    }
}

void PitchDisplay::drawBlackKeys (juce::Graphics& g, int liveNote, int targetNote, bool highlighted) const
{
    visitBlackKeys ([&] (int note, juce::Rectangle<float> key)
    {
        if (note == liveNote)
        {
            for (int step = 4; step >= 1; --step)
            {
                g.setColour (accentBlue.withAlpha (0.045f * (float) step));
                g.fillRoundedRectangle (key.expanded (1.7f * (float) step), 4.0f);
            }
        }

        if (note == clickedNote && highlighted)
            g.setColour (textWhite);
        else if (note == liveNote)
            g.setColour (juce::Colour (0xff164568u));
        else
            g.setColour (juce::Colour (0xff101010u));
        g.fillRoundedRectangle (key, 3.0f);

        if (note == targetNote)
        {
            g.setColour (accentRed);
            g.drawRoundedRectangle (key, 3.0f, 1.8f);
        }
        else
        {
            g.setColour (juce::Colour (0xff4e4e4eu));
            g.drawRoundedRectangle (key, 3.0f, 0.8f);
        }
        return false;
    });
}

float PitchDisplay::centsMeterPosition (float live, float target)
{
    // The meter spans -50..+50 cents; without both pitches it shows the centre.
    const float cents = (live > 0.0f && target > 0.0f) ? keltro::centsFrom (target, live) : 0.0f;
    return juce::jlimit (0.0f, 1.0f, (cents + 50.0f) / 100.0f);
}

void PitchDisplay::drawCentsMeter (juce::Graphics& g, juce::Rectangle<float> meterStrip, float needle) const
{
    const auto track = meterStrip.reduced (5.0f, 2.0f);
    g.setColour (juce::Colour (0xff2b2b2bu));
    g.fillRoundedRectangle (track, 3.0f);
    g.setColour (juce::Colour (0xff777777u));
    const float centreX = track.getX() + track.getWidth() * 0.5f;
    g.drawLine (centreX, track.getY() - 4.0f, centreX, track.getBottom() + 4.0f, 1.0f);
    const float needleX = track.getX() + track.getWidth() * needle;
    g.setColour (accentBlue);
    g.fillRoundedRectangle (needleX - 2.0f, track.getY() - 5.0f, 4.0f, track.getHeight() + 10.0f, 2.0f);
}

void PitchDisplay::drawAuditionCaption (juce::Graphics& g) const
{
    g.setColour (textWhite);
    g.setFont (makeKeyLabelFont (8.5f));
    g.drawText ("REFERENCE " + juce::String (noteNames[pitchClassOf (clickedNote)]) + " AUDITION",
                keyboardBounds.toNearestInt(), juce::Justification::centred, true);
}

void PitchDisplay::mouseDown (const juce::MouseEvent& event)
{
    const auto press = event.position;

    if (keyboardBounds.getWidth() <= 0.0f || keyboardBounds.getHeight() <= 0.0f
        || ! keyboardBounds.contains (press))
        return;

    // Black keys lie on top of the white ones, so they are tested first.
    int note = -1;
    visitBlackKeys ([&] (int blackNote, juce::Rectangle<float> key)
    {
        if (! key.contains (press))
            return false;
        note = blackNote;
        return true;
    });

    // A black key below note 0 leaves the note negative, so the white key
    // under the pointer is taken instead.
    if (note < 0)
    {
        const int index = juce::jlimit (0, numWhiteKeys - 1, (int) ((press.x - keyboardBounds.getX()) / whiteKeyWidth));
        note = whiteKeys[(size_t) index];
    }

    clickedNote = note;
    clickHighlightUntilMs = juce::Time::currentTimeMillis() + highlightDurationMs;
    processor->triggerAudition (note);
    repaint();
}
