// Characters XML 1.0 cannot hold: the one escaped form, the DOM and the SAX reader on it, and the
// mending read of documents an earlier writer left with such characters raw.
#include "platform/xml/XmlChars.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlSax.h"
#include "support/TempDir.h"

namespace quor::platform::xml {
namespace {

const std::string kMark = "\xEE\x80\x80";

struct CharCase {
    const char* name;
    std::string text;     // what the user has
    std::string escaped;  // what the file holds ("" = the text itself)
};

// Every class of character a user can produce, with the form it is written in.
const std::vector<CharCase>& CharCases() {
    static const std::vector<CharCase> cases = {
        {"NUL", std::string("a\0b", 3), "a" + kMark + "0000b"},
        {"U+0001", "a\x01" "b", "a" + kMark + "0001b"},
        {"U+0008", "a\x08" "b", "a" + kMark + "0008b"},
        {"vertical tab", "a\x0B" "b", "a" + kMark + "000Bb"},
        {"form feed", "a\x0C" "b", "a" + kMark + "000Cb"},
        {"escape", "a\x1B" "b", "a" + kMark + "001Bb"},
        {"U+001F", "a\x1F" "b", "a" + kMark + "001Fb"},
        {"tab", "a\tb", ""},
        {"line feed", "a\nb", ""},
        {"carriage return", "a\r\nb\rc", ""},
        {"DEL", "a\x7F" "b", ""},
        {"U+0080", "a\xC2\x80" "b", ""},
        {"NEL U+0085", "a\xC2\x85" "b", ""},
        {"U+009F", "a\xC2\x9F" "b", ""},
        {"U+FFFE", "a\xEF\xBF\xBE" "b", "a" + kMark + "FFFEb"},
        {"U+FFFF", "a\xEF\xBF\xBF" "b", "a" + kMark + "FFFFb"},
        {"lone high surrogate", "a\xED\xA0\x80" "b", "a" + kMark + "D800b"},
        {"lone low surrogate", "a\xED\xBF\xBF" "b", "a" + kMark + "DFFFb"},
        {"byte 0xFC", "a\xFC" "b", "a" + kMark + "%FCb"},
        {"Latin-1 text", "M\xFCller \xE4", "M" + kMark + "%FCller " + kMark + "%E4"},
        {"cut sequence", "a\xC3", "a" + kMark + "%C3"},
        {"overlong slash", "a\xC0\xAF" "b", "a" + kMark + "%C0" + kMark + "%AFb"},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80", "a" + kMark + "%F4" + kMark + "%90" + kMark + "%80" + kMark + "%80"},
        {"the mark itself", "a" + kMark + "000Bb", "a" + kMark + "E000000Bb"},
        {"control picture", "a\xE2\x90\x8B" "b", ""},
        {"U+FFFD and non-BMP", "\xEF\xBF\xBD \xF0\x9F\x98\x80", ""},
        {"plain", "Fl\xC3\xBC" "gel 100% $1 &<>\"'", ""},
    };
    return cases;
}

TEST(XmlChars, EveryClassHasOneReversibleForm) {
    for (const auto& c : CharCases()) {
        SCOPED_TRACE(c.name);
        const std::string expected = c.escaped.empty() ? c.text : c.escaped;
        EXPECT_EQ(NeedsXmlCharEscape(c.text), !c.escaped.empty());
        EXPECT_EQ(EscapeXmlChars(c.text), expected);
        EXPECT_EQ(UnescapeXmlChars(expected), c.text);
        // Ordinary text around the escapes is never read as one: a mark in the user's text is escaped.
        EXPECT_EQ(UnescapeXmlChars(EscapeXmlChars(c.text + kMark + "%41" + kMark)), c.text + kMark + "%41" + kMark);
    }
    // A mark not followed by a form, as an earlier file may hold it, reads as itself.
    EXPECT_EQ(UnescapeXmlChars("x" + kMark + "12"), "x" + kMark + "12");
    EXPECT_EQ(UnescapeXmlChars("x" + kMark + "%G1"), "x" + kMark + "%G1");
    EXPECT_EQ(UnescapeXmlChars(kMark + "000b"), "\x0B");  // hand-written lower case digits
}

// A text handed over in pieces (as a parser does) unescapes the same wherever it is cut.
TEST(XmlChars, TextCutAnywhereUnescapesTheSame) {
    const std::string text = "ab" + kMark + "000B" + kMark + "%FC" + kMark + "x" + kMark;
    const std::string whole = UnescapeXmlChars(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::string held, out;
        for (const std::string& piece : {text.substr(0, cut), text.substr(cut)}) {
            std::string t = held + piece;
            const std::size_t n = CompleteXmlCharsPrefix(t);
            held = t.substr(n);
            out += UnescapeXmlChars(t.substr(0, n));
        }
        out += UnescapeXmlChars(held);
        EXPECT_EQ(out, whole) << "cut at " << cut;
    }
}

int XmlLintFiles(const std::vector<std::string>& paths) {
    std::string cmd = "xmllint --noout --nonet";
    for (const auto& p : paths) cmd += " '" + p + "'";
    return std::system((cmd + " 2>&1").c_str());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Collects what the SAX reader reports of <R a=".."><T>..</T><C><![CDATA[..]]></C></R>.
class Collect : public SaxHandler {
public:
    std::string attr, text, cdata;
    std::string* into = nullptr;
    void StartElement(const std::string&, const std::string&, const std::string& q,
                      const SaxAttributes& attrs) override {
        if (q == "R") attr = attrs.ValueFromQName("a");
        into = q == "T" ? &text : q == "C" ? &cdata : nullptr;
    }
    void EndElement(const std::string&, const std::string&, const std::string&) override { into = nullptr; }
    void Characters(const std::string& t) override {
        if (into) *into += t;
    }
};

// DOM × every character × attribute, text and CDATA × UTF-8 and UTF-16: the saved file parses
// with xmllint, the DOM and the SAX reader, and every reader gives the text back.
TEST(XmlChars, DomAndSaxReadBackEveryCharacterInBothEncodings) {
    test::TempDir tmp;
    std::vector<std::string> files;
    int i = 0;
    for (const char* encoding : {"UTF-8", "UTF-16"}) {
        for (const auto& c : CharCases()) {
            SCOPED_TRACE(std::string(c.name) + " in " + encoding);
            Document doc;
            doc.SetEncoding(encoding);
            Node root = doc.CreateElement("R");
            doc.SetDocumentElement(root);
            root.SetAttribute("a", c.text);
            root.AppendChild(doc.CreateElement("T")).SetText(c.text);
            root.AppendChild(doc.CreateElement("C")).AppendChild(doc.CreateCDataSection(c.text));
            EXPECT_EQ(*root.Attribute("a"), c.text);  // the tree gives back what was put in
            const std::string bytes = doc.SaveBytes(true);
            const std::string path = (tmp / ("dom" + std::to_string(i++) + ".xml")).string();
            WriteFileBytes(path, bytes);
            files.push_back(path);

            // Line ends inside CDATA read as line feeds (XML's own rule: a section holds no
            // references); the framework's CDATA carries Base64 only.
            const std::string cdataBack = std::string(c.name) == "carriage return" ? "a\nb\nc" : c.text;
            Document back;
            ASSERT_NO_THROW(back.LoadBytes(bytes));
            EXPECT_FALSE(back.Mended());
            Node r = back.DocumentElement();
            EXPECT_EQ(*r.Attribute("a"), c.text);
            EXPECT_EQ(r.SelectSingleNode("T").Text(), c.text);
            EXPECT_EQ(r.SelectSingleNode("C").FirstChild().Value(), cdataBack);
            EXPECT_EQ(back.Encoding(), encoding);

            Collect got;
            SaxReader sax;
            sax.SetHandler(&got);
            ASSERT_NO_THROW(sax.ParseBytes(bytes));
            EXPECT_EQ(got.attr, c.text);
            // Element text keeps its carriage returns: the serializer writes them as references.
            EXPECT_EQ(got.text, c.text);
            if (std::string(c.name) != "carriage return") EXPECT_EQ(got.cdata, c.text);
        }
    }
    EXPECT_EQ(XmlLintFiles(files), 0);
}

// The SAX reader gets text in pieces (the parser cuts long text); an escape cut between two pieces
// still reads back, wherever the cut falls.
TEST(XmlChars, SaxReaderJoinsEscapesTheParserCuts) {
    const std::string unit = "x\x0B" "y\xFCz";
    std::string longText;
    while (longText.size() < 200000) longText += unit;
    Document doc;
    Node root = doc.CreateElement("R");
    doc.SetDocumentElement(root);
    root.AppendChild(doc.CreateElement("T")).SetText(longText);
    for (const char* encoding : {"UTF-8", "UTF-16"}) {
        doc.SetEncoding(encoding);
        Collect got;
        SaxReader sax;
        sax.SetHandler(&got);
        ASSERT_NO_THROW(sax.ParseBytes(doc.SaveBytes(false)));
        EXPECT_TRUE(got.text == longText) << encoding << ": " << got.text.size() << " bytes";
    }
}

std::string Utf16LeOf(const std::string& utf8) {
    // The test's own encoder: code points of well-formed UTF-8 and 3-byte surrogates as units.
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        int len = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            len = 2;
        }
        for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// A file an earlier writer left with the characters raw (as libxml2 writes them unchecked: raw
// controls, U+FFFE, lone surrogates, and in UTF-8 bytes that are no UTF-8) reads with the text as
// it was; a document damaged otherwise, or holding a NUL, still fails with its own cause.
TEST(XmlChars, RawCharactersOfEarlierFilesReadAndNothingElseIsMended) {
    struct Raw {
        const char* name;
        std::string value;
        bool utf16;
    };
    const Raw raws[] = {
        {"vertical tab UTF-16", "ENTWURF\x0Bnicht freigegeben", true},
        {"controls UTF-16", "\x01\x0C\x1B\x1F \xEF\xBF\xBE \xEF\xBF\xBF", true},
        {"lone surrogate UTF-16", "a\xED\xA0\x80" "b", true},
        {"controls UTF-8", "\x0B\x0C\x1B \xEF\xBF\xBF", false},
        {"Latin-1 bytes UTF-8", "M\xFCller", false},
        {"lone surrogate UTF-8", "a\xED\xB0\x80", false},
    };
    for (const auto& r : raws) {
        SCOPED_TRACE(r.name);
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + (r.utf16 ? "UTF-16" : "UTF-8") +
                                 "\"?>\n<R a=\"" + r.value + "\" keep=\"" + kMark + "000B\"><T>" + r.value +
                                 "</T></R>\n";
        const std::string bytes = r.utf16 ? Utf16LeOf(text) : text;
        Document doc;
        ASSERT_NO_THROW(doc.LoadBytes(bytes));
        EXPECT_TRUE(doc.Mended());
        EXPECT_EQ(doc.Encoding(), r.utf16 ? "UTF-16" : "UTF-8");
        EXPECT_EQ(*doc.DocumentElement().Attribute("a"), r.value);
        EXPECT_EQ(doc.DocumentElement().SelectSingleNode("T").Text(), r.value);
        EXPECT_EQ(*doc.DocumentElement().Attribute("keep"), "\x0B");  // an escape already there stays one
        // Saved again, the file holds the escaped form and reads without mending.
        Document again;
        ASSERT_NO_THROW(again.LoadBytes(doc.SaveBytes(true)));
        EXPECT_FALSE(again.Mended());
        EXPECT_EQ(*again.DocumentElement().Attribute("a"), r.value);
        // The same through the text road.
        if (!r.utf16) {
            Document fromText;
            ASSERT_NO_THROW(fromText.LoadText(text));
            EXPECT_EQ(*fromText.DocumentElement().Attribute("a"), r.value);
        }
    }

    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"cut off", "<?xml version=\"1.0\"?><R a=\"\x0B\"><T>x</T"},
        {"NUL inside", std::string("<?xml version=\"1.0\"?><R a=\"x\0y\"/>", 34)},
        {"NUL block", std::string("<R a=\"\x0B\">") + std::string(16, '\0') + "</R>"},
        {"single-byte encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R a=\"\x0B\xFC\"/>"},
        {"unescaped ampersand", "<R a=\"\x0B & \"/>"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        Document doc;
        EXPECT_THROW(doc.LoadBytes(d.bytes), ParseError);
        EXPECT_FALSE(doc.DocumentElement());
        EXPECT_FALSE(doc.Mended());
    }
    // The cause named is the first parse's.
    Document doc;
    try {
        doc.LoadBytes("<R a=\"\x0B\"><T>x</T");
        FAIL();
    } catch (const ParseError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid character"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quor::platform::xml
