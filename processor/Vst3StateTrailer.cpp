#include "processor/Vst3StateTrailer.h"

#include <cstdint>
#include <cstring>

namespace keltro
{
namespace
{
constexpr std::size_t magicBytes = sizeof (vst3PrivateDataMagic) - 1;
constexpr std::size_t wordBytes = sizeof (std::uint64_t);

// The framework's var stream markers (juce_Variant.cpp).
enum ValueMarker : unsigned char
{
    intMarker = 1,
    boolTrueMarker = 2,
    boolFalseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8,
    undefinedMarker = 9
};

/** Reads the framework's binary tree format as its own readers consume it,
    but never past the end: every read that would cross it fails instead. */
class BoundedReader
{
public:
    BoundedReader (const unsigned char* data, std::size_t size) noexcept : bytes (data), end (size) {}

    bool skip (std::size_t count) noexcept
    {
        if (count > end - position)
            return false;
        position += count;
        return true;
    }

    bool readByte (unsigned char& byte) noexcept
    {
        if (position == end)
            return false;
        byte = bytes[position++];
        return true;
    }

    /** A zero-terminated string; fails when the data ends before its zero. */
    bool readString (std::size_t& length) noexcept
    {
        const auto* zero = static_cast<const unsigned char*> (std::memchr (bytes + position, 0, end - position));
        if (zero == nullptr)
            return false;
        length = (std::size_t) (zero - (bytes + position));
        position += length + 1;
        return true;
    }

    /** OutputStream::writeCompressedInt: a head byte holding the count of
        little-endian bytes that follow (at most four) and, in its top bit, the
        sign. Read as the framework does, through a 32-bit int. */
    bool readCompressedInt (std::int64_t& value) noexcept
    {
        unsigned char head = 0;
        if (! readByte (head))
            return false;
        const std::size_t count = head & 0x7fu;
        if (count > 4 || count > end - position)
            return false;
        std::uint32_t magnitude = 0;
        for (std::size_t i = 0; i < count; ++i)
            magnitude |= (std::uint32_t) bytes[position + i] << (8 * i);
        position += count;
        const auto asInt = (std::int64_t) (std::int32_t) magnitude;
        value = (head & 0x80u) != 0 ? -asInt : asInt;
        return true;
    }

private:
    const unsigned char* bytes;
    std::size_t end;
    std::size_t position = 0;
};

/** One property value as var::readFromStream consumes it; false for an array
    (which the framework reads by recursing per element), for a marker it
    does not write, and for a value that runs past the end. */
bool readScalarValue (BoundedReader& reader) noexcept
{
    std::int64_t byteCount = 0;
    if (! reader.readCompressedInt (byteCount) || byteCount < 0)
        return false;
    if (byteCount == 0)
        return true; // void: nothing follows

    unsigned char marker = 0;
    if (! reader.readByte (marker))
        return false;
    switch (marker)
    {
        case intMarker:
            return reader.skip (sizeof (std::int32_t));
        case int64Marker:
        case doubleMarker:
            return reader.skip (sizeof (std::int64_t));
        case boolTrueMarker:
        case boolFalseMarker:
            return true;
        case stringMarker:
        case binaryMarker:
        case undefinedMarker:
            return reader.skip ((std::size_t) byteCount - 1);
        default:
            return false;
    }
}

/** Whether ValueTree::readFromStream reads these bytes as one tree without
    children, each property a scalar, all inside the data. Every pass of the
    property loop consumes at least three bytes, so a count larger than the
    data fails at its end instead of looping on. */
bool isOneFlatTree (const unsigned char* bytes, std::size_t size) noexcept
{
    BoundedReader reader (bytes, size);
    std::size_t typeLength = 0;
    if (! reader.readString (typeLength))
        return false;
    if (typeLength == 0)
        return true; // the framework stops at an empty type: an invalid tree

    std::int64_t propertyCount = 0;
    if (! reader.readCompressedInt (propertyCount) || propertyCount < 0)
        return false;
    for (std::int64_t i = 0; i < propertyCount; ++i)
    {
        std::size_t nameLength = 0;
        if (! reader.readString (nameLength) || nameLength == 0 || ! readScalarValue (reader))
            return false;
    }

    std::int64_t childCount = 0;
    return reader.readCompressedInt (childCount) && childCount == 0;
}

std::uint64_t readLittleEndianWord (const unsigned char* bytes) noexcept
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < wordBytes; ++i)
        word |= (std::uint64_t) bytes[i] << (8 * i);
    return word;
}
} // namespace

Vst3StateTrailer splitVst3StateTrailer (const void* data, int size) noexcept
{
    Vst3StateTrailer result;
    if (size < 0 || (data == nullptr && size > 0))
    {
        result.damaged = true;
        return result;
    }

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto total = (std::size_t) size;
    result.pluginStateSize = total;
    if (total < magicBytes + wordBytes || std::memcmp (bytes + total - magicBytes, vst3PrivateDataMagic, magicBytes) != 0)
        return result;

    // The separator and then the private data lie in front of the size word.
    const std::size_t sizeWordOffset = total - magicBytes - wordBytes;
    const std::uint64_t privateSize = readLittleEndianWord (bytes + sizeWordOffset);
    if (sizeWordOffset < wordBytes || privateSize > sizeWordOffset - wordBytes)
    {
        result.damaged = true;
        result.pluginStateSize = 0;
        return result;
    }

    const std::size_t privateOffset = sizeWordOffset - (std::size_t) privateSize;
    result.pluginStateSize = privateOffset - wordBytes;
    if (privateSize == 0)
        return result;

    if (privateSize > maximumVst3PrivateDataBytes || ! isOneFlatTree (bytes + privateOffset, (std::size_t) privateSize))
    {
        result.privateDataRefused = true;
        return result;
    }

    result.privateDataOffset = privateOffset;
    result.privateDataSize = (std::size_t) privateSize;
    return result;
}
} // namespace keltro
