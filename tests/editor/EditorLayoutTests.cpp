// The editor's layout: every rectangle resized() writes, at the opening size
// and at both resize limits, and the children's stacking order.

#include "tests/editor/EditorTestSupport.h"

#include <vector>

using namespace keltro::test;

namespace
{
// Expected rectangles for one entry of the map that EditorAccess::layoutBounds returns.
struct LayoutRow
{
    // The map key that the test looks up with at().
    const char* name;
    // Expected bounds at 1120 x 640, 900 x 540 and 1800 x 980.
    juce::Rectangle<int> bounds[3];
};

// Traced margins: the title ends at 102 + 988 = 1090, where the right panel also ends (736 + 354);
// at 900 wide, 102 + 768 = 870 = 600 + 270; at 1800, 1770 = 1100 + 670, leaving 30 px on the right
// at every size. The pitch display's bottom is 24 px above the editor's (616, 516, 956). The
// delete button fills what is left of its row: 865 + 222 = 1087 at the opening size.
const LayoutRow layoutRows[] = {
    { "emblemArea", { { 34, 29, 64, 66 }, { 34, 29, 64, 66 }, { 34, 29, 64, 66 } } },
    { "titleLabel", { { 102, 24, 988, 43 }, { 102, 24, 768, 43 }, { 102, 24, 1668, 43 } } },
    { "subtitleLabel", { { 102, 67, 988, 18 }, { 102, 67, 768, 18 }, { 102, 67, 1668, 18 } } },
    { "pitchReadoutLabel", { { 30, 100, 415, 44 }, { 30, 100, 305, 44 }, { 30, 100, 755, 44 } } },
    { "statusLabel", { { 455, 105, 395, 34 }, { 345, 105, 285, 34 }, { 795, 105, 735, 34 } } },
    { "presetBox", { { 864, 106, 222, 32 }, { 644, 106, 222, 32 }, { 1544, 106, 222, 32 } } },
    { "bypassButton", { { 32, 151, 128, 42 }, { 32, 151, 106, 42 }, { 32, 151, 144, 42 } } },
    { "learnVoiceButton", { { 164, 151, 138, 42 }, { 142, 151, 116, 42 }, { 180, 151, 154, 42 } } },
    { "midiLearnButton", { { 306, 151, 138, 42 }, { 262, 151, 116, 42 }, { 338, 151, 154, 42 } } },
    { "aiAssistButton", { { 448, 151, 138, 42 }, { 382, 151, 116, 42 }, { 496, 151, 154, 42 } } },
    { "voiceInputBox", { { 592, 151, 113, 42 }, { 504, 151, 80, 42 }, { 656, 151, 267, 42 } } },
    { "keyBox", { { 713, 151, 113, 42 }, { 592, 151, 80, 42 }, { 931, 151, 267, 42 } } },
    { "scaleBox", { { 834, 151, 113, 42 }, { 680, 151, 80, 42 }, { 1206, 151, 267, 42 } } },
    { "trackingModeBox", { { 955, 151, 131, 42 }, { 768, 151, 98, 42 }, { 1481, 151, 285, 42 } } },
    { "artistProfileBox", { { 33, 206, 204, 36 }, { 33, 206, 204, 36 }, { 33, 206, 204, 36 } } },
    { "artistNameEditor", { { 243, 206, 204, 36 }, { 243, 206, 204, 36 }, { 243, 206, 204, 36 } } },
    { "newArtistButton", { { 453, 206, 134, 36 }, { 453, 206, 107, 36 }, { 453, 206, 134, 36 } } },
    { "saveProfileButton", { { 593, 206, 134, 36 }, { 566, 206, 107, 36 }, { 593, 206, 134, 36 } } },
    { "loadProfileButton", { { 733, 206, 126, 36 }, { 679, 206, 99, 36 }, { 733, 206, 126, 36 } } },
    { "deleteProfileButton", { { 865, 206, 222, 36 }, { 784, 206, 83, 36 }, { 865, 206, 902, 36 } } },
    { "leftPanelArea", { { 30, 256, 353, 260 }, { 30, 256, 270, 160 }, { 30, 256, 670, 534 } } },
    { "centrePanelArea", { { 383, 256, 353, 260 }, { 300, 256, 300, 160 }, { 700, 256, 400, 534 } } },
    { "rightPanelArea", { { 736, 256, 354, 260 }, { 600, 256, 270, 160 }, { 1100, 256, 670, 534 } } },
    { "amountLabel", { { 40, 282, 166, 25 }, { 40, 282, 125, 25 }, { 40, 282, 325, 25 } } },
    { "amountKnob", { { 42, 307, 162, 183 }, { 42, 307, 121, 83 }, { 42, 307, 321, 457 } } },
    { "toleranceLabel", { { 206, 282, 167, 25 }, { 165, 282, 125, 25 }, { 365, 282, 325, 25 } } },
    { "toleranceKnob", { { 208, 307, 163, 183 }, { 167, 307, 121, 83 }, { 367, 307, 321, 457 } } },
    { "humanizeLabel", { { 746, 282, 111, 25 }, { 610, 282, 83, 25 }, { 1110, 282, 216, 25 } } },
    { "humanizeKnob", { { 748, 307, 107, 183 }, { 612, 307, 79, 83 }, { 1112, 307, 212, 457 } } },
    { "inputGainLabel", { { 857, 282, 111, 25 }, { 693, 282, 83, 25 }, { 1326, 282, 217, 25 } } },
    { "inputGainKnob", { { 859, 307, 107, 183 }, { 695, 307, 79, 83 }, { 1328, 307, 213, 457 } } },
    { "outputGainLabel", { { 968, 282, 112, 25 }, { 776, 282, 84, 25 }, { 1543, 282, 217, 25 } } },
    { "outputGainKnob", { { 970, 307, 108, 183 }, { 778, 307, 80, 83 }, { 1545, 307, 213, 457 } } },
    { "speedLabel", { { 393, 303, 333, 22 }, { 310, 303, 280, 22 }, { 710, 303, 380, 22 } } },
    { "speedKnob", { { 482, 320, 154, 154 }, { 375, 320, 150, 150 }, { 722, 320, 356, 356 } } },
    { "pitchDisplay", { { 35, 524, 1050, 92 }, { 35, 424, 830, 92 }, { 35, 798, 1730, 158 } } },
    { "logoComponent", { { 48, 584, 185, 25 }, { 48, 484, 185, 25 }, { 48, 924, 185, 25 } } },};

using EditorLayout = EditorFixture;

// At each of the three sizes, every rectangle that resized() writes is compared with its row.
TEST_F (EditorLayout, EveryBoundAtTheOpeningSizeAndBothLimits)
{
    openEditor();
    const juce::Point<int> sizes[] = { { 1120, 640 }, { 900, 540 }, { 1800, 980 } };

    for (size_t s = 0; s < std::size (sizes); ++s)
    {
        // setSize calls resized() synchronously, so the bounds can be read straight afterwards.
        ed().setSize (sizes[s].x, sizes[s].y);
        const auto actual = EditorAccess::layoutBounds (ed());
        // The map must be exactly as large as the table, so no named rectangle can exist without a
        // row here.
        ASSERT_EQ (actual.size(), std::size (layoutRows));

        for (const auto& row : layoutRows)
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + sizes[s].toString());
            EXPECT_EQ (actual.at (row.name), row.bounds[s]);
        }
    }
}

