// The gate in front of the framework's XML parser for texts from outside
// (state blobs, profile files): what passes and what is refused.

#include "processor/UntrustedText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string nested (int depth, const std::string& open, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

std::string repeated (const std::string& part, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}

bool isSafe (const std::string& text)
{
    return keltro::isSafeXmlText (text.data(), (int) text.size());
}

TEST (UntrustedXmlText, OurOwnDocumentsAndOrdinaryXmlPass)
{
    const std::string texts[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS profileFrames="0" midiCC0="-1"><PARAM id="amount" value="100.0"/></PARAMETERS>)",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KELTRO_ARTIST_PROFILE name=\"A &amp; B &lt;&gt; &quot;&#233;&#13;\"\r\n"
        "                       frames=\"96\"/>\r\n",
        "<!-- note --><r a='1' b = \"2\"><!-- x --><![CDATA[<not markup & </r>]]>text &#x10FFFF; &AMP;</r>",
        "\xef\xbb\xbf<r/>", // a byte-order mark is valid UTF-8 text
        "<r n=\"S\xc3\xa4ngerin \xe2\x99\xaa\"/>",
        nested (keltro::maximumXmlDepth, "<a>", "</a>"),
        "<r>" + repeated ("<PARAM id=\"x\" value=\"1.0\"/>", 200) + "</r>", // siblings do not add depth
        "",
    };
    for (const auto& text : texts)
        EXPECT_TRUE (isSafe (text)) << text;
}

TEST (UntrustedXmlText, TextsThatWouldMisleadTheParserAreRefused)
{
    const int tooDeep = keltro::maximumXmlDepth + 1;
    const struct { const char* why; std::string text; } rows[] = {
        { "cut UTF-8 sequence", "<r a=\"\xce\xce\xce\"/>" },
        { "lead byte at the end", "<r/>\xe2" },
        { "processing instruction in content", "<a><?x?>b</a>" },
        { "processing instruction in a tag", "<a <?x?> b=\"1\"/>" },
        { "document type", "<!DOCTYPE r [<!ENTITY a \"<x>&a;</x>\">]><r>&a;</r>" },
        { "document type after the declaration", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"/etc/passwd\"><r/>" },
        { "named entity", "<r>&x;</r>" },
        { "named entity in a value", "<r a=\"&x;\"/>" },
        { "reference without digits", "<r>&#;</r>" },
        { "eight decimal digits", "<r>&#12345678;</r>" },
        { "decimal past the last code point", "<r>&#1114112;</r>" },
        { "hex past the last code point", "<r a=\"&#x110000;\"/>" },
        { "unterminated reference swallowing the quote", "<r a=\"&#1\"/><b>;" },
        { "unterminated comment", "<r><!-- x</r>" },
        { "unterminated CDATA", "<r><![CDATA[ x</r>" },
        { "too deep", nested (tooDeep, "<a>", "</a>") },
        { "too deep with spaces in tags", nested (tooDeep, "< a >", "</a>") },
        // Closings the parser would not see must not hide depth.
        { "empty-tag marks inside values", nested (tooDeep, "<a x=\"/>\">", "") },
        { "end tags inside values", nested (tooDeep, "<a x='</a></a>'>", "") },
        { "several end tags up to one '>'", repeated ("<a><b></a</a</a</a>", tooDeep) },
        { "a stray quote in a tag", "<r><a \">" + nested (tooDeep, "<b>", "") },
        { "a comment between attributes", nested (tooDeep, "<a <!-- /> --> x=\"1\">", "") },
    };
    for (const auto& row : rows)
        EXPECT_FALSE (isSafe (row.text)) << row.why;
}

TEST (UntrustedXmlText, TheTextEndsAtTheGivenLengthOrTheFirstZeroByte)
{
    const std::string text = "<r/>\xce\xce";
    EXPECT_TRUE (keltro::isSafeXmlText (text.data(), 4));
    EXPECT_FALSE (keltro::isSafeXmlText (text.data(), (int) text.size()));

    const std::string withZero ("<r/>\0<?x?>", 10);
    EXPECT_TRUE (keltro::isSafeXmlText (withZero.data(), (int) withZero.size()));
}
} // namespace
