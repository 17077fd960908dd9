#include "processor/BrivoraAudioProcessor.h"

// Factory presets: to be built.
void BrivoraAudioProcessor::applyFactoryPreset (int) {}
const juce::StringArray& BrivoraAudioProcessor::getFactoryPresetNames()
{
    static const juce::StringArray names;
    return names;
}
