/*
 * Builds, lays out and paints the plug-in's editor: six rotary knobs, four parameter switches,
 * four choice boxes, a preset box, artist-profile controls, a pitch display and a logo, all
 * sharing one look-and-feel. The knobControls, switchControls and choiceControls tables pair each
 * control with its caption, parameter id and attachment, so setup, attachment and teardown all
 * walk one fixed slot order. Knobs, switches and choice boxes follow the processor's parameter
 * state through attachments, while the preset box and the four profile buttons call processor
 * methods directly. A timer reads the processor's atomics about twelve times a second to rewrite
 * the readout and status labels and to repaint the pitch display. The constructor's order matters:
 * boxes get their items before attachments select into them, and the AI Assist veto is assigned
 * after that switch's attachment.
 */
#include "editor/BrivoraAudioProcessorEditor.h"

#include "editor/EditorStyle.h"
#include "editor/LogoImage.h"
#include "processor/BrivoraAudioProcessor.h"

#include <cmath>

using namespace keltro;

namespace
{
// 83 ms between ticks gives about 12 refreshes a second of the readout, the status line and the
// pitch display.
constexpr int timerIntervalMs = 83;
// After a veto, the hint replaces the status text for 3.5 s, counted from the moment of the veto.
constexpr int aiAssistHintDurationMs = 3500;

const char* const aiAssistHintText = "AI ASSIST: START RECORDING IN YOUR DAW FIRST";

// Halves away from zero (std::lround), unlike the framework's roundToInt,
// which rounds them to even: a lock of 12.5 % shows as 13.
juce::String roundedInteger (float value)
{
    return juce::String (std::lround (value));
}

// The knobs' captions and tooltips, in knob order.
struct KnobTexts
{
    const char* caption;
    const char* tooltip;
};
// Indexed by slot, so the entries must stay in knobControls order (amount, speed, tolerance,
// humanize, input gain, output gain), which is also the order of midiLearnParameterIds.
constexpr KnobTexts knobTexts[] = {
    { "CORRECTION", "How strongly the vocal is pulled toward the selected notes." },
    { "RETUNE SPEED", "How quickly pitch correction reacts. Lower values create a tighter sound." },
    { "TOLERANCE", "Leaves notes unchanged while they are this close to the target pitch." },
    { "HUMANIZE", "Slows correction to retain more natural note movement and vibrato." },
    { "INPUT GAIN", "Adjusts the level entering the pitch detector and correction engine." },
    { "OUTPUT GAIN", "Adjusts the final level leaving Keltro Tuner." },
};

/** A knob column: its caption on top, the knob in the rest. */
void layoutKnobColumn (juce::Rectangle<int> column, juce::Label& caption, juce::Slider& knob)
{
    // For a 100 x 200 column, the caption gets the top 100 x 25 and the knob gets 96 x 175, 2 px
    // in from each side.
    caption.setBounds (column.removeFromTop (25));
    knob.setBounds (column.reduced (2, 0));
}
} // namespace

//==============================================================================
BrivoraAudioProcessorEditor::BrivoraAudioProcessorEditor (BrivoraAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // Children stack in the order they are added: labels, logo, knobs, boxes,
    // buttons, name editor, pitch display (resized brings three to the front).
    setUpLabelsAndLogo();
    setUpKnobs();
    setUpBoxes();
    setUpButtons();
    setUpArtistNameEditor();
    setControlTooltips();
    assignControlCallbacks();
    // Called with an empty name, so the box lists the saved profiles with nothing selected.
    refreshArtistProfiles ({});
    setUpPitchDisplay();
    // Runs after setUpKnobs and setUpBoxes, so the ranges, defaults and item lists exist when each
    // attachment pushes in its parameter's current value.
    attachParameters();
    assignAiAssistVeto();

    // Passing true also delivers clicks on a knob's child components, which mouseDown uses to arm
    // MIDI learn for the clicked slot.
    for (const auto& control : knobControls())
        control.knob.addMouseListener (static_cast<KnobMouseListener*> (this), true);

    // The host may resize the editor, and a corner resizer is shown. setSize below runs resized,
    // so every layout rectangle is set before the first paint.
    setResizable (true, true);
    setResizeLimits (900, 540, 1800, 980);
    setSize (1120, 640);
    // Started last, because timerCallback dereferences pitchDisplay, which exists only after
    // setUpPitchDisplay.
    startTimer (timerIntervalMs);
}

