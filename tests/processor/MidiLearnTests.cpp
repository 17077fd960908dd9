// MIDI learn: arming a knob slot, learning the next controller, and mapping
// bound controllers onto the knob parameters on the audio thread.

#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

// The tag selects a ProcessorInternals specialization for this file, through which the tests read
// the processor's controller binding per knob slot and its armed slot.
struct MidiLearnTestTag;
template <>
struct ProcessorInternals<MidiLearnTestTag>
{
    static int midiCC (const BrivoraAudioProcessor& p, int slot) { return p.midiCC[(size_t) slot].load(); }
    // The armed slot reads -1 when nothing is armed. The tests below expect that after a
    // controller is learnt, and after arming while the switch is off.
    static int armedSlot (const BrivoraAudioProcessor& p) { return p.midiLearnSlot.load(); }
};
using Internals = ProcessorInternals<MidiLearnTestTag>;
using namespace keltro::test;

namespace
{
struct ControlChange
{
    int channel; // 1..16
    int controller;
    int value;
};

// Events go in at sample positions 0, 1, 2… in list order, so several changes in one block are
// read in the order written.
juce::MidiBuffer controlChanges (std::initializer_list<ControlChange> changes)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& change : changes)
        midi.addEvent (juce::MidiMessage::controllerEvent (change.channel, change.controller, change.value), position++);
    return midi;
}

// Runs one silent 64-sample stereo block, the size prepared in SetUp, so only the MIDI matters.
void processMidi (BrivoraAudioProcessor& processor, const juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    // processBlock takes a mutable buffer while the caller's is const, so a copy is passed.
    auto copy = midi;
    processor.processBlock (block, copy);
}

class MidiLearn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (44100.0, 64);
        // Arming is ignored while this switch is off, as ArmingClampsTheSlotAndNeedsTheSwitchOn
        // shows, so every test starts with it on.
        setParameter (processor, "midiLearn", 1.0f);
    }

    // The learnt controller's value is applied to the knob in the same block, so `value` also sets
    // the knob.
    void learn (int slot, int controller, int value = 0)
    {
        processor.armMidiLearn (slot);
        processMidi (processor, controlChanges ({ { 1, controller, value } }));
    }

    /** The knob value the framework makes of a 7-bit controller value. */
    float knobValueFor (const char* id, int value)
    {
        const auto& range = processor.parameterState.getParameterRange (id);
        // Scales 0..127 to 0..1 before mapping into the parameter's range. Example: 127 gives 1.0,
        // the top of the range, which is 100 for "tolerance".
        return range.snapToLegalValue (range.convertFrom0to1 ((float) value / 127.0f));
    }

    BrivoraAudioProcessor processor;
};

TEST_F (MidiLearn, ArmedSlotLearnsTheNextControllerOnAnyChannelWithoutAllocating)
{
    processor.armMidiLearn (2); // "tolerance"
    ASSERT_EQ (Internals::armedSlot (processor), 2);

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    auto midi = controlChanges ({ { 5, 74, 64 } });
    {
        // Counts heap allocations made inside this scope. The count is only checked in builds
        // where counting is available.
        AllocationCounter allocations;
        processor.processBlock (block, midi);
        if (AllocationCounter::countsAllocations)
            EXPECT_EQ (allocations.count(), 0u);
    }

    EXPECT_EQ (Internals::midiCC (processor, 2), 74);
    EXPECT_EQ (Internals::armedSlot (processor), -1);
    EXPECT_FLOAT_EQ (rawValue (processor, "tolerance"), knobValueFor ("tolerance", 64));
    EXPECT_EQ (midi.getNumEvents(), 1); // the buffer is read, not consumed

    // Later messages of the same controller on any channel keep driving it.
    processMidi (processor, controlChanges ({ { 16, 74, 127 } }));
    // Channel 16 differs from the channel 5 used to learn, so the binding ignores the channel.
    EXPECT_EQ (rawValue (processor, "tolerance"), 100.0f);

    // The slot was taken once: the next controller is not learnt.
    processMidi (processor, controlChanges ({ { 1, 75, 0 } }));
    // Arming is used up by one learn, so controller 75 neither rebinds slot 2 nor moves its knob.
    EXPECT_EQ (Internals::midiCC (processor, 2), 74);
    EXPECT_EQ (rawValue (processor, "tolerance"), 100.0f);
}

TEST_F (MidiLearn, OneControllerDrivesEverySlotBoundToIt)
{
    learn (0, 74); // "amount"
    learn (4, 74); // "inputGain"

    // Value 127 drives each bound knob to the top of its own range: 100 for "amount" and 24 for
    // "inputGain". Value 0 drives each to the bottom.
    processMidi (processor, controlChanges ({ { 3, 74, 127 } }));
    EXPECT_EQ (rawValue (processor, "amount"), 100.0f);
    EXPECT_EQ (rawValue (processor, "inputGain"), 24.0f);

    processMidi (processor, controlChanges ({ { 3, 74, 0 } }));
    EXPECT_EQ (rawValue (processor, "amount"), 0.0f);
    EXPECT_EQ (rawValue (processor, "inputGain"), -24.0f);
}

