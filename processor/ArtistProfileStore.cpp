#include "processor/BrivoraAudioProcessor.h"

#include "processor/UntrustedText.h"

#include <limits>
#include <memory>

// Artist profiles: one small XML file per singer in the user's application-data
// folder, "Keltro Tuner/Artist Profiles/<name>.keltroartist", shared by the
// plug-in and the standalone program. Message thread only. Every failure
// returns false and leaves the processor and the files as they were.

namespace
{
constexpr int calibratedFrameCount = 80;
constexpr int maximumProfileNameLength = 64; // characters, not bytes
constexpr int profileFormatVersion = 2;
constexpr float defaultVoiceIndex = 2.0f;    // Tenor
constexpr float highestVoiceIndex = 3.0f;    // Bass

const char* const profileExtension = ".keltroartist";
const juce::Identifier profileRootType ("KELTRO_ARTIST_PROFILE");

// Path separators of every platform and the other characters that no file
// system accepts in a name; each becomes one underscore.
const char* const reservedNameCharacters = "\\/:*?\"<>|";
const char* const reservedNameReplacements = "_________";

/** The profile file of a sanitised name. The name is appended as one literal
    file name: the framework's child-file lookup would read a leading "~" as a
    home folder and so leave the profile folder. */
juce::File profileFileFor (const juce::String& sanitisedName)
{
    return juce::File (BrivoraAudioProcessor::getArtistProfileDirectory().getFullPathName()
                       + juce::File::getSeparatorString() + sanitisedName + profileExtension);
}

/** The file's XML, or nothing when it is not XML that is safe to parse (see
    isSafeXmlText). Parsed from its text rather than from the file, so that
    the parser never looks at other files. */
std::unique_ptr<juce::XmlElement> parseProfileText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return nullptr;

    auto* text = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
    {
        text += 3;
        size -= 3;
    }

    if (size > (size_t) std::numeric_limits<int>::max() || ! keltro::isSafeXmlText (text, (int) size))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
}
} // namespace

juce::File BrivoraAudioProcessor::getArtistProfileDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Keltro Tuner")
        .getChildFile ("Artist Profiles");
}

juce::String BrivoraAudioProcessor::sanitiseProfileName (const juce::String& name)
{
    return name.trim()
        .replaceCharacters (reservedNameCharacters, reservedNameReplacements)
        .substring (0, maximumProfileNameLength)
        .trim();
}

juce::StringArray BrivoraAudioProcessor::getArtistProfileNames() const
{
    juce::StringArray names;
    const auto files = getArtistProfileDirectory().findChildFiles (juce::File::findFiles, false,
                                                                   juce::String ("*") + profileExtension);
    for (const auto& file : files)
        names.add (file.getFileNameWithoutExtension());

    names.sort (true);
    return names;
}

bool BrivoraAudioProcessor::saveArtistProfile (const juce::String& name)
{
    const auto sanitised = sanitiseProfileName (name);
    if (sanitised.isEmpty() || profileFrames.load() < calibratedFrameCount)
        return false;

    if (getArtistProfileDirectory().createDirectory().failed())
        return false;

    juce::XmlElement profile (profileRootType);
    profile.setAttribute ("name", sanitised);
    profile.setAttribute ("frames", profileFrames.load());
    profile.setAttribute ("lowMidi", (double) profileLowMidi.load());
    profile.setAttribute ("highMidi", (double) profileHighMidi.load());
    profile.setAttribute ("confidence", (double) profileConfidence.load());
    profile.setAttribute ("pitchMean", (double) profilePitchMean.load());
    profile.setAttribute ("pitchDeviation", (double) profilePitchDeviation.load());
    profile.setAttribute ("voiceInput", (double) rawParameter ("voiceInput"));
    profile.setAttribute ("neuralBias", (double) neuralBias.load());
    profile.setAttribute ("formatVersion", profileFormatVersion);

    // The framework writes a temporary file and moves it over the target, so
    // a failed write never leaves half a profile behind.
    if (! profileFileFor (sanitised).replaceWithText (profile.toString(), false, false, "\r\n"))
        return false;

    profileName = sanitised;
    return true;
}

bool BrivoraAudioProcessor::loadArtistProfile (const juce::String& name)
{
    const auto sanitised = sanitiseProfileName (name);
    const auto file = profileFileFor (sanitised);
    if (! file.existsAsFile())
        return false;

    const auto xml = parseProfileText (file);
    if (xml == nullptr)
        return false;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.hasType (profileRootType) || keltro::hasRepeatedProperties (tree))
        return false;

    // A "New Artist" still waiting for the audio thread must not wipe this profile.
    discardPendingProfileReset();

    using keltro::readStoredFloat;
    profileFrames.exchange (keltro::readStoredInteger (tree, "frames", 0));
    profileLowMidi.exchange (readStoredFloat (tree, "lowMidi", 127.0f));
    profileHighMidi.exchange (readStoredFloat (tree, "highMidi", 0.0f));
    profileConfidence.exchange (readStoredFloat (tree, "confidence", 0.0f));
    profilePitchMean.exchange (readStoredFloat (tree, "pitchMean", 0.0f));
    profilePitchDeviation.exchange (readStoredFloat (tree, "pitchDeviation", 0.0f));
    neuralBias.exchange (readStoredFloat (tree, "neuralBias", 0.0f));

    if (auto* voice = parameterState.getParameter ("voiceInput"))
    {
        const float index = readStoredFloat (tree, "voiceInput", defaultVoiceIndex);
        voice->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, index / highestVoiceIndex));
    }

    profileName = sanitised;
    return true;
}

bool BrivoraAudioProcessor::deleteArtistProfile (const juce::String& name)
{
    const auto sanitised = sanitiseProfileName (name);
    const bool deleted = profileFileFor (sanitised).deleteFile();

    if (deleted && profileName == sanitised)
        profileName.clear();

    return deleted;
}
