// Whatever a user types or pastes reads back: every road that writes XML × every character XML
// cannot hold (and its neighbours) × attribute value and element text × UTF-8 and UTF-16. The
// file parses with the framework's DOM and SAX readers and with xmllint, the text reads back equal,
// and a settings file takes it without a warning, an error copy or a recovery. A settings file an
// earlier version wrote with such characters raw is read at the next start and mended by its next
// save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/xml/XmlChars.h"
#include "xml/QuorXmlSax.h"
#include "xml/QuorXmlSerializer.h"
#include "xml/SettingsFixture.h"
#include "xml/quorxmlneu.h"
#include "xml/yqxml.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

struct UserText {
    const char* name;
    std::string text;
};

// The characters of each class, between ordinary letters.
const std::vector<UserText>& UserTexts() {
    static const std::vector<UserText> texts = {
        {"vertical tab (manual line break)", "ENTWURF\x0Bnicht freigegeben"},
        {"form feed (PDF copy)", "Seite 1\x0CSeite 2"},
        {"escape", "a\x1B[0mb"},
        {"other C0", std::string("\x01\x02\x08\x0E\x1F", 5)},
        {"NUL", std::string("a\0b", 3)},
        {"tab, line feed, carriage return", "a\tb\nc\r\nd\re"},
        {"C1 and DEL (kept raw)", "a\x7F\xC2\x80\xC2\x85\xC2\x9F" "b"},
        {"U+FFFE and U+FFFF", "a\xEF\xBF\xBE\xEF\xBF\xBF" "b"},
        {"lone surrogates from UTF-16", "a\xED\xA0\xBD" "b\xED\xB8\x80"},
        {"bytes that are no UTF-8", "M\xFCller \x80\xC3"},
        {"the escape mark itself", "a\xEE\x80\x80" "000Bb\xEE\x80\x80"},
        {"ordinary text", "Fl\xC3\xBCgel 100% $3 <&> \"x\" \xE2\x90\x8B \xF0\x9F\x98\x80"},
    };
    return texts;
}

std::string ReadBytes(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& f, const std::string& bytes) { std::ofstream(f, std::ios::binary) << bytes; }

// UTF-8 (with 3-byte surrogates) as UTF-16LE with a byte-order mark, and back: the test's own.
std::string ToUtf16Le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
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

std::string FromUtf16Le(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        uint32_t u = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3]) << 8;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
                i += 2;
                continue;
            }
        }
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// <R a=".."><T>..</T></R> through the SAX reader base.
class ShapeReader : public TQuorBaseSaxReader {
public:
    explicit ShapeReader(const std::string& file) : TQuorBaseSaxReader(file) { fDoTextOnEndElement = true; }
    std::string attr, text;
    void StartElement(const std::string& u, const std::string& l, const std::string& q,
                      const SaxAttributes& attrs) override {
        TQuorBaseSaxReader::StartElement(u, l, q, attrs);
        if (q == "R") attr = attrs.ValueFromQName("a");
    }

protected:
    void EndElementWithText(const std::string& q, const std::string& t) override {
        if (q == "T") text = t;
    }
};

struct Note {
    std::string Name, Remark;
};
const TClassDescriptor& NoteDesc() {
    static const TClassDescriptor d = TClassBuilder<Note>("Note")
                                          .Str("Name", &Note::Name)
                                          .Str("Remark", &Note::Remark, XmlNodeText())
                                          .Build();
    return d;
}

struct Road {
    const char* name;
    // Writes text as attribute and element text into a new file of that encoding.
    std::function<void(const std::string& text, const std::string& encoding, const std::string& path)> write;
    // The framework's reader of that road: attribute and element text.
    std::function<std::pair<std::string, std::string>(const std::string& path)> read;
    bool shape = true;  // the file is <R a=".."><T>..</T></R>, which every reader can take
};

std::pair<std::string, std::string> ReadShapeWithDom(const std::string& path) {
    TQuorXMLNeu doc(path, "R", false);
    TQuorXMLNode* r = doc.DocumentNode();
    if (!r || !r->GetElementByTagName("T")) return {"<no document>", ""};
    return {r->GetTextAttribute("a"), r->GetElementByTagName("T")->Text()};
}

void WriteWithEventWriter(const std::string& text, const std::string& encoding, const std::string& path,
                          bool onlySpecial) {
    TQuorEventWriter w;
    w.SetOnlySpecialCharsAsEntities(onlySpecial);
    w.SetUseIndent(true);
    w.SetUseLineBreak(true);
    w.WriteDeclaration("1.0", encoding);
    TAttributeNameValueList attrs;
    attrs.Add("a", text);
    w.WriteStartElement("R", attrs);
    w.WriteTextElement("T", text);
    w.Flush();
    WriteBytes(path, encoding == "UTF-16" ? ToUtf16Le(w.Buffer()) : w.Buffer());
}

