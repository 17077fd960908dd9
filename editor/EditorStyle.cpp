#include "editor/EditorStyle.h"

namespace keltro
{
namespace
{
juce::Font makeBoldEditorFont (float height, float kerningFactor)
{
    // The framework's Font constructor clamps the height to 0.1..10000 itself.
    const auto& typeface = editorTypeface();
    juce::Font font (typeface.family, typeface.style, height);
    font.setExtraKerningFactor (kerningFactor);
    return font;
}

bool isInstalled (const juce::StringArray& families, const juce::String& family, const juce::String& style)
{
    return families.contains (family) && juce::Font::findAllTypefaceStyles (family).contains (style, true);
}
} // namespace

const EditorTypeface& editorTypeface()
{
    static const EditorTypeface chosen = []() -> EditorTypeface
    {
        const auto families = juce::Font::findAllTypefaceNames();
        if (families.contains ("Bahnschrift"))
            return { "Bahnschrift", "Bold" };

        // Narrowest first: the button texts are laid out for Bahnschrift's
        // semi-condensed capitals, and a wider face cuts "LEARN VOICE" and
        // "SAVE PROFILE" short at the smallest editor size.
        const EditorTypeface substitutes[] = {
            { "Liberation Sans Narrow", "Bold" }, // fonts-liberation
            { "DejaVu Sans", "Condensed Bold" },  // fonts-dejavu-extra
            { "DejaVu Sans", "Bold" },            // fonts-dejavu-core
        };
        for (const auto& substitute : substitutes)
            if (isInstalled (families, substitute.family, substitute.style))
                return substitute;

        // None of them: the platform's default sans face, whose metrics are real.
        return { juce::Font::getDefaultSansSerifFontName(), "Bold" };
    }();
    return chosen;
}

juce::Font makeFont (float height)
{
    return makeBoldEditorFont (height, 0.045f);
}

juce::Font makeKeyLabelFont (float height)
{
    return makeBoldEditorFont (height, 0.025f);
}
} // namespace keltro
