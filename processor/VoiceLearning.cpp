#include "processor/BrivoraAudioProcessor.h"

// Voice learning and AI Assist: to be built.
void BrivoraAudioProcessor::learnVoiceFrame (float, float) {}
float BrivoraAudioProcessor::aiPredict (float midi, float) { return midi; }
void BrivoraAudioProcessor::applyPendingTrackerReset() {}
void BrivoraAudioProcessor::resetVoiceProfile() {}
void BrivoraAudioProcessor::discardPendingProfileReset() {}
