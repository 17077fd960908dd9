#include "processor/BrivoraAudioProcessor.h"

#include "processor/FactoryPresets.h"

// Presets set their parameters one by one through the host-notifying setter
// (message thread), so the host and every attached control follow; a block
// processed meanwhile may see some of the new values and not yet the others.

void BrivoraAudioProcessor::applyFactoryPreset (int index)
{
    // Negative indices (an empty selection is -1) fail this test too.
    if ((unsigned int) index >= factoryPresets.size())
        return;

    const auto& preset = factoryPresets[(size_t) index];

    // Each value in its parameter's own units; the parameter's range maps it
    // to the normalised 0..1 the host-notifying setter takes, clamped.
    const auto set = [this] (const char* id, float value)
    {
        if (auto* parameter = parameterState.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    set ("amount", preset.amount);
    set ("speed", preset.speed);
    set ("tolerance", preset.tolerance);
    set ("humanize", preset.humanize);
    set ("trackingMode", preset.precision ? 1.0f : 0.0f); // choice index: 1 = "Precision"
    if (preset.voice >= 0)
        set ("voiceInput", (float) preset.voice);
}

const juce::StringArray& BrivoraAudioProcessor::getFactoryPresetNames()
{
    // Built once, on first use (thread-safe local static), shared by every
    // processor and editor, destroyed at program exit.
    static const juce::StringArray names = []
    {
        juce::StringArray list;
        for (const auto& preset : factoryPresets)
            list.add (preset.name);
        return list;
    }();
    return names;
}
