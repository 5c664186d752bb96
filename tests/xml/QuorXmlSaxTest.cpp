/*
 * Checks the event-style XML writer, the base class of the SAX readers and the attribute
 * conversions against exact strings and values. The writer tests open and close elements in order
 * and compare the buffer; a start tag stays pending until later output or a read of the buffer
 * settles how it ends. The reader tests parse a stream or a file and look at the collected text or
 * the error message. The test for well-formed output also runs the external xmllint program, so it
 * needs that tool installed.
 */
#include "xml/QuorXmlSax.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os/Streams.h"
#include "support/TempDir.h"

namespace quor {
namespace {

// Gives 0 only if xmllint ran and accepted the file; a missing tool gives non-zero as well and so
// fails the test instead of skipping it. The path stands in single quotes for the shell and must
// not contain one.
int XmlLint(const std::string& path) {
    return std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str());
}

// ---- writer ----

TEST(QuorEventWriter, EmptyElementIsSelfClosingAndTextIsEscaped) {
    TQuorEventWriter w;
    w.WriteStartElement("a");
    w.WriteEndElement();
    w.WriteStartElement("b");
    // The bytes C3 A4 are U+00E4, so by default they leave as the decimal reference &#228;. The
    // second writer below passes them through and escapes only the markup character.
    w.WriteText("x<y & \"z\" \xC3\xA4");
    w.WriteEndElement();
    EXPECT_EQ(w.Buffer(), "<a/><b>x&lt;y &amp; &quot;z&quot; &#228;</b>");

    TQuorEventWriter raw;
    raw.SetOnlySpecialCharsAsEntities(true);
    raw.WriteTextElement("t", std::string("\xC3\xA4<"));
    EXPECT_EQ(raw.Buffer(), "<t>\xC3\xA4&lt;</t>");
}

TEST(QuorEventWriter, IndentAndLineBreakLayout) {
    TQuorEventWriter w;
    w.SetUseIndent(true);
    w.SetUseLineBreak(true);
    w.WriteStartElement("R");
    w.WriteTextElement("C", std::string("t"));
    w.WriteEndElement();
    // Each level adds two spaces. The element with text stays on one line, since a break inside it
    // would become part of its content.
    EXPECT_EQ(w.Buffer(), "<R>\r\n  <C>t</C>\r\n</R>\r\n");

    TQuorEventWriter shifted;
    shifted.SetUseIndent(true);
    // Starting at level 1 puts the root at two spaces and its child at four. Without line breaks
    // the indents land on the same line, before the end tag too.
    shifted.SetInitialIndentLevel(1);
    shifted.WriteStartElement("R");
    shifted.WriteEmptyElement("C");
    shifted.WriteEndElement();
    EXPECT_EQ(shifted.Buffer(), "  <R>    <C/>  </R>");
}

TEST(QuorEventWriter, TypedTextElementsAndAttributes) {
    TQuorEventWriter w;
    w.WriteStartElement("r");
    w.WriteTextElement("d", 2.5);
    w.WriteTextElement("e", 0.1234567);
    w.WriteTextElement("b", true);
    w.WriteTextElement("y", static_cast<uint8_t>(7));
    w.WriteTextElement("s", std::string());
    TAttributeNameValueList attrs;
    attrs.Add(TAttributeNameValuePair("f", 1.0 / 3));
    // The type of the value sets the precision: a third comes out with twelve decimals as a double
    // and with six as a float.
    attrs.Add(TAttributeNameValuePair("g", 1.0f / 3));
    attrs.Add(TAttributeNameValuePair("i", int32_t(-4)));
    // A raw line break in an attribute would be read back as a space under XML's normalisation
    // rules, so it is written as &#10;.
    attrs.Add(TAttributeNameValuePair("q", std::string("a\"b\nc")));
    attrs.Add(TAttributeNameValuePair("u", TGUID::Parse("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}")));
    w.WriteEmptyElement("v", attrs);
    w.Flush();
    EXPECT_EQ(w.Buffer(),
              "<r><d>2.5</d><e>0.123457</e><b>1</b><y>7</y><s/>"
              "<v f=\"0.333333333333\" g=\"0.333333\" i=\"-4\" q=\"a&quot;b&#10;c\" "
              "u=\"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\"/></r>");
}

TEST(QuorEventWriter, IgnoreDefaultAttributeValues) {
    TAttributeNameValueList l;
    l.SetIgnoreDefaultAttributeValues(true);
    // The result 0 has two meanings: the first four values are dropped as defaults, while "0.00"
    // is kept at index 0. The match is on the exact text, so "False" is kept although "false" is
    // not.
    EXPECT_EQ(l.Add("a", "0"), 0);
    EXPECT_EQ(l.Add("b", "0.0"), 0);
    EXPECT_EQ(l.Add("c", "false"), 0);
    EXPECT_EQ(l.Add("d", ""), 0);
    EXPECT_EQ(l.Add("e", "0.00"), 0);  // kept, first index
    EXPECT_EQ(l.Add("f", "False"), 1);
    EXPECT_EQ(l.Count(), 2);
}

TEST(QuorEventWriter, PendingTagAndBufferReads) {
    TQuorEventWriter w;
    w.WriteStartElement("a");
    w.AddAttributeToCurrentElement({"k", "v"});
    // Reading the buffer closes the pending start tag with ">". From then on an attribute is
    // dropped without an error, and the element can no longer end in "/>".
    EXPECT_EQ(w.Buffer(), "<a k=\"v\">");
    w.AddAttributeToCurrentElement({"lost", "x"});  // start tag already written
    w.WriteEndElement();
    EXPECT_EQ(w.Buffer(), "<a k=\"v\"></a>");
    EXPECT_THROW(w.WriteEndElement(), Exception);
}

TEST(QuorEventWriter, OutputStaysWellFormed) {
    test::TempDir tmp;
    TQuorEventWriter w;
    w.WriteDeclaration("1.0", "UTF-8", TStandalone::yes);
    w.WriteStartElement("root");
    // "]]>" would end the section early, so it is divided over two: the first section carries
    // "]]", the second starts with ">".
    w.WriteCData("a]]>b");
    w.WriteTextElement("t", std::string("line1\r\nline2\t\xF0\x9F\x98\x80"));
    w.WriteEndElement();
    EXPECT_NE(w.Buffer().find("<![CDATA[a]]]]><![CDATA[>b]]>"), std::string::npos);
    EXPECT_EQ(w.Buffer().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n", 0), 0u);
    EXPECT_EQ(XmlLint(tmp.Write("w.xml", w.Buffer()).string()), 0);

    // Names that XML cannot carry are refused, not written; characters it cannot hold are written
    // in their escaped form (the mark U+E000 and the code, here as references).
    TQuorEventWriter bad;
    EXPECT_THROW(bad.WriteStartElement("two words"), Exception);
    EXPECT_THROW(bad.WriteStartElement("1x"), Exception);
    bad.WriteStartElement("ok");
    EXPECT_THROW(bad.AddAttributeToCurrentElement({"a b", "x"}), Exception);
    bad.WriteText(std::string("a\x01", 2));
    bad.WriteCData(std::string("\x02", 1));
    bad.Flush();
    // 57344 is U+E000 in decimal. References are not recognised inside CDATA, so there the mark
    // stands as its UTF-8 bytes. The literal is split because the hex escape would otherwise
    // swallow the digits 0002.
    EXPECT_EQ(bad.Buffer(), "<ok>a&#57344;0001<![CDATA[\xEE\x80\x80" "0002]]></ok>");
}

// ---- SAX base ----

class TextCollector : public TQuorBaseSaxReader {
public:
    using TQuorBaseSaxReader::TQuorBaseSaxReader;
    // Elements are logged as they close, so an inner element comes before its parent.
    std::string log;
    void On(bool crlf) {
        fDoTextOnEndElement = true;
        fTextLineBreakStyle = crlf ? TTextLineBreakStyle::tlbsCRLF : TTextLineBreakStyle::tlbsLF;
    }

protected:
    void EndElementWithText(const std::string& q, const std::string& t) override { log += q + "=[" + t + "]"; }
};

TEST(QuorBaseSaxReader, CollectsTextPerElement) {
    os::TMemoryStream s;
    std::string xml = "<a>x<b>in\nner</b>y</a>";
    s.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));  // left at its end
    TextCollector r(&s);
    r.On(true);
    r.Parse();
    // The text of a is joined from the pieces on both sides of b, and the single LF inside b comes
    // out as CRLF.
    EXPECT_EQ(r.log, "b=[in\r\nner]a=[xy]");
}

