/*
 * Builds documents through the DOM, saves them as bytes or text, loads them again and compares the
 * result. Two tests also pass the saved bytes to the external xmllint, so they need that tool
 * installed. Other tests feed malformed or entity-declaring text to LoadText and expect a
 * ParseError, or hold Node handles across removal and replacement and read them afterwards. Each
 * test makes its own Document, so the tests share no state and can run in any order.
 */
#include "platform/xml/XmlDom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace quor::platform::xml {
namespace {

// Gives each byte a zero high byte, so "<" becomes 3C 00. That is UTF-16LE for ASCII only; a byte
// of a longer UTF-8 sequence would turn into a wrong character.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Zero means xmllint ran and accepted the file; a missing tool gives non-zero too, so the test
// then fails instead of passing unchecked. The path must not hold a single quote.
int XmlLint(const std::string& path) {
    std::string cmd = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    return std::system(cmd.c_str());
}

TEST(XmlDom, BuildsSavesAndReloadsInUtf16WithBom) {
    test::TempDir tmp;
    Document doc;
    doc.SetEncoding("UTF-16");
    Node root = doc.CreateElement("ROOT");
    doc.SetDocumentElement(root);
    Node child = root.AppendChild(doc.CreateElement("Child"));
    // Markup characters, both quote kinds and UTF-8 sequences of two, three and four bytes. The
    // last character, U+1F600, needs the surrogate pair D83D DE00 in UTF-16.
    const std::string tricky = "a<b & \"c\" 'd' \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80";
    child.SetAttribute("v", tricky);
    child.SetText("text & <more>");

    std::string bytes = doc.SaveBytes(true);
    // The mark FF FE and 39 characters of two bytes make 80 bytes. They are compared byte for
    // byte, so the spacing and quote kind of the declaration are fixed as well.
    const std::string head = "\xFF\xFE" + Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(bytes.substr(0, head.size()), head);

    auto file = tmp.Write("u16.xml", bytes);
    EXPECT_EQ(XmlLint(file.string()), 0);

    Document back;
    back.LoadBytes(bytes);
    EXPECT_EQ(back.Encoding(), "UTF-16");
    Node c = back.DocumentElement().FirstChild();
    // Stops the test on an empty Node, so that the calls below are not made on one.
    ASSERT_TRUE(c);
    EXPECT_EQ(c.Name(), "Child");
    EXPECT_EQ(c.Attribute("v").value_or("missing"), tricky);
    EXPECT_EQ(c.Text(), "text & <more>");
}

TEST(XmlDom, Utf8OutputPassesXmllint) {
    test::TempDir tmp;
    Document doc;
    doc.SetEncoding("UTF-8");
    doc.SetDocumentElement(doc.CreateElement("R"));
    doc.DocumentElement().SetAttribute("x", "\xC3\xBC");
    std::string bytes = doc.SaveBytes(false);
    // rfind from position 0 can match only at the start, so a byte order mark in front would fail
    // the test.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(XmlLint(tmp.Write("u8.xml", bytes).string()), 0);
}

TEST(XmlDom, TextFormIgnoresDeclaredEncodingAndOmitsIt) {
    Document doc;
    // The declaration says UTF-16 but the string holds UTF-8. C3 A4 must still read as one
    // character, so LoadText has to ignore the declared encoding.
    doc.LoadText("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a x=\"\xC3\xA4\"/>");
    EXPECT_EQ(doc.DocumentElement().Attribute("x").value_or(""), "\xC3\xA4");
    std::string text = doc.XmlText(false);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u);
}

