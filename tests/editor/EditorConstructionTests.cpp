// What the editor's constructor sets up: texts, tooltips, knob set-up, the
// parameter attachments and the logo.

#include "tests/editor/EditorTestSupport.h"

#include "editor/LogoImage.h"

using namespace keltro::test;

namespace
{
using EditorConstruction = EditorFixture;

// Each control is paired with its exact tooltip. Knobs, buttons and boxes are taken in
// EditorAccess order, the same order the caption and button-text tests rely on.
TEST_F (EditorConstruction, EveryControlHasItsOwnTooltip)
{
    openEditor();
    const auto knobs = EditorAccess::knobs (ed());
    const auto buttons = EditorAccess::buttons (ed());
    const auto boxes = EditorAccess::boxes (ed());

    // SettableTooltipClient is the common base of sliders, buttons, combo boxes, the text editor
    // and the pitch display, so a single table covers them all.
    const std::pair<juce::SettableTooltipClient*, const char*> rows[] = {
        { knobs[0], "How strongly the vocal is pulled toward the selected notes." },
        { knobs[1], "How quickly pitch correction reacts. Lower values create a tighter sound." },
        { knobs[2], "Leaves notes unchanged while they are this close to the target pitch." },
        { knobs[3], "Slows correction to retain more natural note movement and vibrato." },
        { knobs[4], "Adjusts the level entering the pitch detector and correction engine." },
        { knobs[5], "Adjusts the final level leaving Keltro Tuner." },
        { buttons[0], "Passes the input through without pitch correction." },
        { buttons[1], "Calibrates the optional voice profile using clear sung notes." },
        { buttons[2], "Arm MIDI Learn, click a knob, then move a MIDI controller to map it." },
        { buttons[3], "AI Assist only learns while the DAW transport is recording. Start recording first, then enable it." },
        { buttons[4], "Clears the current adaptation so a new singer can begin learning." },
        { buttons[5], "Saves the learned vocal profile locally. At least a short Learn Voice pass is required." },
        { buttons[6], "Loads the selected singer profile and its voice-range prior." },
        { buttons[7], "Permanently deletes the selected local artist profile." },
        { boxes[0], "Applies a factory vocal-tuning starting point. Your Key and Scale are not changed." },
        { boxes[1], "Select a locally saved artist profile, then click Load." },
        { boxes[2], "Select the singer's vocal range. This narrows pitch tracking to reduce octave errors." },
        { boxes[3], "Sets the root note of the song or beat." },
        { boxes[4], "Limits correction targets to notes in the selected scale." },
        { boxes[5], "Live responds faster. Precision requires stronger pitch confidence." },
        { &EditorAccess::artistNameEditor (ed()), "Name for this singer's local adaptive profile." },
        { &EditorAccess::pitchDisplay (ed()), "Click any piano key to audition a short reference tone. The filled red key is "
                                              "the live vocal; the red outline is Keltro's target." },
    };
    // Tooltips are compared as whole strings, so any changed character fails its row.
    for (const auto& [control, tooltip] : rows)
        EXPECT_EQ (control->getTooltip(), tooltip);
}

TEST_F (EditorConstruction, KnobsAreCaptionedRotariesThatRestoreTheirFactoryValue)
{
    openEditor();
    // Minimum and maximum come from the parameter's range; the double-click value is the one the
    // knob returns to.
    struct Row { const char* caption; double min, max, doubleClickValue; };
    const Row rows[] = {
        { "CORRECTION", 0, 100, 100 }, { "RETUNE SPEED", 1, 100, 15 }, { "TOLERANCE", 0, 100, 8 },
        { "HUMANIZE", 0, 100, 0 },     { "INPUT GAIN", -24, 24, 0 },   { "OUTPUT GAIN", -24, 24, 0 },
    };
    const auto knobs = EditorAccess::knobs (ed());
    const auto captions = EditorAccess::captions (ed());

    // The knobs come in the same order as the rows, so the row index also selects the caption.
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        SCOPED_TRACE (rows[i].caption);
        auto& knob = *knobs[i];
        EXPECT_EQ (captions[i]->getText(), rows[i].caption);
        // Each caption has the same fixed grey text colour.
        EXPECT_EQ (captions[i]->findColour (juce::Label::textColourId), juce::Colour (0xff9a9ca3u));
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (knob.getMinimum(), rows[i].min); // the range comes from the parameter
        EXPECT_EQ (knob.getMaximum(), rows[i].max);
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled());
        EXPECT_EQ (knob.getDoubleClickReturnValue(), rows[i].doubleClickValue);
    }
}

