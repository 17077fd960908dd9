#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's palette and fonts, shared by the editor, its look-and-feel and
// the pitch display. Message thread only (fonts and colours are plain values).
namespace keltro
{
// 32-bit ARGB, never changed at run time.
inline const juce::Colour accentBlue { 0xff4bb9ffu };  // pitch readout, live-pitch marks
inline const juce::Colour textWhite { 0xfff7f7f8u };   // titles, status line, control texts
inline const juce::Colour accentRed { 0xffff3541u };   // subtitle, knob fills, accents
inline const juce::Colour shadowBlack { 0xff000000u }; // shadows and glows, used with low alpha
inline const juce::Colour captionGrey { 0xff9a9ca3u }; // knob captions, empty-text hint

/** Bold editor face (editorTypeface) of the given height in pixels (the
    framework limits it to 0.1..10000), kerning factor 0.045: titles, captions,
    button and knob texts. */
juce::Font makeFont (float height);

/** As makeFont with a tighter kerning factor of 0.025: piano key labels. */
juce::Font makeKeyLabelFont (float height);

/** The face the editor draws its texts in, as family and style names. */
struct EditorTypeface
{
    juce::String family, style;
};

/** "Bahnschrift" Bold where the system has it. Elsewhere a bold sans face that
    is installed, asked for by its own name, so that texts keep that face's
    ascent and descent: the framework's stand-in for a missing face has no
    descent and draws every text low in its line. Looked up once, on first use. */
const EditorTypeface& editorTypeface();
} // namespace keltro