BrivoraAudioProcessorEditor::~BrivoraAudioProcessorEditor()
{
    // Undoes the constructor's mouse listener and clears the look-and-feel pointers that
    // setupKnob, setUpBoxes and setUpButtons set, so no control keeps pointing at knobLookAndFeel.
    for (const auto& control : knobControls())
    {
        control.knob.removeMouseListener (static_cast<KnobMouseListener*> (this));
        control.knob.setLookAndFeel (nullptr);
    }

    for (auto* box : boxes())
        box->setLookAndFeel (nullptr);

    for (auto* button : buttons())
        button->setLookAndFeel (nullptr);
}

//==============================================================================
std::array<BrivoraAudioProcessorEditor::KnobControls, 6> BrivoraAudioProcessorEditor::knobControls()
{
    // Each entry refers to the editor's own members, so attachParameters can assign an attachment
    // through a copy of this array. The slot index is also what mouseDown passes to armMidiLearn.
    return { { { amountKnob, amountLabel, amountAttachment },
               { speedKnob, speedLabel, speedAttachment },
               { toleranceKnob, toleranceLabel, toleranceAttachment },
               { humanizeKnob, humanizeLabel, humanizeAttachment },
               { inputGainKnob, inputGainLabel, inputGainAttachment },
               { outputGainKnob, outputGainLabel, outputGainAttachment } } };
}

std::array<BrivoraAudioProcessorEditor::SwitchControls, 4> BrivoraAudioProcessorEditor::switchControls()
{
    // The ids here must be the parameter ids. assignAiAssistVeto looks up "aiAssist" by the same
    // string.
    return { { { bypassButton, "bypass", bypassAttachment },
               { learnVoiceButton, "learnVoice", learnVoiceAttachment },
               { midiLearnButton, "midiLearn", midiLearnAttachment },
               { aiAssistButton, "aiAssist", aiAssistAttachment } } };
}

std::array<BrivoraAudioProcessorEditor::ChoiceControls, 4> BrivoraAudioProcessorEditor::choiceControls()
{
    // Each id must name an AudioParameterChoice, whose choices setUpBoxes copies into the box.
    return { { { voiceInputBox, "voiceInput", voiceInputAttachment },
               { keyBox, "key", keyAttachment },
               { scaleBox, "scale", scaleAttachment },
               { trackingModeBox, "trackingMode", trackingModeAttachment } } };
}

std::array<juce::ComboBox*, 6> BrivoraAudioProcessorEditor::boxes()
{
    // Covers all six boxes, including the preset and profile boxes, which have no attachment. Used
    // only for styling and teardown.
    return { &presetBox, &artistProfileBox, &voiceInputBox, &keyBox, &scaleBox, &trackingModeBox };
}

std::array<juce::ToggleButton*, 8> BrivoraAudioProcessorEditor::buttons()
{
    // The first four buttons are attached to parameters. The last four act only through the
    // onClick handlers set in assignControlCallbacks.
    return { &bypassButton, &learnVoiceButton, &midiLearnButton, &aiAssistButton,
             &newArtistButton, &saveProfileButton, &loadProfileButton, &deleteProfileButton };
}

//==============================================================================
void BrivoraAudioProcessorEditor::setUpLabelsAndLogo()
{
    titleLabel.setText ("KELTRO TUNER", juce::dontSendNotification);
    titleLabel.setFont (makeFont (34.0f));
    titleLabel.setColour (juce::Label::textColourId, textWhite);

    subtitleLabel.setText ("REAL-TIME VOCAL PITCH CORRECTION", juce::dontSendNotification);
    subtitleLabel.setFont (makeFont (11.0f));
    subtitleLabel.setColour (juce::Label::textColourId, accentRed);

    pitchReadoutLabel.setColour (juce::Label::textColourId, accentBlue);
    statusLabel.setColour (juce::Label::textColourId, textWhite);
    pitchReadoutLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setJustificationType (juce::Justification::centred);

    // Added before the knobs, so these labels and the knob captions stack below every control.
    for (auto* label : { &titleLabel, &subtitleLabel, &pitchReadoutLabel, &statusLabel })
        addAndMakeVisible (*label);
    for (const auto& control : knobControls())
        addAndMakeVisible (control.caption);

    logoComponent.setImage (loadLogoImage());
    // The logo ignores clicks, so the controls beneath it still receive them.
    logoComponent.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (logoComponent);
}