TEST(QuorBaseSaxReader, ErrorsNameFileAndPosition) {
    test::TempDir tmp;
    auto f = tmp.Write("bad.xml", "<a>\n<b>\n<c><d x=1/></c>\n</a>");
    std::string err;
    EXPECT_FALSE(TryParseXmlFile(f.string(), err));
    EXPECT_EQ(err.rfind("Cannot open file \"" + f.string() + "\": ", 0), 0u) << err;
    // Column 9 of the third line is the 1 that lacks its quotes.
    EXPECT_NE(err.find("(line 3, col 9)"), std::string::npos) << err;
    // A missing file counts as success, and the message of the failed call before it is cleared.
    EXPECT_TRUE(TryParseXmlFile((tmp / "missing.xml").string(), err));
    EXPECT_TRUE(err.empty());
    EXPECT_TRUE(TryParseXmlFile(tmp.Write("ok.xml", "<a/>").string(), err));

    os::TMemoryStream s;
    s.WriteBuffer("<a>", 3);
    TQuorBaseSaxReader r(&s);
    try {
        r.Parse();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read xml stream: ", 0), 0u);
    }
}

TEST(QuorBaseSaxReader, FileNameResolvesWithoutRegardToCase) {
    test::TempDir tmp;
    tmp.Write("Sub/Data.XML", "<a/>");
    std::string err;
    EXPECT_TRUE(TryParseXmlFile((tmp / "sub/data.xml").string(), err));
}