TEST_F (EditorConstruction, HeaderTextsAndPlaceholders)
{
    openEditor();
    EXPECT_EQ (EditorAccess::titleLabel (ed()).getText(), "KELTRO TUNER");
    EXPECT_EQ (EditorAccess::boxes (ed())[0]->getTextWhenNothingSelected(), "PRESETS");
    EXPECT_EQ (EditorAccess::boxes (ed())[1]->getTextWhenNothingSelected(), "ARTIST PROFILE");

    const char* const buttonTexts[] = { "Bypass", "Learn Voice", "MIDI Learn", "AI Assist",
                                        "New Artist", "Save Profile", "Load", "Delete" };
    const auto buttons = EditorAccess::buttons (ed());
    // Buttons are in EditorAccess order, matching the texts above.
    for (size_t i = 0; i < buttons.size(); ++i)
        EXPECT_EQ (buttons[i]->getButtonText(), buttonTexts[i]);
}

TEST_F (EditorConstruction, ChoiceBoxesListTheirParametersChoicesFromItemOne)
{
    openEditor();
    const auto boxes = EditorAccess::boxes (ed());
    // Item ids start at 1 because a combo box uses id 0 for "nothing selected", so choice index i
    // has id i + 1.
    const std::pair<juce::ComboBox*, juce::StringArray> rows[] = {
        { boxes[2], { "Soprano", "Alto", "Tenor", "Bass" } },
        { boxes[3], { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { boxes[4], { "Major", "Minor", "Chromatic" } },
        { boxes[5], { "Live", "Precision" } },
    };
    for (const auto& [box, items] : rows)
    {
        SCOPED_TRACE (items.joinIntoString (", "));
        ASSERT_EQ (box->getNumItems(), items.size());
        for (int i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ (box->getItemText (i), items[i]);
            // For example, key "B" is at index 11 and has id 12.
            EXPECT_EQ (box->getItemId (i), i + 1);
        }
    }
}

TEST_F (EditorConstruction, AttachmentsTakeTheParameterValuesAtOnce)
{
    // The parameters are set before the editor exists, so the attachments must read them when they
    // are built.
    setParameter (processor, "amount", 42.0f);
    setParameter (processor, "outputGain", -6.0f);
    setParameter (processor, "bypass", 1.0f);
    setParameter (processor, "key", 5.0f);
    setParameter (processor, "scale", 2.0f);
    // voiceInput 0 is the first choice, which shows as "Soprano".
    setParameter (processor, "voiceInput", 0.0f);
    openEditor();

    EXPECT_EQ (EditorAccess::knobs (ed())[0]->getValue(), 42.0);
    EXPECT_EQ (EditorAccess::knobs (ed())[5]->getValue(), -6.0);
    EXPECT_TRUE (EditorAccess::buttons (ed())[0]->getToggleState());
    EXPECT_FALSE (EditorAccess::buttons (ed())[1]->getToggleState());
    const auto boxes = EditorAccess::boxes (ed());
    EXPECT_EQ (boxes[2]->getText(), "Soprano");
    EXPECT_EQ (boxes[3]->getText(), "F");
    EXPECT_EQ (boxes[4]->getText(), "Chromatic");
    EXPECT_EQ (boxes[5]->getText(), "Live");

    // And the other way round: a control moves its parameter.
    EditorAccess::knobs (ed())[1]->setValue (55.0, juce::sendNotificationSync);
    EXPECT_EQ (rawValue (processor, "speed"), 55.0f);
    // Id 12 is choice index 11, which is why key becomes 11.
    boxes[3]->setSelectedId (12, juce::sendNotificationSync);
    EXPECT_EQ (rawValue (processor, "key"), 11.0f);
}

TEST (EditorLogo, TheEmbeddedWordMarkIsFoundByName)
{
    const auto logo = keltro::loadLogoImage();
    ASSERT_TRUE (logo.isValid());
    // The logo image's pixel size.
    EXPECT_EQ (logo.getWidth(), 3462);
    EXPECT_EQ (logo.getHeight(), 542);

    // Images are looked up by their resource name; the generated variable name, an unknown name
    // and an empty name all give an invalid image.
    EXPECT_FALSE (keltro::loadEmbeddedImage ("KELTRO_TECH_LOGO_png").isValid()); // the variable name is not the name
    EXPECT_FALSE (keltro::loadEmbeddedImage ("MISSING_LOGO").isValid());
    EXPECT_FALSE (keltro::loadEmbeddedImage ({}).isValid());
}

TEST_F (EditorConstruction, TheLogoIsShownAndNeverTakesAClick)
{
    openEditor();
    auto& logo = EditorAccess::logoComponent (ed());
    EXPECT_TRUE (logo.getImage().isValid());
    bool clicksSelf = true, clicksChildren = true;
    // The call writes both flags. They start true, so reading false shows the logo lets clicks
    // pass through to what lies beneath it.
    logo.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf);
    EXPECT_FALSE (clicksChildren);
    EXPECT_EQ (logo.getImagePlacement(), juce::RectanglePlacement (juce::RectanglePlacement::centred));
}
} // namespace
