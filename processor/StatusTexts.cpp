#include "processor/BrivoraAudioProcessor.h"

// Status texts: to be built.
juce::String BrivoraAudioProcessor::voiceProfileStatusText() const { return {}; }
juce::String BrivoraAudioProcessor::engineStatusText() const { return {}; }
