#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class BrivoraAudioProcessor;

// The plug-in window. For now an empty window at the opening size.
class BrivoraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit BrivoraAudioProcessorEditor (BrivoraAudioProcessor& p);
    ~BrivoraAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    BrivoraAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivoraAudioProcessorEditor)
};
