// The XML master-data file: reading on demand, finds, changes, sort, filters, and the document
// it writes (checked with xmllint).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "StammXmlFixtures.h"
#include "base/Basics.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

// Each test gets its own TempDir. The folder outlives the file objects, which are locals of the
// test body and may still write when they are destroyed.
class StammXmlFileTest : public ::testing::Test {
protected:
    void SetUp() override { EnableFatalExceptionMode(); }
    std::string P(const std::string& name) { return (dir / name).string(); }
    TempDir dir{"stammxml"};
};

// Four entries in the order a1, a2, b1, a3, with group A standing twice around B. Entry a1 carries
// an attribute, a nested element and an empty element that TestEntry has no field for, so a
// rewrite shows whether they are kept.
const char* kGrouped =
    "<Root Version=\"3\" Extra=\"\">"
    "<Group Name=\"A\"><Entry Key=\"a1\" Future=\"x\"><Name>One</Name><New Kind=\"1\"><Deep Val=\"q\"/></New>"
    "<Plain/></Entry>"
    "<Entry Key=\"a2\"><Name>Two</Name></Entry></Group>"
    "<Group Name=\"B\"><Entry Key=\"b1\"/></Group>"
    "<Group Name=\"A\"><Entry Key=\"a3\"/></Group>"
    "</Root>";

// Nothing calls Close here: the end of each block destroys the file object, and the document is on
// disk after that. The two A groups must stay apart, since merging them would move a3 in front of
// b1.
TEST_F(StammXmlFileTest, OneFilterLevelWritesThreeGroupsKeepsUnknownContentAndRewritesIdentically) {
    const std::string name = P("grouped.xml");
    WriteAll(name, Utf16File(kGrouped));
    {
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(name, 1);
        ASSERT_EQ(f->GetSize(), 4);
        EXPECT_EQ(AsTest(f->FindEnt("A3", true)).Group, "A");
        f->OpenRw();
        f->WriteEnt(f->FindEnt("a2", true));  // a change, so that Close writes
    }
    const std::string first = ReadAll(name);
    ASSERT_EQ(first.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(AsciiOf(first),
              "<Root Version=\"3\" Extra=\"\">"
              "<Group Name=\"A\"><Entry Key=\"a1\" Future=\"x\"><Name>One</Name><New Kind=\"1\"><Deep Val=\"q\"/>"
              "</New><Plain/></Entry><Entry Key=\"a2\"><Name>Two</Name></Entry></Group>"
              "<Group Name=\"B\"><Entry Key=\"b1\"/></Group>"
              "<Group Name=\"A\"><Entry Key=\"a3\"/></Group></Root>");
    EXPECT_EQ(XmlLint(name), 0);

    {
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(name, 1);
        f->OpenRw();
        // Puts the entry back where it was, so the content does not change; every byte, the
        // byte-order mark included, must then equal the first result.
        f->WriteEnt(1, f->ReadEnt(1));
    }
    EXPECT_EQ(ReadAll(name), first);
}

TEST_F(StammXmlFileTest, AFilterValueSelectsTheEntriesOfItsGroup) {
    const std::string name = P("grouped.xml");
    WriteAll(name, Utf16File(kGrouped));
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name, 1);
    f->SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", "a"));
    EXPECT_EQ(f->GetSize(), 0) << "the match is compared exactly";
    f->SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", "A"));
    // Both A groups contribute: a1, a2 and a3 are positions 1 to 3 of the filtered list, although
    // a3 is fourth in the document.
    ASSERT_EQ(f->GetSize(), 3);
    EXPECT_EQ(AsTest(f->ReadEnt(3)).Key, "a3");
    EXPECT_EQ(f->FindEnt("b1", false), nullptr);

    // Deleting through the filter removes the entry from the whole document as well.
    f->OpenRw();
    f->DeleteEnt(1);
    f->ResetFilters();
    f->Close();
    // An empty match selects every group. Of the four entries a2, b1 and a3 are left.
    f->SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", ""));
    EXPECT_EQ(f->GetSize(), 3);
    EXPECT_EQ(f->FindEnt("a1", false), nullptr);
}

