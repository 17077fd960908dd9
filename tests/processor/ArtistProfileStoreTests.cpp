// Artist profiles: the exact file a save writes, what a load accepts, the
// folder listing, deletion, and names that must never leave the folder.

#include "tests/processor/GoldenFiles.h"
#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

struct ProfileTestTag;
template <>
struct ProcessorInternals<ProfileTestTag>
{
    static juce::String& profileName (BrivoraAudioProcessor& p) { return p.profileName; }
};
using Internals = ProcessorInternals<ProfileTestTag>;
using namespace keltro::test;

namespace
{
/** While it lives, no file of this process may grow past the given size, and
    a write past it fails (EFBIG) instead of raising the signal that would end
    the process: to a writer, a disk that is full. Both are restored after. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        if (::getrlimit (RLIMIT_FSIZE, &previous) == 0)
        {
            auto lowered = previous;
            lowered.rlim_cur = bytes;
            limitLowered = ::setrlimit (RLIMIT_FSIZE, &lowered) == 0;
        }
    }

    ~FileSizeLimit()
    {
        if (limitLowered)
            ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    bool inForce() const { return limitLowered; }

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
    bool limitLowered = false;
};

/** Every test gets a fresh, empty home folder of its own in the temp folder,
    so tests may run in parallel and never touch a real profile folder. */
class ArtistProfiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = BrivoraAudioProcessor::getArtistProfileDirectory();
        ASSERT_TRUE (folder.isAChildOf (home));
    }

    void calibrate (int frames = 96)
    {
        processor.profileFrames = frames;
        processor.profileLowMidi = 52.0f;
        processor.profileHighMidi = 71.25f;
        processor.profileConfidence = 0.9375f;
        processor.profilePitchMean = 60.0f;
        processor.profilePitchDeviation = 1.5f;
        processor.neuralBias = 0.0625f;
    }

    /** Writes the bytes as they are, whatever their encoding. */
    void writeProfile (const juce::String& fileName, const std::string& bytes)
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile (fileName).replaceWithData (bytes.data(), bytes.size()));
    }

    juce::String& profileName() { return Internals::profileName (processor); }

    /** Parameters, profile values, bias and MIDI mapping, as the state blob holds them. */
    juce::MemoryBlock savedState()
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    const TemporaryHome temporaryHome { "keltro-profile-test" };
    const juce::File home = temporaryHome.path();
    juce::File folder;
    BrivoraAudioProcessor processor;
};

TEST_F (ArtistProfiles, SavedFileMatchesTheGoldenTextByteForByte)
{
    calibrate();
    setParameter (processor, "voiceInput", 1.0f);

    ASSERT_TRUE (processor.saveArtistProfile ("  Anna / Lead  "));

    const auto file = folder.getChildFile ("Anna _ Lead.keltroartist");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock written;
    file.loadFileAsData (written);
    const auto golden = goldenBytes ("Anna _ Lead.keltroartist");
    ASSERT_GT (golden.getSize(), 0u) << "golden file missing";
    EXPECT_EQ (written.toString().toStdString(), golden.toString().toStdString());
    EXPECT_EQ (written, golden);
    EXPECT_EQ (profileName(), "Anna _ Lead");

    // Saving again replaces the file; no temporary file stays behind.
    processor.profileFrames = 200;
    ASSERT_TRUE (processor.saveArtistProfile ("Anna / Lead"));
    EXPECT_TRUE (file.loadFileAsString().contains ("frames=\"200\""));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (ArtistProfiles, AFailedSaveKeepsTheOldFileAndLeavesNothingBehind)
{
    calibrate();
    ASSERT_TRUE (processor.saveArtistProfile ("Anna"));
    const auto file = folder.getChildFile ("Anna.keltroartist");
    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));
    const auto entries = [this] { return folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(); };

    processor.profileFrames = 200;
    profileName() = "Other";
    {
        // The disk fills up after the first 100 bytes of the new file.
        const FileSizeLimit full (100);
        ASSERT_TRUE (full.inForce());
        EXPECT_FALSE (processor.saveArtistProfile ("Anna"));
    }
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, original);
    EXPECT_EQ (entries(), 1); // no temporary file left
    EXPECT_EQ (profileName(), "Other");

    // The new file is written but cannot take the target's place: a folder has it.
    const auto blocked = folder.getChildFile ("Blocked.keltroartist");
    ASSERT_TRUE (blocked.getChildFile ("inner").createDirectory());
    EXPECT_FALSE (processor.saveArtistProfile ("Blocked"));
    EXPECT_TRUE (blocked.getChildFile ("inner").isDirectory());
    EXPECT_EQ (entries(), 2);
    EXPECT_EQ (profileName(), "Other");

    // With room again the same save goes through.
    ASSERT_TRUE (processor.saveArtistProfile ("Anna"));
    EXPECT_TRUE (file.loadFileAsString().contains ("frames=\"200\""));
    EXPECT_EQ (entries(), 2);
}

