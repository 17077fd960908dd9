#include "processor/BrivoraAudioProcessor.h"

// The state blob is the framework's binary-XML wrapper (magic "VC2!", a
// little-endian length word, the single-line XML text and a terminating 0)
// around the parameter tree, with the learned profile, the learned bias and
// the six MIDI-learn controllers as attributes of its root element.

namespace
{
juce::Identifier midiControllerKey (size_t slot)
{
    return juce::Identifier ("midiCC" + juce::String ((int) slot));
}
} // namespace

void BrivoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Attributes go on the copy, never on the live tree the host may be automating.
    auto tree = parameterState.copyState();
    tree.setProperty ("profileFrames", profileFrames.load(), nullptr);
    tree.setProperty ("profileLowMidi", (double) profileLowMidi.load(), nullptr);
    tree.setProperty ("profileHighMidi", (double) profileHighMidi.load(), nullptr);
    tree.setProperty ("profileConfidence", (double) profileConfidence.load(), nullptr);
    tree.setProperty ("profilePitchMean", (double) profilePitchMean.load(), nullptr);
    tree.setProperty ("profilePitchDeviation", (double) profilePitchDeviation.load(), nullptr);
    tree.setProperty ("neuralBias", (double) neuralBias.load(), nullptr);
    for (size_t slot = 0; slot < midiCC.size(); ++slot)
        tree.setProperty (midiControllerKey (slot), midiCC[slot].load(), nullptr);

    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void BrivoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    parameterState.replaceState (tree);

    discardPendingProfileReset();

    // Missing attributes take the empty profile's values and "no mapping";
    // stored values are taken as they are, unchecked.
    profileFrames.store ((int) tree.getProperty ("profileFrames", 0));
    profileLowMidi.store ((float) (double) tree.getProperty ("profileLowMidi", 127.0));
    profileHighMidi.store ((float) (double) tree.getProperty ("profileHighMidi", 0.0));
    profileConfidence.store ((float) (double) tree.getProperty ("profileConfidence", 0.0));
    profilePitchMean.store ((float) (double) tree.getProperty ("profilePitchMean", 0.0));
    profilePitchDeviation.store ((float) (double) tree.getProperty ("profilePitchDeviation", 0.0));
    neuralBias.store ((float) (double) tree.getProperty ("neuralBias", 0.0));
    for (size_t slot = 0; slot < midiCC.size(); ++slot)
        midiCC[slot].store ((int) tree.getProperty (midiControllerKey (slot), -1));
}
