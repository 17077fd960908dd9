// The pitch display: geometry at the editor's opening size, the keyboard range
// and its marks, hit-testing of black and white keys, the audition hand-over
// and note naming.

#include "tests/editor/EditorTestSupport.h"

#include <cmath>

using namespace keltro::test;

namespace
{
float hzOfNote (int note)
{
    return 440.0f * std::pow (2.0f, (float) (note - 69) / 12.0f);
}

bool isBlack (int note)
{
    const int pitchClass = ((note % 12) + 12) % 12;
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

// A display at the size the editor gives it when it opens (1050 x 92).
class PitchDisplayTest : public ::testing::Test
{
protected:
    PitchDisplayTest() { display.setSize (1050, 92); }

    juce::Image paintWith (float liveHz, float targetHz)
    {
        processor.detectedHz = liveHz;
        processor.targetHz = targetHz;
        return display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
    }

    void press (float x, float y) { display.mouseDown (pressOn (display, { x, y })); }

    float keyboardX() { return EditorAccess::keyboardBounds (display).getX(); }
    float ww() { return EditorAccess::whiteKeyWidth (display); }

    BrivoraAudioProcessor processor;
    PitchDisplay display { processor };
};

TEST_F (PitchDisplayTest, GeometryAtTheOpeningSize)
{
    const auto image = paintWith (0.0f, 0.0f);

    EXPECT_EQ (EditorAccess::keyboardBounds (display), juce::Rectangle<float> (20.0f, 35.0f, 1010.0f, 22.0f));
    EXPECT_FLOAT_EQ (ww(), 1010.0f / 21.0f);

    // Meter track (23, 62, 1004, 13) with the needle in its centre when there
    // is no pitch; the track colour shows either side of the needle.
    const juce::Colour track (0xff2b2b2bu), needle (0xff4bb9ffu);
    EXPECT_EQ (image.getPixelAt (30, 68), track);
    EXPECT_EQ (image.getPixelAt (1020, 68), track);
    EXPECT_EQ (image.getPixelAt (525, 68), needle);
    EXPECT_EQ (image.getPixelAt (525, 58), needle); // the needle reaches 5 px above the track
    EXPECT_NE (image.getPixelAt (30, 60), track);    // above the track

    // Readout halves (18, 15, 507, 17) and (525, 15, 507, 17): "LIVE PITCH"
    // ends at the middle in grey, the target's red "  --" starts right after it.
    int lastGreyX = -1, firstRedX = -1;
    for (int x = 18; x < 1032; ++x)
        for (int y = 15; y < 32; ++y)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (x < 600 && pixel.getRed() > 0x40 && std::abs ((int) pixel.getRed() - (int) pixel.getBlue()) < 0x18)
                lastGreyX = x;
            if (firstRedX < 0 && pixel.getRed() > pixel.getGreen() + 0x50)
                firstRedX = x;
        }
    EXPECT_GE (lastGreyX, 515);
    EXPECT_LT (lastGreyX, 525);
    EXPECT_GE (firstRedX, 525);
    EXPECT_LT (firstRedX, 545);

    // Black keys are 0.58 x 48.1 = 27.9 px wide and 0.61 x 22 = 13.42 px high.
    const juce::Colour blackKey (0xff101010u);
    const float cSharpLeftEdge = keyboardX() + 4.0f * ww() - 0.29f * ww(); // C#61 sits on D62's left edge
    EXPECT_EQ (image.getPixelAt ((int) cSharpLeftEdge + 2, 40), blackKey);
    EXPECT_EQ (image.getPixelAt ((int) (cSharpLeftEdge + 0.58f * ww()) - 2, 40), blackKey);
    EXPECT_NE (image.getPixelAt ((int) cSharpLeftEdge + 2, 50), blackKey);
}

TEST_F (PitchDisplayTest, CentsMeterSpansFiftyCentsEitherSide)
{
    const juce::Colour needle (0xff4bb9ffu);
    struct Row { float live, target; int needleX; };
    const Row rows[] = {
        { 440.0f, 440.0f, 525 },                                   // on the target: centre
        { 440.0f * std::pow (2.0f, 60.0f / 1200.0f), 440.0f, 1026 }, // +60 cents: right end
        { 440.0f * std::pow (2.0f, -50.0f / 1200.0f), 440.0f, 23 },  // -50 cents: left end
        { 440.0f, 0.0f, 525 },                                     // no target: centre
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.live);
        const auto image = paintWith (row.live, row.target);
        EXPECT_EQ (image.getPixelAt (row.needleX, 68), needle);
    }
}

