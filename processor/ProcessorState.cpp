#include "processor/BrivoraAudioProcessor.h"

#include "processor/UntrustedText.h"

#include <limits>

// The state blob is the framework's binary-XML wrapper (magic "VC2!", a
// little-endian length word, the single-line XML text and a terminating 0)
// around the parameter tree, with the learned profile, the learned bias and
// the six MIDI-learn controllers as attributes of its root element.
//
// A blob comes from the host's project file, so its text is outside input:
// the framework writes it, but it is read back by parseUntrustedXml, and a
// value that is not wholly a number, or lies outside what the program could
// have written, counts as missing (a parameter then takes its default, a
// profile value its empty value, a controller "none") so that no NaN, runaway
// or made-up value reaches the audio thread. A blob whose root is not the
// parameter tree's is refused, and a refused blob changes nothing.

namespace
{
// A MIDI-learn slot holds a controller number, 0..127, or "none".
constexpr int noController = -1;
constexpr int highestController = 127;

juce::Identifier midiControllerKey (size_t slot)
{
    return juce::Identifier ("midiCC" + juce::String ((int) slot));
}

const juce::Identifier parameterType ("PARAM");
const juce::Identifier parameterIdKey ("id");
const juce::Identifier parameterValueKey ("value");

/** Leaves only values the framework can take as they are. The framework sets
    a parameter from any child of the root whose "id" names it, whatever the
    child's type, while our blobs hold "PARAM" children only: the others are
    dropped, so no value can come in past the checks here. A "PARAM" value
    that is not wholly a number, or lies outside its parameter's range, is
    removed, and the parameter takes its default. */
void keepOnlyParameterValuesInRange (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (! tree.getChild (i).hasType (parameterType))
            tree.removeChild (i, nullptr);

    for (auto child : tree)
    {
        if (! child.hasProperty (parameterValueKey))
            continue;

        auto lowest = std::numeric_limits<float>::lowest(), highest = std::numeric_limits<float>::max();
        if (const auto* parameter = parameters.getParameter (child[parameterIdKey].toString()))
        {
            lowest = parameter->getNormalisableRange().start;
            highest = parameter->getNormalisableRange().end;
        }

        if (const auto value = keltro::readStoredFloatWithin (child, parameterValueKey, lowest, highest))
            child.setProperty (parameterValueKey, (double) *value, nullptr);
        else
            child.removeProperty (parameterValueKey, nullptr);
    }
}

/** The tree in a blob written by the framework's binary-XML wrapper, or an
    invalid tree. The framing is read as the wrapper's own reader does: a
    positive length word, and the smaller of that length and the bytes present
    taken as the text; the terminator is not needed. */
juce::ValueTree treeOfStateBlob (const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;                // magic and length word
    constexpr juce::uint32 blobMagic = 0x21324356; // "VC2!", little-endian
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != blobMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    return keltro::parseUntrustedXml (static_cast<const char*> (data) + headerBytes,
                                      (size_t) juce::jmin (sizeInBytes - headerBytes, length));
}
} // namespace

void BrivoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Attributes go on the copy, never on the live tree the host may be automating.
    auto tree = parameterState.copyState();
    const auto profile = publishedVoiceProfile();
    using Keys = StateProfileKeys;
    tree.setProperty (Keys::frames, profile.frames, nullptr);
    tree.setProperty (Keys::lowMidi, (double) profile.lowMidi, nullptr);
    tree.setProperty (Keys::highMidi, (double) profile.highMidi, nullptr);
    tree.setProperty (Keys::confidence, (double) profile.confidence, nullptr);
    tree.setProperty (Keys::pitchMean, (double) profile.pitchMean, nullptr);
    tree.setProperty (Keys::pitchDeviation, (double) profile.pitchDeviation, nullptr);
    tree.setProperty (Keys::bias, (double) profile.bias, nullptr);
    for (size_t slot = 0; slot < midiCC.size(); ++slot)
        tree.setProperty (midiControllerKey (slot), midiCC[slot].load(), nullptr);

    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void BrivoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = treeOfStateBlob (data, sizeInBytes);
    if (! tree.hasType (parameterState.state.getType()))
        return;

    keepOnlyParameterValuesInRange (tree, parameterState);
    parameterState.replaceState (tree);

    // Missing attributes take the empty profile's values and "no mapping".
    postVoiceProfile (readStoredVoiceProfile<StateProfileKeys> (tree).value_or (VoiceProfile {}));
    for (size_t slot = 0; slot < midiCC.size(); ++slot)
        midiCC[slot].store (keltro::readStoredIntegerWithin (tree, midiControllerKey (slot), noController, highestController)
                                .value_or (noController));
}
