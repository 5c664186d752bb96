/*
 * Exercises the XML document wrapper and its nodes: values are set through typed attributes,
 * saved, loaded again and compared, and files that are broken, hostile, missing or locked are
 * loaded to see how the failure is reported. Documents created with an empty file name live in
 * memory; the others use a temporary folder. Nodes belong to their document and are handed out as
 * plain pointers, so a node must be fetched again after the document is reloaded. Load and save
 * take a silent flag that turns an exception into a false result. The last test runs on a
 * simulated clock.
 */
#include "xml/quorxmlneu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "files/FakeNetClock.h"
#include "platform/os/Files.h"
#include "platform/os/Streams.h"
#include "support/TempDir.h"

namespace quor {
namespace {

// Returns 0 when the external xmllint program accepts the file, so the output is judged by a
// parser other than the wrapper's own reading code. A missing xmllint also gives a non-zero
// result. The path is put in single quotes and must not contain one.
int XmlLint(const std::string& path) {
    return std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str());
}

std::string ReadFile(const std::filesystem::path& p) {
    os::TMemoryStream m;
    m.LoadFromFile(p.string());
    // The length is passed along because UTF-16 files are full of zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
}

// Puts a zero byte after each character, which is correct for ASCII alone: "R" becomes 52 00. No
// byte-order mark is added; callers put \xFF\xFE in front themselves.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// ---- typed attributes ----

TEST(QuorXMLNode, EveryAttributeTypeRoundTripsThroughSaveAndLoad) {
    test::TempDir tmp;
    const std::string file = (tmp / "types.xml").string();
    const TGUID guid = TGUID::Parse("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
    // Dates are days since 30 December 1899 with the time as a fraction: 45356 is 5 March 2024,
    // and 25689 of 86400 seconds is 07:08:09.
    const double when = 45356 + (7 * 3600 + 8 * 60 + 9) / 86400.0;
    {
        // The writing document lives in its own block, so the values read below can come from
        // nowhere but the file.
        auto x = TQuorXMLNeu::CreateNew(file, "ROOT", "UTF-16", true);
        TQuorXMLNode* e = x->DocumentNode()->AddChild("E");
        e->SetIntAttribute("i", -123456);
        e->SetInt16Attribute("i16", -32768);
        e->SetByteAttribute("b", 255);
        e->SetInt64Attribute("i64", INT64_MIN);
        e->SetBoolAttribute("t", true);
        e->SetBoolAttribute("f", false);
        e->SetSingAttribute("s", 1.0f / 3);
        e->SetDoubAttribute("d", 1.0 / 3);
        // The .75 stands for 18:00 and must vanish: a date attribute stores whole days, here
        // "45356".
        e->SetDateAttribute("date", 45356.75);
        e->SetDateTimeAttribute("dt", when);
        // The extra half second must not show up in the text, which has whole seconds and still
        // ends in 07:08:09.
        e->SetDateTimeAttributeFixedFormat("fix", when + 0.5 / 86400);
        e->SetGUIDAttribute("g", guid);
        e->SetTextAttribute("txt", "a<b>&\"c\" \xC3\xA4 5\xE2\x82\xAC");
        e->SetMimeTextAttribute("mime", "Gr\xC3\xBC\xC3\x9F" "e\r\nzweite Zeile");
        // The length of 6 is given because the text holds a zero byte that would otherwise cut it
        // after "Khl" with its umlaut.
        e->SetAndEncodeMimeAttribute("oem", std::string("K\x81hl\x00x", 6));
        ASSERT_TRUE(x->SaveToFile("", false, false));
    }
    std::string bytes = ReadFile(file);
    std::string head = "\xFF\xFE" + Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(XmlLint(file), 0);

    TQuorXMLNeu back(file, "ROOT", "UTF-16", nullptr);
    ASSERT_TRUE(back.FileParsed());
    // The element was written as "E" and is asked for as "e", since element names are matched
    // without regard to case.
    TQuorXMLNode* e = back.DocumentNode()->GetElementByTagName("e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetIntAttribute("i"), -123456);
    EXPECT_EQ(e->GetInt16Attribute("i16"), -32768);
    EXPECT_EQ(e->GetByteAttribute("b"), 255);
    int64_t i64 = 0;
    EXPECT_TRUE(e->GetInt64Attribute("i64", i64));
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_TRUE(e->GetBoolAttribute("t"));
    // The default is the opposite of the stored value, so a false result proves that the attribute
    // was really read.
    EXPECT_FALSE(e->GetBoolAttributeDef("f", true));
    EXPECT_EQ(e->GetTextAttribute("s"), "0.333333");
    // Single values are stored with six decimals, so 1/3 comes back as 0.333333. That is too far
    // from 1.0f / 3 for this comparison, hence the shortened number.
    EXPECT_FLOAT_EQ(e->GetSingAttribute("s"), 0.333333f);
    EXPECT_EQ(e->GetTextAttribute("d"), "0.333333333333");
    EXPECT_EQ(e->GetTextAttribute("date"), "45356");
    EXPECT_EQ(e->GetDateAttribute("date"), 45356.0);
    EXPECT_NEAR(e->GetDateTimeAttribute("dt"), when, 1e-11);
    EXPECT_EQ(e->GetTextAttribute("fix"), "2024-03-05 07:08:09");
    EXPECT_NEAR(e->GetDateTimeAttributeFixedFormat("fix"), when, 1e-9);
    EXPECT_EQ(e->GetGUIDAttribute("g"), guid);
    EXPECT_EQ(e->GetTextAttribute("g"), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(e->GetTextAttribute("txt"), "a<b>&\"c\" \xC3\xA4 5\xE2\x82\xAC");
    std::string stored;
    // Unlike GetTextAttribute, this returns the text as it is stored, before references are turned
    // back into characters.
    e->GetAttributeExact("txt", stored);
    EXPECT_NE(stored.find("&#8364;"), std::string::npos);  // the euro sign travels as its reference
    EXPECT_EQ(e->GetMimeTextAttribute("mime"), "Gr\xC3\xBC\xC3\x9F" "e\r\nzweite Zeile");
    EXPECT_EQ(e->GetDecodedMimeAttribute("oem"), std::string("K\x81hl\x00x", 6));
    // Read as plain text, the OEM byte \x81 appears as a UTF-8 u-umlaut of two bytes, so "K",
    // umlaut, "h" and "l" make five bytes. The comparison stops before the zero byte.
    EXPECT_EQ(e->GetTextAttribute("oem").substr(0, 5), "K\xC3\xBChl");
}

TEST(QuorXMLNode, ReadingRulesPerFamily) {
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    TQuorXMLNode* e = x->DocumentNode();
    // Numbers count as true when they are above zero, so "7" is true and "-3" is false; the words
    // match in any case.
    struct BoolCase {
        const char* text;
        bool value;
    } bools[] = {{"1", true}, {"7", true}, {"TRUE", true}, {"true", true},
                 {"0", false}, {"-3", false}, {"False", false}};
    for (const auto& c : bools) {
        e->SetTextAttribute("b", c.text);
        // Starting from the opposite value catches a getter that returns true without setting v.
        bool v = !c.value;
        EXPECT_TRUE(e->GetBoolAttribute("b", v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // An unknown word is neither true nor false, so each call gives back its own default.
    e->SetTextAttribute("b", "yes");
    EXPECT_TRUE(e->GetBoolAttributeDef("b", true));
    EXPECT_FALSE(e->GetBoolAttributeDef("b", false));

    // A comma makes the text unfit for a whole number, even with nothing but a zero behind it,
    // while the floating-point getter below accepts the comma as decimal separator.
    e->SetTextAttribute("n", "12,0");
    EXPECT_EQ(e->GetIntAttributeDef("n", -1), -1);
    e->SetTextAttribute("n", "3,5");
    EXPECT_EQ(e->GetDoubAttribute("n"), 3.5);
    e->SetTextAttribute("n", "");
    int32_t iv = 5;
    EXPECT_FALSE(e->GetIntAttribute("n", iv));
    // On failure the variable is set to 0 and does not keep its earlier 5, so a default cannot be
    // passed in that way.
    EXPECT_EQ(iv, 0);
    std::string sv;
    EXPECT_TRUE(e->GetTextAttribute("n", sv));  // an empty text is still a text
    // A GUID that is present but empty or without braces raises an error; a missing attribute
    // quietly gives the empty GUID.
    EXPECT_THROW(e->GetGUIDAttribute("n"), EConvertError);
    e->SetTextAttribute("g", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_THROW(e->GetGUIDAttribute("g"), EConvertError);
    EXPECT_TRUE(e->GetGUIDAttribute("missing").IsEmpty());

    try {
        e->GetIntAttributeThrowing("nothere", true);
        FAIL();
    } catch (const EAttributeNotFound& ex) {
        EXPECT_EQ(ex.Message(), "Attribute \"nothere\" not found.");
        EXPECT_EQ(ex.attributeName(), "nothere");
    }
    // The flag decides whether a missing attribute raises an error or is read as 0.
    EXPECT_EQ(e->GetIntAttributeThrowing("nothere", false), 0);
    e->SetTextAttribute("x", "abc");
    int32_t exact = 0;
    EXPECT_THROW(e->GetAttribute("x", exact), EConvertError);
    // The value is rejected when it is set, so a date out of range does not get into the document.
    EXPECT_THROW(e->SetDateAttribute("big", 1e12), ERangeError);
    e->SetTextAttribute("d", "2024-02-30 00:00:00");
    EXPECT_EQ(e->GetDateTimeAttributeFixedFormat("d"), 0.0);  // no such day: not read, no exception
}

TEST(QuorXMLNode, NamesMatchWithoutRegardToCase) {
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    TQuorXMLNode* r = x->DocumentNode();
    r->SetIntAttribute("width", 1);
    EXPECT_EQ(r->GetIntAttribute("WIDTH"), 1);
    // This overwrites the existing attribute instead of adding a second one, and the spelling
    // first used, "width", is kept.
    r->SetIntAttribute("WIDTH", 2);
    EXPECT_EQ(r->XMLNode().Attributes().size(), 1u);
    EXPECT_EQ(r->XMLNode().Attributes()[0].Name(), "width");
    EXPECT_EQ(r->GetIntAttribute("width"), 2);
    TQuorXMLNode* a = r->GetElementByTagNameorCreate("Panel");
    EXPECT_EQ(r->GetElementByTagNameorCreate("PANEL"), a);
    EXPECT_EQ(r->ChildCount(), 1);
    r->RemoveAttribute("WiDtH");
    EXPECT_FALSE(r->HasAttribute());
}

TEST(QuorXMLNode, NamesXmlCannotCarryGetAValidStandIn) {
    test::TempDir tmp;
    std::string f = (tmp / "names.xml").string();
    auto x = TQuorXMLNeu::CreateNew(f, "AUTOSAVE", "UTF-16", true);
    TQuorXMLNode* r = x->DocumentNode();
    // The space and the slash are not allowed in XML names and become underscores. The same
    // replacement has to happen on lookup, or every call would add another element.
    TQuorXMLNode* a = r->GetElementByTagNameorCreate("fm Main/Dialog 2");
    a->SetIntAttribute("WIDTH", 1);
    EXPECT_EQ(r->GetElementByTagNameorCreate("fm Main/Dialog 2"), a);  // found again, not duplicated
    EXPECT_EQ(a->TagName(), "fm_Main_Dialog_2");
    // A name may not begin with a digit, so an underscore is put in front and nothing is lost.
    TQuorXMLNode* b = r->GetElementByTagNameorCreate("1stPanel");
    EXPECT_EQ(b->TagName(), "_1stPanel");
    r->GetElementByTagNameorCreate("");
    r->GetElementByTagNameorCreate("\xC3\xA4rger<&>");
    // The four different names above, the empty one included, gave four separate elements.
    EXPECT_EQ(r->ChildCount(), 4);
    ASSERT_TRUE(x->SaveToFile("", false, false));
    EXPECT_EQ(XmlLint(f), 0);
}

TEST(QuorXMLNode, KfmSingReadsCurrencyDesignations) {
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    TQuorXMLNode* r = x->DocumentNode();
    // The currency may stand before or after the amount, in any case, and the euro sign counts as
    // EUR.
    for (const char* text : {"12,50 EUR", "12,50 \xE2\x82\xAC", "\xE2\x82\xAC 12,50", "12,50 eur"}) {
        r->SetTextAttribute("p", text);
        float v = 0;
        EXPECT_TRUE(r->GetkfmSingAttribute("p", "EUR", v)) << text;
        EXPECT_FLOAT_EQ(v, 12.5f) << text;
    }
    // The dot groups thousands and the comma marks the decimals, so this reads as 1234.5.
    r->SetTextAttribute("p", "1.234,50 CHF");
    float v = 0;
    EXPECT_TRUE(r->GetkfmSingAttribute("p", "chf", v));
    EXPECT_FLOAT_EQ(v, 1234.5f);
    EXPECT_FALSE(r->GetkfmSingAttribute("none", "EUR", v));
}

TEST(QuorXMLNode, DollarEscapeWhileMimeCodingIsOn) {
    // Quote, dollar sign, umlaut and line feed become a dollar sign and two hex digits. The umlaut
    // is converted to its single ANSI byte E4 first, so its two UTF-8 bytes do not appear.
    EXPECT_EQ(TQuorXMLNode::DollarEncode("a \"$\xC3\xA4\n"), "a $22$24$E4$0A");
    // $ZZ is not a hex number and is dropped on decoding, while the b after it stays.
    EXPECT_EQ(TQuorXMLNode::DollarDecode("a $22$24$E4$0A$ZZb"), "a \"$\xC3\xA4\nb");
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    x->SetMimeCoding(true);
    x->DocumentNode()->SetTextAttribute("v", "x\"y");
    std::string raw;
    x->DocumentNode()->XMLNode().AttributeNode("v");
    // The underlying node holds the escaped form; the wrapper's getter undoes it while the coding
    // is switched on.
    EXPECT_EQ(x->DocumentNode()->XMLNode().Attribute("v").value_or(""), "x$22y");
    EXPECT_EQ(x->DocumentNode()->GetTextAttribute("v"), "x\"y");
}

// ---- node registry and structure ----

TEST(QuorXMLNode, OneWrapperPerNodeAndRemovalUnregistersDescendants) {
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    TQuorXMLNode* r = x->DocumentNode();
    // Asking again returns the same wrapper, so pointers can be compared to tell whether two nodes
    // are the same.
    EXPECT_EQ(x->DocumentNode(), r);
    TQuorXMLNode* a = r->AddChild("a");
    TQuorXMLNode* b = a->AddChild("b");
    b->AddChild("c")->SetText("t");
    b->SetIntAttribute("k", 1);
    // This call also creates a wrapper for the attribute, which is why four registrations and not
    // three disappear below.
    EXPECT_NE(b->GetFirstAttribute(), nullptr);
    EXPECT_EQ(r->GetChild(0), a);
    EXPECT_EQ(a->GetParent(), r);
    EXPECT_EQ(r->GetParent(), nullptr);
    // Children hands out the node's shared cache, whereas GetElements builds a separate list.
    // After the removal the cache is empty, but the separate list still counts its entry, which
    // must no longer be used.
    TQuorXMLNodeList cached = r->Children();
    TQuorXMLNodeList found = r->GetElements("A");
    EXPECT_EQ(cached.Count(), 1);
    std::size_t before = x->Document()->RegisteredCount();
    r->RemoveChild(a);
    EXPECT_EQ(r->ChildCount(), 0);
    EXPECT_EQ(r->Children().Count(), 0);
    // r only: a, b, c and the attribute wrapper are gone.
    EXPECT_EQ(x->Document()->RegisteredCount(), before - 4);
    EXPECT_EQ(cached.Count(), 0);  // the cache itself
    EXPECT_EQ(found.Count(), 1);   // a list of its own
}

TEST(QuorXMLNode, ChildrenCacheFollowsInsertsAndRenames) {
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    TQuorXMLNode* r = x->DocumentNode();
    TQuorXMLNode* a = r->AddChild("a");
    TQuorXMLNode* c = r->AddChild("c");
    // This fills the cache before the insert, so a list that is not refreshed would show up below.
    EXPECT_EQ(r->Children().Count(), 2);
    // Positions count from 0, so b lands between a and c.
    TQuorXMLNode* b = r->AddChild("b", 1);
    TQuorXMLNodeList l = r->Children();
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[0], a);
    EXPECT_EQ(l[1], b);
    EXPECT_EQ(l[2], c);
    b->SetIntAttribute("v", 7);
    b->AddChild("inner");
    // After the rename the wrapper, its place among the siblings, its attribute and its child must
    // all be the same as before.
    b->SetTagName("renamed");
    EXPECT_EQ(r->GetChild(1), b);
    EXPECT_EQ(b->TagName(), "renamed");
    EXPECT_EQ(b->GetIntAttribute("v"), 7);
    EXPECT_EQ(b->ChildCount(), 1);
    x->DocumentNode()->SetTagName("ROOT2");
    EXPECT_EQ(x->DocumentNode()->TagName(), "ROOT2");
    TQuorXMLNode* attr = b->GetFirstAttribute();
    // Renaming an attribute moves its value: 7 is found under "w" and "v" is gone.
    attr->SetTagName("w");
    EXPECT_EQ(b->GetIntAttribute("w"), 7);
    EXPECT_FALSE(b->HasAttribute("v"));
}

TEST(QuorXMLNode, TextElementsAndSiblingWalks) {
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    ASSERT_TRUE(x->LoadXMLData("<R a=\"1\" b=\"2\"><t>hello</t><m>x<i/></m><!--c--><u/></R>", false));
    TQuorXMLNode* r = x->DocumentNode();
    EXPECT_EQ(r->GetElementByTagName("t")->Text(), "hello");
    EXPECT_TRUE(r->GetElementByTagName("t")->HasText());
    // An element with both text and a child element is no text element, so the x is not returned.
    EXPECT_EQ(r->GetElementByTagName("m")->Text(), "");  // not a text element
    EXPECT_TRUE(r->HasText());
    // An empty name selects every child node, whatever its type: t, m, the comment and u.
    EXPECT_EQ(r->GetElements("").Count(), 4);
    EXPECT_EQ(r->GetElementByTagName("m")->GetElements("").Count(), 2);  // includes the text node
    EXPECT_EQ(r->GetElements(std::vector<std::string>{"T", "U"}).Count(), 2);
    TQuorXMLNode* first = r->GetFirstChild();
    EXPECT_EQ(first->NextSibling(TNodeType::Element)->TagName(), "m");
    // The plain step goes from t to m; the step limited to elements then passes over the comment
    // and reaches u.
    EXPECT_EQ(first->NextSibling()->NextSibling(TNodeType::Element)->TagName(), "u");
    // Attributes are walked like siblings, and each still names its element as parent.
    TQuorXMLNode* a = r->GetFirstAttribute();
    EXPECT_EQ(a->NextSibling()->TagName(), "b");
    EXPECT_EQ(a->NextSibling()->GetParent(), r);
    TQuorXMLNode* loose = r->GetElementByTagName("t")->CloneNode(true);
    loose->SetXMLNode(r->XMLNode().AttributeNode("a"));  // an attribute reached without its host
    EXPECT_THROW(loose->NextSibling(), Exception);
}

// ---- the document wrapper ----

TEST(QuorXMLNeu, MissingFileGivesNewDocumentAndWritesNothing) {
    test::TempDir tmp;
    std::string f = (tmp / "none.xml").string();
    TQuorXMLNeu x(f, "ROOT", "UTF-8", nullptr);
    // FileParsed tells a document read from disk from one newly made with the given root name.
    EXPECT_FALSE(x.FileParsed());
    EXPECT_EQ(x.DocumentNode()->TagName(), "ROOT");
    EXPECT_EQ(x.Encoding(), "UTF-8");
    EXPECT_FALSE(std::filesystem::exists(f));
}

TEST(QuorXMLNeu, EuroEntityAndDoctypeAreRepaired) {
    test::TempDir tmp;
    // XML itself predefines five entities, and euro is not one of them, so the parser refuses this
    // file until the entity has been replaced.
    auto euro = tmp.Write("euro.xml", "<?xml version=\"1.0\"?>\r\n<R p=\"5 &euro;\">&euro;</R>\r\n");
    TQuorXMLNeu a(euro.string(), "R", "UTF-8", nullptr);
    ASSERT_TRUE(a.FileParsed());
    EXPECT_EQ(a.DocumentNode()->GetTextAttribute("p"), "5 \xE2\x82\xAC");

    // The same repair in a UTF-16 file.
    auto euro16 = tmp.Write("euro16.xml", "\xFF\xFE" + Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                                                               "<R p=\"&euro;\"/>\r\n"));
    TQuorXMLNeu a16(euro16.string(), "R", "UTF-8", nullptr);
    EXPECT_EQ(a16.DocumentNode()->GetTextAttribute("p"), "\xE2\x82\xAC");

    auto dtd = tmp.Write("dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE R SYSTEM \"r.dtd\">\n<R v=\"1\"/>\n");
    // Without a handler a document type declaration ends the load with an error; with the DTD
    // handler set, the same file opens.
    EXPECT_THROW(TQuorXMLNeu(dtd.string(), "R", "UTF-8", nullptr), EXmlIOError);
    TQuorXMLNeu b(dtd.string(), "R", "UTF-8", TQuorXMLNeu::XMLHandleDTDError);
    EXPECT_EQ(b.DocumentNode()->GetIntAttribute("v"), 1);

    auto bad = tmp.Write("bad.xml", "<R><unclosed></R>");
    try {
        TQuorXMLNeu c(bad.string(), "R", "UTF-8", nullptr);
        FAIL();
    } catch (const EXmlIOError& e) {
        // Finding the text at position 0 means the message starts with it; the parser's own
        // explanation follows.
        EXPECT_EQ(e.Message().rfind("Fehler beim \xC3\x96" "ffnen von " + bad.string() + ".: ", 0), 0u) << e.Message();
    }
}

TEST(QuorXMLNeu, HostileFileIsRefusedNotExpanded) {
    test::TempDir tmp;
    auto secret = tmp.Write("secret.txt", "SECRET");
    // The entity points to another file on disk. The load must fail, and none of that file's text
    // may end up in the document.
    auto f = tmp.Write("x.xml", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><a>&x;</a>");
    auto x = TQuorXMLNeu::CreateNew("", "", "UTF-8", true);
    EXPECT_FALSE(x->LoadFromFile(f.string(), true));
    EXPECT_EQ(x->XMLDocument()->XmlText(false).find("SECRET"), std::string::npos);
}

TEST(QuorXMLNeu, SilentLoadOfBrokenFileKeepsACopyBeforeStartingAgain) {
    test::TempDir tmp;
    auto f = tmp.Write("AUTO.XML", "<R><cut");
    TQuorXMLNeu x(f.string(), "ROOT", true);
    EXPECT_FALSE(x.FileParsed());
    EXPECT_EQ(x.DocumentNode()->TagName(), "ROOT");
    EXPECT_EQ(x.Encoding(), "UTF-16");
    // The broken file is moved aside with its bytes unchanged, so a later save under the old name
    // cannot destroy what is left of it.
    EXPECT_FALSE(std::filesystem::exists(f));
    EXPECT_EQ(tmp.Read("AUTO.XML.damaged"), "<R><cut");
}

// A silent load stays silent when the repair attempt fails: with a repair handler set (which
// always reports a change) and with an entity that the fix-up replaces.
TEST(QuorXMLNeu, SilentLoadWhoseRepairFailsReturnsFalse) {
    test::TempDir tmp;
    auto cut = tmp.Write("cut.xml", "<R><cut");
    // Replacing the entity works here, but the element is still cut off, so the second parse fails
    // as well.
    auto euro = tmp.Write("euro.xml", "<R p=\"&euro;\"><cut");
    for (auto handler : {TOnXmlLoadError{}, TOnXmlLoadError{TQuorXMLNeu::XMLHandleDTDError}}) {
        for (const auto& f : {cut, euro}) {
            SCOPED_TRACE(f.string());
            auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
            x->SetOnXmlLoadError(handler);
            // Starting with true shows that the false below was returned by the load.
            bool loaded = true;
            EXPECT_NO_THROW(loaded = x->LoadFromFile(f.string(), true));
            EXPECT_FALSE(loaded);
            EXPECT_THROW(x->LoadFromFile(f.string(), false), EXmlIOError);
        }
    }
}

TEST(QuorXMLNeu, SaveIntoMissingFolderFailsAtOnce) {
    test::TempDir tmp;
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-8", true);
    std::string target = (tmp / "no/such/dir/x.xml").string();
    // The second argument is the silent flag: true gives a false result, false an exception.
    EXPECT_FALSE(x->SaveToFile(target, true, false));
    EXPECT_THROW(x->SaveToFile(target, false, false), EXmlIOError);
}

TEST(QuorXMLNeu, SaveWithBackupsRotates) {
    test::TempDir tmp;
    std::string f = (tmp / "s.xml").string();
    auto x = TQuorXMLNeu::CreateNew(f, "R", "UTF-8", false);
    x->SetSaveToFileWithTmpAndBackup(true);
    ASSERT_TRUE(x->SaveToFile("", false, false));
    // The changed value lets the check below tell the second save from the first.
    x->DocumentNode()->SetIntAttribute("n", 2);
    ASSERT_TRUE(x->SaveToFile("", false, true));
    EXPECT_TRUE(std::filesystem::exists(f + ".bak"));
    EXPECT_EQ(XmlLint(f), 0);
    EXPECT_NE(tmp.Read("s.xml").find("n=\"2\""), std::string::npos);
}

TEST(QuorXMLNeu, StreamsCloneAndXmlText) {
    auto x = TQuorXMLNeu::CreateNew("", "R", "UTF-16", true);
    x->DocumentNode()->AddChild("c")->SetTextAttribute("v", "\xC3\xA4");
    auto copy = x->clone();
    EXPECT_EQ(copy->DocumentNode()->GetElementByTagName("c")->GetTextAttribute("v"), "\xC3\xA4");
    EXPECT_EQ(copy->Encoding(), "UTF-16");
    auto lines = x->XMLText();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");

    TQuorXMLNode* stale = x->DocumentNode();
    (void)stale;  // invalid after the load below; only DocumentNode is taken anew
    // Each broken input is loaded twice, silently and not, to show that streams and strings report
    // errors in the same way.
    os::TMemoryStream bad;
    bad.WriteBuffer("<a", 2);
    EXPECT_FALSE(x->LoadFromStream(bad, true));
    EXPECT_THROW(x->LoadFromStream(bad, false), EXmlIOError);
    EXPECT_FALSE(x->LoadXMLData("<x", true));
    EXPECT_THROW(x->LoadXMLData("<x", false), EXmlIOError);
    os::TMemoryStream good;
    copy->SaveToStream(good);
    // The stream is not rewound after saving, so the load has to begin at its start by itself.
    EXPECT_TRUE(x->LoadFromStream(good, false));
    EXPECT_EQ(x->DocumentNode()->TagName(), "R");
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Waiting goes through the fixture's simulated clock, which counts the sleeps and can run a
// callback on each of them.
class QuorXMLNeuNet : public NetClockTest {};

TEST_F(QuorXMLNeuNet, LockedFileIsRetriedThenLoadsOrTimesOut) {
    test::TempDir tmp;
    auto f = tmp.Write("locked.xml", "<R v=\"1\"/>").string();
    // An open that lets nobody read: the load's open (read, sharing everything) must wait.
    os::FileHandle lock = os::CreateFile(f, os::GENERIC_WRITE, 0, os::OPEN_EXISTING);
    ASSERT_NE(lock, os::INVALID_HANDLE_VALUE);

    // Released after two waits: the load succeeds on a later try.
    clock->onSleep = [&] {
        if (clock->sleeps == 2 && lock != os::INVALID_HANDLE_VALUE) {
            os::CloseHandle(lock);
            // Marking the handle as closed keeps later sleeps from closing it a second time.
            lock = os::INVALID_HANDLE_VALUE;
        }
    };
    auto x = TQuorXMLNeu::CreateNew("", "", "UTF-8", true);
    EXPECT_TRUE(x->LoadFromFile(f, false));
    EXPECT_EQ(x->DocumentNode()->GetIntAttribute("v"), 1);
    EXPECT_GE(clock->sleeps, 2);

    // Never released: the time-out ends the load.
    lock = os::CreateFile(f, os::GENERIC_WRITE, 0, os::OPEN_EXISTING);
    ASSERT_NE(lock, os::INVALID_HANDLE_VALUE);
    // The callback refers to lock and would be able to close it, so it is removed before the load
    // that must time out.
    clock->onSleep = nullptr;
    try {
        x->LoadFromFile(f, false);
        // ADD_FAILURE does not leave the test as FAIL would, so the lock is still closed at the
        // end.
        ADD_FAILURE() << "no time-out";
    } catch (const EXmlIOError& e) {
        EXPECT_NE(e.Message().find("Timeout while opening file \"" + f + "\", last error was :"), std::string::npos)
            << e.Message();
    }
    EXPECT_FALSE(x->LoadFromFile(f, true));
    os::CloseHandle(lock);
}

}  // namespace
}  // namespace quor