TEST_F (ArtistProfiles, ASaveRemovesOnlyTheTemporaryFilesOfInterruptedSaves)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    const auto pathOf = [this] (const juce::String& name) { return fs::path (folder.getChildFile (name).getFullPathName().toStdString()); };
    const auto write = [] (const fs::path& path, std::chrono::seconds age)
    {
        ASSERT_TRUE (juce::File (path.string()).replaceWithText ("<KELTRO_ARTIST_PROFILE fr"));
        fs::last_write_time (path, fs::file_time_type::clock::now() - age);
    };
    constexpr std::chrono::seconds interrupted { 120 }, stillWriting { 0 }, lately { 50 };

    // What killed saves leave behind: removed.
    constexpr int abandoned = 20;
    for (int i = 0; i < abandoned; ++i)
        write (pathOf (".keltro-saving-" + juce::String::toHexString ((juce::int64) 0x51a7e000 + i)), interrupted);

    // A save under way in another instance, or one that began within the
    // minute; anything that is not a regular file of ours directly in the
    // folder; and where a link points: all kept.
    const auto outside = fs::path (home.getChildFile ("outside").getFullPathName().toStdString());
    write (outside, interrupted);
    const fs::path kept[] = { pathOf (".keltro-saving-fresh"), pathOf (".keltro-saving-lately"), pathOf ("keltro-saving-x"),
                              pathOf ("Old.keltroartist"), pathOf ("sub/.keltro-saving-deep"), pathOf (".keltro-saving-link"),
                              pathOf (".keltro-saving-folder"), outside };
    write (kept[0], stillWriting);
    write (kept[1], lately);
    for (size_t i = 2; i < 5; ++i)
        write (kept[i], interrupted);
    fs::create_symlink (outside, kept[5]);
    fs::create_directory (kept[6]);
    fs::last_write_time (kept[6], fs::file_time_type::clock::now() - interrupted);

    const auto temporaryFiles = [this]
    { return folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".keltro-saving-*").size(); };
    ASSERT_EQ (temporaryFiles(), abandoned + 4);

    calibrate();
    ASSERT_TRUE (processor.saveArtistProfile ("Anna"));
    EXPECT_EQ (temporaryFiles(), 4);
    for (const auto& path : kept)
        EXPECT_TRUE (fs::exists (fs::symlink_status (path))) << path;
    EXPECT_TRUE (folder.getChildFile ("Anna.keltroartist").existsAsFile());
}

TEST_F (ArtistProfiles, NamesAreTrimmedCutAndStrippedOfReservedCharacters)
{
    const juce::String seventy = juce::String::repeatedString ("abcdefghij", 7);
    const juce::String blankAt64 = juce::String::repeatedString ("x", 63) + " " + "tail";
    const struct { juce::String name, sanitised; } rows[] = {
        { "  Anna / Lead  ", "Anna _ Lead" },
        { "a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j" },
        { seventy, seventy.substring (0, 64) },
        { blankAt64, juce::String::repeatedString ("x", 63) },
        { "\t \n", "" },
        { juce::String (juce::CharPointer_UTF8 ("S\xc3\xa4ngerin \xe2\x99\xaa")), juce::String (juce::CharPointer_UTF8 ("S\xc3\xa4ngerin \xe2\x99\xaa")) },
    };
    for (const auto& row : rows)
        EXPECT_EQ (BrivoraAudioProcessor::sanitiseProfileName (row.name), row.sanitised) << row.name;
}