TEST(AttributeReaderTools, Conversions) {
    EXPECT_TRUE(tAttributeReaderTools::ReadBoolean("true"));
    EXPECT_TRUE(tAttributeReaderTools::ReadBoolean("TRUE"));
    EXPECT_TRUE(tAttributeReaderTools::ReadBoolean("1"));
    EXPECT_FALSE(tAttributeReaderTools::ReadBoolean("yes"));
    EXPECT_FALSE(tAttributeReaderTools::ReadBoolean("2"));
    // Without braces the result is an empty GUID; with braces around something unreadable it is an
    // exception.
    EXPECT_TRUE(tAttributeReaderTools::ReadGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9").IsEmpty());
    EXPECT_EQ(tAttributeReaderTools::ReadGuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}").D1, 0x0A1B2C3Du);
    EXPECT_THROW(tAttributeReaderTools::ReadGuid("{nonsense}"), std::exception);
    EXPECT_EQ(tAttributeReaderTools::ReadDouble("2,5"), 2.5);
    EXPECT_EQ(tAttributeReaderTools::ReadDouble("x"), 0.0);
    // Values that are too large keep their low bits: 258 - 256 = 2, and 4294967297 - 4294967296 =
    // 1.
    EXPECT_EQ(tAttributeReaderTools::ReadByte("258"), 2);
    EXPECT_EQ(tAttributeReaderTools::ReadUnsignedInteger("4294967297"), 1u);
    EXPECT_EQ(tAttributeReaderTools::ReadInteger("-5"), -5);
}

}  // namespace
}  // namespace quor
