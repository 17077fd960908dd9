#include "processor/BrivoraAudioProcessor.h"

// Artist profile store: to be built.
bool BrivoraAudioProcessor::saveArtistProfile (const juce::String&) { return false; }
bool BrivoraAudioProcessor::loadArtistProfile (const juce::String&) { return false; }
bool BrivoraAudioProcessor::deleteArtistProfile (const juce::String&) { return false; }
juce::StringArray BrivoraAudioProcessor::getArtistProfileNames() const { return {}; }
juce::String BrivoraAudioProcessor::sanitiseProfileName (const juce::String& name) { return name; }
juce::File BrivoraAudioProcessor::getArtistProfileDirectory() { return {}; }