TEST_F (ArtistProfiles, NoNameAddressesAFileOutsideTheProfileFolder)
{
    calibrate();
    const char* names[] = { "../x", "..\\x", "a/b", "C:x", "..", ".", "~", "~root", "/etc/passwd",
                            "../../../../../../tmp/escape", "./.././x" };

    for (const char* name : names)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (processor.saveArtistProfile (name));
        const auto files = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getFileName(), BrivoraAudioProcessor::sanitiseProfileName (name) + ".keltroartist");
        EXPECT_TRUE (processor.loadArtistProfile (name));
        EXPECT_TRUE (processor.deleteArtistProfile (name));
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    // A 70-character name is saved under its first 64 characters.
    const auto seventy = juce::String::repeatedString ("n", 70);
    ASSERT_TRUE (processor.saveArtistProfile (seventy));
    EXPECT_TRUE (folder.getChildFile (seventy.substring (0, 64) + ".keltroartist").existsAsFile());

    // Nothing was written anywhere but the profile folder.
    const auto everything = home.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    for (const auto& file : everything)
        EXPECT_EQ (file.getParentDirectory(), folder) << file.getFullPathName();
    EXPECT_FALSE (juce::File ("/tmp/escape.keltroartist").exists());
}

TEST_F (ArtistProfiles, UncalibratedOrBlankSavesAreRefusedWithoutCreatingTheFolder)
{
    calibrate (79);
    EXPECT_FALSE (processor.saveArtistProfile ("Anna"));
    calibrate (80);
    EXPECT_FALSE (processor.saveArtistProfile ("   "));
    EXPECT_FALSE (processor.saveArtistProfile (""));
    EXPECT_FALSE (folder.getParentDirectory().exists());
    EXPECT_TRUE (profileName().isEmpty());

    // A folder that cannot be created fails the save and leaves the name alone.
    ASSERT_TRUE (folder.getParentDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.getParentDirectory().replaceWithText ("not a folder"));
    profileName() = "Previous";
    EXPECT_FALSE (processor.saveArtistProfile ("Anna"));
    EXPECT_EQ (profileName(), "Previous");
}

TEST_F (ArtistProfiles, LoadStoresEveryValueAndSelectsTheVoice)
{
    writeProfile ("Bo.keltroartist",
                  R"(<?xml version="1.0" encoding="UTF-8"?><KELTRO_ARTIST_PROFILE name="ignored" frames="93")"
                  R"( lowMidi="50.5" highMidi="72.0" confidence="0.875" pitchMean="61.25" pitchDeviation="2.0")"
                  R"( voiceInput="3" neuralBias="-0.12" formatVersion="99"/>)");
    processor.prepareToPlay (44100.0, 512);

    ASSERT_TRUE (processor.loadArtistProfile (" Bo "));
    EXPECT_EQ (processor.profileFrames.load(), 93);
    EXPECT_EQ (processor.profileLowMidi.load(), 50.5f);
    EXPECT_EQ (processor.profileHighMidi.load(), 72.0f);
    EXPECT_EQ (processor.profileConfidence.load(), 0.875f);
    EXPECT_EQ (processor.profilePitchMean.load(), 61.25f);
    EXPECT_EQ (processor.profilePitchDeviation.load(), 2.0f);
    EXPECT_EQ (processor.neuralBias.load(), -0.12f); // the learning's own limit
    EXPECT_EQ (rawValue (processor, "voiceInput"), 3.0f);
    EXPECT_EQ (profileName(), "Bo");

    // The loaded profile survives the next preparation, name included.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.profileFrames.load(), 93);
    EXPECT_EQ (processor.profileLowMidi.load(), 50.5f);
    EXPECT_EQ (profileName(), "Bo");
}

