// The editor's 83 ms refresh (readout, status line, window set-up) and the
// MIDI-learn target chosen by a click on a knob.

#include "tests/editor/EditorTestSupport.h"

using namespace keltro::test;

// Tag that selects this file's own specialisation of ProcessorInternals, so these tests can read
// the processor's armed MIDI-learn slot.
struct EditorClickTestTag;
template <>
struct ProcessorInternals<EditorClickTestTag>
{
    // The tests expect -1 while nothing is armed, and otherwise the clicked knob's index in
    // EditorAccess::knobs, such as 1 for the speed knob and 5 for the output gain knob.
    static int armedSlot (const BrivoraAudioProcessor& p) { return p.midiLearnSlot.load(); }
};

namespace
{
using Internals = ProcessorInternals<EditorClickTestTag>;

// The expected texts carry escaped multi-byte UTF-8 sequences. juce::String treats a plain char
// pointer as ASCII, so the bytes are wrapped as UTF-8 to compare equal to what the editor sets.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

//==============================================================================
// Delivers mouse presses the way a native window does: through the framework's
// mouse input source, which finds the component under the pointer and calls its
// mouseDown and then its and its parents' mouse listeners. It opens no window,
// so the tests need no display.
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& window, int styleFlags) : juce::ComponentPeer (window, styleFlags) {}

    // Sends a press and then a release at the same point. The release drops the mouse buttons from
    // the modifiers and is stamped one millisecond later, so the input source sees a complete
    // click rather than a held button.
    void click (juce::Point<float> position)
    {
        const auto time = juce::Time::currentTimeMillis();
        handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                          juce::ModifierKeys::currentModifiers.withFlags (juce::ModifierKeys::leftButtonModifier),
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                          juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 1);
    }

    // The native operations below do nothing, because no operating-system window exists.
    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>&, bool) override {}
    juce::Rectangle<int> getBounds() const override { return component.getBounds(); }
    // Both conversions are identity: the window sits at the desktop origin and has no frame, so
    // peer, window and editor coordinates all coincide.
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p; }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p; }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    // Hit test used by the mouse input source; any point inside the window's local bounds counts
    // as over it.
    bool contains (juce::Point<int> p, bool) const override { return component.getLocalBounds().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
};

/** A desktop window with a headless peer, holding the editor at (0, 0). */
class HeadlessWindow : public juce::Component
{
public:
    // addToDesktop calls createNewPeer, so the peer is always a HeadlessPeer. The window is made
    // visible because invisible components receive no mouse events.
    explicit HeadlessWindow (juce::Component& content)
    {
        setBounds (content.getLocalBounds());
        addAndMakeVisible (content);
        addToDesktop (0);
        setVisible (true);
    }

    // The peer is removed first. The content is then detached without being deleted, because the
    // fixture's unique_ptr still owns the editor.
    ~HeadlessWindow() override
    {
        removeFromDesktop();
        removeAllChildren(); // the content belongs to the fixture
    }

    // The cast holds because createNewPeer below is the only source of this window's peer.
    void click (juce::Point<float> position) { static_cast<HeadlessPeer*> (getPeer())->click (position); }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }
};

//==============================================================================
class EditorTimer : public EditorFixture
{
protected:
    void SetUp() override { openEditor(); }

    // The processor's pitch fields are written directly and one tick is run by hand, so each
    // readout is checked without waiting for the real timer.
    juce::String readoutAfterTick (float detected, float target, float confidence)
    {
        processor.detectedHz = detected;
        processor.targetHz = target;
        processor.pitchConfidence = confidence;
        EditorAccess::tick (ed());
        return EditorAccess::pitchReadoutLabel (ed()).getText();
    }

    juce::String statusAfterTick()
    {
        EditorAccess::tick (ed());
        return EditorAccess::statusLabel (ed()).getText();
    }
};

TEST_F (EditorTimer, TicksEvery83Milliseconds)
{
    EXPECT_TRUE (EditorAccess::timerRunning (ed()));
    EXPECT_EQ (EditorAccess::timerInterval (ed()), 83);
}

TEST_F (EditorTimer, ReadoutListensUntilAPitchIsDetected)
{
    // Zero, negative and NaN frequencies all count as no pitch, even with high confidence.
    const float noPitch[] = { 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN() };
    for (const float detected : noPitch)
        EXPECT_EQ (readoutAfterTick (detected, 220.0f, 0.9f), "LISTENING FOR VOCAL") << detected;
}

