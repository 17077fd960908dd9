#include "editor/BrivoraAudioProcessorEditor.h"

#include "editor/EditorStyle.h"
#include "editor/LogoImage.h"
#include "processor/BrivoraAudioProcessor.h"

#include <cmath>

using namespace keltro;

namespace
{
constexpr int timerIntervalMs = 83;
constexpr int aiAssistHintDurationMs = 3500;

const char* const aiAssistHintText = "AI ASSIST: START RECORDING IN YOUR DAW FIRST";

// Halves away from zero (std::lround), unlike the framework's roundToInt,
// which rounds them to even: a lock of 12.5 % shows as 13.
juce::String roundedInteger (float value)
{
    return juce::String (std::lround (value));
}

/** A knob column: its caption on top, the knob in the rest. */
void layoutKnobColumn (juce::Rectangle<int> column, juce::Label& caption, juce::Slider& knob)
{
    caption.setBounds (column.removeFromTop (25));
    knob.setBounds (column.reduced (2, 0));
}
} // namespace

//==============================================================================
BrivoraAudioProcessorEditor::BrivoraAudioProcessorEditor (BrivoraAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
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

    for (auto* label : { &titleLabel, &subtitleLabel, &pitchReadoutLabel, &statusLabel,
                         &amountLabel, &speedLabel, &toleranceLabel, &humanizeLabel, &inputGainLabel, &outputGainLabel })
        addAndMakeVisible (*label);

    logoComponent.setImage (loadLogoImage());
    logoComponent.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (logoComponent);

    setupKnob (amountKnob, amountLabel, "CORRECTION");
    setupKnob (speedKnob, speedLabel, "RETUNE SPEED");
    setupKnob (toleranceKnob, toleranceLabel, "TOLERANCE");
    setupKnob (humanizeKnob, humanizeLabel, "HUMANIZE");
    setupKnob (inputGainKnob, inputGainLabel, "INPUT GAIN");
    setupKnob (outputGainKnob, outputGainLabel, "OUTPUT GAIN");

    amountKnob.setTooltip ("How strongly the vocal is pulled toward the selected notes.");
    speedKnob.setTooltip ("How quickly pitch correction reacts. Lower values create a tighter sound.");
    toleranceKnob.setTooltip ("Leaves notes unchanged while they are this close to the target pitch.");
    humanizeKnob.setTooltip ("Slows correction to retain more natural note movement and vibrato.");
    inputGainKnob.setTooltip ("Adjusts the level entering the pitch detector and correction engine.");
    outputGainKnob.setTooltip ("Adjusts the final level leaving Keltro Tuner.");

    for (auto* caption : { &amountLabel, &speedLabel, &toleranceLabel, &humanizeLabel, &inputGainLabel, &outputGainLabel })
    {
        caption->setColour (juce::Label::textColourId, captionGrey);
        caption->setFont (makeFont (11.0f));
    }

    presetBox.addItemList (BrivoraAudioProcessor::getFactoryPresetNames(), 1);
    presetBox.setTextWhenNothingSelected ("PRESETS");

    voiceInputBox.addItemList ({ "Soprano", "Alto", "Tenor", "Bass" }, 1);
    keyBox.addItemList ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 1);
    scaleBox.addItemList ({ "Major", "Minor", "Chromatic" }, 1);
    trackingModeBox.addItemList ({ "Live", "Precision" }, 1);

    for (auto* box : { &presetBox, &artistProfileBox, &voiceInputBox, &keyBox, &scaleBox, &trackingModeBox })
    {
        box->setLookAndFeel (&knobLookAndFeel);
        box->setColour (juce::ComboBox::textColourId, textWhite);
        addAndMakeVisible (*box);
    }

    for (auto* button : { &bypassButton, &learnVoiceButton, &midiLearnButton, &aiAssistButton,
                          &newArtistButton, &saveProfileButton, &loadProfileButton, &deleteProfileButton })
    {
        button->setLookAndFeel (&knobLookAndFeel);
        button->setColour (juce::ToggleButton::textColourId, textWhite);
        addAndMakeVisible (*button);
    }

    bypassButton.setTooltip ("Passes the input through without pitch correction.");
    learnVoiceButton.setTooltip ("Calibrates the optional voice profile using clear sung notes.");
    midiLearnButton.setTooltip ("Arm MIDI Learn, click a knob, then move a MIDI controller to map it.");
    aiAssistButton.setTooltip ("AI Assist only learns while the DAW transport is recording. "
                               "Start recording first, then enable it.");
    presetBox.setTooltip ("Applies a factory vocal-tuning starting point. Your Key and Scale are not changed.");

    // The box reports only a change of selection, so choosing the preset it
    // already shows applies nothing again.
    presetBox.onChange = [this]
    {
        const int index = presetBox.getSelectedItemIndex();
        if (index >= 0 && index < BrivoraAudioProcessor::getFactoryPresetNames().size())
            processorRef.applyFactoryPreset (index);
    };

    artistProfileBox.setTextWhenNothingSelected ("ARTIST PROFILE");
    artistProfileBox.setTooltip ("Select a locally saved artist profile, then click Load.");
    artistProfileBox.onChange = [this]
    {
        if (artistProfileBox.getSelectedId() > 0)
            artistNameEditor.setText (artistProfileBox.getText(), false);
    };

    artistNameEditor.setTextToShowWhenEmpty ("Artist name", captionGrey);
    artistNameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff101010u));
    artistNameEditor.setColour (juce::TextEditor::textColourId, textWhite);
    artistNameEditor.setColour (juce::TextEditor::outlineColourId, accentRed.withAlpha (0.65f));
    artistNameEditor.setColour (juce::TextEditor::focusedOutlineColourId, accentRed);
    artistNameEditor.setTooltip ("Name for this singer's local adaptive profile.");
    addAndMakeVisible (artistNameEditor);

    newArtistButton.setTooltip ("Clears the current adaptation so a new singer can begin learning.");
    saveProfileButton.setTooltip ("Saves the learned vocal profile locally. At least a short Learn Voice pass is required.");
    loadProfileButton.setTooltip ("Loads the selected singer profile and its voice-range prior.");
    deleteProfileButton.setTooltip ("Permanently deletes the selected local artist profile.");

    // Failures show nothing: the processor's operations leave everything as it
    // was, and the list is read again only after a success.
    newArtistButton.onClick = [this]
    {
        processorRef.resetVoiceProfile();
        artistProfileBox.setSelectedId (0, juce::dontSendNotification);
    };
    saveProfileButton.onClick = [this]
    {
        if (processorRef.saveArtistProfile (artistNameEditor.getText()))
            refreshArtistProfiles (artistNameEditor.getText());
    };
    loadProfileButton.onClick = [this]
    {
        const auto name = artistProfileBox.getText();
        if (processorRef.loadArtistProfile (name))
        {
            artistNameEditor.setText (name, false);
            refreshArtistProfiles (name);
        }
    };
    deleteProfileButton.onClick = [this]
    {
        if (processorRef.deleteArtistProfile (artistProfileBox.getText()))
            refreshArtistProfiles ({});
    };

    refreshArtistProfiles ({});

    voiceInputBox.setTooltip ("Select the singer's vocal range. This narrows pitch tracking to reduce octave errors.");
    keyBox.setTooltip ("Sets the root note of the song or beat.");
    scaleBox.setTooltip ("Limits correction targets to notes in the selected scale.");
    trackingModeBox.setTooltip ("Live responds faster. Precision requires stronger pitch confidence.");

    pitchDisplay = std::make_unique<PitchDisplay> (processorRef);
    addAndMakeVisible (*pitchDisplay);
    pitchDisplay->setTooltip ("Click any piano key to audition a short reference tone. The filled red key is the "
                              "live vocal; the red outline is Keltro's target.");

    auto& state = processorRef.parameterState;
    amountAttachment = std::make_unique<SliderAttachment> (state, "amount", amountKnob);
    speedAttachment = std::make_unique<SliderAttachment> (state, "speed", speedKnob);
    toleranceAttachment = std::make_unique<SliderAttachment> (state, "tolerance", toleranceKnob);
    humanizeAttachment = std::make_unique<SliderAttachment> (state, "humanize", humanizeKnob);
    inputGainAttachment = std::make_unique<SliderAttachment> (state, "inputGain", inputGainKnob);
    outputGainAttachment = std::make_unique<SliderAttachment> (state, "outputGain", outputGainKnob);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, "bypass", bypassButton);
    learnVoiceAttachment = std::make_unique<ButtonAttachment> (state, "learnVoice", learnVoiceButton);
    midiLearnAttachment = std::make_unique<ButtonAttachment> (state, "midiLearn", midiLearnButton);
    aiAssistAttachment = std::make_unique<ButtonAttachment> (state, "aiAssist", aiAssistButton);
    voiceInputAttachment = std::make_unique<ComboBoxAttachment> (state, "voiceInput", voiceInputBox);
    keyAttachment = std::make_unique<ComboBoxAttachment> (state, "key", keyBox);
    scaleAttachment = std::make_unique<ComboBoxAttachment> (state, "scale", scaleBox);
    trackingModeAttachment = std::make_unique<ComboBoxAttachment> (state, "trackingMode", trackingModeBox);

    // AI Assist learns only while the host records. The attachment pushes every
    // parameter change into the button with a click notification, so this veto
    // also undoes automation or a restored state that switches it on while the
    // editor is open. Assigned after the attachment, whose first update of an
    // already-on switch must not be vetoed.
    aiAssistButton.onClick = [this]
    {
        if (! aiAssistButton.getToggleState() || processorRef.hostRecording.load())
            return;

        aiAssistButton.setToggleState (false, juce::dontSendNotification);
        if (auto* parameter = processorRef.parameterState.getParameter ("aiAssist"))
            parameter->setValueNotifyingHost (0.0f);
        aiAssistHintUntilMs = juce::Time::currentTimeMillis() + aiAssistHintDurationMs;

        // A switch from outside (the host, a restored state) is still being
        // announced while this runs: the listeners after the attachment in that
        // round, the host's among them, hear "on" last, and a host that made the
        // change ignores changes reported during it. Announcing "off" again once
        // that round is over leaves them all with the parameter's real value.
        juce::MessageManager::callAsync ([safeEditor = juce::Component::SafePointer<BrivoraAudioProcessorEditor> (this)]
        {
            if (safeEditor == nullptr)
                return;
            if (auto* parameter = safeEditor->processorRef.parameterState.getParameter ("aiAssist"))
                if (parameter->getValue() < 0.5f)
                    parameter->setValueNotifyingHost (0.0f);
        });
    };

    for (auto* knob : { &amountKnob, &speedKnob, &toleranceKnob, &humanizeKnob, &inputGainKnob, &outputGainKnob })
        knob->addMouseListener (static_cast<KnobMouseListener*> (this), true);

    setResizable (true, true);
    setResizeLimits (900, 540, 1800, 980);
    setSize (1120, 640);
    startTimer (timerIntervalMs);
}