TEST_F (ArtistProfiles, AFileWithoutAUsableProfileValueIsRefusedAndChangesNothing)
{
    // A value that counts and ones that do not: the file loads, and what
    // does not count takes its empty value.
    const std::string oneUsable = R"(frames="-1" lowMidi="abc" highMidi="1000" confidence="" pitchMean="-60")"
                                  R"( pitchDeviation="200" neuralBias="0.1")";
    const struct { const char* name; std::string attributes; } refused[] = {
        { "BareRoot", "" },
        { "VoiceOnly", R"(voiceInput="3")" },
        { "NothingUsable", R"(frames="-1" lowMidi="abc" highMidi="1000" confidence="" pitchMean="-60")"
                           R"( pitchDeviation="200" neuralBias="0.13" voiceInput="3" name="x" formatVersion="2")" },
    };

    calibrate();
    setParameter (processor, "voiceInput", 1.0f);
    profileName() = "Current";
    const auto before = savedState();
    for (const auto& row : refused)
    {
        SCOPED_TRACE (row.name);
        writeProfile (juce::String (row.name) + ".keltroartist", "<KELTRO_ARTIST_PROFILE " + row.attributes + "/>");
        EXPECT_FALSE (processor.loadArtistProfile (row.name));
        EXPECT_EQ (savedState(), before); // parameters (the voice too), profile, bias and mapping
        EXPECT_EQ (profileName(), "Current");
    }

    writeProfile ("OneUsable.keltroartist", "<KELTRO_ARTIST_PROFILE " + oneUsable + R"( voiceInput="3"/>)");
    ASSERT_TRUE (processor.loadArtistProfile ("OneUsable"));
    EXPECT_EQ (processor.profileFrames.load(), 0);
    EXPECT_EQ (processor.profileLowMidi.load(), 127.0f);
    for (float value : { processor.profileHighMidi.load(), processor.profileConfidence.load(),
                         processor.profilePitchMean.load(), processor.profilePitchDeviation.load() })
        EXPECT_EQ (value, 0.0f);
    EXPECT_EQ (processor.neuralBias.load(), 0.1f);
    EXPECT_EQ (rawValue (processor, "voiceInput"), 3.0f);
    EXPECT_EQ (profileName(), "OneUsable");
}

TEST_F (ArtistProfiles, LoadAfterAPendingNewArtistKeepsTheLoadedProfile)
{
    writeProfile ("Cy.keltroartist", R"(<KELTRO_ARTIST_PROFILE frames="85" lowMidi="55.0" neuralBias="0.1"/>)");
    processor.prepareToPlay (44100.0, 512);
    processor.resetVoiceProfile(); // not yet carried out by an audio block
    ASSERT_TRUE (processor.loadArtistProfile ("Cy"));

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    EXPECT_EQ (processor.profileFrames.load(), 85);
    EXPECT_EQ (processor.profileLowMidi.load(), 55.0f);
    EXPECT_EQ (processor.neuralBias.load(), 0.1f);
}

TEST_F (ArtistProfiles, BadFilesLoadNothingAndChangeNothing)
{
    // Were the file parsed with its folder as the source of external
    // documents, "&x;" would expand to 90 from this other file.
    const auto otherFile = home.getChildFile ("other.dtd");
    ASSERT_TRUE (otherFile.replaceWithText ("<!ENTITY x \"90\">"));

    std::string deep = "<KELTRO_ARTIST_PROFILE frames=\"90\">";
    for (int level = 0; level < 40; ++level)
        deep += "<a>";

    const std::string saved = goldenBytes ("Anna _ Lead.keltroartist").toString().toStdString();
    ASSERT_NE (saved.find ("frames=\"96\""), std::string::npos);
    const std::string unquoted = juce::String (saved).replace ("frames=\"96\"", "frames=96").toStdString();

    const struct { const char* name; std::string text; } rows[] = {
        { "Other", R"(<SOMETHING_ELSE frames="90"/>)" },
        { "NotXml", "frames=90" },
        { "Blank", "" },
        { "Truncated", R"(<?xml version="1.0" encoding="UTF-8"?><KELTRO_ARTIST_PROFILE name="T" frames="9)" },
        { "Unclosed", R"(<KELTRO_ARTIST_PROFILE frames="90">)" },
        { "Unquoted", unquoted },
        { "SecondRoot", R"(<KELTRO_ARTIST_PROFILE frames="90"/><KELTRO_ARTIST_PROFILE/>)" },
        { "Base64Negative", R"(<KELTRO_ARTIST_PROFILE base64:x="-1.A" frames="90"/>)" },
        { "Base64Huge", R"(<KELTRO_ARTIST_PROFILE base64:a="100000000.A" frames="90"/>)" },
        { "Base64Ordinary", R"(<KELTRO_ARTIST_PROFILE frames="90" base64:lowMidi="4.AAAAAA"/>)" },
        { "Repeated", R"(<KELTRO_ARTIST_PROFILE frames="90" frames="91"/>)" },
        { "NotUtf8", "<KELTRO_ARTIST_PROFILE frames=\"90\" name=\"\xce\xce\"/>" },
        { "Utf16", std::string ("\xff\xfe<\0K\0/\0>\0", 10) },
        { "DocumentType", "<?xml version=\"1.0\"?><!DOCTYPE KELTRO_ARTIST_PROFILE SYSTEM \""
                              + otherFile.getFullPathName().toStdString() + "\"><KELTRO_ARTIST_PROFILE frames=\"&x;\"/>" },
        { "Instruction", R"(<KELTRO_ARTIST_PROFILE frames="90"><?x?></KELTRO_ARTIST_PROFILE>)" },
        { "NamedEntity", R"(<KELTRO_ARTIST_PROFILE frames="&ninety;"/>)" },
        { "Deep", deep },
    };

    calibrate();
    setParameter (processor, "voiceInput", 1.0f);
    profileName() = "Current";
    const auto before = savedState();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        writeProfile (juce::String (row.name) + ".keltroartist", row.text);
        EXPECT_FALSE (processor.loadArtistProfile (row.name));
        EXPECT_EQ (savedState(), before); // parameters, profile, bias and mapping
        EXPECT_EQ (profileName(), "Current");
    }

    EXPECT_FALSE (processor.loadArtistProfile ("Missing"));
    EXPECT_EQ (profileName(), "Current");
}

