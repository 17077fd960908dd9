// The editor painted offscreen at its opening size: the colours that the
// background, the sections, the knobs and the pitch display fix, sampled from
// the picture, which is also kept as a test artefact for a person to look at.

#include "tests/editor/EditorTestSupport.h"

#include <cmath>

using namespace keltro::test;

namespace
{
::testing::AssertionResult isNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int dr = std::abs ((int) actual.getRed() - (int) expected.getRed());
    const int dg = std::abs ((int) actual.getGreen() - (int) expected.getGreen());
    const int db = std::abs ((int) actual.getBlue() - (int) expected.getBlue());
    if (dr <= tolerance && dg <= tolerance && db <= tolerance && actual.getAlpha() == 0xff)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not within "
                                         << tolerance << " of " << expected.toDisplayString (true);
}

/** Each channel at most `levels` below the expected colour, none above it. */
::testing::AssertionResult isDarkenedFrom (juce::Colour actual, juce::Colour expected, int levels)
{
    const auto within = [levels] (juce::uint8 a, juce::uint8 e) { return a <= e && (int) a >= (int) e - levels; };
    if (within (actual.getRed(), expected.getRed()) && within (actual.getGreen(), expected.getGreen())
        && within (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not up to "
                                         << levels << " levels darker than " << expected.toDisplayString (true);
}

/** Of the pixels within `radius` of a point, the one closest to `expected`. */
juce::Colour closestAround (const juce::Image& image, juce::Point<float> centre, juce::Colour expected, int radius = 1)
{
    juce::Colour best;
    int bestDistance = std::numeric_limits<int>::max();
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
        {
            const auto pixel = image.getPixelAt ((int) centre.x + dx, (int) centre.y + dy);
            const int distance = std::abs ((int) pixel.getRed() - (int) expected.getRed())
                               + std::abs ((int) pixel.getGreen() - (int) expected.getGreen())
                               + std::abs ((int) pixel.getBlue() - (int) expected.getBlue());
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = pixel;
            }
        }
    return best;
}

class EditorRendering : public EditorFixture
{
protected:
    void SetUp() override
    {
        // Live A3 against a target of A4, the correction knob at its top and
        // humanize at its bottom.
        processor.detectedHz = 220.0f;
        processor.targetHz = 440.0f;
        processor.pitchConfidence = 0.9f;
        setParameter (processor, "amount", 100.0f);
        setParameter (processor, "humanize", 0.0f);
        openEditor();
        EditorAccess::tick (ed());
        picture = ed().createComponentSnapshot (ed().getLocalBounds(), true, 1.0f);
        keepAsArtefact (picture, "editor-1120x640.png");
    }

    static void keepAsArtefact (const juce::Image& image, const char* fileName)
    {
        const char* folder = std::getenv ("KELTRO_TEST_ARTEFACTS");
        if (folder == nullptr || *folder == 0)
            return;
        const auto file = juce::File (juce::String (juce::CharPointer_UTF8 (folder))).getChildFile (fileName);
        juce::MemoryOutputStream png;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, png));
        ASSERT_TRUE (replaceFileAtomically (file, png.getData(), png.getDataSize()));
    }

    /** A tick's midpoint in editor pixels, for knob `knobIndex` at tick i of 0..24. */
    juce::Point<float> tickMidpoint (int knobIndex, int tick, bool major)
    {
        auto& knob = *EditorAccess::knobs (ed())[(size_t) knobIndex];
        const auto params = knob.getRotaryParameters();
        const float wf = (float) knob.getWidth() - 14.0f, hf = (float) knob.getHeight() - 14.0f;
        const float size = juce::jmin (wf, hf);
        const float cx = (float) knob.getX() + 7.0f + 0.5f * wf;
        const float cy = (float) knob.getY() + 7.0f + 0.5f * hf;
        const float ring = 0.438f * size;
        const float distance = ring - 1.0f - 0.5f * (major ? 0.092f : 0.06f) * size;
        const float angle = params.startAngleRadians
                          + (params.endAngleRadians - params.startAngleRadians) * (float) tick / 24.0f;
        return { cx + distance * std::sin (angle), cy - distance * std::cos (angle) };
    }

    juce::Image picture;
};

TEST_F (EditorRendering, PictureIsTheEditorsSize)
{
    EXPECT_EQ (picture.getWidth(), 1120);
    EXPECT_EQ (picture.getHeight(), 640);
}