TEST(XmlDom, ParseErrorCarriesPosition) {
    Document doc;
    try {
        doc.LoadText("<a>\n<b>\n  <c></b>\n</a>");
        FAIL() << "no error";
    } catch (const ParseError& e) {
        // The open c meets the end tag of b on the third line. The column is only checked to be
        // positive, which leaves its exact place to the parser.
        EXPECT_EQ(e.Line(), 3);
        EXPECT_GT(e.Column(), 0);
        EXPECT_NE(std::string(e.what()).find("mismatch"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(doc.DocumentElement());  // left empty
}

TEST(XmlDom, UndeclaredEntityIsAnError) {
    Document doc;
    // XML predefines only amp, lt, gt, apos and quot, so euro needs a declaration. The next load
    // uses the same Document, which must stay usable after a failure; 8364 is hex 20AC, in UTF-8
    // E2 82 AC.
    EXPECT_THROW(doc.LoadText("<a>&euro;</a>"), ParseError);
    doc.LoadText("<a>&#8364;&amp;</a>");
    EXPECT_EQ(doc.DocumentElement().Text(), "\xE2\x82\xAC&");
}

struct Hostile {
    // Becomes part of the generated test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Hostile;
// without it the parameter is printed as raw bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class XmlDomHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(XmlDomHostile, IsRefusedWithoutExpansionOrFileAccess) {
    Document doc;
    try {
        doc.LoadText(GetParam().text);
        FAIL() << "accepted";
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
    // Also with a DOCTYPE allowed, entity declarations stay refused.
    ParseOptions lax;
    // With the ban on DOCTYPE lifted, the refusal has to come from the entity declaration itself.
    lax.prohibitDtd = false;
    EXPECT_THROW(doc.LoadText(GetParam().text, lax), ParseError);
}

// Each level refers ten times to the one below, and lol1 to the plain lol. Expanded, lol9 would be
// 10^9 copies of three characters, about 3 GB from a very short text.
std::string BillionLaughs() {
    std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        s += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) s += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        s += "\">\n";
    }
    s += "]>\n<lolz>&lol9;</lolz>";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlDomHostile,
    ::testing::Values(
        Hostile{"ExternalEntity",
                "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>"},
        Hostile{"ParameterEntity",
                "<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]><a/>"},
        Hostile{"UnparsedEntity",
                "<!DOCTYPE a [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><a/>"},
        Hostile{"BillionLaughs", BillionLaughs()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlDom, DoctypeIsRefusedByDefaultAndExternalDtdNeverLoaded) {
    test::TempDir tmp;
    // The DTD is a real file, so a failed lookup cannot be why its text stays out of the result.
    auto dtd = tmp.Write("x.dtd", "<!ENTITY s \"SECRET\">");
    std::string text = "<!DOCTYPE a SYSTEM \"" + dtd.string() + "\"><a>x</a>";
    Document doc;
    EXPECT_THROW(doc.LoadText(text), ParseError);
    ParseOptions lax;
    lax.prohibitDtd = false;
    doc.LoadText(text, lax);
    EXPECT_EQ(doc.DocumentElement().Text(), "x");
    EXPECT_EQ(doc.XmlText(false).find("SECRET"), std::string::npos);
}

TEST(XmlDom, MovedAndRemovedNodesStayValid) {
    Document doc;
    Node root = doc.CreateElement("r");
    doc.SetDocumentElement(root);
    // Adjacent text nodes keep their identity (no merging behind our back).
    Node t1 = root.AppendChild(doc.CreateTextNode("a"));
    Node t2 = root.AppendChild(doc.CreateTextNode("b"));
    EXPECT_EQ(root.ChildCount(), 2u);
    EXPECT_EQ(t2.Value(), "b");
    // The children are now e, a, b. InsertBefore hands back the inserted node, which the checks
    // below go on using.
    Node e = root.InsertBefore(doc.CreateElement("e"), t1);
    EXPECT_EQ(root.FirstChild(), e);
    root.RemoveChild(t1);
    EXPECT_EQ(t1.Value(), "a");
    EXPECT_FALSE(t1.Parent());
    e.AppendChild(t1);
    EXPECT_EQ(e.Text(), "a");
    // Detaches e together with its own child, so the handle e still reads "a" from the subtree.
    root.RemoveAllChildren();
    EXPECT_EQ(root.ChildCount(), 0u);
    EXPECT_EQ(e.Text(), "a");
    Node other = doc.CreateElement("other");
    doc.SetDocumentElement(other);
    EXPECT_EQ(doc.DocumentElement(), other);
    EXPECT_EQ(root.Name(), "r");
    // A node cannot become its own child, and a document cannot take a second root element; both
    // must throw.
    EXPECT_THROW(other.AppendChild(other), DomError);
    EXPECT_THROW(doc.AsNode().AppendChild(doc.CreateElement("second")), DomError);
}

TEST(XmlDom, AttributesAreExactAndOrdered) {
    Document doc;
    doc.LoadText("<a width=\"1\" b=\"2\" c=\"3\"/>");
    Node a = doc.DocumentElement();
    EXPECT_FALSE(a.Attribute("WIDTH"));
    // Setting an existing attribute changes it in place: the count stays 3 and width keeps index
    // 0.
    a.SetAttribute("width", "9");
    auto attrs = a.Attributes();
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[0].Name(), "width");
    EXPECT_EQ(attrs[0].Value(), "9");
    EXPECT_EQ(attrs[0].NextSibling(), attrs[1]);
    EXPECT_EQ(attrs[1].OwnerElement(), a);
    a.RemoveAttributeNode(attrs[1]);
    EXPECT_EQ(a.Attributes().size(), 2u);
    EXPECT_EQ(attrs[1].Value(), "2");  // still readable after removal
    // A removed attribute goes back in at the end, so the order is now width, c, b.
    a.AddAttributeNode(attrs[1]);
    EXPECT_EQ(a.Attributes().back().Name(), "b");
    EXPECT_THROW(a.SetAttribute("1bad", "x"), DomError);
    EXPECT_THROW(doc.CreateElement("a b"), DomError);
}

TEST(XmlDom, CloneAndXPath) {
    Document doc;
    doc.LoadText("<r><i n=\"1\"><k/></i><i n=\"2\"/></r>");
    auto items = doc.AsNode().SelectNodes("/r/i");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(doc.DocumentElement().SelectSingleNode("i[@n='2']"), items[1]);
    Node deep = items[0].CloneNode(true);
    // A shallow clone drops the children but keeps the attributes.
    Node shallow = items[0].CloneNode(false);
    EXPECT_EQ(deep.ChildCount(), 1u);
    EXPECT_EQ(shallow.ChildCount(), 0u);
    EXPECT_EQ(shallow.Attribute("n").value_or(""), "1");
    EXPECT_FALSE(deep.Parent());
    EXPECT_THROW(doc.AsNode().SelectNodes("///["), DomError);
}

TEST(XmlDom, WhiteSpaceBetweenElementsIsDroppedUnlessAsked) {
    Document doc;
    doc.LoadText("<r>\n  <a/>\n  <b> x </b>\n</r>");
    // Of the five children in the text, the three white space runs are dropped. The text " x "
    // keeps its blanks because it is not white space alone.
    EXPECT_EQ(doc.DocumentElement().ChildCount(), 2u);
    EXPECT_EQ(doc.DocumentElement().LastChild().Text(), " x ");
    ParseOptions keep;
    keep.preserveWhiteSpace = true;
    doc.LoadText("<r>\n  <a/>\n</r>", keep);
    EXPECT_EQ(doc.DocumentElement().ChildCount(), 3u);
}

}  // namespace
}  // namespace quor::platform::xml
