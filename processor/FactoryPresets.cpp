#include "processor/BrivoraAudioProcessor.h"

#include "processor/FactoryPresets.h"

// Presets set their parameters one by one through the host-notifying setter
// (message thread), so the host and every attached control follow; a block
// processed meanwhile may see some of the new values and not yet the others.

namespace
{
// The linear maps of the knobs' ranges: 0..100 for amount, tolerance and
// humanise, 1..100 ms for speed; voice indices 0..3.
constexpr float percentToNormalised = 0.01f;
constexpr float minimumSpeedMs = 1.0f;
constexpr float speedSpanMs = 99.0f;
constexpr float highestVoiceIndex = 3.0f;
} // namespace

void BrivoraAudioProcessor::applyFactoryPreset (int index)
{
    // Negative indices (an empty selection is -1) fail this test too.
    if ((unsigned int) index >= factoryPresets.size())
        return;

    const auto& preset = factoryPresets[(size_t) index];

    const auto set = [this] (const char* id, float normalised)
    {
        if (auto* parameter = parameterState.getParameter (id))
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    };

    set ("amount", preset.amount * percentToNormalised);
    set ("speed", (preset.speed - minimumSpeedMs) / speedSpanMs);
    set ("tolerance", preset.tolerance * percentToNormalised);
    set ("humanize", preset.humanize * percentToNormalised);
    set ("trackingMode", preset.precision ? 1.0f : 0.0f);
    if (preset.voice >= 0)
        set ("voiceInput", (float) preset.voice / highestVoiceIndex);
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
