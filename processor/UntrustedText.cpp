#include "processor/UntrustedText.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace keltro
{
namespace
{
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
/** The number in the text, when the whole text but surrounding blanks is one
    (std::from_chars: no leading '+', no hexadecimal; NaN and infinity do parse). */
template <typename Number>
std::optional<Number> wholeNumberOf (const juce::var& value)
{
    const auto text = value.toString().trim().toStdString();
    const char* const end = text.data() + text.size();
    Number number {};
    const auto [stop, error] = std::from_chars (text.data(), end, number);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}
} // namespace

std::optional<int> readStoredIntegerWithin (const juce::ValueTree& tree, const juce::Identifier& key, int minimum,
                                            int maximum)
{
    const auto* value = tree.getPropertyPointer (key);
    const auto number = value != nullptr ? wholeNumberOf<int> (*value) : std::nullopt;
    if (number && *number >= minimum && *number <= maximum)
        return number;
    return std::nullopt;
}

std::optional<float> readStoredFloatWithin (const juce::ValueTree& tree, const juce::Identifier& key, float minimum,
                                            float maximum)
{
    const auto* value = tree.getPropertyPointer (key);
    const auto number = value != nullptr ? wholeNumberOf<double> (*value) : std::nullopt;

    // Narrowed only when finite as a float; NaN fails every comparison.
    if (! number || ! (std::abs (*number) <= (double) std::numeric_limits<float>::max()))
        return std::nullopt;
    const auto narrowed = (float) *number;
    if (narrowed >= minimum && narrowed <= maximum)
        return narrowed;
    return std::nullopt;
}

} // namespace keltro