const std::vector<Road>& Roads() {
    static const std::vector<Road> roads = {
        {"DOM (TQuorXMLNeu, TQuorXMLNode)",
         [](const std::string& text, const std::string& encoding, const std::string& path) {
             auto doc = TQuorXMLNeu::CreateNew(path, "R", encoding, true);
             doc->DocumentNode()->SetTextAttribute("a", text);
             doc->DocumentNode()->AddChild("T")->SetText(text);
             doc->SaveToFile("", false, true);
         },
         ReadShapeWithDom},
        {"SAX writer (master files, supplier.xml, CustKfm.xml)",
         [](const std::string& text, const std::string& encoding, const std::string& path) {
             WriteWithEventWriter(text, encoding, path, false);
         },
         [](const std::string& path) {
             ShapeReader r(path);
             r.Parse();
             return std::make_pair(r.attr, r.text);
         }},
        {"SAX writer, only the special characters as entities",
         [](const std::string& text, const std::string& encoding, const std::string& path) {
             WriteWithEventWriter(text, encoding, path, true);
         },
         ReadShapeWithDom},
        {"serializer",
         [](const std::string& text, const std::string& encoding, const std::string& path) {
             auto doc = TQuorXMLNeu::CreateNew(path, "R", encoding, true);
             TQuorXMLSerializer<Note> ser(NoteDesc());
             ser.SaveObject(Note{text, text}, doc->DocumentNode());
             doc->SaveToFile("", false, true);
         },
         [](const std::string& path) {
             TQuorXMLNeu doc(path, "R", false);
             Note back;
             TQuorXMLSerializer<Note> ser(NoteDesc());
             if (TQuorXMLNode* e = doc.DocumentNode()->GetElementByTagName("Note")) ser.LoadObject(back, e);
             return std::make_pair(back.Name, back.Remark);
         },
         false},
    };
    return roads;
}

class XmlCharRoadsTest : public test::SettingsFileTest {
protected:
    std::string ErrorCopy() const {
        return (fs::path(SettingsWorkCopyPath(Global())).replace_extension(".xml.err")).string();
    }
    std::unique_ptr<TTechvorGlbXML> NextStart() {
        ResetSettingsCache();
        std::unique_ptr<TTechvorGlbXML> g;
        ReadGlobalSettings(g, Global());
        return g;
    }
    bool SetWatermark(const std::string& text) {
        return ChangeSettingsFile(Global(), "YQGLB", [&](TQuorXMLNode& Root) {
            TTechvorGlbXML r;
            ReadGlobalSettingsFrom(&Root, r);
            r.ausdrucke.Wasserzeichen = text;
            Root.RemoveChildren();
            WriteGlobalSettingsTo(Root, r);
        });
    }
};

