#pragma once

#include <cstddef>

// The framework's VST3 wrapper appends private data of its own (the host
// bypass) to our state:
//   [our state][int64 0][private data][int64 size of the private data]["JUCEPrivateData"]
// with the private data a tree in the framework's binary tree format. A host
// hands the whole blob back on restore, and the wrapper's own reading trusts
// the size word and reads the tree recursively, so a damaged or hostile
// project could make it read outside the blob or recurse off the stack. The
// wrapper built into our plug-in splits the blob here instead (see
// cmake/KeltroVst3Wrapper.cmake). Kept free of the framework so it can be
// tested and fuzzed on its own.
//
// Message thread (where the wrapper restores state); no allocation, no shared
// state.
namespace keltro
{
/** The text that ends a blob carrying the wrapper's private data. */
inline constexpr char vst3PrivateDataMagic[] = "JUCEPrivateData";

/** Largest private section restored. The wrapper writes about thirty bytes
    (one tree holding one flag); a section past this is not one it wrote. */
inline constexpr std::size_t maximumVst3PrivateDataBytes = 4096;

/** Where the parts of a restored blob lie, as offsets into it. */
struct Vst3StateTrailer
{
    /** The blob cannot be what the wrapper wrote: its trailer's sizes do not
        fit inside it, or it has a negative size. Nothing of it is restored. */
    bool damaged = false;

    /** Our state: bytes [0, pluginStateSize). The whole blob when it carries
        no trailer, as the wrapper has always read it. */
    std::size_t pluginStateSize = 0;

    /** The private data to restore: bytes [privateDataOffset,
        privateDataOffset + privateDataSize). Empty when there is none or it
        is refused. */
    std::size_t privateDataOffset = 0;
    std::size_t privateDataSize = 0;

    /** The trailer is framed correctly but its private data is not what the
        wrapper writes: larger than maximumVst3PrivateDataBytes, or not one
        flat tree (the framework's tree reader, which recurses per level, and
        per element of an array property, would read more than one level), or
        cut short inside the tree. It is skipped (the host bypass stays as it
        is); our state in front of it is still restored. */
    bool privateDataRefused = false;
};

/** Splits a blob of `size` bytes the way the wrapper's own reading does for
    every blob the wrapper writes, with every size checked against the data:
    no offset or size in the result reaches past `size`. A blob ends in a
    trailer when it is at least 23 bytes long (size word and text) and ends in
    vst3PrivateDataMagic; the trailer then also needs the 8-byte separator in
    front of its private data. A null `data` with a positive size, or a
    negative size, is damaged. */
Vst3StateTrailer splitVst3StateTrailer (const void* data, int size) noexcept;
} // namespace keltro
