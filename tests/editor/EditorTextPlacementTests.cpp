// Where the editor's texts land: each text-bearing control is painted offscreen
// with and without its text, and the pixels that differ are the text's ink. The
// ink must sit centred in the area the control draws its text into, and the
// whole text must fit that area, at the smallest and at the opening size.

#include "tests/editor/EditorTestSupport.h"

#include "editor/EditorStyle.h"

#include <functional>

using namespace keltro;
using namespace keltro::test;

namespace
{
/** Bounding box of the pixels that differ clearly (more than a quarter of full
    scale in some channel) between two paintings of the same component. */
juce::Rectangle<int> inkBounds (const juce::Image& withText, const juce::Image& withoutText)
{
    constexpr int clearDifference = 64;
    juce::Rectangle<int> ink;
    bool found = false;
    for (int y = 0; y < withText.getHeight(); ++y)
        for (int x = 0; x < withText.getWidth(); ++x)
        {
            const auto a = withText.getPixelAt (x, y);
            const auto b = withoutText.getPixelAt (x, y);
            const int difference = juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                                               std::abs ((int) a.getGreen() - (int) b.getGreen()),
                                               std::abs ((int) a.getBlue() - (int) b.getBlue()),
                                               std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
            if (difference <= clearDifference)
                continue;
            const juce::Rectangle<int> pixel (x, y, 1, 1);
            ink = found ? ink.getUnion (pixel) : pixel;
            found = true;
        }
    return ink;
}

/** The text ink of a component: painted as it is, and again while `hideText`
    has taken its text away (the returned function puts it back). */
juce::Rectangle<int> textInkOf (juce::Component& component, const std::function<std::function<void()> ()>& hideText)
{
    const auto withText = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto restore = hideText();
    const auto withoutText = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    restore();
    return inkBounds (withText, withoutText);
}

/** The text exactly as drawText or drawFittedText lays it out in `width`:
    anything cut shows as a shorter text ending in an ellipsis. */
juce::String textAsLaidOut (const juce::Font& font, const juce::String& text, float width)
{
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, width, true);
    juce::String laidOut;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        laidOut << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    return laidOut;
}

struct PlacedText
{
    juce::String what;
    juce::String text;
    juce::Font font;
    juce::Rectangle<float> area; // where the control draws its text, component pixels
    bool centredHorizontally;
    juce::Rectangle<int> ink;
};

struct EditorSize
{
    int width, height;
    const char* artefact; // picture kept for a person to look at, or nullptr
};

// Names the case in test output; without it the test name would carry the
// struct's raw bytes, a pointer among them.
void PrintTo (const EditorSize& size, std::ostream* out)
{
    *out << size.width << " x " << size.height;
}

class EditorTextPlacement : public EditorFixture, public ::testing::WithParamInterface<EditorSize>
{
protected:
    void SetUp() override
    {
        openEditor();
        ed().setSize (GetParam().width, GetParam().height);
    }

    std::vector<PlacedText> placedTexts()
    {
        std::vector<PlacedText> texts;

        const auto addLabel = [&] (const char* what, juce::Label& label, bool centred)
        {
            const auto text = label.getText();
            const auto ink = textInkOf (label, [&label, text]
            {
                label.setText ({}, juce::dontSendNotification);
                return std::function<void()> ([&label, text] { label.setText (text, juce::dontSendNotification); });
            });
            texts.push_back ({ what, text, label.getFont(),
                               label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat(), centred, ink });
        };
        addLabel ("title", EditorAccess::titleLabel (ed()), false);
        addLabel ("subtitle", EditorAccess::subtitleLabel (ed()), false);
        for (auto* caption : EditorAccess::captions (ed()))
            addLabel ("knob caption", *caption, true);

        // The button look: text in (24, 1, w - 46, h) of a body 2 px smaller than
        // the button, at 0.28 of the body height within 9..12.
        for (auto* button : EditorAccess::buttons (ed()))
        {
            const auto text = button->getButtonText();
            const float w = (float) button->getWidth() - 2.0f, h = (float) button->getHeight() - 2.0f;
            const auto ink = textInkOf (*button, [button, text]
            {
                button->setButtonText ({});
                return std::function<void()> ([button, text] { button->setButtonText (text); });
            });
            texts.push_back ({ "button", text.toUpperCase(), makeFont (juce::jlimit (9.0f, 12.0f, 0.28f * h)),
                               juce::Rectangle<float> (24.0f, 1.0f, w - 46.0f, h).toNearestInt().toFloat(), true, ink });
        }

        // The knob look: value text in (cx - 0.62r, cy + 0.25r, 1.24r, 0.4r) about
        // the knob's centre, r being 0.305 of the knob's square size.
        for (auto* knob : EditorAccess::knobs (ed()))
        {
            const auto text = knob->getTextFromValue (knob->getValue());
            const float wf = (float) knob->getWidth() - 14.0f, hf = (float) knob->getHeight() - 14.0f;
            const float size = juce::jmin (wf, hf), r = 0.305f * size;
            const float cx = 7.0f + 0.5f * wf, cy = 7.0f + 0.5f * hf;
            const auto ink = textInkOf (*knob, [knob]
            {
                auto textFromValue = knob->textFromValueFunction;
                knob->textFromValueFunction = [] (double) { return juce::String(); };
                return std::function<void()> ([knob, textFromValue] { knob->textFromValueFunction = textFromValue; });
            });
            texts.push_back ({ "knob value", text, makeFont (juce::jlimit (12.0f, 20.0f, 0.105f * size)),
                               juce::Rectangle<float> (cx - 0.62f * r, cy + 0.25f * r, 1.24f * r, 0.4f * r).toNearestInt().toFloat(),
                               true, ink });
        }
        return texts;
    }
};

