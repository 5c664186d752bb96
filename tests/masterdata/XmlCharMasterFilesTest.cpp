// Characters XML cannot hold in the master-data layer's XML files: an XML master file (written by
// the streaming writer as UTF-16) and the drawing containers' Index.Xml parse with xmllint and the
// framework's readers, and the text reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StammXmlFixtures.h"
#include "base/Basics.CodeTables.h"
#include "base/Basics.h"
#include "base/TextRoutines.h"
#include "masterdata/QuorCadZip.ResourceIF.h"
#include "support/TempDir.h"
#include "xml/quorxmlneu.h"

namespace quor::test {
namespace {

const std::vector<std::string>& PastedTexts() {
    static const std::vector<std::string> texts = {
        "ENTWURF\x0Bnicht freigegeben", "Seite\x0C" "2", std::string("a\0\x01\x1B\x1F", 5), "a\tb\r\nc",
        "a\x7F\xC2\x85" "b", "a\xEF\xBF\xBE\xEF\xBF\xBF", "a\xED\xA0\x80" "b", "M\xFCller",
        "a\xEE\x80\x80" "000B", "Fl\xC3\xBCgel \xE2\x90\x8B \xF0\x9F\x98\x80",
    };
    return texts;
}

TEST(XmlCharMasterFiles, MasterFileKeepsPastedTextInKeyAndElement) {
    EnableFatalExceptionMode();
    TempDir dir{"xmlchars"};
    int n = 0;
    for (const std::string& text : PastedTexts()) {
        SCOPED_TRACE(n);
        const std::string name = (dir / ("m" + std::to_string(n++) + ".xml")).string();
        {
            auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
            f->OpenRw();
            f->AddEnt(E("K" + text, text));
            f->Close();
        }
        EXPECT_EQ(XmlLint(name), 0);
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
        ASSERT_EQ(f->GetSize(), 1);
        EXPECT_EQ(AsTest(f->ReadEnt(1)).Key, "K" + text);
        EXPECT_EQ(AsTest(f->ReadEnt(1)).Name, text);
    }
}

TEST(XmlCharMasterFiles, IndexXmlWritesTheOneFormAndParses) {
    TempDir dir{"xmlchars"};
    TIndexXmlDb db;
    int n = 0;
    for (const std::string& text : PastedTexts()) {
        const std::string nummer = "N" + std::to_string(n++) + text;
        db.Add(std::make_unique<TIndexXmlDbEntry>(nummer, "G" + std::to_string(n), TIndexXmlDbEntry::GenerateMime(nummer)));
    }
    const std::string file = (dir / "Index.Xml").string();
    db.SaveToXml(file);
    EXPECT_EQ(XmlLint(file), 0);

    TIndexXmlDb back;
    back.LoadFromXml(file);
    ASSERT_EQ(back.Count(), db.Count());
    // The number as the file shows it (the key comes from the Base64 form) reads back as written.
    TQuorXMLNeu doc(file, "INDEX_DB", false);
    ASSERT_NE(doc.DocumentNode(), nullptr);
    n = 0;
    for (TQuorXMLNode* e : doc.DocumentNode()->GetElements("Entry")) {
        const std::string shown = e->GetTextAttribute("Nummer");
        const std::string nummer = DecodeBase64(e->GetTextAttribute("Mime"));
        EXPECT_EQ(shown, DecodeFileText(nummer, true, false));
        EXPECT_NE(back.Get(nummer), nullptr);
        ++n;
    }
    EXPECT_EQ(static_cast<std::size_t>(n), db.Count());
}

}  // namespace
}  // namespace quor::test
