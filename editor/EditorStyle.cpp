#include "editor/EditorStyle.h"

namespace keltro
{
namespace
{
juce::Font makeBoldEditorFont (float height, float kerningFactor)
{
    // The framework's Font constructor clamps the height to 0.1..10000 itself.
    juce::Font font (editorTypefaceName, "Bold", height);
    font.setExtraKerningFactor (kerningFactor);
    return font;
}
} // namespace

juce::Font makeFont (float height)
{
    return makeBoldEditorFont (height, 0.045f);
}

juce::Font makeKeyLabelFont (float height)
{
    return makeBoldEditorFont (height, 0.025f);
}
} // namespace keltro
