/*
 * Draws the editor's toggle buttons, combo boxes and rotary knobs in the shared keltro palette and
 * fonts. Each drawing method works only from the sizes and state it is passed and keeps nothing
 * between calls. A knob maps sliderPos 0..1 linearly onto the angle between its start and end
 * angles, and also onto its accent brightness, halo size, arc alpha and arc width, so higher
 * values draw brighter and wider. The two helpers turn a centre plus an angle or radius into the
 * points and bounding squares the drawing calls take.
 */
#include "editor/BrivoraAudioProcessorEditor.h"

#include "editor/EditorStyle.h"

#include <cmath>

using namespace keltro;
using KeltroKnobLookAndFeel = BrivoraAudioProcessorEditor::KeltroKnobLookAndFeel;

namespace
{
// Ticks span the range inclusively, so tick i sits at fraction i/24. With majorTickEvery 5, ticks
// 0, 5, 10, 15 and 20 are major and the last tick, 24, is minor.
constexpr int numTicks = 25;        // 0..24 around the rotary range
constexpr int majorTickEvery = 5;

// Point at `distance` from the centre along the framework's rotary angle
// convention (radians clockwise from 12 o'clock).
juce::Point<float> pointOnRay (float centreX, float centreY, float angle, float distance)
{
    // Angle 0 points straight up, because y grows downward. For example, distance 10 at angle pi/2
    // gives (centreX + 10, centreY).
    return { centreX + distance * std::sin (angle), centreY - distance * std::cos (angle) };
}

juce::Rectangle<float> circle (float centreX, float centreY, float radius)
{
    return { centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius };
}
} // namespace

juce::Colour KeltroKnobLookAndFeel::knobAccentColour (float x)
{
    // Hue 0 and saturation 0.82, with brightness running from 0.48 at x = 0 to 1.0 at x = 1.
    return juce::Colour (0.0f, 0.82f, 0.48f + 0.52f * x, 1.0f);
}

void KeltroKnobLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // A 1 px inset on each side; jmax keeps the size at zero or more for buttons under 2 px.
    const float w = (float) juce::jmax (0, button.getWidth() - 2);
    const float h = (float) juce::jmax (0, button.getHeight() - 2);
    const juce::Rectangle<float> body (1.0f, 1.0f, w, h);
    // For example, h = 30 gives a corner of 10.8; any h above about 36 is capped at 13.
    const float corner = juce::jmin (0.36f * h, 13.0f);
    const bool on = button.getToggleState();

    auto baseColour = juce::Colour (on ? 0xff51161cu : 0xff17181bu);
    const float glow = on ? 1.0f : (shouldDrawButtonAsHighlighted ? 0.65f : 0.18f);

    // Two faint outlines are drawn, the outer one first. With glow 1, n = 2 gives spread 7 and
    // alpha 0.0117, and n = 1 gives spread 4 and alpha 0.0233, so the ring nearer the body is
    // brighter.
    for (int n = 2; n >= 1; --n)
    {
        const float spread = (6.0f * glow + 3.0f) * (float) n / 3.0f + 1.0f;
        g.setColour (textWhite.withAlpha (0.035f * glow * (1.0f - (float) n / 3.0f)));
        g.drawRoundedRectangle (body.expanded (spread), spread + corner, 1.0f);
    }

    // The shadow is the body shape shifted 3 px down, drawn before the body so the body covers all
    // but its lower edge.
    g.setColour (shadowBlack.withAlpha ((juce::uint8) 0x7a));
    g.fillRoundedRectangle ({ 1.0f, 4.0f, w, h }, corner);

    if (shouldDrawButtonAsDown)
        baseColour = baseColour.darker (0.2f);
    g.setGradientFill (juce::ColourGradient (baseColour, 1.0f, 1.0f, juce::Colour (0xff0c0c0du), 1.0f, h + 1.0f, false));
    g.fillRoundedRectangle (body, corner);

    g.setColour (textWhite.withAlpha (shouldDrawButtonAsHighlighted ? 0.08f : 0.035f));
    // A highlight strip over the top 42% of the body, brighter while hovered.
    g.fillRoundedRectangle ({ 3.0f, 3.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, 0.42f * h) }, corner - 2.0f);

    g.setColour ((on ? accentRed : juce::Colour (0xff5d5d5du)).withAlpha (shouldDrawButtonAsHighlighted ? 1.0f : 0.75f));
    g.drawRoundedRectangle (body, corner, 1.3f);

    // For example, h = 30 gives 7.2, which is capped at 7; the dot is centred vertically at x =
    // 13.
    const float dot = juce::jmin (7.0f, 0.24f * h);
    g.setColour (on ? accentRed : juce::Colour (0xff777777u));
    g.fillEllipse (13.0f, 0.5f * h + 1.0f - 0.5f * dot, dot, dot);

    // The text area leaves room for the status dot on the left.
    g.setColour (textWhite);
    // For example, h = 30 gives 8.4, which is raised to the 9 px minimum.
    g.setFont (makeFont (juce::jlimit (9.0f, 12.0f, 0.28f * h)));
    // The text starts at x = 24, right of the dot, and is centred; the final true shortens it with
    // an ellipsis when it is too wide.
    g.drawText (button.getButtonText().toUpperCase(),
                juce::Rectangle<float> (24.0f, 1.0f, juce::jmax (0.0f, w - 46.0f), h).toNearestInt(),
                juce::Justification::centred, true);
}

