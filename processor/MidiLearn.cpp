#include "processor/BrivoraAudioProcessor.h"

// MIDI learn: the editor arms a knob's slot on the message thread; the next
// control change on the audio thread binds its controller number to that slot.
// Every control change whose controller is bound then drives the slot's
// parameter through the host-notifying setter, so the host's automation and
// the editor's knob follow. The mapping is saved with the state.

const std::array<const char*, 6> BrivoraAudioProcessor::midiLearnParameterIds {
    "amount", "speed", "tolerance", "humanize", "inputGain", "outputGain"
};

namespace
{
constexpr int controlChangeStatus = 0xb0;
constexpr int statusWithoutChannelMask = 0xf0;
constexpr int controlChangeLength = 3; // status, controller number, value
constexpr float maximumControllerValue = 127.0f;
} // namespace

void BrivoraAudioProcessor::armMidiLearn (int slot)
{
    if (raw.midiLearn.load() <= 0.5f)
        return;

    midiLearnSlot.exchange (juce::jlimit (0, (int) midiCC.size() - 1, slot));
}

void BrivoraAudioProcessor::handleMidi (const juce::MidiBuffer& midiMessages)
{
    for (const auto event : midiMessages)
    {
        // A buffer may hold a truncated message; it carries no value to map.
        if (event.numBytes < controlChangeLength
            || (event.data[0] & statusWithoutChannelMask) != controlChangeStatus)
            continue;

        const int controller = event.data[1];
        const int value = event.data[2];

        const int learningSlot = midiLearnSlot.exchange (-1);
        if (learningSlot >= 0 && learningSlot < (int) midiCC.size())
            midiCC[(size_t) learningSlot].exchange (controller);

        // A malformed data byte above 127 must not push a value past the range.
        const float normalised = juce::jmin (1.0f, (float) value / maximumControllerValue);

        for (size_t slot = 0; slot < midiCC.size(); ++slot)
            if (midiCC[slot].load() == controller)
                midiLearnParameters[slot]->setValueNotifyingHost (normalised);
    }
}