TEST_F(StammXmlFileTest, MissingFileReadsEmptyAndIsCreatedByTheFirstWrite) {
    const std::string name = P("new.xml");
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    // The first read opens the file by itself, read-only; a missing file counts as empty and is
    // not created by reading.
    EXPECT_EQ(f->GetSize(), 0);
    EXPECT_TRUE(f->IsOpen());
    EXPECT_TRUE(f->IsRO());
    EXPECT_FALSE(f->FileExists());
    f->OpenRw();
    f->AddEnt(E("k2", "second"));
    f->AddEnt(E("k1", "first"));
    EXPECT_FALSE(f->FileExists()) << "nothing is written before the flush";
    f->Close();
    EXPECT_EQ(AsciiOf(ReadAll(name)),
              "<Root><Entry Key=\"k2\"><Name>second</Name></Entry><Entry Key=\"k1\"><Name>first</Name></Entry></Root>");
    EXPECT_EQ(XmlLint(name), 0);
    EXPECT_EQ(f->GetSize(), 2);
}

TEST_F(StammXmlFileTest, FindsIgnoreCaseAndWalkOn) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(P("f.xml"));
    f->OpenRw();
    // Positions count from 1: b, Ä-x, c, b. The double key b at 1 and 4 tells which of two equal
    // entries a find picks.
    for (const char* k : {"b", "Ä-x", "c", "b"}) f->AddEnt(E(k, k));
    EXPECT_EQ(f->FindEnt("ä-X", false).get(), f->ReadEnt(2).get()) << "fixed upper-casing beyond ASCII";
    EXPECT_EQ(f->LastEnt(), 2);
    EXPECT_EQ(f->FindEnt("B", false).get(), f->ReadEnt(4).get()) << "the entry added last wins";
    EXPECT_EQ(f->LastEnt(), 4);
    // Position 4 is the last, so there is no next entry, and the failed step leaves LastEnt where
    // it was.
    EXPECT_EQ(f->FindNextEnt(), nullptr);
    EXPECT_EQ(f->LastEnt(), 4);
    EXPECT_EQ(f->FindEnt("*", false).get(), f->ReadEnt(1).get());
    EXPECT_EQ(f->LastEnt(), 1);
    EXPECT_EQ(f->FindNextEnt().get(), f->ReadEnt(2).get());
    EXPECT_EQ(f->LastEnt(), 2);
    EXPECT_EQ(f->FindEnt("zz", false), nullptr);
    EXPECT_EQ(f->LastEnt(), 2);
    // One past the end gives null, whereas position 0 is an error because the count starts at 1.
    EXPECT_EQ(f->ReadEnt(5), nullptr);
    EXPECT_THROW(f->ReadEnt(0), EListError);
    try {
        f->FindEnt("4711", true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "File \"f.xml\": Entry \"4711\" not found.");
    }
    // Writing under another key: the old key is gone, the new one found.
    f->WriteEnt(3, E("d", "dee"));
    EXPECT_EQ(f->FindEnt("c", false), nullptr);
    EXPECT_EQ(AsTest(f->FindEnt("D", false)).Name, "dee");
    // Writing under the same key: finds answer with the new entry.
    auto replacement = E("d", "new");
    // Without a position the entry to replace is found by its key. Comparing pointers shows that
    // the file holds the very object passed in, not a copy.
    f->WriteEnt(replacement);
    EXPECT_EQ(f->FindEnt("d", false).get(), replacement.get());
    f->DeleteEnt(replacement);
    EXPECT_EQ(f->GetSize(), 3);
    EXPECT_EQ(f->FindEnt("d", false), nullptr);
}

TEST_F(StammXmlFileTest, RaiseFindEntErrorNamesTheFile) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(P("supplier.xml"));
    EXPECT_THROW(f->RaiseFindEntError(""), EStammEntryKeyIsEmptyFatal);
    try {
        f->RaiseFindEntError("ignored text", "4711");
        FAIL();
    } catch (const EStammEntryNotFoundFatal& e) {
        EXPECT_EQ(e.Message(), "File \"supplier.xml\": Entry \"4711\" not found.");
    }
}