void BrivoraAudioProcessorEditor::setUpKnobs()
{
    const auto knobs = knobControls();
    for (size_t slot = 0; slot < knobs.size(); ++slot)
    {
        const auto* parameter = processorRef.parameterState.getParameter (BrivoraAudioProcessor::midiLearnParameterIds[slot]);
        // Converts the normalised default into the parameter's own range. For example, 0.5 on an
        // unskewed 0 to 100 range gives 50. An unknown id gives 0.
        const double factoryValue = parameter != nullptr ? parameter->convertFrom0to1 (parameter->getDefaultValue()) : 0.0;

        setupKnob (knobs[slot].knob, knobs[slot].caption, knobTexts[slot].caption, factoryValue);
        // Replaces the generic drag tooltip that setupKnob just set.
        knobs[slot].knob.setTooltip (knobTexts[slot].tooltip);
        knobs[slot].caption.setColour (juce::Label::textColourId, captionGrey);
        knobs[slot].caption.setFont (makeFont (11.0f));
    }
}

void BrivoraAudioProcessorEditor::setupKnob (juce::Slider& knob, juce::Label& caption, const juce::String& captionText,
                                             double factoryValue)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setNumDecimalPlacesToDisplay (0);
    // Double-click restores factoryValue, and so does a single click with Alt held.
    knob.setDoubleClickReturnValue (true, factoryValue, juce::ModifierKeys::altModifier);

    knob.setLookAndFeel (&knobLookAndFeel);
    knob.setColour (juce::Slider::rotarySliderFillColourId, accentRed);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff303030u));
    knob.setColour (juce::Slider::thumbColourId, textWhite);
    knob.setColour (juce::Slider::textBoxTextColourId, accentRed);
    knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff0c0c0cu));
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff5a5a5au));
    knob.setTooltip ("Drag to adjust. Double-click to restore the factory default.");

    caption.setText (captionText, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);

    // The knob is added after its caption, which setUpLabelsAndLogo added, so the knob stacks
    // above it.
    addAndMakeVisible (knob);
}

void BrivoraAudioProcessorEditor::setUpBoxes()
{
    // Preset index i gets item ID i + 1, so getSelectedItemIndex in onChange equals the preset
    // index.
    presetBox.addItemList (BrivoraAudioProcessor::getFactoryPresetNames(), 1);
    presetBox.setTextWhenNothingSelected ("PRESETS");
    artistProfileBox.setTextWhenNothingSelected ("ARTIST PROFILE");

    // Item ID i + 1 for choice index i, which is what the attachments select.
    for (const auto& control : choiceControls())
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processorRef.parameterState.getParameter (control.parameterId)))
            control.box.addItemList (choice->choices, 1);

    for (auto* box : boxes())
    {
        // The boxes share the knobs' look-and-feel, which the destructor clears again.
        box->setLookAndFeel (&knobLookAndFeel);
        box->setColour (juce::ComboBox::textColourId, textWhite);
        addAndMakeVisible (*box);
    }
}

void BrivoraAudioProcessorEditor::setUpButtons()
{
    for (auto* button : buttons())
    {
        button->setLookAndFeel (&knobLookAndFeel);
        button->setColour (juce::ToggleButton::textColourId, textWhite);
        addAndMakeVisible (*button);
    }
}

void BrivoraAudioProcessorEditor::setUpArtistNameEditor()
{
    artistNameEditor.setTextToShowWhenEmpty ("Artist name", captionGrey);
    artistNameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff101010u));
    artistNameEditor.setColour (juce::TextEditor::textColourId, textWhite);
    artistNameEditor.setColour (juce::TextEditor::outlineColourId, accentRed.withAlpha (0.65f));
    artistNameEditor.setColour (juce::TextEditor::focusedOutlineColourId, accentRed);
    addAndMakeVisible (artistNameEditor);
}

