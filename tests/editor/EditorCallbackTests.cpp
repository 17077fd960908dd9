// The editor's own reactions to its controls: factory presets, the artist
// profile box and its four buttons, and the AI Assist veto.

#include "tests/editor/EditorTestSupport.h"

using namespace keltro::test;

namespace
{
// Fixture for the editor's callback tests. Profiles are written straight through the processor
// before openEditor, and the helpers then drive the artist box and name field through
// EditorAccess, so each test selects or clicks as a user would.
class EditorCallbacks : public EditorFixture
{
protected:
    // Tests look in this folder for the files; after a failed save, the folder's absence shows
    // that nothing at all was written.
    juce::File profileFolder() const { return BrivoraAudioProcessor::getArtistProfileDirectory(); }

    /** Saves a calibrated profile under the name, directly through the processor. */
    void saveProfile (const juce::String& name, int frames = 80)
    {
        // The frame count is saved with the profile, and the load test reads 95 back. The default
        // of 80 is enough for a save to succeed, while the save-failure test shows that 79 is not.
        processor.profileFrames = frames;
        // Inside a void helper, ASSERT_TRUE returns only from the helper: the test is marked
        // failed, but the caller goes on.
        ASSERT_TRUE (processor.saveArtistProfile (name));
    }

    // Item texts are read in display order, so comparisons against a StringArray also check the
    // sorting.
    juce::StringArray listedNames()
    {
        juce::StringArray names;
        auto& box = EditorAccess::artistProfileBox (ed());
        for (int i = 0; i < box.getNumItems(); ++i)
            names.add (box.getItemText (i));
        return names;
    }

    void selectArtist (const juce::String& name)
    {
        auto& box = EditorAccess::artistProfileBox (ed());
        // The index is found by text rather than by id, so the helper does not depend on the ids
        // the editor assigns; a missing name fails with that name printed.
        const int index = listedNames().indexOf (name);
        ASSERT_GE (index, 0) << name;
        // With sendNotificationSync, the editor's change handler has run by the time this returns,
        // so a test can check its effects on the next line.
        box.setSelectedItemIndex (index, juce::sendNotificationSync);
    }

