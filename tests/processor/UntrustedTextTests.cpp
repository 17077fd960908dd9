// The parser for XML texts from outside (state blobs, profile files): the tree
// it builds, that it reads back whatever the framework's writer writes, and
// where its limits lie. The hostile texts themselves are refused in the state
// and profile tests, where "nothing changes" can be checked.

#include "processor/UntrustedText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
juce::ValueTree parse (const std::string& text)
{
    return keltro::parseUntrustedXml (text.data(), text.size());
}

std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

TEST (UntrustedXml, ElementsBecomeTreesWithTextPropertiesInDocumentOrder)
{
    const auto tree = parse ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ROOT zeta=\"2\" alpha='1'><!-- note -->"
                             "<CHILD value=\"&lt;&amp;&gt;&quot;&apos;&#233;&#x266A;&#13;\"/>text<![CDATA[<x/>]]>"
                             "<CHILD><GRANDCHILD/></CHILD></ROOT>\r\n");
    ASSERT_TRUE (tree.isValid());
    EXPECT_TRUE (tree.hasType ("ROOT"));
    ASSERT_EQ (tree.getNumProperties(), 2);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "zeta");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "alpha");
    EXPECT_TRUE (tree["zeta"].isString()); // numbers stay text until a reader converts them

    ASSERT_EQ (tree.getNumChildren(), 2); // text and CDATA are dropped
    EXPECT_EQ (tree.getChild (0)["value"].toString(), juce::String (juce::CharPointer_UTF8 ("<&>\"'\xc3\xa9\xe2\x99\xaa\r")));
    EXPECT_TRUE (tree.getChild (1).getChild (0).hasType ("GRANDCHILD"));
}

TEST (UntrustedXml, ReadsBackWhateverTheFrameworkWrites)
{
    // Every class of character the writer escapes: quote, ampersand, angle
    // brackets, control characters it writes as references, the characters
    // above 127 and the ones it leaves alone.
    const juce::String awkward (juce::CharPointer_UTF8 ("a\"b&c<d>e'f\tg\rh\ni`j^k \xc3\xa4\xe2\x99\xaa\xf0\x9f\x8e\xa4 !#$%()*+,-./:;=?@[\\]_{|}~"));
    juce::ValueTree tree ("KELTRO_ARTIST_PROFILE");
    tree.setProperty ("name", awkward, nullptr);
    tree.setProperty ("lowMidi", 52.25, nullptr);
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "amount", nullptr), nullptr);

    const auto xml = tree.createXml();
    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
    {
        const auto text = xml->toString (format).toStdString();
        const auto back = parse (text);
        ASSERT_TRUE (back.isValid()) << text;
        EXPECT_EQ (back["name"].toString(), awkward);
        EXPECT_EQ (back["lowMidi"].toString(), "52.25");
        EXPECT_EQ (back.getChild (0)["id"].toString(), "amount");
    }
}

TEST (UntrustedXml, LimitsAndWhereTheTextEnds)
{
    EXPECT_TRUE (parse (nested (keltro::maximumXmlDepth)).isValid());
    EXPECT_FALSE (parse (nested (keltro::maximumXmlDepth + 1)).isValid());

    // Elements and attributes are counted over the whole document.
    const auto document = [] (int elements, int attributesEach)
    {
        std::string text = "<r>";
        for (int e = 1; e < elements; ++e)
        {
            text += "<c";
            for (int a = 0; a < attributesEach; ++a)
                text += " a" + std::to_string (a) + "=\"1\"";
            text += "/>";
        }
        return text + "</r>";
    };
    EXPECT_TRUE (parse (document (keltro::maximumXmlElements, 0)).isValid());
    EXPECT_FALSE (parse (document (keltro::maximumXmlElements + 1, 0)).isValid());
    EXPECT_TRUE (parse (document (101, 10)).isValid());  // 1000 attributes
    EXPECT_FALSE (parse (document (102, 10)).isValid()); // 1010
    EXPECT_FALSE (parse (document (2, keltro::maximumXmlAttributes + 1)).isValid());

    // The text ends at the given length or at the first zero byte.
    const std::string cut = "<r/>\xce\xce";
    EXPECT_TRUE (keltro::parseUntrustedXml (cut.data(), 4).isValid());
    EXPECT_FALSE (parse (cut).isValid());
    EXPECT_TRUE (parse (std::string ("<r/>\0<?x?><junk", 15)).isValid());
    EXPECT_FALSE (parse ("").isValid());
    EXPECT_FALSE (keltro::parseUntrustedXml (nullptr, 0).isValid());

    // UTF-8 whatever the declaration names; a byte-order mark is allowed.
    EXPECT_EQ (parse ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xc3\xa9\"/>")["a"].toString(),
               juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")));
    EXPECT_FALSE (parse ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xe9\"/>").isValid());
    EXPECT_TRUE (parse ("\xef\xbb\xbf<r/>").isValid());

    // Processing instructions only outside the root element.
    EXPECT_TRUE (parse ("<?keep going?><r/><?after?>").isValid());
    EXPECT_FALSE (parse ("<r><?x?></r>").isValid());
}
} // namespace