void BrivoraAudioProcessorEditor::setControlTooltips()
{
    bypassButton.setTooltip ("Passes the input through without pitch correction.");
    learnVoiceButton.setTooltip ("Calibrates the optional voice profile using clear sung notes.");
    midiLearnButton.setTooltip ("Arm MIDI Learn, click a knob, then move a MIDI controller to map it.");
    aiAssistButton.setTooltip ("AI Assist only learns while the DAW transport is recording. "
                               "Start recording first, then enable it.");
    presetBox.setTooltip ("Applies a factory vocal-tuning starting point. Your Key and Scale are not changed.");
    artistProfileBox.setTooltip ("Select a locally saved artist profile, then click Load.");
    artistNameEditor.setTooltip ("Name for this singer's local adaptive profile.");
    newArtistButton.setTooltip ("Clears the current adaptation so a new singer can begin learning.");
    saveProfileButton.setTooltip ("Saves the learned vocal profile locally. At least a short Learn Voice pass is required.");
    loadProfileButton.setTooltip ("Loads the selected singer profile and its voice-range prior.");
    deleteProfileButton.setTooltip ("Permanently deletes the selected local artist profile.");
    voiceInputBox.setTooltip ("Select the singer's vocal range. This narrows pitch tracking to reduce octave errors.");
    keyBox.setTooltip ("Sets the root note of the song or beat.");
    scaleBox.setTooltip ("Limits correction targets to notes in the selected scale.");
    trackingModeBox.setTooltip ("Live responds faster. Precision requires stronger pitch confidence.");
}

void BrivoraAudioProcessorEditor::assignControlCallbacks()
{
    // The box reports only a change of selection, so choosing the preset it
    // already shows applies nothing again.
    presetBox.onChange = [this]
    {
        const int index = presetBox.getSelectedItemIndex();
        // The index is -1 while nothing is selected. The upper bound keeps it within the factory
        // preset list.
        if (index >= 0 && index < BrivoraAudioProcessor::getFactoryPresetNames().size())
            processorRef.applyFactoryPreset (index);
    };

    artistProfileBox.onChange = [this]
    {
        // ID 0 means the text was set without selecting an item (see refreshArtistProfiles), so
        // only a real pick copies the name.
        if (artistProfileBox.getSelectedId() > 0)
            artistNameEditor.setText (artistProfileBox.getText(), false);
    };

    // Failures show nothing: the processor's operations leave everything as it
    // was, and the list is read again only after a success.
    newArtistButton.onClick = [this]
    {
        processorRef.resetVoiceProfile();
        // Clearing the selection sends no notification, so the name editor keeps its text for the
        // next save.
        artistProfileBox.setSelectedId (0, juce::dontSendNotification);
    };
    saveProfileButton.onClick = [this]
    {
        // The name comes from the editor. On success the list is read again and the just-saved
        // name is selected.
        if (processorRef.saveArtistProfile (artistNameEditor.getText()))
            refreshArtistProfiles (artistNameEditor.getText());
    };
    loadProfileButton.onClick = [this]
    {
        // The box text may come from refreshArtistProfiles without a matching item. The processor
        // decides whether such a name loads.
        const auto name = artistProfileBox.getText();
        if (processorRef.loadArtistProfile (name))
        {
            // false sends no change message from the editor.
            artistNameEditor.setText (name, false);
            refreshArtistProfiles (name);
        }
    };
    deleteProfileButton.onClick = [this]
    {
        // After a delete, the list is read again with no name, so nothing is selected.
        if (processorRef.deleteArtistProfile (artistProfileBox.getText()))
            refreshArtistProfiles ({});
    };
}

void BrivoraAudioProcessorEditor::setUpPitchDisplay()
{
    // Built with the processor so it can read pitch state itself. The editor only sizes it and
    // repaints it each tick.
    pitchDisplay = std::make_unique<PitchDisplay> (processorRef);
    addAndMakeVisible (*pitchDisplay);
    pitchDisplay->setTooltip ("Click any piano key to audition a short reference tone. The filled red key is the "
                              "live vocal; the red outline is Keltro's target.");
}

void BrivoraAudioProcessorEditor::attachParameters()
{
    // Each attachment takes its control's range, state or selection from the
    // parameter at once.
    auto& state = processorRef.parameterState;

    const auto knobs = knobControls();
    // Slot i attaches to the same id that setUpKnobs read the factory value from.
    for (size_t slot = 0; slot < knobs.size(); ++slot)
        knobs[slot].attachment = std::make_unique<SliderAttachment> (state, BrivoraAudioProcessor::midiLearnParameterIds[slot],
                                                                     knobs[slot].knob);

    for (const auto& control : switchControls())
        control.attachment = std::make_unique<ButtonAttachment> (state, control.parameterId, control.button);

    for (const auto& control : choiceControls())
        control.attachment = std::make_unique<ComboBoxAttachment> (state, control.parameterId, control.box);
}