TEST_F (ArtistProfiles, OnlyRegularFilesOfAtMost64KiBAreListedAndRead)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto pathOf = [this] (const char* name)
    { return folder.getChildFile (juce::String (name) + ".keltroartist").getFullPathName().toStdString(); };

    // A FIFO would block the open until a writer came; /dev/zero never ends;
    // the sparse file claims 64 GB. None may be read whole, or at all.
    ASSERT_EQ (::mkfifo (pathOf ("Fifo").c_str(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", pathOf ("Zero").c_str()), 0);
    writeProfile ("Sparse.keltroartist", " ");
    ASSERT_EQ (::truncate (pathOf ("Sparse").c_str(), (off_t) 64 << 30), 0);

    constexpr size_t limit = 64 * 1024;
    const std::string profile = R"(<KELTRO_ARTIST_PROFILE frames="93"/>)";
    writeProfile ("AtLimit.keltroartist", profile + std::string (limit - profile.size(), ' '));
    writeProfile ("PastLimit.keltroartist", profile + std::string (limit + 1 - profile.size(), ' '));
    const auto elsewhere = home.getChildFile ("elsewhere.keltroartist");
    ASSERT_TRUE (elsewhere.replaceWithText (profile));
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), pathOf ("Linked").c_str()), 0);

    EXPECT_EQ (processor.getArtistProfileNames(), (juce::StringArray { "AtLimit", "Linked", "PastLimit", "Sparse" }));

    calibrate();
    const auto before = savedState();
    for (const char* name : { "Fifo", "Zero", "Sparse", "PastLimit" })
    {
        EXPECT_FALSE (processor.loadArtistProfile (name)) << name;
        EXPECT_EQ (savedState(), before) << name;
    }

    for (const char* name : { "AtLimit", "Linked" })
    {
        processor.resetVoiceProfile();
        EXPECT_TRUE (processor.loadArtistProfile (name)) << name;
        EXPECT_EQ (processor.profileFrames.load(), 93) << name;
    }
}

TEST_F (ArtistProfiles, DeleteReportsGoneFilesAndClearsTheCurrentName)
{
    calibrate();
    ASSERT_TRUE (processor.saveArtistProfile ("Anna"));
    ASSERT_TRUE (processor.saveArtistProfile ("Bob"));
    ASSERT_EQ (profileName(), "Bob");

    EXPECT_TRUE (processor.deleteArtistProfile ("Anna"));
    EXPECT_EQ (profileName(), "Bob"); // another profile's deletion keeps the name
    EXPECT_TRUE (processor.deleteArtistProfile ("bob")); // no such file; the name compares case-sensitively
    EXPECT_EQ (profileName(), "Bob");
    EXPECT_TRUE (processor.deleteArtistProfile ("Bob"));
    EXPECT_FALSE (folder.getChildFile ("Bob.keltroartist").exists());
    EXPECT_TRUE (profileName().isEmpty());

    profileName() = "Ghost";
    EXPECT_TRUE (processor.deleteArtistProfile (" Ghost ")); // no file, but it was the current name
    EXPECT_TRUE (profileName().isEmpty());
    EXPECT_EQ (processor.profileFrames.load(), 96); // the learned values stay

    // An empty name addresses the file named only ".keltroartist".
    writeProfile (".keltroartist", "<KELTRO_ARTIST_PROFILE/>");
    EXPECT_TRUE (processor.deleteArtistProfile (""));
    EXPECT_FALSE (folder.getChildFile (".keltroartist").exists());

    // An entry that exists but cannot be removed reports false and keeps the name.
    const auto stuck = folder.getChildFile ("Stuck.keltroartist");
    ASSERT_TRUE (stuck.getChildFile ("inner").createDirectory());
    profileName() = "Stuck";
    EXPECT_FALSE (processor.deleteArtistProfile ("Stuck"));
    EXPECT_EQ (profileName(), "Stuck");
}