BrivoraAudioProcessorEditor::~BrivoraAudioProcessorEditor()
{
    for (auto* knob : { &amountKnob, &speedKnob, &toleranceKnob, &humanizeKnob, &inputGainKnob, &outputGainKnob })
    {
        knob->removeMouseListener (static_cast<KnobMouseListener*> (this));
        knob->setLookAndFeel (nullptr);
    }

    for (auto* box : { &presetBox, &artistProfileBox, &voiceInputBox, &keyBox, &scaleBox, &trackingModeBox })
        box->setLookAndFeel (nullptr);

    for (auto* button : { &bypassButton, &learnVoiceButton, &midiLearnButton, &aiAssistButton,
                          &newArtistButton, &saveProfileButton, &loadProfileButton, &deleteProfileButton })
        button->setLookAndFeel (nullptr);
}

void BrivoraAudioProcessorEditor::setupKnob (juce::Slider& knob, juce::Label& caption, const juce::String& captionText)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setNumDecimalPlacesToDisplay (0);

    // The factory defaults, in the parameters' own units.
    double defaultValue = 0.0;
    if (captionText == "CORRECTION")
        defaultValue = 100.0;
    else if (captionText == "RETUNE SPEED")
        defaultValue = 15.0;
    else if (captionText == "TOLERANCE")
        defaultValue = 8.0;
    knob.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);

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

    addAndMakeVisible (knob);
}

