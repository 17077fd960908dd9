#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Texts from outside the program: a host's project (the state blob) and
// artist-profile files. Any thread; no shared state.
namespace keltro
{
/** Whether the framework's XML parser may be given this text. The parser
    trusts its input in ways a damaged or hostile file can exploit, so a text
    is refused when
     - it is not valid UTF-8 (the parser reads past the end of a cut sequence);
     - it holds a processing instruction after the prologue (one followed by
       text inside an element makes the parser loop for ever);
     - it holds a document type (whose entities the parser expands by
       recursing, and which may name other files);
     - it holds a reference other than the five predefined entities and a
       numeric reference of at most seven decimal or six hex digits (the
       parser overflows on longer ones and reads any other up to the next ';',
       across quotes and tags);
     - it nests elements deeper than maximumXmlDepth (the parser recurses once
       per level, so deep nesting would exhaust the stack).
    Our own documents never hold any of these. The text ends at numBytes or at
    its first zero byte. */
bool isSafeXmlText (const char* bytes, int numBytes);

/** Our documents nest two levels; this leaves room and bounds the recursion. */
inline constexpr int maximumXmlDepth = 32;

/** Whether any node of a tree made from parsed XML holds a property twice.
    The framework's parser keeps a repeated attribute (XML forbids it) and the
    tree keeps both copies; a later update then changes only the first while
    the second is what gets written out, so such a document is refused. */
bool hasRepeatedProperties (const juce::ValueTree& tree);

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
} // namespace keltro