TEST_F (ArtistProfiles, ListingIsSortedIgnoringCaseAndHoldsProfileFilesOnly)
{
    EXPECT_TRUE (processor.getArtistProfileNames().isEmpty()); // no folder yet

    calibrate();
    for (const char* name : { "Bob", "anna", "Carl" })
        ASSERT_TRUE (processor.saveArtistProfile (name));
    writeProfile ("notes.txt", "not a profile");
    ASSERT_TRUE (folder.getChildFile ("Sub.keltroartist").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Sub.keltroartist").getChildFile ("Deep.keltroartist").replaceWithText ("x"));

    EXPECT_EQ (processor.getArtistProfileNames(), (juce::StringArray { "anna", "Bob", "Carl" }));
}

TEST_F (ArtistProfiles, EverySavedNameLoadsBackAndTheListNamesOnlyFilesItReaches)
{
    const auto repeated = [] (juce::juce_wchar c, int count)
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text += c;
        return text;
    };
    const auto around = [] (const char* before, juce::juce_wchar c, const char* after)
    { return juce::String (before) + juce::String::charToString (c) + after; };
    constexpr juce::juce_wchar microphone = 0x1f3a4; // four bytes in UTF-8
    const auto seventy = repeated ('n', 70);

    // Typed names and the names their files get. Characters XML cannot carry
    // become underscores; the file name stays within 255 bytes.
    const struct { juce::String typed, saved; } saves[] = {
        { around ("A", 0x1, "B"), "A_B" },
        { around ("C", 0x7, "D"), "C_D" },
        { around ("E", 0x1b, "F"), "E_F" },
        { around ("G", 0xfffe, "H"), "G_H" },
        { around ("I", 0xffff, "J"), "I_J" },
        { around ("Tab", '\t', "Inside"), around ("Tab", '\t', "Inside") }, // XML carries a tab
        { repeated (microphone, 58), repeated (microphone, 58) },
        { repeated (microphone, 64), repeated (microphone, 60) }, // 240 bytes and the extension
        { seventy, seventy.substring (0, 64) },
    };

    // Copied in by hand under names no save writes: never listed, and never
    // reached by a load or delete of a listed name.
    const juce::String copiedIn[] = { " lead", "trail ", "x:y", "q?", around ("A", 0x1, "B"), seventy, "" };
    const std::string body = R"(<KELTRO_ARTIST_PROFILE frames="90"/>)";
    for (const auto& name : copiedIn)
        writeProfile (name + ".keltroartist", body);

    calibrate();
    juce::StringArray savedNames;
    for (const auto& row : saves)
    {
        SCOPED_TRACE (row.saved);
        ASSERT_TRUE (processor.saveArtistProfile (row.typed));
        EXPECT_TRUE (folder.getChildFile (row.saved + ".keltroartist").existsAsFile());
        EXPECT_EQ (BrivoraAudioProcessor::sanitiseProfileName (row.saved), row.saved);
        savedNames.add (row.saved);
    }

    savedNames.sort (true);
    const auto listed = processor.getArtistProfileNames();
    EXPECT_EQ (listed, savedNames);

    const auto entries = [this] { return folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(); };
    for (const auto& name : listed)
    {
        SCOPED_TRACE (name);
        processor.profileFrames = 0;
        EXPECT_TRUE (processor.loadArtistProfile (name));
        EXPECT_EQ (processor.profileFrames.load(), 96);

        const int before = entries();
        EXPECT_TRUE (processor.deleteArtistProfile (name));
        EXPECT_FALSE (folder.getChildFile (name + ".keltroartist").exists());
        EXPECT_EQ (entries(), before - 1);
    }

    // Only the copied-in files are left, untouched.
    EXPECT_EQ (entries(), (int) std::size (copiedIn));
    for (const auto& name : copiedIn)
        EXPECT_EQ (folder.getChildFile (name + ".keltroartist").loadFileAsString().toStdString(), body) << name;
    EXPECT_TRUE (processor.getArtistProfileNames().isEmpty());
}
} // namespace