TEST_F (PitchDisplayTest, KeyboardFollowsTheTargetThenTheLiveNoteThenMiddleC)
{
    struct Row { int liveNote, targetNote, lowestNote; };
    const Row rows[] = {
        { -1, -1, 55 }, // nothing: G below middle C
        { -1, 69, 55 }, // A4: C4 at or below it
        { 57, 69, 55 },
        { 40, 69, 55 }, // a live note far off does not move it
        { 76, -1, 67 }, // live E5 alone: from the G below C5
        { 30, 84, 79 }, // the target wins over the live note
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.liveNote) + " / " + juce::String (row.targetNote));
        paintWith (row.liveNote >= 0 ? hzOfNote (row.liveNote) : 0.0f, row.targetNote >= 0 ? hzOfNote (row.targetNote) : 0.0f);
        EXPECT_EQ (EditorAccess::lowestNote (display), row.lowestNote);

        const auto keys = EditorAccess::whiteKeys (display);
        EXPECT_EQ (keys.front(), row.lowestNote);
        EXPECT_EQ (keys.back(), row.lowestNote + 34); // F, 29 above the C
        for (size_t i = 1; i < keys.size(); ++i)
        {
            EXPECT_GT (keys[i], keys[i - 1]);
            EXPECT_FALSE (isBlack (keys[i]));
        }
    }
}

TEST_F (PitchDisplayTest, LiveKeyIsFilledBlueAndTargetKeyOutlinedRed)
{
    // White key i's lower part (below the black keys, clear of its label text).
    const auto whiteKeySample = [this] (const juce::Image& image, int i)
    { return image.getPixelAt ((int) (keyboardX() + (float) i * ww() + 4.0f), 53); };

    const juce::Colour plainWhite (0xffe4e0deu);
    const juce::Colour red (0xffff3541u);

    {
        // Target A4 (key 8), live A3 (key 1).
        const auto image = paintWith (hzOfNote (57), hzOfNote (69));
        for (int i = 0; i < PitchDisplay::numWhiteKeys; ++i)
        {
            SCOPED_TRACE (i);
            const auto pixel = whiteKeySample (image, i);
            if (i == 1)
                EXPECT_GT (pixel.getBlue(), pixel.getRed() + 100);
            else if (i == 8)
                EXPECT_GT (pixel.getRed(), pixel.getBlue() + 20); // red wash over the key
            else
                EXPECT_EQ (pixel, plainWhite);
        }
        // The target outline: 2 px inside the key's left edge.
        const int outlineX = (int) std::round (keyboardX() + 8.0f * ww() + 0.7f + 1.0f);
        EXPECT_EQ (image.getPixelAt (outlineX, 53), red);
    }
    {
        // A live note outside the keyboard marks no key.
        const auto image = paintWith (hzOfNote (40), hzOfNote (69));
        for (int i = 0; i < PitchDisplay::numWhiteKeys; ++i)
            if (i != 8)
                EXPECT_EQ (whiteKeySample (image, i), plainWhite) << i;
    }
    {
        // A live black key (F#54 is off the keyboard, F#66 is on it) is lit.
        const auto image = paintWith (hzOfNote (66), hzOfNote (69));
        const float fSharpLeft = keyboardX() + 7.0f * ww() - 0.29f * ww(); // G67's left edge
        EXPECT_EQ (image.getPixelAt ((int) fSharpLeft + 4, 40), juce::Colour (0xff164568u));
    }
}

TEST_F (PitchDisplayTest, BlackKeysAreHitBeforeWhiteKeys)
{
    paintWith (0.0f, 0.0f); // keyboard G3 (55) .. F6 (89)
    const float top = 36.0f, belowBlack = 50.0f;
    const float dLeftEdge = keyboardX() + 4.0f * ww(); // D62; C#61 is centred on this edge

    struct Row { float x, y; int note; };
    const Row rows[] = {
        { dLeftEdge, top, 61 },                        // black key over the boundary
        { dLeftEdge - 0.28f * ww(), top, 61 },         // near the black key's left side
        { dLeftEdge + 0.28f * ww(), top, 61 },         // near its right side
        { dLeftEdge, belowBlack, 62 },                 // below the black key: white slot 4
        { dLeftEdge - 1.0f, belowBlack, 60 },          // just left: slot 3
        { dLeftEdge + 0.3f, top + 14.0f, 62 },         // the drawn gap between keys counts for the slot
        { keyboardX() + 2.5f * ww(), top, 59 },        // B59 has no black key to its right
        { keyboardX(), top, 55 },                      // no black key on the keyboard's left edge
        { keyboardX() + 1009.9f, 56.9f, 89 },          // bottom-right corner
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.x) + ", " + juce::String (row.y));
        press (row.x, row.y);
        EXPECT_EQ (EditorAccess::clickedNote (display), row.note);
        EXPECT_EQ (processor.auditionNote.load(), row.note);
    }
}