    juce::ComboBox& artistBox() { return EditorAccess::artistProfileBox (ed()); }
    juce::TextEditor& nameField() { return EditorAccess::artistNameEditor (ed()); }
};

//==============================================================================
TEST_F (EditorCallbacks, PresetBoxListsTheFactoryPresetsAndAppliesTheChosenOne)
{
    openEditor();
    auto& presets = EditorAccess::presetBox (ed());
    // Ten factory presets. Ids start at 1, so item 9 has id 10. Nothing is selected on opening, so
    // the text is empty and the placeholder is shown.
    ASSERT_EQ (presets.getNumItems(), 10);
    EXPECT_EQ (presets.getItemText (0), "Natural Polish");
    EXPECT_EQ (presets.getItemId (9), 10);
    EXPECT_EQ (presets.getText(), "");
    EXPECT_EQ (presets.getTextWhenNothingSelected(), "PRESETS");

    // Key is set to 4 first so the test can show that applying a preset leaves it at 4.
    setParameter (processor, "key", 4.0f);
    presets.setSelectedItemIndex (5, juce::sendNotificationSync); // "Soprano Focus"
    // The values that preset index 5 writes; the knob and choice boxes checked below follow them
    // through their attachments.
    EXPECT_EQ (rawValue (processor, "amount"), 78.0f);
    EXPECT_EQ (rawValue (processor, "speed"), 20.0f);
    EXPECT_EQ (rawValue (processor, "tolerance"), 6.0f);
    EXPECT_EQ (rawValue (processor, "humanize"), 40.0f);
    EXPECT_EQ (rawValue (processor, "key"), 4.0f);
    // The attached controls follow.
    EXPECT_EQ (EditorAccess::knobs (ed())[0]->getValue(), 78.0);
    EXPECT_EQ (EditorAccess::boxes (ed())[2]->getText(), "Soprano");
    EXPECT_EQ (EditorAccess::boxes (ed())[5]->getText(), "Precision");
    EXPECT_EQ (presets.getText(), "Soprano Focus");

    // Picking the preset the box already shows is no change: nothing is applied.
    setParameter (processor, "amount", 10.0f);
    // Choosing the index that is already selected produces no change notification from the combo
    // box, so the preset is not applied again and amount stays at 10.
    presets.setSelectedItemIndex (5, juce::sendNotificationSync);
    EXPECT_EQ (rawValue (processor, "amount"), 10.0f);
    EXPECT_EQ (presets.getText(), "Soprano Focus"); // moving a knob does not clear it
}

TEST_F (EditorCallbacks, ChoosingAnArtistCopiesItsNameIntoTheNameField)
{
    saveProfile ("bob");
    saveProfile ("Anna");
    openEditor();

    EXPECT_EQ (listedNames(), juce::StringArray ({ "Anna", "bob" })); // sorted ignoring case
    // Id 0 means no item is selected, which is why the placeholder text is shown.
    EXPECT_EQ (artistBox().getSelectedId(), 0);
    EXPECT_EQ (artistBox().getTextWhenNothingSelected(), "ARTIST PROFILE");

    selectArtist ("bob");
    // Selecting an item runs the box's handler synchronously, and the handler copies the item text
    // into the name field.
    EXPECT_EQ (nameField().getText(), "bob");
}

TEST_F (EditorCallbacks, WithNoSavedProfilesTheArtistBoxIsEmpty)
{
    openEditor();
    EXPECT_EQ (artistBox().getNumItems(), 0);
    EXPECT_EQ (artistBox().getText(), "");
    EXPECT_EQ (nameField().getTextToShowWhenEmpty(), "Artist name");
}

TEST_F (EditorCallbacks, NewArtistResetsTheProfileAndClearsOnlyTheSelection)
{
    // Saved with 120 frames so that the reset to 0 is visible.
    saveProfile ("Anna", 120);
    openEditor();
    selectArtist ("Anna");
    nameField().setText ("Someone", false);
    // learnVoice is switched on to show that New Artist leaves that parameter untouched.
    setParameter (processor, "learnVoice", 1.0f);

    auto& newArtist = EditorAccess::newArtistButton (ed());
    click (newArtist);

    EXPECT_EQ (processor.profileFrames.load(), 0);
    EXPECT_EQ (processor.profileLowMidi.load(), 127.0f);
    EXPECT_EQ (artistBox().getSelectedId(), 0);
    // Anna is still listed: New Artist resets the processor's profile but deletes no file.
    EXPECT_EQ (artistBox().getNumItems(), 1);
    EXPECT_EQ (nameField().getText(), "Someone");
    EXPECT_EQ (rawValue (processor, "learnVoice"), 1.0f);
    // The button keeps a toggle state that flips on each click rather than acting as a momentary
    // push.
    EXPECT_TRUE (newArtist.getToggleState()); // lit after one click ...

    click (newArtist);
    EXPECT_FALSE (newArtist.getToggleState()); // ... and unlit after the second
}

TEST_F (EditorCallbacks, SaveFailuresChangeNothingButTheButtonsLitState)
{
    openEditor();
    auto& save = EditorAccess::saveProfileButton (ed());

    struct Row { const char* name; int frames; };
    // Three failing cases: an empty name, a name of only spaces, and a good name with 79 frames,
    // one fewer than the 80 that succeeds elsewhere.
    const Row rows[] = { { "", 200 }, { "   ", 200 }, { "Anna", 79 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor.profileFrames = row.frames;
        nameField().setText (row.name, false);
        // Toggle state carries over from one row to the next, so it is read before each click;
        // every click flips it, whether the save fails or not.
        const bool litBefore = save.getToggleState();

        click (save);

        EXPECT_NE (save.getToggleState(), litBefore);
        // Even the profile folder is missing, so a failed save creates nothing on disk.
        EXPECT_FALSE (profileFolder().exists());
        EXPECT_EQ (artistBox().getNumItems(), 0);
        EXPECT_EQ (artistBox().getText(), "");
        EXPECT_EQ (nameField().getText(), row.name);
    }
}

TEST_F (EditorCallbacks, SaveListsTheNewProfileAndSelectsItWhenTheNameNeedsNoCleaning)
{
    openEditor();
    processor.profileFrames = 80;

    nameField().setText ("Anna", false);
    click (EditorAccess::saveProfileButton (ed()));
    EXPECT_TRUE (profileFolder().getChildFile ("Anna.keltroartist").existsAsFile());
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Anna" }));
    // The cleaned name equals the typed name, so the new file's item is matched and selected; with
    // a single item, that item has id 1.
    EXPECT_EQ (artistBox().getSelectedId(), 1);

    // A typed name that sanitising changes: the file has the cleaned name, the
    // box shows the typed text with nothing selected.
    const juce::String typed ("  Anna / Lead  ");
    nameField().setText (typed, false);
    click (EditorAccess::saveProfileButton (ed()));
    EXPECT_TRUE (profileFolder().getChildFile ("Anna _ Lead.keltroartist").existsAsFile());
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Anna", "Anna _ Lead" }));
    EXPECT_EQ (artistBox().getSelectedId(), 0);
    EXPECT_EQ (artistBox().getText(), typed);
    EXPECT_EQ (nameField().getText(), typed);

    // Load then works with the text the box shows, which sanitises the same way.
    processor.profileFrames = 5;
    // Load takes the box text, the typed string, and cleans it to "Anna _ Lead". That file holds
    // 80 frames, so profileFrames goes from 5 to 80.
    click (EditorAccess::loadProfileButton (ed()));
    EXPECT_EQ (processor.profileFrames.load(), 80);
    EXPECT_EQ (nameField().getText(), typed);
    EXPECT_EQ (artistBox().getText(), typed);
}

TEST_F (EditorCallbacks, LoadReadsTheSelectedProfileIntoTheProcessor)
{
    // voiceInput is 3 when the profile is saved and 0 before loading; getting 3 back shows that
    // the profile carries this parameter. Its box then shows "Bass", the fourth choice.
    setParameter (processor, "voiceInput", 3.0f);
    saveProfile ("Anna", 95);
    setParameter (processor, "voiceInput", 0.0f);
    processor.profileFrames = 0;
    openEditor();

    selectArtist ("Anna");
    // The name field is overwritten so that Load replacing it with the profile's name can be seen.
    nameField().setText ("typed over", false);
    click (EditorAccess::loadProfileButton (ed()));

    EXPECT_EQ (processor.profileFrames.load(), 95);
    EXPECT_EQ (rawValue (processor, "voiceInput"), 3.0f);
    EXPECT_EQ (EditorAccess::boxes (ed())[2]->getText(), "Bass");
    EXPECT_EQ (nameField().getText(), "Anna");
    EXPECT_EQ (artistBox().getSelectedId(), 1);
}

TEST_F (EditorCallbacks, LoadFailuresChangeNothing)
{
    saveProfile ("Anna");
    // The broken file is listed under its file name even though its contents do not parse.
    profileFolder().getChildFile ("Broken.keltroartist").replaceWithText ("this is not XML");
    processor.profileFrames = 33;
    openEditor();
    nameField().setText ("typed", false);

    // Nothing selected: the empty box text addresses a file that does not exist.
    click (EditorAccess::loadProfileButton (ed()));
    // Every value checked is as it was before the click: a failed load leaves the processor, the
    // name field and the selection alone.
    EXPECT_EQ (processor.profileFrames.load(), 33);
    EXPECT_EQ (nameField().getText(), "typed");
    EXPECT_EQ (artistBox().getSelectedId(), 0);

    // A file that does not parse.
    selectArtist ("Broken");
    nameField().setText ("typed", false);
    click (EditorAccess::loadProfileButton (ed()));
    EXPECT_EQ (processor.profileFrames.load(), 33);
    EXPECT_EQ (nameField().getText(), "typed");
    // The box keeps "Broken" because a failed load does not refresh the list.
    EXPECT_EQ (artistBox().getText(), "Broken");
}

TEST_F (EditorCallbacks, DeleteRemovesTheSelectedProfileAndClearsTheSelection)
{
    saveProfile ("Anna");
    saveProfile ("Bob");
    openEditor();

    selectArtist ("Anna");
    nameField().setText ("kept", false);
    click (EditorAccess::deleteProfileButton (ed()));

    EXPECT_FALSE (profileFolder().getChildFile ("Anna.keltroartist").exists());
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Bob" }));
    EXPECT_EQ (artistBox().getSelectedId(), 0);
    // Delete clears only the selection; the name field keeps its text.
    EXPECT_EQ (nameField().getText(), "kept");

    // With nothing selected the delete addresses a file that does not exist,
    // which counts as success: the list is read again.
    profileFolder().getChildFile ("Carl.keltroartist").replaceWithText ("<KELTRO_ARTIST_PROFILE/>");
    click (EditorAccess::deleteProfileButton (ed()));
    EXPECT_EQ (listedNames(), juce::StringArray ({ "Bob", "Carl" }));
}

TEST_F (EditorCallbacks, DeleteFailureLeavesTheListAlone)
{
    saveProfile ("Bob");
    // A folder in the place of the profile file cannot be deleted as a file.
    const auto blocked = profileFolder().getChildFile ("Locked.keltroartist");
    // A directory with a file inside cannot be removed as a file, so the delete must fail.
    ASSERT_TRUE (blocked.createDirectory());
    ASSERT_TRUE (blocked.getChildFile ("inside").create());
    openEditor();

    // dontSendNotification sets the text without running the box's handler.
    artistBox().setText ("Locked", juce::dontSendNotification); // what the box shows after an unmatched refresh
    click (EditorAccess::deleteProfileButton (ed()));

    EXPECT_TRUE (blocked.isDirectory());
    EXPECT_EQ (artistBox().getText(), "Locked"); // a refresh would have emptied it
}

//==============================================================================
class AiAssistVeto : public EditorFixture
{
protected:
    // Every veto test starts with the editor open; the first test shows that aiAssist is on at
    // that point.
    void SetUp() override { openEditor(); }

    juce::ToggleButton& button() { return EditorAccess::aiAssistButton (ed()); }
    juce::int64 hintUntil() { return EditorAccess::aiAssistHintUntilMs (ed()); }
};

TEST_F (AiAssistVeto, OpeningWithAiAssistOnLeavesItOn)
{
    EXPECT_EQ (rawValue (processor, "aiAssist"), 1.0f);
    EXPECT_TRUE (button().getToggleState());
    // A hint deadline of 0 means no veto hint is pending.
    EXPECT_EQ (hintUntil(), 0);
}

TEST_F (AiAssistVeto, SwitchingOnWhileTheHostIsNotRecordingIsUndone)
{
    click (button()); // off: never vetoed
    EXPECT_EQ (rawValue (processor, "aiAssist"), 0.0f);
    EXPECT_EQ (hintUntil(), 0);

    // The veto sets the hint deadline 3500 ms after the current time, so it must fall between
    // before + 3500 and now + 3500.
    const auto before = juce::Time::currentTimeMillis();
    click (button()); // on, while not recording
    EXPECT_FALSE (button().getToggleState());
    EXPECT_EQ (rawValue (processor, "aiAssist"), 0.0f);
    EXPECT_GE (hintUntil(), before + 3500);
    EXPECT_LE (hintUntil(), juce::Time::currentTimeMillis() + 3500);

    // A tick makes the editor show the hint in the status label while the deadline is still ahead.
    EditorAccess::tick (ed());
    EXPECT_EQ (EditorAccess::statusLabel (ed()).getText(), "AI ASSIST: START RECORDING IN YOUR DAW FIRST");
}

TEST_F (AiAssistVeto, HostAutomationIsUndoneWhileTheEditorIsOpen)
{
    // Switched off first, because only switching on is vetoed.
    setParameter (processor, "aiAssist", 0.0f);
    ASSERT_EQ (hintUntil(), 0);

    setParameter (processor, "aiAssist", 1.0f);
    EXPECT_EQ (rawValue (processor, "aiAssist"), 0.0f);
    // The parameter's normalised value is 0 as well, so the veto writes through the parameter
    // itself and is not merely reflected in the button.
    EXPECT_EQ (processor.parameterState.getParameter ("aiAssist")->getValue(), 0.0f);
    EXPECT_FALSE (button().getToggleState());
    EXPECT_GT (hintUntil(), 0);
}

TEST_F (AiAssistVeto, EveryListenerEndsUpHearingTheVeto)
{
    // Listeners that were there before the editor, as a host wrapper's are.
    struct LastValue : juce::AudioProcessorParameter::Listener, juce::AudioProcessorListener
    {
        float parameterValue = -1.0f, processorValue = -1.0f;
        void parameterValueChanged (int, float value) override { parameterValue = value; }
        void parameterGestureChanged (int, bool) override {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float value) override { processorValue = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    // The editor is destroyed first so that these listeners are registered before the editor opens
    // again.
    editor.reset();
    LastValue earlier;
    auto* parameter = processor.parameterState.getParameter ("aiAssist");
    parameter->addListener (&earlier);
    processor.addListener (&earlier);
    openEditor();

    setParameter (processor, "aiAssist", 0.0f);
    setParameter (processor, "aiAssist", 1.0f); // vetoed while this change is still being announced
    // Queued messages are run so that anything the veto defers has reached the listeners before
    // the checks.
    dispatchPendingMessages();

    EXPECT_EQ (parameter->getValue(), 0.0f);
    EXPECT_EQ (earlier.parameterValue, 0.0f);
    EXPECT_EQ (earlier.processorValue, 0.0f);

    // The listener is a local, so it is removed before it goes out of scope.
    processor.removeListener (&earlier);
    parameter->removeListener (&earlier);
}

TEST_F (AiAssistVeto, NoVetoWhileTheHostRecords)
{
    // With hostRecording set on the processor, switching on is allowed.
    processor.hostRecording = true;

    click (button());
    click (button()); // off and on again by clicks
    EXPECT_TRUE (button().getToggleState());

    setParameter (processor, "aiAssist", 0.0f);
    setParameter (processor, "aiAssist", 1.0f); // and by automation
    EXPECT_TRUE (button().getToggleState());
    EXPECT_EQ (rawValue (processor, "aiAssist"), 1.0f);
    // Allowed changes set no hint.
    EXPECT_EQ (hintUntil(), 0);
}
} // namespace
