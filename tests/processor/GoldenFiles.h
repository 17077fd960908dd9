#pragma once

#include <juce_core/juce_core.h>

// Golden files hold byte formats that are a contract (the state blob's text,
// the artist-profile file). They live in tests/processor/golden of the source
// tree, which is found by walking up from the test program, so any build
// folder inside the source tree works.
namespace keltro::test
{
inline juce::File goldenFolder()
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    for (auto folder = executable.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
    {
        const auto candidate = folder.getChildFile ("tests").getChildFile ("processor").getChildFile ("golden");
        if (candidate.isDirectory())
            return candidate;
    }
    return {};
}

inline juce::MemoryBlock goldenBytes (const char* name)
{
    juce::MemoryBlock bytes;
    goldenFolder().getChildFile (name).loadFileAsData (bytes);
    return bytes;
}
} // namespace keltro::test