TEST_F (EditorLayout, OpensAt1120By640WithinItsResizeLimits)
{
    openEditor();
    EXPECT_EQ (ed().getWidth(), 1120);
    EXPECT_EQ (ed().getHeight(), 640);
    EXPECT_TRUE (ed().isResizable());

    // The editor's own constrainer keeps every requested size inside the limits.
    ed().setBoundsConstrained ({ 0, 0, 400, 300 });
    // A request below the minimum is raised to 900 x 540, and one above the maximum is lowered to
    // 1800 x 980.
    EXPECT_EQ (ed().getBounds(), juce::Rectangle<int> (0, 0, 900, 540));
    ed().setBoundsConstrained ({ 0, 0, 4000, 3000 });
    EXPECT_EQ (ed().getBounds(), juce::Rectangle<int> (0, 0, 1800, 980));
}

TEST_F (EditorLayout, ChildrenStackInConstructionOrderWithLogoSpeedCaptionAndSpeedKnobOnTop)
{
    openEditor();

    // The framework's tooltip window and corner resizer stay always-on-top above
    // everything; among the editor's own children the order is fixed.
    std::vector<juce::Component*> stacking;
    // Always-on-top children are left out, so only the editor's own stacking order is compared.
    for (auto* child : ed().getChildren())
        if (! child->isAlwaysOnTop())
            stacking.push_back (child);

    const auto knobs = EditorAccess::knobs (ed());
    const auto captions = EditorAccess::captions (ed());
    const auto boxes = EditorAccess::boxes (ed());
    const auto buttons = EditorAccess::buttons (ed());

    std::vector<juce::Component*> expected { &EditorAccess::titleLabel (ed()), &EditorAccess::subtitleLabel (ed()),
                                             &EditorAccess::pitchReadoutLabel (ed()), &EditorAccess::statusLabel (ed()) };
    // Caption 1 and knob 1 (RETUNE SPEED) are held back and added last: the speed caption (y 303
    // to 325) overlaps the knob's top (y 320), so it must be drawn above it.
    for (auto* caption : captions)
        if (caption != captions[1])
            expected.push_back (caption);
    for (auto* knob : knobs)
        if (knob != knobs[1])
            expected.push_back (knob);
    expected.insert (expected.end(), boxes.begin(), boxes.end());
    expected.insert (expected.end(), buttons.begin(), buttons.end());
    expected.push_back (&EditorAccess::artistNameEditor (ed()));
    expected.push_back (&EditorAccess::pitchDisplay (ed()));
    expected.push_back (knobs[1]);
    expected.push_back (captions[1]);
    // The logo lies inside the pitch display's area (y 584 to 609, within 524 to 616), so it goes
    // on top.
    expected.push_back (&EditorAccess::logoComponent (ed()));

    // Vector equality checks both the order and the number of children.
    EXPECT_EQ (stacking, expected);
}
} // namespace