TEST_F(XmlCharRoadsTest, EveryRoadEveryCharacterBothEncodingsReadsBack) {
    std::vector<std::string> files;
    int n = 0;
    for (const char* encoding : {"UTF-8", "UTF-16"}) {
        for (const Road& road : Roads()) {
            for (const UserText& t : UserTexts()) {
                SCOPED_TRACE(std::string(road.name) + " / " + t.name + " / " + encoding);
                const std::string path = (tmp / ("road" + std::to_string(n++) + ".xml")).string();
                ASSERT_NO_THROW(road.write(t.text, encoding, path));
                files.push_back(path);
                const auto [attr, text] = road.read(path);
                EXPECT_EQ(attr, t.text);
                EXPECT_EQ(text, t.text);
                std::string error;
                EXPECT_TRUE(TryParseXmlFile(path, error)) << error;  // the SAX reader takes it
                if (road.shape) {
                    EXPECT_EQ(ReadShapeWithDom(path), std::make_pair(t.text, t.text));
                    ShapeReader sax(path);
                    sax.Parse();
                    EXPECT_EQ(sax.attr, t.text);
                    EXPECT_EQ(sax.text, t.text);
                }
                EXPECT_FALSE(fs::exists(path + ".damaged"));
            }
        }
    }
    std::string cmd = "xmllint --noout --nonet";
    for (const auto& f : files) cmd += " '" + f + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The settings road in both encodings a settings file may have: the text is taken and read at the
// next start; no warning, no error copy, no recovery from a backup, and the next change is taken.
TEST_F(XmlCharRoadsTest, SettingsTakeEveryCharacterWithoutUsingAGeneration) {
    for (const char* encoding : {"UTF-8", "UTF-16"}) {
        for (const UserText& t : UserTexts()) {
            SCOPED_TRACE(std::string(t.name) + " / " + encoding);
            for (const char* ext : {".bak", ".bk1", ".bk2", ".bk3"}) fs::remove(Global() + ext);
            const std::string start = std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                                      "\"?>\n<YQGLB><Audrucke DefaultResidualLength=\"1.5\"/></YQGLB>\n";
            WriteBytes(Global(), std::string(encoding) == "UTF-16" ? ToUtf16Le(start) : start);
            fs::remove(ErrorCopy());
            messages.clear();

            ASSERT_TRUE(SetWatermark(t.text));
            ASSERT_TRUE(SetGlobalDefaultResidualLength(2.5f, Global()));
            EXPECT_EQ(std::system(("xmllint --noout --nonet '" + Global() + "'").c_str()), 0);
            const std::string bytes = ReadBytes(Global());
            EXPECT_EQ(bytes.substr(0, 2) == "\xFF\xFE", std::string(encoding) == "UTF-16");

            auto next = NextStart();
            EXPECT_EQ(next->ausdrucke.Wasserzeichen, t.text);
            EXPECT_FLOAT_EQ(next->ausdrucke.DefaultResidualLength, 2.5f);
            EXPECT_TRUE(messages.empty()) << messages.front();
            EXPECT_FALSE(fs::exists(ErrorCopy()));
            // The backup holds the save before (1.5), not a recovery's content.
            const std::string bak = ReadBytes(Global() + ".bak");
            EXPECT_EQ(bak.empty(), false);
            ASSERT_TRUE(SetGlobalDefaultResidualLength(3.5f, Global()));
            EXPECT_FLOAT_EQ(NextStart()->ausdrucke.DefaultResidualLength, 3.5f);
        }
    }
}

// What an earlier version wrote: the same file with the characters raw (libxml2 writes them so
// when nobody escapes them). It is read at the next start as it was meant, with no warning and no
// recovery, and the next save writes the escaped form.
TEST_F(XmlCharRoadsTest, RawSettingsOfAnEarlierVersionReadAtNextStartAndMendedAtNextSave) {
    for (const UserText& t : UserTexts()) {
        if (std::string(t.name) == "NUL" || std::string(t.name) == "bytes that are no UTF-8" ||
            std::string(t.name) == "the escape mark itself") {
            continue;  // an earlier version could not write these raw into UTF-16 (cut, or no file)
        }
        SCOPED_TRACE(t.name);
        fs::remove(Global());
        for (const char* ext : {".bak", ".bk1", ".bk2", ".bk3"}) fs::remove(Global() + ext);
        fs::remove(ErrorCopy());
        messages.clear();
        ASSERT_TRUE(SetWatermark(t.text));
        ASSERT_TRUE(SetGlobalDefaultResidualLength(2.5f, Global()));
        const std::string raw = ToUtf16Le(platform::xml::UnescapeXmlChars(FromUtf16Le(ReadBytes(Global()))));
        WriteBytes(Global(), raw);
        if (platform::xml::NeedsXmlCharEscape(t.text)) EXPECT_NE(std::system(("xmllint --noout --nonet '" + Global() + "' 2>/dev/null").c_str()), 0);

        auto next = NextStart();
        EXPECT_EQ(next->ausdrucke.Wasserzeichen, t.text);
        EXPECT_FLOAT_EQ(next->ausdrucke.DefaultResidualLength, 2.5f);
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_FALSE(fs::exists(ErrorCopy()));
        EXPECT_EQ(ReadBytes(Global()), raw) << "reading changes nothing";

        ASSERT_TRUE(SetGlobalDefaultResidualLength(4.0f, Global()));
        EXPECT_EQ(std::system(("xmllint --noout --nonet '" + Global() + "'").c_str()), 0);
        EXPECT_EQ(ReadBytes(Global() + ".bak"), raw) << "the earlier file is the newest backup";
        next = NextStart();
        EXPECT_EQ(next->ausdrucke.Wasserzeichen, t.text);
        EXPECT_FLOAT_EQ(next->ausdrucke.DefaultResidualLength, 4.0f);
        EXPECT_TRUE(messages.empty());
    }
}

// A plain document saved by an earlier version with such an attribute opens (the silent-load
// constructor used to set the whole file aside as damaged).
TEST_F(XmlCharRoadsTest, RawDocumentOfAnEarlierVersionOpensAndIsNotSetAside) {
    const std::string path = (tmp / "doc.xml").string();
    WriteBytes(path, ToUtf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<R a=\"x\x0By\"><T>\x0C</T></R>\n"));
    TQuorXMLNeu silent(path, "R", true);
    EXPECT_EQ(silent.DocumentNode()->GetTextAttribute("a"), "x\x0By");
    EXPECT_FALSE(fs::exists(path + ".damaged"));
    TQuorXMLNeu loud(path, "R", "UTF-16", {});
    EXPECT_EQ(loud.DocumentNode()->GetElementByTagName("T")->Text(), "\x0C");
    ASSERT_TRUE(loud.SaveToFile("", false, true));
    EXPECT_EQ(std::system(("xmllint --noout --nonet '" + path + "'").c_str()), 0);
    EXPECT_EQ(ReadShapeWithDom(path), std::make_pair(std::string("x\x0By"), std::string("\x0C")));
}

}  // namespace
}  // namespace quor
