#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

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

// Numbers read back from attribute texts follow the framework's text-to-number
// reading (leading blanks, an optional sign, the digits up to the first other
// character; a text that does not begin with a number reads as 0) with two
// differences that keep hostile texts harmless:
//  - the framework overflows a signed int on some texts (the most negative
//    integer, an exponent of ten or more digits); these readers do not;
//  - NaN and infinity, and numbers beyond the range of a float, are not
//    values a project or profile can hold: they read as the fallback, as if the
//    attribute were missing, so they never reach the audio thread.

/** The integer of an attribute (wrapping modulo 2^32 like the framework's
    reading); fallback when the attribute is missing. */
int readStoredInteger (const juce::ValueTree& tree, const juce::Identifier& key, int fallback);

/** The decimal number of an attribute narrowed to float; fallback when the
    attribute is missing or its number is not finite as a float. */
float readStoredFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback);

// Values the program itself could have written: a number outside
// minimum..maximum counts as missing, exactly like a non-finite one.

/** The integer of an attribute when it lies within minimum..maximum, else the
    fallback. Digits past the range of int are outside, never wrapped. */
int readStoredIntegerWithin (const juce::ValueTree& tree, const juce::Identifier& key, int fallback,
                             int minimum, int maximum);

/** The number of an attribute narrowed to float when it lies within
    minimum..maximum (so is finite), else the fallback. */
float readStoredFloatWithin (const juce::ValueTree& tree, const juce::Identifier& key, float fallback,
                             float minimum, float maximum);
} // namespace keltro
