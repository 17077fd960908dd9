#pragma once

#include "editor/BrivoraAudioProcessorEditor.h"
#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>

// Shared by the editor test files: reach into the editor and its pitch display,
// open an editor on a fresh processor with a home folder of its own.

struct EditorTestTag;
template <>
struct EditorInternals<EditorTestTag>
{
    using Editor = BrivoraAudioProcessorEditor;

    static std::array<juce::Slider*, 6> knobs (Editor& e)
    {
        return { &e.amountKnob, &e.speedKnob, &e.toleranceKnob, &e.humanizeKnob, &e.inputGainKnob, &e.outputGainKnob };
    }
    static std::array<juce::Label*, 6> captions (Editor& e)
    {
        return { &e.amountLabel, &e.speedLabel, &e.toleranceLabel, &e.humanizeLabel, &e.inputGainLabel, &e.outputGainLabel };
    }
    static std::array<juce::ToggleButton*, 8> buttons (Editor& e)
    {
        return { &e.bypassButton, &e.learnVoiceButton, &e.midiLearnButton, &e.aiAssistButton,
                 &e.newArtistButton, &e.saveProfileButton, &e.loadProfileButton, &e.deleteProfileButton };
    }
    static std::array<juce::ComboBox*, 6> boxes (Editor& e)
    {
        return { &e.presetBox, &e.artistProfileBox, &e.voiceInputBox, &e.keyBox, &e.scaleBox, &e.trackingModeBox };
    }

    static juce::Label& titleLabel (Editor& e) { return e.titleLabel; }
    static juce::Label& subtitleLabel (Editor& e) { return e.subtitleLabel; }
    static juce::Label& pitchReadoutLabel (Editor& e) { return e.pitchReadoutLabel; }
    static juce::Label& statusLabel (Editor& e) { return e.statusLabel; }
    static juce::ImageComponent& logoComponent (Editor& e) { return e.logoComponent; }
    static juce::TextEditor& artistNameEditor (Editor& e) { return e.artistNameEditor; }
    static juce::ComboBox& presetBox (Editor& e) { return e.presetBox; }
    static juce::ComboBox& artistProfileBox (Editor& e) { return e.artistProfileBox; }
    static juce::ToggleButton& aiAssistButton (Editor& e) { return e.aiAssistButton; }
    static juce::ToggleButton& newArtistButton (Editor& e) { return e.newArtistButton; }
    static juce::ToggleButton& saveProfileButton (Editor& e) { return e.saveProfileButton; }
    static juce::ToggleButton& loadProfileButton (Editor& e) { return e.loadProfileButton; }
    static juce::ToggleButton& deleteProfileButton (Editor& e) { return e.deleteProfileButton; }
    static PitchDisplay& pitchDisplay (Editor& e) { return *e.pitchDisplay; }

    static juce::Rectangle<int> emblemArea (Editor& e) { return e.emblemArea; }
    static juce::Rectangle<int> leftPanelArea (Editor& e) { return e.leftPanelArea; }
    static juce::Rectangle<int> centrePanelArea (Editor& e) { return e.centrePanelArea; }
    static juce::Rectangle<int> rightPanelArea (Editor& e) { return e.rightPanelArea; }

