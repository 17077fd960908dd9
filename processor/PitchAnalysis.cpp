#include "processor/BrivoraAudioProcessor.h"

// Pitch analysis: to be built.
void BrivoraAudioProcessor::feedAnalysis (const juce::AudioBuffer<float>&) {}
void BrivoraAudioProcessor::analyse() {}