TEST_F (MidiLearn, RebindingASlotReleasesItsOldController)
{
    learn (1, 21, 127); // "speed"
    learn (1, 20, 127);
    EXPECT_EQ (Internals::midiCC (processor, 1), 20);

    // Controller 21 is no longer bound, so "speed" keeps the 100 set by the second learn's value
    // of 127.
    processMidi (processor, controlChanges ({ { 1, 21, 0 } }));
    EXPECT_EQ (rawValue (processor, "speed"), 100.0f);

    processMidi (processor, controlChanges ({ { 1, 20, 0 } }));
    EXPECT_EQ (rawValue (processor, "speed"), 1.0f);
}

TEST_F (MidiLearn, ArmingClampsTheSlotAndNeedsTheSwitchOn)
{
    // Requests outside 0..5 clamp to the nearest end, so -3 arms 0 and 9 arms 5.
    const struct { int requested, armed; } rows[] = { { -3, 0 }, { 9, 5 }, { 3, 3 }, { 0, 0 }, { 5, 5 } };
    for (const auto& row : rows)
    {
        processor.armMidiLearn (row.requested);
        EXPECT_EQ (Internals::armedSlot (processor), row.armed) << row.requested;
    }

    // A later arm replaces the armed slot; switching the switch off keeps it
    // armed, and arming while off changes nothing.
    processor.armMidiLearn (1);
    setParameter (processor, "midiLearn", 0.0f);
    processor.armMidiLearn (4);
    EXPECT_EQ (Internals::armedSlot (processor), 1);

    // The slot armed before the switch went off still learns.
    processMidi (processor, controlChanges ({ { 1, 12, 0 } }));
    EXPECT_EQ (Internals::midiCC (processor, 1), 12);

    processor.armMidiLearn (4);
    // Learning cleared the armed slot, and this arm is ignored because the switch is off.
    EXPECT_EQ (Internals::armedSlot (processor), -1);
}

TEST_F (MidiLearn, TwoControlChangesInOneBlockAfterArmingLearnTheFirstAndMapBoth)
{
    learn (0, 41, 50); // "amount" follows controller 41
    processor.armMidiLearn (1);

    // Controller 40 comes first and takes armed slot 1. Controller 41, already bound to slot 0,
    // then maps its value 0 onto "amount" in the same block.
    processMidi (processor, controlChanges ({ { 1, 40, 127 }, { 1, 41, 0 } }));

    EXPECT_EQ (Internals::midiCC (processor, 1), 40);
    EXPECT_EQ (Internals::midiCC (processor, 0), 41);
    EXPECT_EQ (rawValue (processor, "speed"), 100.0f);
    EXPECT_EQ (rawValue (processor, "amount"), 0.0f);
}

TEST_F (MidiLearn, ChannelModeControllersAreLearntAndMappedLikeAnyOther)
{
    // Controllers 120..127 carry MIDI channel-mode messages, yet here each one rebinds slot 5 in
    // turn.
    for (int controller = 120; controller <= 127; ++controller)
    {
        SCOPED_TRACE (controller);
        learn (5, controller, 0); // "outputGain"
        EXPECT_EQ (Internals::midiCC (processor, 5), controller);
        EXPECT_EQ (rawValue (processor, "outputGain"), -24.0f);

        processMidi (processor, controlChanges ({ { 9, controller, 127 } }));
        EXPECT_EQ (rawValue (processor, "outputGain"), 24.0f);
    }
}

TEST_F (MidiLearn, LearningAndMappingContinueWhileBypassed)
{
    // MIDI learning and mapping happen even with bypass on.
    setParameter (processor, "bypass", 1.0f);
    processor.armMidiLearn (3); // "humanize"

    juce::AudioBuffer<float> block (2, 64);
    for (int i = 0; i < 64; ++i)
        block.setSample (0, i, 0.25f);
    auto midi = controlChanges ({ { 2, 7, 127 } });
    processor.processBlock (block, midi);

    EXPECT_EQ (Internals::midiCC (processor, 3), 7);
    EXPECT_EQ (rawValue (processor, "humanize"), 100.0f);
    // The bypassed block comes out delayed by the latency, like processed ones.
    EXPECT_EQ (block.getSample (0, 10), 0.0f);
}

TEST_F (MidiLearn, OtherMessagesAndUnboundControllersChangeNothing)
{
    processor.armMidiLearn (0);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 1);
    midi.addEvent (juce::MidiMessage::programChange (1, 3), 2);
    const juce::uint8 truncatedControlChange[] = { 0xb0, 10 };
    // Two bytes with a control-change status but no value byte; it must neither learn nor map.
    midi.addEvent (truncatedControlChange, 2, 3);
    processMidi (processor, midi);

    // None of these messages uses up the armed slot, and "amount" keeps its starting value.
    EXPECT_EQ (Internals::armedSlot (processor), 0);
    EXPECT_EQ (rawValue (processor, "amount"), 100.0f);

    // Nothing armed and nothing bound: a control change moves no knob.
    processor.armMidiLearn (0);
    // The first change is learnt into armed slot 0. The second is on an unbound controller and
    // moves nothing.
    processMidi (processor, controlChanges ({ { 1, 1, 0 } }));
    processMidi (processor, controlChanges ({ { 1, 2, 0 } }));
    EXPECT_EQ (Internals::midiCC (processor, 0), 1);
    // Each other knob must still equal its default value, converted from 0..1 into its range.
    for (const char* id : { "speed", "tolerance", "humanize", "inputGain", "outputGain" })
        EXPECT_EQ (rawValue (processor, id),
                   processor.parameterState.getParameter (id)->convertFrom0to1 (
                       processor.parameterState.getParameter (id)->getDefaultValue()))
            << id;
}
} // namespace
