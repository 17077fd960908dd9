// Splitting the VST3 wrapper's private-data trailer off a restored blob: what
// the wrapper writes splits as the wrapper always read it, sizes that do not
// fit make the blob damaged, and private data the wrapper never writes is
// skipped. The crafted blobs also run through the built plug-in in
// tests/host/VstHostTests.cpp.

#include "processor/Vst3StateTrailer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
constexpr std::size_t magicBytes = sizeof (keltro::vst3PrivateDataMagic) - 1;
constexpr std::size_t wordBytes = sizeof (std::uint64_t);

const std::string ourState = "the processor's own state";

juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** The private data the wrapper writes: its bypass flag. */
juce::MemoryBlock wrapperPrivateData()
{
    return bytesOf (juce::ValueTree ("JUCEPrivateData", { { "Bypass", true } }));
}

/** The layout the wrapper's getStateInformation writes, with a size word
    that may lie. */
std::string framed (const std::string& state, const juce::MemoryBlock& privateData, std::uint64_t sizeWord)
{
    juce::MemoryOutputStream out;
    out.write (state.data(), state.size());
    out.writeInt64 (0);
    out << privateData;
    out.writeInt64 ((juce::int64) sizeWord);
    out.write (keltro::vst3PrivateDataMagic, magicBytes);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

std::string framed (const std::string& state, const juce::MemoryBlock& privateData)
{
    return framed (state, privateData, privateData.getSize());
}

/** A flat tree whose one string property makes it exactly `size` bytes. */
juce::MemoryBlock flatTreeOfSize (std::size_t size)
{
    juce::String text;
    for (;;)
    {
        auto bytes = bytesOf (juce::ValueTree ("JUCEPrivateData", { { "Text", text } }));
        if (bytes.getSize() >= size)
            return bytes;
        text += "x";
    }
}

juce::MemoryBlock rawBytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (int value : values)
    {
        const auto byte = (char) value;
        block.append (&byte, 1);
    }
    return block;
}

juce::MemoryBlock withoutLastByte (juce::MemoryBlock block)
{
    block.setSize (block.getSize() - 1);
    return block;
}

struct TrailerCase
{
    const char* what;
    std::string blob;
    bool damaged;
    std::size_t pluginStateSize;
    std::size_t privateDataSize; // restored; 0 when none or refused
    bool privateDataRefused;
};