TEST_F(StammXmlFileTest, WritingNeedsReadWriteAndNamedEntries) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(P("f.xml"));
    // Turns an expected exception into its message, and a missing one into "no error", which
    // matches none of the prefixes below. Only the start is compared, so text after it does not
    // matter.
    auto fatal = [](const std::function<void()>& op) {
        try {
            op();
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::string("no error");
    };
    EXPECT_THAT(fatal([&] { f->AddEnt(E("a")); }), ::testing::StartsWith("TStammXmlBaseFile: File is write protected."));
    f->OpenRw();
    EXPECT_THAT(fatal([&] { f->WriteEnt(E("none")); }),
                ::testing::StartsWith("TStammXmlBaseFile: Entry \"#none\" not found during WriteEnt."));
    EXPECT_THAT(fatal([&] { f->DeleteEnt(E("none")); }),
                ::testing::StartsWith("TStammXmlBaseFile: Entry \"#none\" not found during DeleteEnt."));
    EXPECT_THAT(fatal([&] { f->SortInEnt(nullptr); }),
                ::testing::StartsWith("TStammXmlBaseFile: Cannot sort in nil entry."));
    // Open after OpenRw takes the write permission back, so even a delete by position is refused.
    f->Open();
    EXPECT_THAT(fatal([&] { f->DeleteEnt(1); }), ::testing::StartsWith("TStammXmlBaseFile: File is write protected."));
}

TEST_F(StammXmlFileTest, SortOfAReadOnlyFileSortsAndWritesAtClose) {
    const std::string name = P("s.xml");
    WriteAll(name, Utf16File("<Root><Entry Key=\"c\"/><Entry Key=\"A\"/><Entry Key=\"b\"/></Root>"));
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    f->Open();
    f->Sort();
    EXPECT_TRUE(f->IsRO());
    EXPECT_EQ(AsTest(f->ReadEnt(1)).Key, "A");
    f->OpenRw();
    // Case is ignored in the order: among A, b and c the key B2 belongs after b, at 3. By byte
    // values it would stand before b, at 2.
    EXPECT_EQ(f->SortInEnt(E("B2")), 3);
    EXPECT_EQ(f->LastEnt(), 3);
    f->Close();
    EXPECT_EQ(AsciiOf(ReadAll(name)),
              "<Root><Entry Key=\"A\"/><Entry Key=\"b\"/><Entry Key=\"B2\"/><Entry Key=\"c\"/></Root>");
}

TEST_F(StammXmlFileTest, SameFilterObjectChangesNothingAnEqualNewOneRereads) {
    const std::string name = P("grouped.xml");
    WriteAll(name, Utf16File(kGrouped));
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name, 1);
    auto filter = std::make_shared<tFilterSelector>("Group", "Name", "A");
    f->SetFilterKey(0, filter);
    f->FindEnt("a2", true);
    ASSERT_EQ(f->LastEnt(), 2);
    // The same pointer is no change, so position 2 stays. A new object with equal values sets the
    // position to 0, and FindNextEnt then begins with the first entry.
    f->SetFilterKey(0, filter);
    EXPECT_EQ(f->LastEnt(), 2);
    f->SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", "A"));
    EXPECT_EQ(f->LastEnt(), 0);
    EXPECT_EQ(AsTest(f->FindNextEnt()).Key, "a1");
    // With one level, index 0 is the sole valid one: setting beyond it throws, while getting
    // beyond it gives null.
    EXPECT_THROW(f->SetFilterKey(5, filter), EListError);
    EXPECT_EQ(f->GetFilterKey(-1), nullptr);
    EXPECT_EQ(f->GetFilterKey(1), nullptr);
}

TEST_F(StammXmlFileTest, RootAttributeAloneDoesNotRewriteTheFile) {
    const std::string name = P("r.xml");
    const std::string doc = Utf16File("<Root A=\"1\"><Entry Key=\"x\"/></Root>");
    WriteAll(name, doc);
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    EXPECT_EQ(f->GetRootElementAttribute("A"), "1");
    // Attribute names of the root are matched with case, unlike entry keys, and an absent one
    // reads as empty.
    EXPECT_EQ(f->GetRootElementAttribute("a"), "");
    f->setRootElementAttribute("B", "2");
    f->Close();
    EXPECT_EQ(ReadAll(name), doc);
    // With a change it goes along.
    f->setRootElementAttribute("B", "2");
    f->OpenRw();
    f->AddEnt(E("y"));
    f->Close();
    EXPECT_EQ(AsciiOf(ReadAll(name)), "<Root A=\"1\" B=\"2\"><Entry Key=\"x\"/><Entry Key=\"y\"/></Root>");
}

