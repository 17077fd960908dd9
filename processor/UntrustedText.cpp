#include "processor/UntrustedText.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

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
/** Builds the tree while expat reads the text, and stops expat at the first
    thing to refuse. */
class TreeBuilder
{
public:
    explicit TreeBuilder (XML_Parser parserToUse) : parser (parserToUse)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetStartDoctypeDeclHandler (parser, startDocumentType);
        XML_SetProcessingInstructionHandler (parser, processingInstruction);
    }

    juce::ValueTree parse (const char* text, int length)
    {
        if (XML_Parse (parser, text, length, XML_TRUE) != XML_STATUS_OK || refused)
            return {};
        return root;
    }

private:
    static TreeBuilder& of (void* userData) { return *static_cast<TreeBuilder*> (userData); }

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& builder = of (userData);
        if ((int) builder.openElements.size() == maximumXmlDepth || ++builder.elementCount > maximumXmlElements)
            return builder.refuse();

        // Counted before any of them is stored, so that an oversized element
        // costs no more than expat's own linear reading of it.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            if (++builder.attributeCount > maximumXmlAttributes)
                return builder.refuse();

        // The framework's tree reader turns a "base64:" attribute into binary
        // data sized from the text; our writers never produce one.
        static constexpr char binaryPrefix[] = "base64:";
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            if (std::strncmp (*attribute, binaryPrefix, sizeof (binaryPrefix) - 1) == 0)
                return builder.refuse();

        // expat has already refused a repeated attribute, so each one is new
        // and lands after the ones before it.
        juce::ValueTree element { juce::Identifier (juce::String::fromUTF8 (name)) };
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element.setProperty (juce::Identifier (juce::String::fromUTF8 (attribute[0])),
                                 juce::String::fromUTF8 (attribute[1]), nullptr);

        if (builder.openElements.empty())
            builder.root = element;
        else
            builder.openElements.back().appendChild (element, nullptr);
        builder.openElements.push_back (element);
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        // expat ends an empty-element tag in the same step as it starts it,
        // so this comes even after the start was refused.
        auto& builder = of (userData);
        if (! builder.refused)
            builder.openElements.pop_back();
    }

    // A document type could declare entities and name other files.
    static void XMLCALL startDocumentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (userData).refuse();
    }

    // Our writers never put one inside an element (where the framework's own
    // XML reader would loop on it), so such a text is not one of our documents.
    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& builder = of (userData);
        if (! builder.openElements.empty())
            builder.refuse();
    }

    XML_Parser parser;
    juce::ValueTree root;
    std::vector<juce::ValueTree> openElements;
    int elementCount = 0, attributeCount = 0;
    bool refused = false;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};
} // namespace

juce::ValueTree parseUntrustedXml (const char* bytes, std::size_t numBytes)
{
    const auto length = bytes == nullptr ? 0 : ::strnlen (bytes, numBytes);
    if (length > (std::size_t) std::numeric_limits<int>::max())
        return {};

    // Naming the encoding makes expat read UTF-8 whatever the declaration says.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return {};

    return TreeBuilder (parser.get()).parse (bytes, (int) length);
}

namespace
{
/** An integer in the framework's grammar (blanks, an optional minus, digits),
    its magnitude both wrapped modulo 2^32, as the framework reads it, and held
    just past every int, so that a long run of digits stays out of range. */
struct IntegerText
{
    bool negative;
    std::uint32_t wrapped;
    std::int64_t held;
};

IntegerText scanIntegerText (const juce::String& text)
{
    constexpr std::int64_t pastEveryInt = (std::int64_t) std::numeric_limits<int>::max() + 2;
    auto p = text.getCharPointer().findEndOfWhitespace();
    IntegerText scanned { *p == '-', 0u, 0 };
    if (scanned.negative)
        ++p;
    for (; isDigit (*p); ++p)
    {
        scanned.wrapped = scanned.wrapped * 10u + (std::uint32_t) (*p - '0');
        scanned.held = std::min (scanned.held * 10 + (*p - '0'), pastEveryInt);
    }
    return scanned;
}
} // namespace

int readStoredInteger (const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const auto* value = tree.getPropertyPointer (key);
    if (value == nullptr)
        return fallback;

    // The framework's reading, in unsigned arithmetic so that every text wraps
    // modulo 2^32 without overflow.
    const auto scanned = scanIntegerText (value->toString());
    const std::uint32_t bits = scanned.negative ? 0u - scanned.wrapped : scanned.wrapped;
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

int readStoredIntegerWithin (const juce::ValueTree& tree, const juce::Identifier& key, int fallback,
                             int minimum, int maximum)
{
    const auto* value = tree.getPropertyPointer (key);
    if (value == nullptr)
        return fallback;

    const auto scanned = scanIntegerText (value->toString());
    const std::int64_t number = scanned.negative ? -scanned.held : scanned.held;
    return number >= minimum && number <= maximum ? (int) number : fallback;
}

float readStoredFloatWithin (const juce::ValueTree& tree, const juce::Identifier& key, float fallback,
                             float minimum, float maximum)
{
    // Not a number fails both comparisons.
    const float number = readStoredFloat (tree, key, std::numeric_limits<float>::quiet_NaN());
    return number >= minimum && number <= maximum ? number : fallback;
}

} // namespace keltro
