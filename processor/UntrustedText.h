#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <optional>

// Texts from outside the program: a host's project (the state blob) and
// artist-profile files. Any thread; no shared state.
namespace keltro
{
/** Our documents nest two levels; this leaves room and bounds the recursion
    of the framework's tree operations (copy, compare, write), which descend
    once per level. */
inline constexpr int maximumXmlDepth = 32;

/** Counted over the whole document. Ours hold about thirty elements and
    thirty attributes; a thousand of each leaves room for later versions.
    More is not one of our documents, and refusing it keeps restores linear:
    the framework's trees look properties up one by one, so building, copying
    and writing an element take time in the square of its attributes. */
inline constexpr int maximumXmlElements = 1000;
inline constexpr int maximumXmlAttributes = 1000;

/** The element tree of an XML text from outside, or an invalid tree when the
    text is refused. Parsed by expat: each element becomes a tree of its name,
    its attributes become plain-text properties in document order, and text,
    comments and CDATA sections are dropped. The text ends at numBytes or at
    its first zero byte and is read as UTF-8 whatever its declaration says.

    Refused: anything expat does not accept as well-formed (invalid UTF-8, a
    repeated attribute, an unquoted value, a reference to an entity other than
    the five predefined ones or to a character XML does not allow, text after
    the root element), a document type, a processing instruction inside the
    root element, nesting deeper than maximumXmlDepth, more elements than
    maximumXmlElements or attributes than maximumXmlAttributes, and an
    attribute name with the prefix "base64:", which the framework's tree
    reader would decode into a block of whatever size the text claims. Our
    own writers produce none of these. */
juce::ValueTree parseUntrustedXml (const char* bytes, std::size_t numBytes);

// Numbers read back from attribute texts. A value counts only when its whole
// text, blanks around it aside (spaces, tabs, line breaks: a hand edit may
// leave them, the framework writes none), is a decimal number, and that number
// lies within minimum..maximum, the values the program itself could have
// written. Anything else ("", "abc", "12abc", a fraction or an exponent for an
// integer, NaN, infinity, digits past the type's range) reads as nothing, as
// if the attribute were missing; nothing wraps or overflows.

/** The integer of an attribute within minimum..maximum, or nothing. */
std::optional<int> readStoredIntegerWithin (const juce::ValueTree& tree, const juce::Identifier& key, int minimum,
                                            int maximum);

/** The number of an attribute narrowed to float, within minimum..maximum, or nothing. */
std::optional<float> readStoredFloatWithin (const juce::ValueTree& tree, const juce::Identifier& key, float minimum,
                                            float maximum);
} // namespace keltro