void BrivoraAudioProcessorEditor::assignAiAssistVeto()
{
    // AI Assist learns only while the host records. The attachment pushes every
    // parameter change into the button with a click notification, so this veto
    // also undoes automation or a restored state that switches it on while the
    // editor is open. Assigned after the attachment, whose first update of an
    // already-on switch must not be vetoed.
    aiAssistButton.onClick = [this]
    {
        // Acts only when the switch has just turned on while the host is not recording. Turning it
        // off, or turning it on during a recording, passes through.
        if (! aiAssistButton.getToggleState() || processorRef.hostRecording.load())
            return;

        // No notification, so this handler does not run again for its own undo.
        aiAssistButton.setToggleState (false, juce::dontSendNotification);
        if (auto* parameter = processorRef.parameterState.getParameter ("aiAssist"))
            parameter->setValueNotifyingHost (0.0f);
        // timerCallback shows the hint until this deadline passes.
        aiAssistHintUntilMs = juce::Time::currentTimeMillis() + aiAssistHintDurationMs;

        // A switch from outside (the host, a restored state) is still being
        // announced while this runs: the listeners after the attachment in that
        // round, the host's among them, hear "on" last, and a host that made the
        // change ignores changes reported during it. Announcing "off" again once
        // that round is over leaves them all with the parameter's real value.
        juce::MessageManager::callAsync ([safeEditor = juce::Component::SafePointer<BrivoraAudioProcessorEditor> (this)]
        {
            // The SafePointer reads null if the editor was deleted before this message ran.
            if (safeEditor == nullptr)
                return;
            if (auto* parameter = safeEditor->processorRef.parameterState.getParameter ("aiAssist"))
                if (parameter->getValue() < 0.5f)
                    parameter->setValueNotifyingHost (0.0f);
        });
    };

}

void BrivoraAudioProcessorEditor::refreshArtistProfiles (const juce::String& selectName)
{
    // Item IDs run from 1, so ID 0 keeps meaning no selection, which artistProfileBox.onChange
    // relies on.
    const auto names = processorRef.getArtistProfileNames();

    // Clearing without notification keeps onChange from copying a stale name into the editor.
    artistProfileBox.clear (juce::dontSendNotification);
    for (int i = 0; i < names.size(); ++i)
        artistProfileBox.addItem (names[i], i + 1);

    // Selects the first item with exactly this text; with none, the box shows
    // the text with nothing selected.
    if (selectName.isNotEmpty())
        artistProfileBox.setText (selectName, juce::dontSendNotification);
}

//==============================================================================
void BrivoraAudioProcessorEditor::timerCallback()
{
    if (! windowStyled)
    {
        // The standalone window comes with minimise and close only; the plug-in
        // sits in a host's window, which is left alone (tried again each tick).
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (getTopLevelComponent()))
        {
            // Requests minimise, maximise and close, placed on the right. The flag stops this from
            // repeating once a window has been styled.
            window->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
            windowStyled = true;
        }
    }

    // Each atomic is read once per tick, so the label uses one consistent snapshot of the three
    // values.
    const float detected = processorRef.detectedHz.load();
    const float target = processorRef.targetHz.load();
    const float confidence = processorRef.pitchConfidence.load();

    // A positive detected frequency counts as voiced. With 219.6 Hz, a target of 220.0 and
    // confidence 0.875, the label reads IN 220 Hz, then TARGET 220 Hz (88% LOCK).
    if (detected > 0.0f)
        pitchReadoutLabel.setText ("IN " + roundedInteger (detected) + " Hz  " + juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92"))
                                       + "  TARGET " + roundedInteger (target) + " Hz  ("
                                       + roundedInteger (confidence * 100.0f) + "% LOCK)",
                                   juce::dontSendNotification);
    else
        pitchReadoutLabel.setText ("LISTENING FOR VOCAL", juce::dontSendNotification);

    // The hint wins while its deadline lies ahead. Otherwise the engine and voice-profile statuses
    // are joined by a separator.
    if (juce::Time::currentTimeMillis() < aiAssistHintUntilMs)
        statusLabel.setText (aiAssistHintText, juce::dontSendNotification);
    else
        statusLabel.setText (processorRef.engineStatusText() + juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\xa2  "))
                                 + processorRef.voiceProfileStatusText(),
                             juce::dontSendNotification);

    // Repaints every tick, so the display follows the live pitch at the timer rate.
    pitchDisplay->repaint();
}

void BrivoraAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    // Clicks arm nothing while the midiLearn parameter is off (below 0.5).
    if (processorRef.parameterState.getRawParameterValue ("midiLearn")->load() < 0.5f)
        return;

    const auto knobs = knobControls();
    for (size_t slot = 0; slot < knobs.size(); ++slot)
    {
        auto& knob = knobs[slot].knob;
        // The event may come from a child of the knob, because the listener was added for nested
        // components.
        if (event.eventComponent == &knob || knob.isParentOf (event.eventComponent))
        {
            // The click is not consumed: the knob still handles it as usual.
            processorRef.armMidiLearn ((int) slot);
            return;
        }
    }
}

//==============================================================================
void BrivoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();

    // An opaque base, then a gradient from the top centre to the bottom centre over the whole
    // editor.
    g.fillAll (juce::Colour (0xff08090bu));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a0d10u), (float) W / 2.0f, 0.0f,
                                             juce::Colour (0xff08090bu), (float) W / 2.0f, (float) H, false));
    g.fillRect (0, 0, W, H);

    // Vignette: four faint dark rings, widest inset last.
    for (int n = 4; n >= 1; --n)
    {
        // n from 4 down to 1 gives insets of 2.5, 1.875, 1.25 and 0.625 px, with alpha 0.02,
        // 0.015, 0.01 and 0.005.
        const float t = 0.25f * (float) n;
        g.setColour (shadowBlack.withAlpha (0.02f * t));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.5f * t), 18.0f, 18.0f);
    }

    // A 12 px margin on every side, clamped so a tiny editor gives an empty panel instead of a
    // negative size.
    const juce::Rectangle<float> mainPanel (12.0f, 12.0f, (float) juce::jmax (0, W - 24), (float) juce::jmax (0, H - 24));
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1b1114u), 12.0f,
                                                       juce::Colour (0xff0c0d0fu), 12.0f + mainPanel.getHeight()));
    g.fillRoundedRectangle (mainPanel, 15.0f);

    g.setColour (accentRed.withAlpha ((juce::uint8) 0xe6));
    // A red rule 1 px high at y 80, starting at x 30. At 1120 wide the panel is 1096 px, so the
    // rule is 1060 px long and ends at x 1090.
    g.fillRect (juce::Rectangle<int> (30, 80, (int) mainPanel.getWidth() - 36, 1));

    g.setColour (juce::Colour (0xff4c252au));
    g.drawRoundedRectangle (mainPanel, 15.0f, 1.0f);

    // emblemArea is set only by resized, and the emblem is skipped while it is empty.
    if (emblemArea.getWidth() > 0 && emblemArea.getHeight() > 0)
    {
        const auto ex = (float) emblemArea.getX();
        const auto ey = (float) emblemArea.getY();
        const auto ew = (float) emblemArea.getWidth();
        const auto eh = (float) emblemArea.getHeight();
        const float right = ex + ew;
        const float low = ey + eh - 2.0f;
        const float high = ey + 3.0f;

        // Two peaks; the second one's tail runs past the area on purpose.
        juce::Path peaks;
        // With the 64 x 66 area that resized gives, the strokes run between ey + 3 and ey + 64,
        // and the second peak's tail ends 12.8 px right of the area.
        peaks.startNewSubPath (ex + 0.05f * ew, low);
        peaks.lineTo (ex + 0.5f * ew, high);
        peaks.lineTo (right - 0.18f * ew, low);
        peaks.startNewSubPath (ex + 0.42f * ew, low);
        peaks.lineTo (right - 0.05f * ew, high);
        peaks.lineTo (right + 0.2f * ew, low);

        g.setColour (accentRed);
        g.strokePath (peaks, juce::PathStrokeType (5.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        g.setColour (textWhite.withAlpha ((juce::uint8) 0x38));
        // A faint underline 4 px below the emblem area, across its full width.
        g.drawLine (ex, ey + eh + 4.0f, right, ey + eh + 4.0f, 1.0f);
    }

    const auto drawSection = [&g] (juce::Rectangle<int> area, const juce::String& title, bool highlighted)
    {
        // Panels set empty before resized runs, or collapsed, draw nothing.
        if (area.getWidth() < 1 || area.getHeight() < 1)
            return;

        const auto x = area.getX();
        const auto y = area.getY();
        const auto w = area.getWidth();
        const auto h = area.getHeight();
        const auto bounds = area.toFloat();

        // A diagonal gradient from the top-left to the bottom-right corner. The highlighted panel
        // starts from a redder tone.
        g.setGradientFill (juce::ColourGradient (juce::Colour (highlighted ? 0xff171014u : 0xff151619u), (float) x, (float) y,
                                                 juce::Colour (0xff0c0d0fu), (float) (x + w), (float) (y + h), false));
        g.fillRoundedRectangle (bounds, 14.0f);

        for (int n = 2; n >= 1; --n)
        {
            g.setColour (shadowBlack.withAlpha (0.05f * (float) n));
            // Two soft rings just outside the panel, at 2 px and 1 px out, with alpha 0.10 and
            // 0.05.
            g.drawRoundedRectangle (bounds.expanded ((float) n), 14.0f + (float) n, 1.0f);
        }

        if (highlighted)
        {
            g.setColour (accentRed.withAlpha ((juce::uint8) 0xe0));
            g.drawRoundedRectangle (bounds, 14.0f, 1.5f);
            g.setColour (textWhite.withAlpha ((juce::uint8) 0x12));
            // A faint 26 px sheen across the top of the highlighted panel, behind the title pill.
            g.fillRoundedRectangle ((float) (x + 5), (float) (y + 5), (float) juce::jmax (0, w - 10), 26.0f, 8.0f);
        }
        else
        {
            g.setColour (juce::Colour (0xff3c3e43u));
            g.drawRoundedRectangle (bounds, 14.0f, 1.0f);
        }

        // The title pill is 17 px high, 4 px from the top, with 8 px margins. Its width is clamped
        // to zero on narrow panels.
        const juce::Rectangle<int> pill (x + 8, y + 4, juce::jmax (0, w - 16), 17);
        g.setColour (juce::Colour (0xdd101010u));
        g.fillRoundedRectangle (pill.toFloat(), 5.0f);

        g.setColour (highlighted ? textWhite : juce::Colour (0xffffe6e6u));
        g.setFont (makeFont (9.5f));
        g.drawText (title, pill, juce::Justification::centred, true);
    };

    // These rectangles come from resized. Only the centre panel is highlighted.
    drawSection (leftPanelArea, "PITCH CONTROL", false);
    drawSection (centrePanelArea, "CORRECTION CORE", true);
    drawSection (rightPanelArea, "VOICE & OUTPUT", false);
}

//==============================================================================
void BrivoraAudioProcessorEditor::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // Clamps use the content width, not the width of the band at hand.
    const int c = juce::jmax (0, W - 60);

    // At the default 1120 x 640, c is 1060 and this area is 1060 x 592. After the header, the
    // three rows and the gap, 360 px remain.
    auto area = getLocalBounds().reduced (30, 24);
    auto header = area.removeFromTop (76);
    auto row1 = area.removeFromTop (44);
    auto row2 = area.removeFromTop (56);
    auto row3 = area.removeFromTop (48);
    area.removeFromTop (8);
    // A quarter of the rest, kept between 92 and 158 px. At 640 high, 360 / 4 = 90 becomes 92,
    // leaving 260 px for the knob panels after the 8 px gap.
    const auto pianoStrip = area.removeFromBottom (juce::jlimit (92, 158, area.getHeight() / 4));
    area.removeFromBottom (8);
    auto knobPanels = area;

    emblemArea = header.removeFromLeft (72).reduced (4, 5);
    titleLabel.setBounds (header.removeFromTop (43));
    subtitleLabel.setBounds (header.removeFromTop (18));

    // At width 1060 the preset box gets 230 px. The readout and the status label split the
    // remaining 830 px into 415 each.
    presetBox.setBounds (row1.removeFromRight (juce::jlimit (160, 230, c / 2)).reduced (4, 6));
    pitchReadoutLabel.setBounds (row1.removeFromLeft (row1.getWidth() / 2));
    statusLabel.setBounds (row1.reduced (10, 5));

    // At 1060 this gives 132 px. The four switches then use 558 px, and the choice boxes share the
    // remaining 502 px: three of 121 px, with the tracking box taking the remaining 139.
    const int buttonWidth = juce::jlimit (110, 148, c / 8);
    bypassButton.setBounds (row2.removeFromLeft (buttonWidth).reduced (2, 7));
    learnVoiceButton.setBounds (row2.removeFromLeft (buttonWidth + 10).reduced (2, 7));
    midiLearnButton.setBounds (row2.removeFromLeft (buttonWidth + 10).reduced (2, 7));
    aiAssistButton.setBounds (row2.removeFromLeft (buttonWidth + 10).reduced (2, 7));
    const int choiceWidth = (row2.getWidth() - 16) / 4;
    voiceInputBox.setBounds (row2.removeFromLeft (choiceWidth).reduced (4, 7));
    keyBox.setBounds (row2.removeFromLeft (choiceWidth).reduced (4, 7));
    scaleBox.setBounds (row2.removeFromLeft (choiceWidth).reduced (4, 7));
    trackingModeBox.setBounds (row2.reduced (4, 7));

    // At 1060 these give a profile width of 210 px and a small-button width of 132 px. The delete
    // button takes whatever is left of the row.
    const int profileWidth = juce::jlimit (150, 210, c / 4);
    const int smallButtonWidth = juce::jlimit (98, 132, c / 8);
    artistProfileBox.setBounds (row3.removeFromLeft (profileWidth).reduced (3, 6));
    artistNameEditor.setBounds (row3.removeFromLeft (profileWidth).reduced (3, 6));
    newArtistButton.setBounds (row3.removeFromLeft (smallButtonWidth + 8).reduced (3, 6));
    saveProfileButton.setBounds (row3.removeFromLeft (smallButtonWidth + 8).reduced (3, 6));
    loadProfileButton.setBounds (row3.removeFromLeft (smallButtonWidth).reduced (3, 6));
    deleteProfileButton.setBounds (row3.reduced (3, 6));

    pitchDisplay->setBounds (pianoStrip.reduced (5, 0));

    // At 1060 the centre is 353 px wide, the left panel (1060 − 353) / 2 = 353 px and the right
    // panel the remaining 354 px.
    const int centreWidth = juce::jlimit (300, 400, c / 3);
    leftPanelArea = knobPanels.removeFromLeft ((c - centreWidth) / 2);
    centrePanelArea = knobPanels.removeFromLeft (centreWidth);
    rightPanelArea = knobPanels;

    // The 10 px and 26 px insets keep the knobs clear of the panel border and its title pill. Two
    // columns of equal width follow.
    auto leftInner = leftPanelArea.reduced (10, 26);
    layoutKnobColumn (leftInner.removeFromLeft (leftInner.getWidth() / 2), amountLabel, amountKnob);
    layoutKnobColumn (leftInner, toleranceLabel, toleranceKnob);

    auto rightInner = rightPanelArea.reduced (10, 26);
    // Three columns: a third, then half of the rest, then the remainder.
    layoutKnobColumn (rightInner.removeFromLeft (rightInner.getWidth() / 3), humanizeLabel, humanizeKnob);
    layoutKnobColumn (rightInner.removeFromLeft (rightInner.getWidth() / 2), inputGainLabel, inputGainKnob);
    layoutKnobColumn (rightInner, outputGainLabel, outputGainKnob);

    // The speed knob keeps at least 150 px while the panel is 194 px wide, even
    // when that reaches below the panel; it is then drawn over the pitch display.
    const int cx = centrePanelArea.getX();
    const int cy = centrePanelArea.getY();
    const int cw = centrePanelArea.getWidth();
    const int ch = centrePanelArea.getHeight();
    speedLabel.setBounds (cx + 10, cy + 47, juce::jmax (0, cw - 20), 22);
    // At the minimum 900 x 540, the centre panel is 300 x 160, so the knob is 150 px starting at
    // cy + 64 and ends 54 px below the panel.
    const int knobSize = juce::jmin (juce::jmax (150, ch - 106), juce::jmax (cw, 20) - 44);
    // Centred horizontally within the caption's width.
    speedKnob.setBounds (cx + 10 + (juce::jmax (0, cw - 20) - knobSize) / 2, cy + 64, knobSize, knobSize);

    // A fixed 185 x 25 logo near the bottom-left corner. At 640 high it spans y 584 to 609, over
    // the lower panel border.
    logoComponent.setBounds (48, juce::jmax (0, H - 48) - 8, 185, 25);

    // Brought forward without taking keyboard focus. The speed knob can then overlap the pitch
    // display, its caption sits over it, and the logo is drawn over everything.
    speedKnob.toFront (false);
    speedLabel.toFront (false);
    logoComponent.toFront (false);
}