TEST_F(StammXmlFileTest, CreateFileWritesTheRootOnly) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(P("c.xml"));
    EXPECT_TRUE(f->createIfNotExists());
    // False means that no file was made, be it because one exists, as here, or because the folder
    // is missing, as with g below.
    EXPECT_FALSE(f->createIfNotExists());
    EXPECT_EQ(AsciiOf(ReadAll(P("c.xml"))), "<Root/>");
    auto g = TStammXmlBaseFile::Make<TestXmlFile>(P("nofolder/c.xml"));
    EXPECT_FALSE(g->createIfNotExists());
}

TEST_F(StammXmlFileTest, AnalyserSkipsWhatIsNoEntry) {
    const std::string name = P("odd.xml");
    // The first element is not the root; a second root-named element; an entry without a key; an
    // entry element nested in an entry; equal keys.
    WriteAll(name, Utf16File("<Top><Root R=\"1\"><Root R=\"2\"/><Entry><Name>x</Name></Entry>"
                             "<Entry Key=\"k\"><Name>first</Name></Entry><Entry Key=\"K\"><Name>second</Name></Entry>"
                             "</Root></Top>"));
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    // The two entries with a key count. k and K are equal when case is ignored, yet both stay in
    // the list, and the find below takes the later one.
    EXPECT_EQ(f->GetSize(), 2);
    EXPECT_EQ(AsTest(f->FindEnt("k", true)).Name, "second");
    EXPECT_EQ(f->GetRootElementAttribute("R"), "1");
}

TEST_F(StammXmlFileTest, EntryOutsideAnyGroupJoinsOnlyTheWholeList) {
    const std::string name = P("g.xml");
    WriteAll(name, Utf16File("<Root><Entry Key=\"free\"/><Group Name=\"A\"><Entry Key=\"a\"/></Group>"
                             "<Group><Entry Key=\"stillA\"/></Group></Root>"));
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name, 1);
    f->SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", "A"));
    EXPECT_EQ(f->GetSize(), 1) << "a group without the attribute has no match after the end of the last";
    f->SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", ""));
    EXPECT_EQ(f->GetSize(), 3);
}

TEST_F(StammXmlFileTest, AFileThatFailedToParseIsNeverOverwritten) {
    const std::string name = P("bad.xml");
    const std::string broken = Utf16File("<Root><Entry Key=\"a\"/><Entry Key=\"b\"></Root>");
    WriteAll(name, broken);
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    f->OpenRw();
    // The parse error surfaces at the first change, not at OpenRw. From then on changes are
    // refused with an exception type of their own.
    EXPECT_THROW(f->AddEnt(E("new")), Exception);
    EXPECT_THROW(f->AddEnt(E("new")), EStammXmlNotRead) << "the partial lists are not changed";
    EXPECT_THROW(f->DeleteEnt(1), EStammXmlNotRead);
    EXPECT_THROW(f->Sort(), EStammXmlNotRead);
    EXPECT_EQ(f->GetSize(), 2) << "reading sees what was parsed before the error";
    // The lists hold a and b although the document is broken. Neither Close nor the destructor,
    // run by the reset below, may write them over it.
    f->Close();
    EXPECT_EQ(ReadAll(name), broken);
    f.reset();
    EXPECT_EQ(ReadAll(name), broken);
}

TEST_F(StammXmlFileTest, MemoryStreamFileReadsAndWritesTheStream) {
    os::TMemoryStream stream;
    const std::string doc = Utf16File("<Root><Entry Key=\"m\"/></Root>");
    stream.Write(doc.data(), static_cast<int32_t>(doc.size()));
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(&stream);
    EXPECT_EQ(f->GetSize(), 1);
    f->OpenRw();
    f->AddEnt(E("n"));
    f->Close();
    const auto& b = stream.Bytes();
    EXPECT_EQ(AsciiOf(std::string(b.begin(), b.end())), "<Root><Entry Key=\"m\"/><Entry Key=\"n\"/></Root>");
    os::TMemoryStream empty;
    auto g = TStammXmlBaseFile::Make<TestXmlFile>(&empty);
    // An empty stream is an error, while a missing file reads as empty.
    EXPECT_THROW(g->GetSize(), Exception);
}