TEST_F (EditorTimer, ReadoutRoundsHalvesAwayFromZero)
{
    struct Row { float detected, target, confidence; const char* text; };
    const Row rows[] = {
        { 220.4f, 220.0f, 0.934f, "IN 220 Hz  \xe2\x86\x92  TARGET 220 Hz  (93% LOCK)" },
        { 440.5f, 440.0f, 0.125f, "IN 441 Hz  \xe2\x86\x92  TARGET 440 Hz  (13% LOCK)" },
        { 100.0f, 0.0f, 0.995f, "IN 100 Hz  \xe2\x86\x92  TARGET 0 Hz  (100% LOCK)" },
        { 98.49f, 98.5f, 0.004f, "IN 98 Hz  \xe2\x86\x92  TARGET 99 Hz  (0% LOCK)" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (readoutAfterTick (row.detected, row.target, row.confidence), utf8 (row.text));
}

TEST_F (EditorTimer, StatusLineJoinsBothProcessorTexts)
{
    // The first check fixes how the two texts are joined. The second pins the texts a fresh
    // processor reports.
    const auto expected = processor.engineStatusText() + utf8 ("  \xe2\x80\xa2  ") + processor.voiceProfileStatusText();
    EXPECT_EQ (statusAfterTick(), expected);
    EXPECT_EQ (statusAfterTick(),
               utf8 ("TENOR INPUT | LIVE PITCH ENGINE READY | AI ASSIST: AWAITING RECORD  \xe2\x80\xa2  "
                     "VOICE PROFILE NOT CALIBRATED"));
}

TEST_F (EditorTimer, AiAssistHintShowsUntilItsEndTime)
{
    const auto hint = juce::String ("AI ASSIST: START RECORDING IN YOUR DAW FIRST");
    auto& hintUntil = EditorAccess::aiAssistHintUntilMs (ed());
    const auto now = juce::Time::currentTimeMillis();

    hintUntil = now + 3500;
    EXPECT_EQ (statusAfterTick(), hint);

    // Reaching the end time exactly already ends the hint.
    hintUntil = juce::Time::currentTimeMillis(); // the clock has reached it: over
    EXPECT_NE (statusAfterTick(), hint);

    // An end time of 0 means no hint is pending.
    hintUntil = 0;
    EXPECT_NE (statusAfterTick(), hint);
}

TEST_F (EditorTimer, AddsTheMaximiseButtonToAStandaloneWindowOnce)
{
    // Without an enclosing window the tick leaves windowStyled false, so a later tick tries again.
    EditorAccess::tick (ed()); // not in a window yet: left for a later tick
    EXPECT_FALSE (EditorAccess::windowStyled (ed()));

    juce::DocumentWindow window ("Keltro Tuner", juce::Colours::black,
                                 juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    // The window is non-owning, so it never deletes the fixture's editor. clearContentComponent at
    // the end detaches the editor before the window is destroyed.
    window.setContentNonOwned (&ed(), true);
    ASSERT_EQ (window.getMaximiseButton(), nullptr);

    EditorAccess::tick (ed());
    EXPECT_TRUE (EditorAccess::windowStyled (ed()));
    EXPECT_NE (window.getMinimiseButton(), nullptr);
    EXPECT_NE (window.getMaximiseButton(), nullptr);
    EXPECT_NE (window.getCloseButton(), nullptr);

    // Later changes to the window are not undone.
    window.setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    // windowStyled stays true, so this tick does not add the removed maximise button back.
    EditorAccess::tick (ed());
    EXPECT_EQ (window.getMaximiseButton(), nullptr);

    window.clearContentComponent();
}

//==============================================================================
class MidiLearnClicks : public EditorFixture
{
protected:
    // The window must hold the editor before any click. TearDown destroys the window before the
    // fixture drops the editor, so the editor is detached first.
    void SetUp() override
    {
        openEditor();
        window = std::make_unique<HeadlessWindow> (ed());
    }

    void TearDown() override
    {
        window.reset();
        EditorFixture::TearDown();
    }

    void clickCentreOf (juce::Component& component)
    {
        // The component's centre is mapped into editor coordinates, which equal the window's
        // coordinates because the editor sits at (0, 0).
        window->click (ed().getLocalArea (&component, component.getLocalBounds()).getCentre().toFloat());
    }

    std::unique_ptr<HeadlessWindow> window;
};

TEST_F (MidiLearnClicks, ArmNothingWhileMidiLearnIsOff)
{
    for (auto* knob : EditorAccess::knobs (ed()))
        clickCentreOf (*knob);
    // With the midiLearn parameter at its default, knob clicks leave the slot at -1.
    EXPECT_EQ (Internals::armedSlot (processor), -1);
}

TEST_F (MidiLearnClicks, AKnobOrAnythingInsideItArmsItsSlot)
{
    // Turning this parameter on is what lets knob clicks arm a slot.
    setParameter (processor, "midiLearn", 1.0f);
    const auto knobs = EditorAccess::knobs (ed());

    clickCentreOf (*knobs[1]);
    EXPECT_EQ (Internals::armedSlot (processor), 1);

    // A component nested inside the humanize knob.
    juce::Component nested;
    // Inset 20 px on every side, so its centre still lies inside knob 3 while the press lands on
    // the nested component rather than on the knob.
    nested.setBounds (knobs[3]->getLocalBounds().reduced (20));
    knobs[3]->addAndMakeVisible (nested);
    clickCentreOf (nested);
    EXPECT_EQ (Internals::armedSlot (processor), 3);
    // Removed before the local component goes out of scope, so the knob keeps no dangling child.
    knobs[3]->removeChildComponent (&nested);

    // The last click before a controller moves wins.
    clickCentreOf (*knobs[0]);
    clickCentreOf (*knobs[5]);
    EXPECT_EQ (Internals::armedSlot (processor), 5);
}

TEST_F (MidiLearnClicks, ClicksElsewhereArmNothing)
{
    setParameter (processor, "midiLearn", 1.0f);
    window->click ({ 5.0f, 5.0f });                                      // the editor's own background
    // The caption is a sibling of its knob, not a child, so clicking it must not arm the knob's
    // slot.
    clickCentreOf (*EditorAccess::captions (ed())[0]);                  // a knob's caption is not inside it
    clickCentreOf (EditorAccess::artistNameEditor (ed()));
    EXPECT_EQ (Internals::armedSlot (processor), -1);
}

TEST_F (MidiLearnClicks, TheClickStillReachesTheKnob)
{
    // Arming a slot must not consume the press: the speed knob still starts exactly one drag.
    setParameter (processor, "midiLearn", 1.0f);
    auto& speed = *EditorAccess::knobs (ed())[1];
    int dragsStarted = 0;
    speed.onDragStart = [&] { ++dragsStarted; };
    clickCentreOf (speed);
    EXPECT_EQ (dragsStarted, 1);
}
} // namespace
