#include "processor/BrivoraAudioProcessor.h"

// MIDI learn and controller mapping: to be built.
void BrivoraAudioProcessor::armMidiLearn (int) {}
void BrivoraAudioProcessor::handleMidi (const juce::MidiBuffer&) {}
