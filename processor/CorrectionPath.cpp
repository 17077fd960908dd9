#include "processor/BrivoraAudioProcessor.h"

// Correction path: to be built. Until then nothing is shifted and the
// processor reports no latency.
void BrivoraAudioProcessor::prepareCorrectionPath (int) { latencySamples = 0; }
float BrivoraAudioProcessor::updateCorrection (int) { return 0.0f; }
void BrivoraAudioProcessor::applyCorrection (juce::AudioBuffer<float>&, float, float) {}
