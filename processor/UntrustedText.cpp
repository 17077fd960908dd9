#include "processor/UntrustedText.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <set>

namespace keltro
{
namespace
{
bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

// Exponents of five significant digits or more lie far beyond a double's range
// (about 1e±308), and the framework would sum them into an int without limit.
constexpr int maximumExponentDigits = 4;

/** True when the text's number has an exponent too long to read safely; then
    tooLarge says whether it overflows (positive) or underflows (negative). */
bool hasOverlongExponent (const juce::String& text, bool& tooLarge)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;

    bool anyDigit = false;
    while (isDigit (*p)) { anyDigit = true; ++p; }
    if (*p == '.')
        for (++p; isDigit (*p); ++p)
            anyDigit = true;

    if (! anyDigit || (*p != 'e' && *p != 'E'))
        return false;

    ++p;
    bool negativeExponent = false;
    if (*p == '-' || *p == '+')
        negativeExponent = (p.getAndAdvance() == '-');

    while (*p == '0')
        ++p;

    int significantDigits = 0;
    for (; isDigit (*p); ++p)
        ++significantDigits;

    tooLarge = ! negativeExponent;
    return significantDigits > maximumExponentDigits;
}

//==============================================================================
// A scan of an XML text with the framework parser's own character classes, so
// that it sees the markup exactly where the parser will.
class XmlTextScan
{
public:
    explicit XmlTextScan (const juce::String& textToScan) : text (textToScan), p (text.getCharPointer()) {}

    bool isSafe()
    {
        // Prologue: white space, comments and processing instructions (the
        // XML declaration) before the root element; no document type.
        for (;;)
        {
            p.incrementToEndOfWhitespace();
            if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else
            {
                break;
            }
        }

        // Content. The depth follows the parser closely enough never to count
        // fewer open elements than it recurses into: every '<' that starts no
        // end tag, comment or CDATA section opens one; only an end tag and a
        // tag's own "/>" close one. Where a tag breaks the grammar the parser
        // fails in the end but reads on, and so does the scan, counting the
        // tag as open.
        int depth = 0;
        while (! p.isEmpty())
        {
            if (startsWith ("<?"))
                return false;

            if (startsWith ("<!--") || startsWith ("<![CDATA["))
            {
                const bool comment = startsWith ("<!--");
                if (! skipPast (comment ? 4 : 9, comment ? "-->" : "]]>"))
                    return false;
            }
            else if (startsWith ("<!"))
            {
                return false;
            }
            else if (startsWith ("</"))
            {
                // Like the parser, an end tag runs to the next '>', wherever it is.
                --depth;
                const int close = p.indexOf ((juce::juce_wchar) '>');
                if (close < 0)
                    return true;
                p += close + 1;
            }
            else if (*p == '<')
            {
                if (++depth > maximumXmlDepth)
                    return false;
                ++p;
                if (! scanTag (depth))
                    return false;
            }
            else if (*p == '&')
            {
                if (! skipReference())
                    return false;
            }
            else
            {
                ++p;
            }
        }
        return true;
    }

private:
    bool startsWith (const char* token) const
    {
        return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (token), (int) std::strlen (token)) == 0;
    }

    /** Moves past the token after skipping `offset` characters; false when the token never comes. */
    bool skipPast (int offset, const char* token)
    {
        p += offset;
        const int index = p.indexOf (juce::CharPointer_ASCII (token));
        if (index < 0)
            return false;
        p += index + (int) std::strlen (token);
        return true;
    }