TEST_F (PitchDisplayTest, PressesOutsideTheKeyboardAreIgnored)
{
    press (500.0f, 45.0f); // before the first paint nothing is known of the keyboard
    EXPECT_EQ (processor.auditionNote.load(), -1);

    paintWith (0.0f, 0.0f);
    const juce::Point<float> outside[] = {
        { 100.0f, 20.0f },  // readout row
        { 500.0f, 68.0f },  // cents meter
        { 19.9f, 45.0f },   // left of the keys
        { 1030.0f, 45.0f }, // the right edge is outside
        { 500.0f, 57.0f },  // so is the bottom edge
        { 500.0f, 34.9f },
    };
    for (const auto& point : outside)
    {
        press (point.x, point.y);
        EXPECT_EQ (processor.auditionNote.load(), -1) << point.toString();
        EXPECT_EQ (processor.auditionSamplesLeft.load(), 0);
        EXPECT_EQ (EditorAccess::clickedNote (display), -1);
        EXPECT_EQ (EditorAccess::clickHighlightUntilMs (display), 0);
    }
}

TEST_F (PitchDisplayTest, AClickAuditionsTheNoteClampedToMidiRangeAndHighlightsIt)
{
    struct Row { int targetNote; float x, y; int clicked, sounded; };
    const Row rows[] = {
        // Target 127: the keyboard runs from G 115 to F 149; its top key sounds 127.
        { 127, 1025.0f, 50.0f, 149, 127 },
        // Target 0: the keyboard starts at G -5, which sounds note 0.
        { 0, 21.0f, 50.0f, -5, 0 },
        // G#-4 lies below note 0: it never counts as hit, the white A-3 under it is taken.
        { 0, 20.0f + 1010.0f / 21.0f, 36.0f, -3, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.clicked);
        paintWith (0.0f, hzOfNote (row.targetNote));
        const auto before = juce::Time::currentTimeMillis();
        press (row.x, row.y);
        EXPECT_EQ (EditorAccess::clickedNote (display), row.clicked);
        EXPECT_EQ (processor.auditionNote.load(), row.sounded);
        EXPECT_EQ (processor.auditionSamplesLeft.load(), 21168); // 0.48 s at 44.1 kHz
        EXPECT_GE (EditorAccess::clickHighlightUntilMs (display), before + 520);
        EXPECT_LE (EditorAccess::clickHighlightUntilMs (display), juce::Time::currentTimeMillis() + 520);
    }
}

TEST_F (PitchDisplayTest, ClickedKeyShowsWhiteWithItsCaptionWhileHighlighted)
{
    paintWith (0.0f, 0.0f);
    press (keyboardX() + 8.5f * ww(), 53.0f); // A69
    ASSERT_EQ (EditorAccess::clickedNote (display), 69);

    const auto lit = paintWith (0.0f, 0.0f);
    EXPECT_EQ (lit.getPixelAt ((int) (keyboardX() + 8.0f * ww() + 4.0f), 53), juce::Colour (0xfff7f7f8u));

    // The caption "REFERENCE A AUDITION" is drawn over the keys' middle.
    int captionInk = 0;
    const auto plain = juce::Colour (0xffe4e0deu);
    for (int x = 440; x < 610; ++x)
        captionInk += lit.getPixelAt (x, 46) != plain && lit.getPixelAt (x, 46) != juce::Colour (0xff101010u);
    EXPECT_GT (captionInk, 0);
}

TEST (PitchDisplayNames, FrequencyToNoteName)
{
    struct Row { float hz; const char* name; };
    const Row rows[] = {
        { 440.0f, "A4" },    { 466.16f, "A#4" }, { 261.63f, "C4" },  { 27.5f, "A0" },
        { 452.0f, "A4" },    { 454.0f, "A#4" },  // the quarter-tone boundary lies near 452.9 Hz
        { 8.1758f, "C-1" },  { 16.35f, "C0" },   { 12543.85f, "G9" },
        { 7.0f, "A-1" },     // note -3: the octave -3 / 12 - 1 truncates to -1
        { 4.0f, "C-2" },     // note -12
    };
    for (const auto& row : rows)
        EXPECT_EQ (PitchDisplay::frequencyToNoteName (row.hz), row.name) << row.hz;
}
} // namespace