TEST_F (EditorRendering, BackgroundAndMainPanel)
{
    // The margin round the main panel lies under the faint vignette, which
    // takes a few levels off the background gradient: red-brown at the top,
    // the base colour at the bottom.
    EXPECT_TRUE (isDarkenedFrom (picture.getPixelAt (560, 5), juce::Colour (0xff1a0d10u), 6));
    EXPECT_TRUE (isDarkenedFrom (picture.getPixelAt (560, 634), juce::Colour (0xff08090bu), 6));
    // Inside the main panel, under the header: its own vertical gradient, unshaded.
    EXPECT_TRUE (isNear (picture.getPixelAt (560, 14), juce::Colour (0xff1b1114u), 1));
    EXPECT_TRUE (isNear (picture.getPixelAt (560, 626), juce::Colour (0xff0c0d0fu), 1));
}

TEST_F (EditorRendering, HeaderLineIsRedFromX30ToTheRightMargin)
{
    const auto below = picture.getPixelAt (500, 82);
    const auto expected = below.overlaidWith (juce::Colour (0xffff3541u).withAlpha ((juce::uint8) 0xe6));
    EXPECT_TRUE (isNear (picture.getPixelAt (30, 80), expected, 3));
    EXPECT_TRUE (isNear (picture.getPixelAt (1089, 80), expected, 3));
    EXPECT_FALSE (isNear (picture.getPixelAt (1090, 80), expected, 30));
    EXPECT_FALSE (isNear (picture.getPixelAt (29, 80), expected, 30));
}

TEST_F (EditorRendering, OnlyTheCentreSectionHasARedOutline)
{
    // Left edges of the three sections, half-way down, where nothing covers them.
    const int y = 380;
    const auto left = picture.getPixelAt (30, y);
    const auto centre = closestAround (picture, { 383.0f, (float) y }, juce::Colour (0xffff3541u));
    const auto right = picture.getPixelAt (736, y);

    for (const auto grey : { left, right })
    {
        SCOPED_TRACE (grey.toDisplayString (true));
        EXPECT_LT (std::abs ((int) grey.getRed() - (int) grey.getBlue()), 8); // 0xff3c3e43 blended: grey
        EXPECT_GT (grey.getBlue(), 0x20);
    }
    EXPECT_GT (centre.getRed(), 0xb0);
    EXPECT_LT (centre.getGreen(), 0x50);
}

TEST_F (EditorRendering, KnobTicksAreLitUpToTheValue)
{
    // CORRECTION at 100: tick 10 of 24 is lit in its accent red.
    const auto lit = juce::Colour (0.0f, 0.82f, 0.48f + 0.52f * (10.0f / 24.0f), 1.0f);
    EXPECT_TRUE (isNear (closestAround (picture, tickMidpoint (0, 10, true), lit), lit, 12));

    // HUMANIZE at 0: tick 10 is unlit grey, tick 0 lit in the darkest red.
    const juce::Colour unlit (0xff252525u);
    EXPECT_TRUE (isNear (closestAround (picture, tickMidpoint (3, 10, true), unlit), unlit, 8));
    EXPECT_TRUE (isNear (closestAround (picture, tickMidpoint (3, 0, true), juce::Colour (0xff7a1616u)),
                         juce::Colour (0xff7a1616u), 12));
}

TEST_F (EditorRendering, PitchDisplayMarksTheTargetAndTheLiveKey)
{
    const auto display = EditorAccess::pitchDisplay (ed()).getBounds();
    ASSERT_EQ (display, juce::Rectangle<int> (35, 524, 1050, 92));
    const float ww = 1010.0f / 21.0f;

    // Target A4 (white key 8): its 2 px red outline, 1 px inside the key.
    const int outlineX = display.getX() + (int) std::round (20.0f + 8.0f * ww + 1.7f);
    EXPECT_EQ (picture.getPixelAt (outlineX, display.getY() + 53), juce::Colour (0xffff3541u));

    // Live A3 (white key 1): filled blue.
    const auto live = picture.getPixelAt (display.getX() + (int) (20.0f + 1.0f * ww + 6.0f), display.getY() + 53);
    EXPECT_TRUE (isNear (live, juce::Colour (0xff0a0a0au).overlaidWith (juce::Colour (0xff4bb9ffu).withAlpha ((juce::uint8) 0xe0)), 3));
}
} // namespace