    /** The parser's name characters (its table below 160, letters and digits above). */
    static bool isNameCharacter (juce::juce_wchar c)
    {
        if (c >= 160)
            return juce::CharacterFunctions::isLetterOrDigit (c);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** White space and comments, as the parser skips them inside a tag;
        false on a processing instruction or a comment that never ends. */
    bool skipTagSpace()
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();
            if (startsWith ("<?"))
                return false;
            if (! startsWith ("<!--"))
                return true;
            if (! skipPast (4, "-->"))
                return false;
        }
    }

    /** Only the five predefined entities and numeric references of at most
        seven decimal or six hex digits naming a code point: the parser would
        overflow on longer numbers, and would read any other reference up to
        the next ';' anywhere in the text, across quotes and tags. */
    bool skipReference()
    {
        ++p; // '&'
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) std::strlen (name);
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                p += length;
                return true;
            }
        }

        if (*p != '#')
            return false;
        ++p;

        const bool hex = (*p == 'x' || *p == 'X');
        if (hex)
            ++p;

        constexpr int maximumDecimalDigits = 7, maximumHexDigits = 6;
        constexpr int highestCodePoint = 0x10ffff;
        int value = 0, digits = 0;
        for (; *p != ';'; ++p, ++digits)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p) : (isDigit (*p) ? (int) (*p - '0') : -1);
            if (digit < 0 || digits == (hex ? maximumHexDigits : maximumDecimalDigits))
                return false;
            value = value * (hex ? 16 : 10) + digit;
        }
        ++p; // ';'
        return digits > 0 && value <= highestCodePoint;
    }

    /** After the '<' of an element: its name and attributes. Returns false
        only for text to refuse; a tag that breaks the grammar ends the tag. */
    bool scanTag (int& depth)
    {
        if (! skipTagSpace())
            return false;
        while (isNameCharacter (*p))
            ++p;

        for (;;)
        {
            if (! skipTagSpace())
                return false;
            if (startsWith ("/>"))
            {
                --depth;
                p += 2;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                return true;
            }
            if (! isNameCharacter (*p))
                return true;

            while (isNameCharacter (*p))
                ++p;
            if (! skipTagSpace())
                return false;
            if (*p != '=')
            {
                if (! p.isEmpty())
                    ++p; // the parser takes this character while looking for '='
                return true;
            }
            ++p;
            if (! skipTagSpace())
                return false;

            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return true;
            for (++p; *p != quote; )
            {
                if (p.isEmpty())
                    return true;
                if (*p == '&')
                {
                    if (! skipReference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
            ++p;
        }
    }

    const juce::String text;
    juce::String::CharPointerType p;
};
} // namespace

bool isSafeXmlText (const char* bytes, int numBytes)
{
    if (numBytes < 0 || ! juce::CharPointer_UTF8::isValidString (bytes, numBytes))
        return false;

    return XmlTextScan (juce::String::fromUTF8 (bytes, numBytes)).isSafe();
}

bool hasRepeatedProperties (const juce::ValueTree& tree)
{
    // Identifiers share one pooled text per name, so the pointer names it.
    std::set<juce::String::CharPointerType::CharType*> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (! names.insert (tree.getPropertyName (i).getCharPointer().getAddress()).second)
            return true;

    for (const auto& child : tree)
        if (hasRepeatedProperties (child))
            return true;

    return false;
}

int readStoredInteger (const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const auto* value = tree.getPropertyPointer (key);
    if (value == nullptr)
        return fallback;

    // The framework's reading, in unsigned arithmetic so that every text wraps
    // modulo 2^32 without overflow.
    const auto text = value->toString();
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = (*p == '-');
    if (negative)
        ++p;

    std::uint32_t magnitude = 0;
    for (; isDigit (*p); ++p)
        magnitude = magnitude * 10u + (std::uint32_t) (*p - '0');

    const std::uint32_t bits = negative ? 0u - magnitude : magnitude;
    return bits <= 0x7fffffffu ? (int) bits : -(int) ~bits - 1;
}

float readStoredFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    const auto* value = tree.getPropertyPointer (key);
    if (value == nullptr)
        return fallback;

    const auto text = value->toString();
    bool tooLarge = false;
    if (hasOverlongExponent (text, tooLarge))
        return tooLarge ? fallback : 0.0f;

    // Also keeps NaN out: it fails every comparison.
    const double number = text.getDoubleValue();
    if (! (std::abs (number) <= (double) std::numeric_limits<float>::max()))
        return fallback;

    return (float) number;
}

} // namespace keltro
