#include "processor/BrivoraAudioProcessor.h"

#include "processor/UntrustedText.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Artist profiles: one small XML file per singer in the user's application-data
// folder, "Keltro Tuner/Artist Profiles/<name>.keltroartist", shared by the
// plug-in and the standalone program. Message thread only. Every failure
// returns false and leaves the processor and the files as they were.

namespace
{
constexpr int maximumProfileNameLength = 64; // characters, not bytes
constexpr int profileFormatVersion = 2;

// A profile file is a few hundred bytes; this leaves room for hand-edited
// ones and keeps a huge file or a device from being read whole.
constexpr size_t maximumProfileBytes = 64 * 1024;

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

/** Whether the entry is a regular file, following symbolic links: never a
    folder, a FIFO (whose opening blocks until a writer comes) or a device
    (which may never end). */
bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** Closes a file descriptor when it goes out of scope. */
struct ScopedDescriptor
{
    explicit ScopedDescriptor (int fd) : descriptor (fd) {}
    ~ScopedDescriptor() { if (descriptor >= 0) ::close (descriptor); }
    ScopedDescriptor (const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator= (const ScopedDescriptor&) = delete;
    const int descriptor;
};

/** The bytes of a profile file, or nothing when it is not a regular file or
    is larger than any profile. The entry is checked before it is opened, so
    that no device is opened at all, and again on the open descriptor, because
    it may have been replaced in between: the open cannot block on a FIFO that
    has taken its place, and the read stops one byte past the limit whatever
    the file claims its size to be. */
std::optional<juce::MemoryBlock> readProfileBytes (const juce::File& file)
{
    if (! isRegularFile (file))
        return std::nullopt;

    const ScopedDescriptor opened (::open (file.getFullPathName().toRawUTF8(),
                                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (opened.descriptor < 0 || ::fstat (opened.descriptor, &info) != 0 || ! S_ISREG (info.st_mode)
        || info.st_size > (off_t) maximumProfileBytes)
        return std::nullopt;

    juce::MemoryBlock bytes (maximumProfileBytes + 1);
    size_t total = 0;
    while (total < bytes.getSize())
    {
        const auto count = ::read (opened.descriptor, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total);
        if (count == 0)
            break;
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        total += (size_t) count;
    }

    if (total > maximumProfileBytes)
        return std::nullopt;

    bytes.setSize (total);
    return bytes;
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
        if (isRegularFile (file))
            names.add (file.getFileNameWithoutExtension());

    names.sort (true);
    return names;
}

bool BrivoraAudioProcessor::saveArtistProfile (const juce::String& name)
{
    const auto sanitised = sanitiseProfileName (name);
    if (sanitised.isEmpty() || profileFrames.load() < calibratedProfileFrames)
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
    const auto bytes = readProfileBytes (profileFileFor (sanitised));
    if (! bytes.has_value())
        return false;

    const auto tree = keltro::parseUntrustedXml (static_cast<const char*> (bytes->getData()), bytes->getSize());
    if (! tree.hasType (profileRootType))
        return false;

    // A "New Artist" still waiting for the audio thread must not wipe this profile.
    discardPendingProfileReset();

    restoreVoiceProfile (tree, { "frames", "lowMidi", "highMidi", "confidence", "pitchMean", "pitchDeviation",
                                 "neuralBias" });

    if (auto* voice = parameterState.getParameter ("voiceInput"))
    {
        // A missing voice selects the parameter's default (Tenor); an index
        // past the list selects its last entry (Bass).
        const float index = keltro::readStoredFloat (tree, "voiceInput", voice->convertFrom0to1 (voice->getDefaultValue()));
        voice->setValueNotifyingHost (voice->convertTo0to1 (index));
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