void BrivoraAudioProcessorEditor::refreshArtistProfiles (const juce::String& selectName)
{
    const auto names = processorRef.getArtistProfileNames();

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
            window->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
            windowStyled = true;
        }
    }

    const float detected = processorRef.detectedHz.load();
    const float target = processorRef.targetHz.load();
    const float confidence = processorRef.pitchConfidence.load();

    if (detected > 0.0f)
        pitchReadoutLabel.setText ("IN " + roundedInteger (detected) + " Hz  " + juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92"))
                                       + "  TARGET " + roundedInteger (target) + " Hz  ("
                                       + roundedInteger (confidence * 100.0f) + "% LOCK)",
                                   juce::dontSendNotification);
    else
        pitchReadoutLabel.setText ("LISTENING FOR VOCAL", juce::dontSendNotification);

    if (juce::Time::currentTimeMillis() < aiAssistHintUntilMs)
        statusLabel.setText (aiAssistHintText, juce::dontSendNotification);
    else
        statusLabel.setText (processorRef.engineStatusText() + juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\xa2  "))
                                 + processorRef.voiceProfileStatusText(),
                             juce::dontSendNotification);

    pitchDisplay->repaint();
}

void BrivoraAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    if (processorRef.parameterState.getRawParameterValue ("midiLearn")->load() < 0.5f)
        return;

    juce::Slider* const knobs[] = { &amountKnob, &speedKnob, &toleranceKnob, &humanizeKnob, &inputGainKnob, &outputGainKnob };

    for (int slot = 0; slot < (int) std::size (knobs); ++slot)
    {
        auto* knob = knobs[slot];
        if (event.eventComponent == knob || knob->isParentOf (event.eventComponent))
        {
            // The click is not consumed: the knob still handles it as usual.
            processorRef.armMidiLearn (slot);
            return;
        }
    }
}

