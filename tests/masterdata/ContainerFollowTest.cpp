// A master file moved to another folder or to its local copy takes its open drawing container
// along: reads and writes reach the container beside the new file, the old one stays untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "StammFixtures.h"
#include "StammXmlFixtures.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "masterdata/QuorCadZip.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// The stream is left positioned at its end after the write, with the length taken from the string,
// so embedded zero bytes would survive.
os::TMemoryStream Bytes(const std::string& s) {
    os::TMemoryStream m;
    m.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    return m;
}

// A missing entry arrives as a null stream and becomes "<nil>", so a comparison fails with
// readable text instead of a crash. The stream is rewound first because its position need not be
// at the start.
std::string Text(const std::unique_ptr<os::TMemoryStream>& s) {
    if (!s) return "<nil>";
    std::string out(static_cast<std::size_t>(s->Size()), '\0');
    s->SetPosition(0);
    s->ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

// A container beside masterFile holding one drawing under key.
void MakeContainer(const std::string& masterFile, const std::string& key, const std::string& drawing) {
    TQCZFileHandler h(0);
    h.SetQCZName(masterFile);
    auto d = Bytes(drawing);
    h.GetQuorCadZipFile(true)->AddEntry(key, tQuorCadZipFile::GenerateFileGuid(), &d);
    // Closed explicitly while d still lives: d is declared after h and would be destroyed before
    // it.
    h.CloseContainer();
}

// What the cases need of a master file, record or XML.
struct Subject {
    std::function<tQuorCadZipFile*()> Container;
    // Takes a folder for both kinds; the XML case appends the file name itself.
    std::function<void(const std::string& otherFolder)> ReInit;
    std::function<bool()> SetLocal;
    std::function<void()> Close;
};

enum class Kind { Record, Xml };
enum class Move { ReInit, SetLocal };

class ContainerFollowTest : public ::testing::TestWithParam<std::tuple<Kind, Move>> {
protected:
    void SetUp() override {
        // This switch outlives the fixture, so TearDown clears it again; otherwise later tests in
        // the same program would run without backups.
        StammFileSwitches.BackupsOff = true;
        fs::create_directories(home);
        fs::create_directories(other);
        fs::create_directories(GetPathLocTmp());
    }
    void TearDown() override { StammFileSwitches.BackupsOff = false; }

    // Declared first because the members below build their paths from it; it is also destroyed
    // last, after dataHome.
    TempDir dir{"container-follow"};
    ScopedDataHome dataHome{(dir / "data").string()};
    // The trailing slash matters: file names are appended directly, as in home + name.
    const std::string home = (dir / "home").string() + "/";
    const std::string other = (dir / "other").string() + "/";
};

TEST_P(ContainerFollowTest, OpenContainerFollowsTheFile) {
    const auto [kind, move] = GetParam();
    const std::string name = kind == Kind::Record ? "KEYS.DAT" : "f.xml";
    for (const std::string& folder : {home, other}) {
        if (kind == Kind::Record) {
            KeyFile k(folder);
            k.CreateFile();
            k.Close();
        } else {
            WriteAll(folder + name, Utf16File("<Root><Entry Key=\"a\"/></Root>"));
        }
    }
    // The two containers differ in both key and text, so a lookup that lands in the wrong one
    // cannot match.
    MakeContainer(home + name, "OLD", "old drawing");
    MakeContainer(other + name, "NEW", "new drawing");
    const std::string qczName = kind == Kind::Record ? "KEYS.QCZ" : "f.QCZ";
    // Taken before the subject opens anything, so the comparison at the end covers the open, the
    // move and the added entry.
    const std::string oldBytes = ReadAll(home + qczName);

    // The lambdas in s capture these pointers by reference, so both are declared before s and
    // outlive it.
    std::unique_ptr<KeyFile> rec;
    std::shared_ptr<TestXmlFile> xml;
    Subject s;
    if (kind == Kind::Record) {
        rec = std::make_unique<KeyFile>(home);
        rec->Open();
        s = {[&] { return rec->GetQuorCadZipFile(true); }, [&](const std::string& f) { rec->ReInit(f); },
             [&] { return rec->SetLocal(nullptr); }, [&] { rec->Close(); }};
    } else {
        xml = TStammXmlBaseFile::Make<TestXmlFile>(home + name);
        xml->Open();
        s = {[&] { return xml->GetQuorCadZipFile(true); }, [&](const std::string& f) { xml->ReInit(f + name); },
             [&] { return xml->SetLocal(nullptr); }, [&] { xml->Close(); }};
    }
    // The container has to be open before the move, since the case is about an open one following
    // its file.
    ASSERT_NE(s.Container(), nullptr);
    EXPECT_EQ(Text(s.Container()->GetEntryStream("OLD")), "old drawing");

    std::string newFolder;
    if (move == Move::ReInit) {
        s.ReInit(other);
        newFolder = other;
    } else {
        // Fatal on failure, because without the local copy the checks below would look in the
        // wrong folder.
        ASSERT_TRUE(s.SetLocal());
        newFolder = AddBackslash(GetPathLocTmp());
    }
    const std::string newQcz = newFolder + qczName;
    // Asked for again after the move; a pointer obtained earlier may belong to the container left
    // behind.
    tQuorCadZipFile* c = s.Container();
    ASSERT_NE(c, nullptr);
    // Moved to its local copy, the file sees the home container's copy; moved elsewhere, that
    // folder's container.
    const std::string expectedKey = move == Move::ReInit ? "NEW" : "OLD";
    EXPECT_EQ(Text(c->GetEntryStream(expectedKey)), move == Move::ReInit ? "new drawing" : "old drawing");
    auto d = Bytes("added");
    c->AddEntry("ADDED", tQuorCadZipFile::GenerateFileGuid(), &d);
    // Closed before the files are examined, so that the checks below see the finished state on
    // disk.
    s.Close();

    EXPECT_EQ(ReadAll(home + qczName), oldBytes);
    // A separate handler reads the container by name, so "added" must come from the file and not
    // from the subject's memory.
    TQCZFileHandler check(0);
    check.SetQCZName(newQcz);
    ASSERT_NE(check.GetQuorCadZipFile(false), nullptr) << newQcz;
    EXPECT_EQ(Text(check.GetQuorCadZipFile(false)->GetEntryStream("ADDED")), "added");
}

// Two kinds times two moves give four cases.
INSTANTIATE_TEST_SUITE_P(Moves, ContainerFollowTest,
                         ::testing::Combine(::testing::Values(Kind::Record, Kind::Xml),
                                            ::testing::Values(Move::ReInit, Move::SetLocal)),
                         [](const auto& info) {
                             // Builds the case's name suffix: Kind::Xml with Move::SetLocal gives
                             // "XmlSetLocal". GoogleTest needs these unique and free of
                             // punctuation.
                             return std::string(std::get<0>(info.param) == Kind::Record ? "Record" : "Xml") +
                                    (std::get<1>(info.param) == Move::ReInit ? "ReInit" : "SetLocal");
                         });

}  // namespace
}  // namespace quor::test