    /** Every rectangle that resized() writes, by member name. */
    static std::map<juce::String, juce::Rectangle<int>> layoutBounds (Editor& e)
    {
        std::map<juce::String, juce::Rectangle<int>> bounds {
            { "emblemArea", e.emblemArea }, { "leftPanelArea", e.leftPanelArea },
            { "centrePanelArea", e.centrePanelArea }, { "rightPanelArea", e.rightPanelArea },
        };
        const std::pair<const char*, juce::Component*> children[] = {
            { "titleLabel", &e.titleLabel }, { "subtitleLabel", &e.subtitleLabel },
            { "pitchReadoutLabel", &e.pitchReadoutLabel }, { "statusLabel", &e.statusLabel },
            { "presetBox", &e.presetBox }, { "bypassButton", &e.bypassButton },
            { "learnVoiceButton", &e.learnVoiceButton }, { "midiLearnButton", &e.midiLearnButton },
            { "aiAssistButton", &e.aiAssistButton }, { "voiceInputBox", &e.voiceInputBox },
            { "keyBox", &e.keyBox }, { "scaleBox", &e.scaleBox }, { "trackingModeBox", &e.trackingModeBox },
            { "artistProfileBox", &e.artistProfileBox }, { "artistNameEditor", &e.artistNameEditor },
            { "newArtistButton", &e.newArtistButton }, { "saveProfileButton", &e.saveProfileButton },
            { "loadProfileButton", &e.loadProfileButton }, { "deleteProfileButton", &e.deleteProfileButton },
            { "amountLabel", &e.amountLabel }, { "amountKnob", &e.amountKnob },
            { "toleranceLabel", &e.toleranceLabel }, { "toleranceKnob", &e.toleranceKnob },
            { "humanizeLabel", &e.humanizeLabel }, { "humanizeKnob", &e.humanizeKnob },
            { "inputGainLabel", &e.inputGainLabel }, { "inputGainKnob", &e.inputGainKnob },
            { "outputGainLabel", &e.outputGainLabel }, { "outputGainKnob", &e.outputGainKnob },
            { "speedLabel", &e.speedLabel }, { "speedKnob", &e.speedKnob },
            { "pitchDisplay", e.pitchDisplay.get() }, { "logoComponent", &e.logoComponent },
        };
        for (const auto& [name, child] : children)
            bounds[name] = child->getBounds();
        return bounds;
    }

    static juce::int64& aiAssistHintUntilMs (Editor& e) { return e.aiAssistHintUntilMs; }
    static bool windowStyled (Editor& e) { return e.windowStyled; }
    static void tick (Editor& e) { e.timerCallback(); }
    static bool timerRunning (Editor& e) { return e.isTimerRunning(); }
    static int timerInterval (Editor& e) { return e.getTimerInterval(); }

    /** The listener the editor registers on its knobs, as the framework sees it. */
    static juce::MouseListener& knobListener (Editor& e) { return static_cast<KnobMouseListener&> (e); }

    // Pitch display state as last painted or clicked.
    static juce::Rectangle<float> keyboardBounds (PitchDisplay& d) { return d.keyboardBounds; }
    static std::array<int, PitchDisplay::numWhiteKeys> whiteKeys (PitchDisplay& d) { return d.whiteKeys; }
    static float whiteKeyWidth (PitchDisplay& d) { return d.whiteKeyWidth; }
    static int lowestNote (PitchDisplay& d) { return d.lowestNote; }
    static int clickedNote (PitchDisplay& d) { return d.clickedNote; }
    static juce::int64 clickHighlightUntilMs (PitchDisplay& d) { return d.clickHighlightUntilMs; }
};

namespace juce
{
// The framework's own step of its message loop (Linux); the test build allows
// no modal loops, so pending messages are dispatched through this.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace keltro::test
{
using EditorAccess = EditorInternals<EditorTestTag>;

/** Delivers every message posted so far (callAsync, async updates). */
inline void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** A mouse press at a position in the component's own coordinates, as the
    framework hands it to mouseDown and to the component's mouse listeners. */
inline juce::MouseEvent pressOn (juce::Component& component, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, 1, false };
}

/** What a user's click does to a toggle button: flips it with a synchronous
    click notification, which runs its attachment and then its onClick. */
inline void click (juce::Button& button)
{
    button.setToggleState (! button.getToggleState(), juce::sendNotificationSync);
}

/** Writes a picture into the folder that KELTRO_TEST_ARTEFACTS names, for a
    person to look at; without that variable, nothing is written. Each test
    writes its own file name. */
inline void keepAsArtefact (const juce::Image& image, const char* fileName)
{
    const char* folder = std::getenv ("KELTRO_TEST_ARTEFACTS");
    if (folder == nullptr || *folder == 0)
        return;
    const auto file = juce::File (juce::String (juce::CharPointer_UTF8 (folder))).getChildFile (fileName);
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, png));
    ASSERT_TRUE (replaceFileAtomically (file, png.getData(), png.getDataSize()));
}

/** A processor with an editor open on it; the editor goes first. */
class EditorFixture : public ::testing::Test
{
protected:
    void openEditor() { editor = std::make_unique<BrivoraAudioProcessorEditor> (processor); }
    void TearDown() override { editor.reset(); }

    BrivoraAudioProcessorEditor& ed() { return *editor; }

    TemporaryHome home { "keltro-editor-test" };
    BrivoraAudioProcessor processor;
    std::unique_ptr<BrivoraAudioProcessorEditor> editor;
};
} // namespace keltro::test
