#include "editor/BrivoraAudioProcessorEditor.h"

#include "processor/BrivoraAudioProcessor.h"

BrivoraAudioProcessorEditor::BrivoraAudioProcessorEditor (BrivoraAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setSize (1120, 640);
}

BrivoraAudioProcessorEditor::~BrivoraAudioProcessorEditor() = default;

void BrivoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff08090b));
}