TEST_P (EditorTextPlacement, TextsSitCentredInTheirAreasAndFitThem)
{
    if (GetParam().artefact != nullptr)
        keepAsArtefact (ed().createComponentSnapshot (ed().getLocalBounds(), true, 1.0f), GetParam().artefact);

    for (const auto& placed : placedTexts())
    {
        SCOPED_TRACE (placed.what + " \"" + placed.text + "\" in " + placed.area.toString() + ", ink "
                      + placed.ink.toString());
        ASSERT_FALSE (placed.ink.isEmpty());

        // Capitals and digits have no descenders, so their ink is centred where
        // the font's line box is, give or take the face's own proportions.
        const auto inkCentre = placed.ink.toFloat().getCentre();
        EXPECT_NEAR (inkCentre.y, placed.area.getCentreY(), 1.0f);
        if (placed.centredHorizontally)
            EXPECT_NEAR (inkCentre.x, placed.area.getCentreX(), 1.0f);
        else
            EXPECT_GE ((float) placed.ink.getX(), placed.area.getX());

        EXPECT_EQ (textAsLaidOut (placed.font, placed.text, placed.area.getWidth()), placed.text);
    }
}

TEST_P (EditorTextPlacement, SubtitleStaysAboveTheHeaderLine)
{
    // The header line is painted by the editor at y 80, under the subtitle label.
    auto& subtitle = EditorAccess::subtitleLabel (ed());
    const auto ink = textInkOf (subtitle, [&subtitle]
    {
        const auto text = subtitle.getText();
        subtitle.setText ({}, juce::dontSendNotification);
        return std::function<void()> ([&subtitle, text] { subtitle.setText (text, juce::dontSendNotification); });
    });
    EXPECT_LE (subtitle.getY() + ink.getBottom(), 80);
}

INSTANTIATE_TEST_SUITE_P (OpeningAndSmallestSize, EditorTextPlacement,
                          // The opening size's picture is kept by the rendering tests.
                          ::testing::Values (EditorSize { 1120, 640, nullptr }, EditorSize { 900, 540, "editor-900x540.png" }),
                          [] (const auto& info) { return std::to_string (info.param.width) + "x" + std::to_string (info.param.height); });

TEST (EditorFonts, AreBoldFacesWithTheirOwnProportions)
{
    // A face that is not installed comes back without glyphs of its own, with
    // the whole height as ascent: text drawn with it sits low in its line.
    for (const auto& font : { makeFont (34.0f), makeKeyLabelFont (8.5f) })
    {
        SCOPED_TRACE (font.getTypefacePtr()->getName() + " " + font.getTypefacePtr()->getStyle());
        EXPECT_TRUE (font.getTypefacePtr()->getName().isNotEmpty());
        EXPECT_TRUE (font.getTypefacePtr()->getStyle().containsIgnoreCase ("Bold"));
        EXPECT_GT (font.getDescent(), 0.05f * font.getHeight());
        EXPECT_LT (font.getAscent(), 0.95f * font.getHeight());
    }
}
} // namespace