//==============================================================================
void BrivoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();

    g.fillAll (juce::Colour (0xff08090bu));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a0d10u), (float) W / 2.0f, 0.0f,
                                             juce::Colour (0xff08090bu), (float) W / 2.0f, (float) H, false));
    g.fillRect (0, 0, W, H);

    // Vignette: four faint dark rings, widest inset last.
    for (int n = 4; n >= 1; --n)
    {
        const float t = 0.25f * (float) n;
        g.setColour (shadowBlack.withAlpha (0.02f * t));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.5f * t), 18.0f, 18.0f);
    }

    const juce::Rectangle<float> mainPanel (12.0f, 12.0f, (float) juce::jmax (0, W - 24), (float) juce::jmax (0, H - 24));
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1b1114u), 12.0f,
                                                       juce::Colour (0xff0c0d0fu), 12.0f + mainPanel.getHeight()));
    g.fillRoundedRectangle (mainPanel, 15.0f);

    g.setColour (accentRed.withAlpha ((juce::uint8) 0xe6));
    g.fillRect (juce::Rectangle<int> (30, 80, (int) mainPanel.getWidth() - 36, 1));

    g.setColour (juce::Colour (0xff4c252au));
    g.drawRoundedRectangle (mainPanel, 15.0f, 1.0f);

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
        peaks.startNewSubPath (ex + 0.05f * ew, low);
        peaks.lineTo (ex + 0.5f * ew, high);
        peaks.lineTo (right - 0.18f * ew, low);
        peaks.startNewSubPath (ex + 0.42f * ew, low);
        peaks.lineTo (right - 0.05f * ew, high);
        peaks.lineTo (right + 0.2f * ew, low);

        g.setColour (accentRed);
        g.strokePath (peaks, juce::PathStrokeType (5.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        g.setColour (textWhite.withAlpha ((juce::uint8) 0x38));
        g.drawLine (ex, ey + eh + 4.0f, right, ey + eh + 4.0f, 1.0f);
    }

    const auto drawSection = [&g] (juce::Rectangle<int> area, const juce::String& title, bool highlighted)
    {
        if (area.getWidth() < 1 || area.getHeight() < 1)
            return;

        const auto x = area.getX();
        const auto y = area.getY();
        const auto w = area.getWidth();
        const auto h = area.getHeight();
        const auto bounds = area.toFloat();

        g.setGradientFill (juce::ColourGradient (juce::Colour (highlighted ? 0xff171014u : 0xff151619u), (float) x, (float) y,
                                                 juce::Colour (0xff0c0d0fu), (float) (x + w), (float) (y + h), false));
        g.fillRoundedRectangle (bounds, 14.0f);

        for (int n = 2; n >= 1; --n)
        {
            g.setColour (shadowBlack.withAlpha (0.05f * (float) n));
            g.drawRoundedRectangle (bounds.expanded ((float) n), 14.0f + (float) n, 1.0f);
        }

        if (highlighted)
        {
            g.setColour (accentRed.withAlpha ((juce::uint8) 0xe0));
            g.drawRoundedRectangle (bounds, 14.0f, 1.5f);
            g.setColour (textWhite.withAlpha ((juce::uint8) 0x12));
            g.fillRoundedRectangle ((float) (x + 5), (float) (y + 5), (float) juce::jmax (0, w - 10), 26.0f, 8.0f);
        }
        else
        {
            g.setColour (juce::Colour (0xff3c3e43u));
            g.drawRoundedRectangle (bounds, 14.0f, 1.0f);
        }

        const juce::Rectangle<int> pill (x + 8, y + 4, juce::jmax (0, w - 16), 17);
        g.setColour (juce::Colour (0xdd101010u));
        g.fillRoundedRectangle (pill.toFloat(), 5.0f);

        g.setColour (highlighted ? textWhite : juce::Colour (0xffffe6e6u));
        g.setFont (makeFont (9.5f));
        g.drawText (title, pill, juce::Justification::centred, true);
    };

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

    auto area = getLocalBounds().reduced (30, 24);
    auto header = area.removeFromTop (76);
    auto row1 = area.removeFromTop (44);
    auto row2 = area.removeFromTop (56);
    auto row3 = area.removeFromTop (48);
    area.removeFromTop (8);
    const auto pianoStrip = area.removeFromBottom (juce::jlimit (92, 158, area.getHeight() / 4));
    area.removeFromBottom (8);
    auto knobPanels = area;

    emblemArea = header.removeFromLeft (72).reduced (4, 5);
    titleLabel.setBounds (header.removeFromTop (43));
    subtitleLabel.setBounds (header.removeFromTop (18));

    presetBox.setBounds (row1.removeFromRight (juce::jlimit (160, 230, c / 2)).reduced (4, 6));
    pitchReadoutLabel.setBounds (row1.removeFromLeft (row1.getWidth() / 2));
    statusLabel.setBounds (row1.reduced (10, 5));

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

    const int profileWidth = juce::jlimit (150, 210, c / 4);
    const int smallButtonWidth = juce::jlimit (98, 132, c / 8);
    artistProfileBox.setBounds (row3.removeFromLeft (profileWidth).reduced (3, 6));
    artistNameEditor.setBounds (row3.removeFromLeft (profileWidth).reduced (3, 6));
    newArtistButton.setBounds (row3.removeFromLeft (smallButtonWidth + 8).reduced (3, 6));
    saveProfileButton.setBounds (row3.removeFromLeft (smallButtonWidth + 8).reduced (3, 6));
    loadProfileButton.setBounds (row3.removeFromLeft (smallButtonWidth).reduced (3, 6));
    deleteProfileButton.setBounds (row3.reduced (3, 6));

    pitchDisplay->setBounds (pianoStrip.reduced (5, 0));

    const int centreWidth = juce::jlimit (300, 400, c / 3);
    leftPanelArea = knobPanels.removeFromLeft ((c - centreWidth) / 2);
    centrePanelArea = knobPanels.removeFromLeft (centreWidth);
    rightPanelArea = knobPanels;

    auto leftInner = leftPanelArea.reduced (10, 26);
    layoutKnobColumn (leftInner.removeFromLeft (leftInner.getWidth() / 2), amountLabel, amountKnob);
    layoutKnobColumn (leftInner, toleranceLabel, toleranceKnob);

    auto rightInner = rightPanelArea.reduced (10, 26);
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
    const int knobSize = juce::jmin (juce::jmax (150, ch - 106), juce::jmax (cw, 20) - 44);
    speedKnob.setBounds (cx + 10 + (juce::jmax (0, cw - 20) - knobSize) / 2, cy + 64, knobSize, knobSize);

    logoComponent.setBounds (48, juce::jmax (0, H - 48) - 8, 185, 25);

    speedKnob.toFront (false);
    speedLabel.toFront (false);
    logoComponent.toFront (false);
}
