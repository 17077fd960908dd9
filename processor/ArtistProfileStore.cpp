#include "processor/BrivoraAudioProcessor.h"

#include "processor/UntrustedText.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Artist profiles: one small XML file per singer in the user's application-data
// folder, "Keltro Tuner/Artist Profiles/<name>.keltroartist", shared by the
// plug-in and the standalone program. Message thread only. Every failure
// returns false and leaves the processor and the profiles as they were (a
// save may still have removed what interrupted saves left behind).

namespace
{
constexpr int maximumProfileNameLength = 64; // characters, not bytes
constexpr int profileFormatVersion = 2;

// File systems hold a name of at most 255 bytes (UTF-8 here; NTFS counts
// UTF-16 units, never more than the UTF-8 bytes).
constexpr int maximumFileNameBytes = 255;

// A profile file is a few hundred bytes; this leaves room for hand-edited
// ones and keeps a huge file or a device from being read whole.
constexpr size_t maximumProfileBytes = 64 * 1024;

const char* const profileExtension = ".keltroartist";
const juce::Identifier profileRootType ("KELTRO_ARTIST_PROFILE");

// What the file name leaves for the profile name.
const int maximumProfileNameBytes = maximumFileNameBytes - (int) std::strlen (profileExtension);

// A save writes "<prefix><random hex>" beside the profile: hidden, never
// matching "*.keltroartist", and short whatever the profile's name.
const char* const temporaryFilePrefix = ".keltro-saving-";
constexpr int temporaryNameAttempts = 16;     // against a name already taken
constexpr mode_t newFileMode = 0644;          // less the umask, as the framework creates files

// A save writes its few hundred bytes within moments; a temporary file last
// written this long ago belongs to a save that was interrupted.
constexpr auto abandonedSaveAge = std::chrono::minutes (1);

// The voice range the profile was learned with: a parameter value, not part
// of the profile itself.
const juce::Identifier voiceInputKey ("voiceInput");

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

/** Whether XML 1.0 can carry the character at all: its Char production. The
    others (most control characters, lone surrogates, U+FFFE and U+FFFF) would
    be written as references that every XML reader, ours included, refuses. */
bool isXmlCharacter (juce::juce_wchar c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

juce::String withXmlCharactersOnly (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        result += isXmlCharacter (c) ? c : (juce::juce_wchar) '_';
    }
    return result;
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

bool writeWhole (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto count = ::write (descriptor, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= (size_t) count;
    }
    return true;
}

/** Replaces the file's content so that it holds either all its old bytes or
    all the new ones, whatever happens on the way: a full disk, a quota, or the
    program stopping half-way. The bytes go to a new file beside the target;
    every write is checked, the file is synced to the disk and closed, and only
    then renamed over the target. On any failure the new file is removed and
    the target keeps its old bytes. */
bool replaceFileContent (const juce::File& target, const void* data, size_t size)
{
    const auto folder = target.getParentDirectory().getFullPathName();
    juce::Random random;
    std::string temporaryPath;
    int descriptor = -1;
    for (int attempt = 0; attempt < temporaryNameAttempts && descriptor < 0; ++attempt)
    {
        temporaryPath = (folder + juce::File::getSeparatorString() + temporaryFilePrefix
                         + juce::String::toHexString (random.nextInt64())).toStdString();
        descriptor = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;

    bool written = writeWhole (descriptor, static_cast<const char*> (data), size) && ::fsync (descriptor) == 0;
    written = ::close (descriptor) == 0 && written; // some file systems report a lost write only here
    if (! written || ::rename (temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporaryPath.c_str());
        return false;
    }

    // Makes the rename itself last through a power cut. By now the new
    // profile is in place, so a folder that cannot be synced (some file
    // systems refuse) does not turn the save into a failure.
    const ScopedDescriptor folderDescriptor (::open (folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderDescriptor.descriptor >= 0)
        (void) ::fsync (folderDescriptor.descriptor);
    return true;
}

/** Removes the temporary files that interrupted saves (a killed program, a
    power cut) left in the folder: regular files directly in it whose names
    begin with the temporary prefix and that were last written longer than
    abandonedSaveAge ago, so that a save still under way in another instance
    is never touched. A link is never followed, only a regular file removed.
    An entry that cannot be read or removed is left for a later save. */
void removeAbandonedTemporaryFiles (const juce::File& folder)
{
    namespace fs = std::filesystem;
    const std::string prefix (temporaryFilePrefix);
    const auto now = fs::file_time_type::clock::now();

    std::error_code error;
    for (fs::directory_iterator entry (folder.getFullPathName().toStdString(), error), end; ! error && entry != end;
         entry.increment (error))
    {
        std::error_code entryError;
        const auto name = entry->path().filename().string();
        if (name.compare (0, prefix.size(), prefix) != 0 || ! fs::is_regular_file (entry->symlink_status (entryError)))
            continue;

        const auto written = fs::last_write_time (entry->path(), entryError);
        if (! entryError && now - written > abandonedSaveAge)
            fs::remove (entry->path(), entryError);
    }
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
    // Characters XML cannot carry become underscores like the reserved ones,
    // so that the "name" attribute never makes the file unreadable; the cut to
    // the file-name limit drops whole characters. Sanitising a result again
    // gives it back unchanged: that is what lets the list offer only names
    // whose load and delete reach exactly the listed file.
    auto sanitised = withXmlCharactersOnly (name.trim().replaceCharacters (reservedNameCharacters,
                                                                           reservedNameReplacements))
                         .substring (0, maximumProfileNameLength);
    while ((int) sanitised.getNumBytesAsUTF8() > maximumProfileNameBytes)
        sanitised = sanitised.dropLastCharacters (1);
    return sanitised.trim();
}

juce::StringArray BrivoraAudioProcessor::getArtistProfileNames() const
{
    juce::StringArray names;
    const auto files = getArtistProfileDirectory().findChildFiles (juce::File::findFiles, false,
                                                                   juce::String ("*") + profileExtension);
    for (const auto& file : files)
    {
        // Only names a save could have written, and whose file is this one: a
        // file copied in under another name (blanks at an end, a reserved
        // character, too long, or only ".keltroartist") would otherwise be
        // listed while a load or delete of its name reached another file.
        const auto name = file.getFileNameWithoutExtension();
        if (name.isNotEmpty() && sanitiseProfileName (name) == name && profileFileFor (name) == file
            && isRegularFile (file))
            names.add (name);
    }

    names.sort (true);
    return names;
}

bool BrivoraAudioProcessor::saveArtistProfile (const juce::String& name)
{
    const auto sanitised = sanitiseProfileName (name);
    const auto learned = publishedVoiceProfile();
    if (sanitised.isEmpty() || learned.frames < calibratedProfileFrames)
        return false;

    const auto folder = getArtistProfileDirectory();
    if (folder.createDirectory().failed())
        return false;
    removeAbandonedTemporaryFiles (folder);

    using Keys = ArtistProfileKeys;
    juce::XmlElement profile (profileRootType);
    profile.setAttribute ("name", sanitised);
    profile.setAttribute (Keys::frames, learned.frames);
    profile.setAttribute (Keys::lowMidi, (double) learned.lowMidi);
    profile.setAttribute (Keys::highMidi, (double) learned.highMidi);
    profile.setAttribute (Keys::confidence, (double) learned.confidence);
    profile.setAttribute (Keys::pitchMean, (double) learned.pitchMean);
    profile.setAttribute (Keys::pitchDeviation, (double) learned.pitchDeviation);
    profile.setAttribute (voiceInputKey, (double) raw.voiceInput.load());
    profile.setAttribute (Keys::bias, (double) learned.bias);
    profile.setAttribute ("formatVersion", profileFormatVersion);

    // The framework's text form with CR LF line ends, in UTF-8 without a
    // byte-order mark; written so that a failed save keeps the old file.
    juce::MemoryOutputStream text;
    if (! text.writeText (profile.toString(), false, false, "\r\n")
        || ! replaceFileContent (profileFileFor (sanitised), text.getData(), text.getDataSize()))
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

    // A file without one usable profile value would only wipe what was learned.
    const auto loaded = readStoredVoiceProfile<ArtistProfileKeys> (tree);
    if (! loaded.has_value())
        return false;

    postVoiceProfile (*loaded);

    if (auto* voice = parameterState.getParameter ("voiceInput"))
    {
        // A voice that is missing or not one of the ranges selects the
        // parameter's default (Tenor), as in a restored state.
        const auto& range = voice->getNormalisableRange();
        const float index = keltro::readStoredFloatWithin (tree, voiceInputKey, range.start, range.end)
                                .value_or (voice->convertFrom0to1 (voice->getDefaultValue()));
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