// The button geometry and the box itself are ignored; the chevron is placed from the right edge.
void KeltroKnobLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                          int, int, int, int, juce::ComboBox&)
{
    const auto W = (float) width;
    const auto H = (float) height;
    const juce::Rectangle<float> body (1.0f, 1.0f, juce::jmax (0.0f, W - 2.0f), juce::jmax (0.0f, H - 2.0f));

    g.setColour (juce::Colour (isButtonDown ? 0xff351115u : 0xff141518u));
    g.fillRoundedRectangle (body, 8.0f);
    g.setColour (accentRed.withAlpha (isButtonDown ? 0.95f : 0.55f));
    g.drawRoundedRectangle (body, 8.0f, 1.0f);

    juce::Path chevron;
    // A downward chevron spanning W-20 to W-8, with its apex at W-14, running from 42% to 58% of
    // the height.
    chevron.startNewSubPath (W - 20.0f, 0.42f * H);
    chevron.lineTo (W - 14.0f, 0.58f * H);
    chevron.lineTo (W - 8.0f, 0.42f * H);
    g.setColour (accentRed);
    g.strokePath (chevron, juce::PathStrokeType (1.8f));
}

void KeltroKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // A 7 px margin all round leaves room for the halo.
    const float wf = (float) juce::jmax (0, width - 14);
    const float hf = (float) juce::jmax (0, height - 14);
    // The smaller inner side keeps the knob circular. For example, 120 x 140 gives wf 106 and hf
    // 126, so size 106, ringRadius about 46.4 and bodyRadius about 32.3.
    const float size = juce::jmin (wf, hf);
    const float cx = (float) x + 7.0f + 0.5f * wf;
    const float cy = (float) y + 7.0f + 0.5f * hf;
    const float ringRadius = 0.438f * size;
    const float bodyRadius = 0.305f * size;
    const float valueAngle = rotaryStartAngle + (rotaryEndAngle - rotaryStartAngle) * sliderPos;
    const auto accent = knobAccentColour (sliderPos);

    // Halo: grows and brightens with the value, outermost ring first.
    for (int n = 4; n >= 1; --n)
    {
        const float q = (float) n / 5.0f;
        // At sliderPos 1 the rings reach up to ringRadius + 16.4 with alphas from 0.0052 (n = 4)
        // to 0.083 (n = 1), so the inner rings dominate.
        const float radius = ringRadius + 2.0f + (11.0f * sliderPos + 7.0f) * q;
        g.setColour (textWhite.withAlpha ((0.115f * sliderPos + 0.015f) * (1.0f - q) * (1.0f - q)));
        g.drawEllipse (circle (cx, cy, radius), 2.0f);
    }

    g.setColour (juce::Colour (0xff777980u));
    g.drawEllipse (circle (cx, cy, ringRadius), 1.15f);

    g.setColour (juce::Colour (0xff030405u));
    // A dark collar 6 px wider than the body separates the body from the tick ring.
    g.fillEllipse (circle (cx, cy, bodyRadius + 6.0f));

    // A radial gradient, lightest toward the upper left, shades the body.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff32343au), cx - 0.45f * bodyRadius, cy - 0.55f * bodyRadius,
                                             juce::Colour (0xff101114u), cx + 0.7f * bodyRadius, cy + 0.8f * bodyRadius,
                                             true));
    g.fillEllipse (circle (cx, cy, bodyRadius));

    g.setGradientFill (juce::ColourGradient (textWhite.withAlpha ((juce::uint8) 0x1c), cx - 0.38f * bodyRadius, cy - 0.58f * bodyRadius,
                                             textWhite.withAlpha (0.0f), cx + 0.34f * bodyRadius, cy + 0.24f * bodyRadius,
                                             false));
    // A soft specular patch in the upper-left of the body.
    g.fillEllipse (cx - 0.73f * bodyRadius, cy - 0.74f * bodyRadius, 1.18f * bodyRadius, 0.82f * bodyRadius);

    g.setColour (juce::Colour (0xff64666bu));
    g.drawEllipse (circle (cx, cy, bodyRadius - 3.0f), 1.15f);

    for (int i = 0; i < numTicks; ++i)
    {
        const float t = (float) i / (float) (numTicks - 1);
        const float angle = rotaryStartAngle + (rotaryEndAngle - rotaryStartAngle) * t;
        const bool major = i % majorTickEvery == 0;
        const auto outer = pointOnRay (cx, cy, angle, ringRadius - 2.0f);
        const auto inner = pointOnRay (cx, cy, angle, ringRadius - (major ? 0.092f : 0.06f) * size);

        // A tick is lit once the value reaches its fraction, in that position's own accent colour,
        // so lit ticks brighten along the range.
        g.setColour (sliderPos >= t ? knobAccentColour (t) : juce::Colour (0xff252525u));
        g.drawLine ({ outer, inner }, major ? 1.8f : 1.0f);
    }

    juce::Path valueArc;
    // The arc runs along the ring from the start angle to the value; at sliderPos 0 it has zero
    // length.
    valueArc.addCentredArc (cx, cy, ringRadius, ringRadius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.setColour (accent.withAlpha (0.44f * sliderPos + 0.16f));
    g.strokePath (valueArc, juce::PathStrokeType (0.9f * sliderPos + 1.3f));

    g.setColour (accent);
    // The pointer runs from 28% to 76% of bodyRadius and is at least 4 px thick.
    g.drawLine ({ pointOnRay (cx, cy, valueAngle, 0.28f * bodyRadius), pointOnRay (cx, cy, valueAngle, 0.76f * bodyRadius) },
                juce::jmax (4.0f, 0.042f * size));

    g.setColour (textWhite.withAlpha ((juce::uint8) 0xeb));
    // For example, size 106 gives 11.1, which is raised to 12.
    g.setFont (makeFont (juce::jlimit (12.0f, 20.0f, 0.105f * size)));
    // The slider's own value-to-text formatting, drawn in a box below the centre that is 1.24
    // bodyRadius wide.
    g.drawText (slider.getTextFromValue (slider.getValue()),
                juce::Rectangle<float> (cx - 0.62f * bodyRadius, cy + 0.25f * bodyRadius, 1.24f * bodyRadius, 0.4f * bodyRadius)
                    .toNearestInt(),
                juce::Justification::centred, true);
}
