#pragma once

#include "editor/PitchDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class BrivoraAudioProcessor;

template <typename Tag>
struct EditorInternals;

/** A mouse listener distinct from the one the editor already is as a Component.
    The editor registers it on its knobs, so that clicks anywhere inside a knob
    reach the editor's mouseDown while the editor's own listener stays free.
    (A second direct MouseListener base would be ambiguous with the Component's.) */
class KnobMouseListener : public juce::MouseListener
{
};

// The plug-in window: knobs, switches and boxes attached to the processor's
// parameters, artist-profile and preset controls, a pitch readout, a status line
// and the pitch display with its keyboard.
//
// Message thread only. Created by the processor's createEditor and destroyed
// before the processor; reads the processor's published atomics and parameters,
// and calls its preset, profile, audition and MIDI-learn operations.
class BrivoraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer,
                                    private KnobMouseListener
{
public:
    explicit BrivoraAudioProcessorEditor (BrivoraAudioProcessor& p);
    ~BrivoraAudioProcessorEditor() override;

    /** While "midiLearn" is on, a click on a knob or anything inside one arms
        that knob's MIDI-learn slot. Reached for clicks on the editor itself and,
        through the knob listener, for clicks inside the six knobs. */
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Knob, button and combo-box drawing in the editor's own style. Stateless. */
    class KeltroKnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;

        /** sliderPos 0..1; angles in radians clockwise from 12 o'clock. */
        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

        /** Red of brightness 0.48 + 0.52 x (x 0..1): the knob accents and lit ticks. */
        static juce::Colour knobAccentColour (float x);
    };

private:
    /** Every 83 ms: styles the standalone window once, rewrites the readout and
        status lines and repaints the pitch display. */
    void timerCallback() override;

    // Construction steps, in the order the constructor runs them.
    void setUpLabelsAndLogo();
    void setUpKnobs();
    void setUpBoxes();
    void setUpButtons();
    void setUpArtistNameEditor();
    void setControlTooltips();
    void assignControlCallbacks();
    void setUpPitchDisplay();
    void attachParameters();
    void assignAiAssistVeto();

    /** Rotary style, look and caption of one knob; a double-click or alt-click
        returns it to factoryValue, in the parameter's own units. */
    void setupKnob (juce::Slider& knob, juce::Label& caption, const juce::String& captionText, double factoryValue);

    /** Refills the artist box from the profile folder; selects the item whose
        text equals selectName, or shows selectName with nothing selected. */
    void refreshArtistProfiles (const juce::String& selectName);

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    // The control lists, each kept once, in member order.
    struct KnobControls
    {
        juce::Slider& knob;
        juce::Label& caption;
        std::unique_ptr<SliderAttachment>& attachment;
    };
    struct SwitchControls
    {
        juce::ToggleButton& button;
        const char* parameterId;
        std::unique_ptr<ButtonAttachment>& attachment;
    };
    struct ChoiceControls
    {
        juce::ComboBox& box;
        const char* parameterId;
        std::unique_ptr<ComboBoxAttachment>& attachment;
    };

    /** Knob order is the MIDI-learn slot order: knob i is attached to the
        processor's midiLearnParameterIds[i]. */
    std::array<KnobControls, 6> knobControls();
    std::array<SwitchControls, 4> switchControls();
    std::array<ChoiceControls, 4> choiceControls();
    std::array<juce::ComboBox*, 6> boxes();
    std::array<juce::ToggleButton*, 8> buttons();

    // Members in construction order; destruction runs in reverse, so the
    // look-and-feel outlives every control that uses it.
    KeltroKnobLookAndFeel knobLookAndFeel;
    BrivoraAudioProcessor& processorRef;
    juce::TooltipWindow tooltipWindow { this, 550 };

    juce::Label titleLabel, subtitleLabel, pitchReadoutLabel, statusLabel;
    juce::ImageComponent logoComponent;

    juce::ToggleButton bypassButton { "Bypass" }, learnVoiceButton { "Learn Voice" },
        midiLearnButton { "MIDI Learn" }, aiAssistButton { "AI Assist" }, newArtistButton { "New Artist" },
        saveProfileButton { "Save Profile" }, loadProfileButton { "Load" }, deleteProfileButton { "Delete" };

    juce::ComboBox presetBox, artistProfileBox, voiceInputBox, keyBox, scaleBox, trackingModeBox;
    juce::TextEditor artistNameEditor;

    // Knob order is the MIDI-learn slot order 0..5.
    juce::Slider amountKnob, speedKnob, toleranceKnob, humanizeKnob, inputGainKnob, outputGainKnob;
    juce::Label amountLabel, speedLabel, toleranceLabel, humanizeLabel, inputGainLabel, outputGainLabel;

    std::unique_ptr<SliderAttachment> amountAttachment, speedAttachment, toleranceAttachment,
        humanizeAttachment, inputGainAttachment, outputGainAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment, learnVoiceAttachment, midiLearnAttachment,
        aiAssistAttachment;
    std::unique_ptr<ComboBoxAttachment> voiceInputAttachment, keyAttachment, scaleAttachment,
        trackingModeAttachment;

    std::unique_ptr<PitchDisplay> pitchDisplay;

    // Written by resized, drawn by paint.
    juce::Rectangle<int> leftPanelArea, centrePanelArea, rightPanelArea, emblemArea;

    juce::int64 aiAssistHintUntilMs = 0; // Time::currentTimeMillis() clock
    bool windowStyled = false;

    template <typename Tag>
    friend struct EditorInternals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivoraAudioProcessorEditor)
};
