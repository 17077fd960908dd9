#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Files and folders for tests that run as parallel processes (ctest starts
// every test case as a process of its own). mkdtemp and mkstemp pick a name
// and create it in one step, so no other process, and no other fixture in this
// one, can ever be given the same path, and one test's clean-up can never
// delete another's files.
namespace keltro::test
{
/** A fresh, empty folder in the temp folder (TMPDIR, else /tmp), named after
    the prefix; removed with everything in it when this object goes. Throws if
    the folder cannot be created, which fails the test that wanted it. */
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const char* prefix)
    {
        const auto tempFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto pattern = tempFolder.getChildFile (juce::String (prefix) + ".XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a temporary folder like " + pattern);
        folder = juce::File (juce::String (pattern));
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const juce::File& path() const { return folder; }

private:
    juce::File folder;
};

/** Points HOME at a fresh TemporaryFolder while this object lives, so files
    under ~ (the artist-profile folder in ~/.config) start empty, belong to
    this test alone and never touch the real home folder. Create it before any
    other thread runs; the previous HOME comes back on destruction. */
class TemporaryHome
{
public:
    explicit TemporaryHome (const char* prefix = "keltro-test-home")
        : hadHome (std::getenv ("HOME") != nullptr), folder (prefix)
    {
        if (hadHome)
            previousHome = std::getenv ("HOME");
        ::setenv ("HOME", folder.path().getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (hadHome)
            ::setenv ("HOME", previousHome.c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

    const juce::File& path() const { return folder.path(); }

private:
    bool hadHome;
    std::string previousHome;
    TemporaryFolder folder;
};

/** Replaces the file with the bytes in one rename: test processes that write
    the same artefact at once each leave a whole file, never a mixture. */
inline bool replaceFileAtomically (const juce::File& target, const void* data, size_t size)
{
    if (! target.getParentDirectory().createDirectory())
        return false;
    auto scratch = (target.getFullPathName() + ".XXXXXX").toStdString();
    const int descriptor = ::mkstemp (scratch.data());
    if (descriptor < 0)
        return false;
    constexpr mode_t readableByAll = 0644; // mkstemp creates it readable by the owner only
    bool written = ::fchmod (descriptor, readableByAll) == 0;
    for (size_t done = 0; written && done < size;)
    {
        const auto n = ::write (descriptor, static_cast<const char*> (data) + done, size - done);
        written = n > 0;
        done += written ? (size_t) n : 0;
    }
    written = (::close (descriptor) == 0) && written;
    if (written && std::rename (scratch.c_str(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    ::unlink (scratch.c_str());
    return false;
}
} // namespace keltro::test
