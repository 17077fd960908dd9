#pragma once

#include <juce_core/juce_core.h>

// Golden files hold byte formats that are a contract (the state blob's text,
// the artist-profile file). They live in tests/processor/golden of the source
// tree, whose path the build passes in as KELTRO_GOLDEN_DIR, so the build
// folder may sit anywhere.
namespace keltro::test
{
inline juce::File goldenFolder()
{
    return juce::File (juce::CharPointer_UTF8 (KELTRO_GOLDEN_DIR));
}

inline juce::MemoryBlock goldenBytes (const char* name)
{
    juce::MemoryBlock bytes;
    goldenFolder().getChildFile (name).loadFileAsData (bytes);
    return bytes;
}
} // namespace keltro::test
