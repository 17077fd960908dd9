// Feeds arbitrary bytes to the split of the VST3 wrapper's private-data
// trailer, as a damaged or hostile project would hand them to the plug-in.
// Checks its promises: every part it names lies inside the blob, a damaged
// blob hands nothing on, private data it lets through is within the size
// limit and reads back through the framework's own tree reader as one flat
// tree, and every blob the wrapper's own arithmetic could read without going
// out of bounds splits exactly as that arithmetic splits it.

#include "processor/Vst3StateTrailer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
constexpr std::size_t magicBytes = sizeof (keltro::vst3PrivateDataMagic) - 1;
constexpr std::size_t wordBytes = sizeof (std::uint64_t);

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "property violated: %s\n", what);
        std::abort();
    }
}

bool isFlatTreeOfScalars (const juce::ValueTree& tree)
{
    if (tree.getNumChildren() != 0)
        return false;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (tree[tree.getPropertyName (i)].isArray())
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    const auto split = keltro::splitVst3StateTrailer (data, (int) size);

    require (split.pluginStateSize <= size, "our state lies inside the blob");
    require (split.privateDataOffset <= size && split.privateDataSize <= size - split.privateDataOffset,
             "the private data lies inside the blob");
    require (split.privateDataSize <= keltro::maximumVst3PrivateDataBytes, "the private data is within its limit");
    if (split.damaged)
        require (split.pluginStateSize == 0 && split.privateDataSize == 0, "a damaged blob hands nothing on");
    if (split.privateDataRefused)
        require (split.privateDataSize == 0, "refused private data is not handed on");

    const bool hasTrailer = size >= magicBytes + wordBytes
                            && std::memcmp (data + size - magicBytes, keltro::vst3PrivateDataMagic, magicBytes) == 0;
    if (! hasTrailer)
    {
        require (! split.damaged && split.pluginStateSize == size && split.privateDataSize == 0,
                 "a blob without the trailer is our state, whole");
        return 0;
    }

    // The wrapper's own reading: the size word, then separator and private data in front of it.
    const auto sizeWord = juce::ByteOrder::littleEndianInt64 (data + size - magicBytes - wordBytes);
    const bool fits = size >= magicBytes + 2 * wordBytes && sizeWord <= size - magicBytes - 2 * wordBytes;
    require (split.damaged == ! fits, "a blob is damaged exactly when its trailer does not fit");
    if (! fits)
        return 0;

    require (split.pluginStateSize == size - magicBytes - 2 * wordBytes - sizeWord,
             "our state ends where the wrapper always found its end");
    if (split.privateDataSize > 0)
    {
        require (split.privateDataOffset == split.pluginStateSize + wordBytes && split.privateDataSize == sizeWord,
                 "the private data is the trailer's");
        require (isFlatTreeOfScalars (juce::ValueTree::readFromData (data + split.privateDataOffset, split.privateDataSize)),
                 "private data handed on reads as one flat tree");
    }
    else
    {
        require (sizeWord == 0 || split.privateDataRefused, "private data is handed on unless empty or refused");
    }
    return 0;
}