TEST (Vst3StateTrailer, SplitsWhatTheWrapperWritesAndRefusesTheRest)
{
    const auto wrapper = wrapperPrivateData();
    const auto n = ourState.size();
    const auto trailerOnly = framed ({}, wrapper);

    juce::ValueTree withChild ("JUCEPrivateData", { { "Bypass", true } });
    withChild.appendChild (juce::ValueTree ("Child"), nullptr);
    juce::ValueTree withArray ("JUCEPrivateData");
    withArray.setProperty ("Bypass", juce::Array<juce::var> { true }, nullptr);
    const juce::ValueTree everyScalar ("JUCEPrivateData", { { "Int", 7 },
                                                            { "Int64", (juce::int64) 1 << 40 },
                                                            { "Double", 0.5 },
                                                            { "Text", "text" },
                                                            { "Binary", juce::MemoryBlock ("abc", 3) },
                                                            { "Bool", false },
                                                            { "Void", juce::var() },
                                                            { "Undefined", juce::var::undefined() } });
    juce::MemoryBlock trailingBytes (wrapper);
    trailingBytes.append ("zz", 2);

    const TrailerCase cases[] = {
        { "empty", {}, false, 0, 0, false },
        { "our state alone", ourState, false, n, 0, false },
        { "the magic with no room for a size word", "12345JUCEPrivateData", false, 20, 0, false },
        { "as the wrapper writes it", framed (ourState, wrapper), false, n, wrapper.getSize(), false },
        { "the trailer alone", trailerOnly, false, 0, wrapper.getSize(), false },
        { "an empty private section", framed (ourState, {}), false, n, 0, false },

        { "a size word of 1 GiB", framed (ourState, wrapper, std::uint64_t (1) << 30), true, 0, 0, false },
        { "a size word that wraps", framed (ourState, wrapper, std::numeric_limits<std::uint64_t>::max()), true, 0, 0, false },
        { "a size word reaching into the separator", framed ({}, wrapper, wrapper.getSize() + 1), true, 0, 0, false },
        { "a size word without a separator in front", trailerOnly.substr (wordBytes), true, 0, 0, false },
        // 23 to 30 bytes ending in the magic: no room for the separator in
        // front of even an empty private section.
        { "a size word of 0 and the magic (23 bytes)", std::string (wordBytes, '\0') + keltro::vst3PrivateDataMagic,
          true, 0, 0, false },
        { "seven bytes, a size word of 0 and the magic (30 bytes)",
          std::string (7 + wordBytes, '\0') + keltro::vst3PrivateDataMagic, true, 0, 0, false },

        { "private data at the size limit", framed (ourState, flatTreeOfSize (keltro::maximumVst3PrivateDataBytes)),
          false, n, keltro::maximumVst3PrivateDataBytes, false },
        { "private data past the size limit",
          framed (ourState, flatTreeOfSize (keltro::maximumVst3PrivateDataBytes + 1)), false, n, 0, true },
        { "every scalar the framework writes", framed (ourState, bytesOf (everyScalar)), false, n,
          bytesOf (everyScalar).getSize(), false },
        { "bytes after the tree, which the framework leaves unread", framed (ourState, trailingBytes), false, n,
          trailingBytes.getSize(), false },
        { "an invalid tree, which the framework reads as no bypass", framed (ourState, bytesOf ({})), false, n,
          bytesOf ({}).getSize(), false },

        { "a child tree", framed (ourState, bytesOf (withChild)), false, n, 0, true },
        { "an array property", framed (ourState, bytesOf (withArray)), false, n, 0, true },
        { "a tree cut short", framed (ourState, withoutLastByte (wrapper)), false, n, 0, true },
        // type "a", 2^31 - 1 properties
        { "more properties than bytes", framed (ourState, rawBytes ({ 'a', 0, 4, 0xff, 0xff, 0xff, 0x7f, 'b', 0, 0 })),
          false, n, 0, true },
        // type "a", one property "b" holding a 100-byte string
        { "a string running past the section", framed (ourState, rawBytes ({ 'a', 0, 1, 1, 'b', 0, 1, 100, 5, 'x', 0 })),
          false, n, 0, true },
        // type "a", one property "b" holding a 3-byte string of which only
        // the marker lies in the section: skipping the rest would land in the
        // size word behind it, whose zero bytes would read as no children.
        { "a value whose skip runs past the section", framed (ourState, rawBytes ({ 'a', 0, 1, 1, 'b', 0, 1, 3, 5 })),
          false, n, 0, true },
        // type "a", no properties, -1 children
        { "a negative child count", framed (ourState, rawBytes ({ 'a', 0, 0, 0x81, 1 })), false, n, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto split = keltro::splitVst3StateTrailer (c.blob.data(), (int) c.blob.size());
        EXPECT_EQ (split.damaged, c.damaged);
        EXPECT_EQ (split.pluginStateSize, c.pluginStateSize);
        EXPECT_EQ (split.privateDataSize, c.privateDataSize);
        EXPECT_EQ (split.privateDataRefused, c.privateDataRefused);
        if (c.privateDataSize > 0)
            EXPECT_EQ (split.privateDataOffset, c.pluginStateSize + wordBytes);
    }
}

TEST (Vst3StateTrailer, ABlobWithoutDataOrWithANegativeSizeIsDamaged)
{
    EXPECT_TRUE (keltro::splitVst3StateTrailer (nullptr, 10).damaged);
    EXPECT_TRUE (keltro::splitVst3StateTrailer (ourState.data(), -1).damaged);
    EXPECT_FALSE (keltro::splitVst3StateTrailer (nullptr, 0).damaged);
}
} // namespace