TEST_F(StammXmlFileTest, TransferEntIgnoresItsSourceAndLockedFilesWork) {
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(P("t.xml"));
    f->SetIsSynchronized(true);
    f->OpenRw();
    f->TransferEnt(E("t"), nullptr);
    EXPECT_EQ(f->GetSize(), 1);
    EXPECT_EQ(f->SortInEnt(E("a")), 1);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// Records every hand-over it receives.
class RecordingEntry : public TestEntry {
public:
    // Logs each call as name|text|level|attributes, so an element A with n="v" and text x at level
    // 3 becomes "A|x|3|n=v;". The base call then fills the entry as usual.
    void ReadElement(const std::string& QName, const std::string& Text, int32_t Ebene,
                     const TXmlAttributeDict& Attributes) override {
        std::string a;
        for (const auto& [n, v] : Attributes) a += n + "=" + v + ";";
        Calls.push_back(QName + "|" + Text + "|" + std::to_string(Ebene) + "|" + a);
        TestEntry::ReadElement(QName, Text, Ebene, Attributes);
    }
    std::vector<std::string> Calls;
};

class RecordingFile : public TestXmlFile {
public:
    using TestXmlFile::TestXmlFile;
    TStammXmlEntryPtr CreateEntry() override {
        auto e = std::make_shared<RecordingEntry>();
        Created.push_back(e);
        return e;
    }
    std::vector<std::shared_ptr<RecordingEntry>> Created;
};

TEST(StammXmlAnalyser, EachElementIsHandedOverAtTheNextEventThenEmptyOnes) {
    TempDir dir("stammxml-handover");
    const std::string name = (dir / "h.xml").string();
    WriteAll(name, Utf16File("<Root><Entry Key=\"1\"><A n=\"v\">x</A><B/></Entry><Entry Key=\"2\"/></Root>"));
    auto f = TStammXmlBaseFile::Make<RecordingFile>(name);
    ASSERT_EQ(f->GetSize(), 2);
    ASSERT_EQ(f->Created.size(), 3u) << "one probe entry and two read";
    // Entry 1 gets one call for each event after its start tag: the start of A hands over Entry,
    // the end of A hands over A, the start of B an empty one, the end of B hands over B, and the
    // end of Entry and the start of the next Entry an empty one each. That makes six.
    EXPECT_EQ(f->Created[1]->Calls,
              (std::vector<std::string>{"Entry||2|Key=1;", "A|x|3|n=v;", "||0|", "B||3|", "||0|", "||0|"}));
    EXPECT_EQ(f->Created[2]->Calls, (std::vector<std::string>{"Entry||2|Key=2;", "||0|"}));
}

// The finds run on one shared object, and a successful one also moves the position that LastEnt
// reports, so even searching changes state that the threads share.
TEST(StammXmlAnalyser, ASynchronisedFileServesFindsFromSeveralThreads) {
    TempDir dir("stammxml-threads");
    auto f = TStammXmlBaseFile::Make<TestXmlFile>((dir / "t.xml").string());
    f->SetIsSynchronized(true);
    f->OpenRw();
    for (int i = 0; i < 200; ++i) f->AddEnt(E("k" + std::to_string(i)));
    f->Close();
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads with 200 keys each give 800 hits if none is missed. The counter is
            // atomic because all of them add to it.
            for (int i = 0; i < 200; ++i) found += f->FindEnt("K" + std::to_string(i), false) != nullptr;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(found, 800);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// The characters differ in what they need on the way out: < and & must be escaped in XML text, and
// the emoji takes two UTF-16 units. AsciiOf would drop the high bytes, so the result is checked by
// reading it back.
TEST(StammXmlText, TextBeyondAsciiSurvivesWritingAndReading) {
    TempDir dir("stammxml-text");
    const std::string name = (dir / "u.xml").string();
    {
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
        f->OpenRw();
        f->AddEnt(E("Ä1", "Größe <10> & \"mehr\" 漢 😀"));
    }
    EXPECT_EQ(XmlLint(name), 0);
    auto f = TStammXmlBaseFile::Make<TestXmlFile>(name);
    auto e = f->FindEnt("ä1", true);
    EXPECT_EQ(AsTest(e).Key, "Ä1");
    EXPECT_EQ(AsTest(e).Name, "Größe <10> & \"mehr\" 漢 😀");
}

}  // namespace
}  // namespace quor::test
