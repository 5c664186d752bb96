#include "xml/AutosaveXml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/Quor.Dependency.Container.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "support/TempDir.h"
#include "xml/FileSettingsResourceProvider.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Registers the direct file provider for the life of a test.
class ProviderScope {
public:
    ProviderScope() {
        TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
    }
    ~ProviderScope() { TQuorDIContainer::Instance().UnregisterInterface<ISettingsResourceProvider>(); }
};

class AutosaveTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    std::string remote = (tmp / "pref" / "AUTOSAVE.XML").string();
    std::string local;

    std::string savedDataHome;

    // The local copy lives under $XDG_DATA_HOME; keep it inside the test's folder.
    void SetUp() override {
        fs::create_directories(tmp / "pref");
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome = v;
        setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    }
    void TearDown() override {
        if (savedDataHome.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    }

    std::unique_ptr<TAutosaveXml> Make() {
        auto a = std::make_unique<TAutosaveXml>(remote);
        local = a->LocalFilename();
        EraseFilePlain(local);
        return a;
    }
};

TEST_F(AutosaveTest, FirstRunThenSavesWithBackupOnTheSecond) {
    ProviderScope provider;
    auto a = Make();
    a->Save();  // never opened: writes nothing
    EXPECT_FALSE(fs::exists(remote));
    EXPECT_EQ(a->DocumentNode()->TagName(), "AUTOSAVE");
    EXPECT_EQ(a->DocumentNode()->ChildCount(), 0);
    TQuorXMLNode* dlg = a->DocumentNode()->GetElementByTagNameorCreate("DontShowMessageDlg");
    dlg->GetElementByTagNameorCreate("Q1")->SetBoolAttribute("DontShowAgain", true);
    a->Save();
    EXPECT_TRUE(fs::exists(remote));
    EXPECT_FALSE(fs::exists(remote + ".bak"));
    a->DocumentNode()->GetElementByTagNameorCreate("fmMain")->SetIntAttribute("WIDTH", 640);
    a->Save();
    EXPECT_TRUE(fs::exists(remote + ".bak"));

    auto b = Make();
    TQuorXMLNode* q = b->DocumentNode()->GetElementByTagName("dontshowmessagedlg")->GetElementByTagName("q1");
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->GetBoolAttribute("DontShowAgain"));
    EXPECT_EQ(b->DocumentNode()->GetElementByTagName("FMMAIN")->GetIntAttribute("width"), 640);
}

TEST_F(AutosaveTest, DamagedMasterIsReplacedByItsBackupAndKept) {
    ProviderScope provider;
    tmp.Write("pref/AUTOSAVE.XML.bak", "<?xml version=\"1.0\"?><AUTOSAVE><fm WIDTH=\"3\"/></AUTOSAVE>");
    tmp.Write("pref/AUTOSAVE.XML", "<?xml version=\"1.0\"?><AUTOSAVE><fm WIDTH=\"4\"/><cut");
    auto a = Make();
    EXPECT_EQ(a->DocumentNode()->GetElementByTagName("fm")->GetIntAttribute("WIDTH"), 3);
    EXPECT_TRUE(fs::exists(remote + ".damaged"));
}

TEST_F(AutosaveTest, LocalCopyIsRefreshedFromTheMaster) {
    ProviderScope provider;
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE><m v=\"remote\"/></AUTOSAVE>");
    auto a = Make();
    tmp.Write(fs::relative(local, tmp.Path()), "<AUTOSAVE><m v=\"local and newer\"/></AUTOSAVE>");
    EXPECT_EQ(a->DocumentNode()->GetElementByTagName("m")->GetTextAttribute("v"), "remote");
}

TEST_F(AutosaveTest, WithoutProviderTheDocumentStaysEmptyAndNothingIsWritten) {
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE><m v=\"1\"/></AUTOSAVE>");
    auto a = Make();
    EXPECT_EQ(a->DocumentNode()->ChildCount(), 0);
    a->DocumentNode()->AddChild("x");
    EXPECT_NO_THROW(a->Save());
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML"), "<AUTOSAVE><m v=\"1\"/></AUTOSAVE>");
}

TEST_F(AutosaveTest, FailedCopyToTheMasterKeepsIt) {
    ProviderScope provider;
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE/>");
    auto a = Make();
    a->DocumentNode()->AddChild("x");
    SetFileReadOnly(remote, true);
    a->Save();
    SetFileReadOnly(remote, false);
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML"), "<AUTOSAVE/>");
}

TEST(GetAutosaveXml, OneObjectForTheUsersPreferenceFolder) {
    TAutosaveXml* a = GetAutosaveXml();
    EXPECT_EQ(GetAutosaveXml(), a);
    EXPECT_EQ(a->RemoteFileName(), JoinPath(GetPathUserPref(), "AUTOSAVE.XML"));
    EXPECT_FALSE(a->Opened());  // creation touches no file
    FreeAutosaveXml();
}

}  // namespace
}  // namespace quor
