// The XML writers on a full disk: the previous file stays whole.
#include "xml/AutosaveXml.h"
#include "xml/FileSettingsResourceProvider.h"
#include "xml/quorxmlneu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "base/Quor.Dependency.Container.h"
#include "files/FBasics.h"
#include "files/FakeNetClock.h"
#include "platform/os/Streams.h"
#include "platform/os/WinError.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::DiskFullAfter;

const std::string kOld = "<?xml version=\"1.0\"?><R old=\"1\"/>";

std::unique_ptr<TQuorXMLNeu> BigDocument(const std::string& file) {
    auto x = TQuorXMLNeu::CreateNew(file, "R", "UTF-8", true);
    for (int i = 0; i < 400; ++i) x->DocumentNode()->AddChild("item")->SetIntAttribute("n", i);
    return x;
}

// Copies of the backup rotation retry a full disk as a network problem; the fake clock lets their
// time-out pass at once.
class DurableWrites : public NetClockTest {};

TEST_F(DurableWrites, XmlSaveOnAFullDiskKeepsTheFileAndItsBackups) {
    for (bool withBackup : {false, true}) {
        for (int64_t budget : {0, 100, 5000}) {
            SCOPED_TRACE(std::string(withBackup ? "with" : "without") + " backups, budget " + std::to_string(budget));
            test::TempDir tmp;
            const std::string f = tmp.Write("YQGLB.XML", kOld).string();
            tmp.Write("YQGLB.XML.bak", "older");
            auto x = BigDocument(f);
            x->SetSaveToFileWithTmpAndBackup(withBackup);
            {
                DiskFullAfter full(budget);
                EXPECT_FALSE(x->SaveToFile("", true, false));
                EXPECT_THROW(x->SaveToFile("", false, true), EXmlIOError);
            }
            EXPECT_EQ(tmp.Read("YQGLB.XML"), kOld);
            // A rotation that ran before the disk filled copied the whole old file, never a part.
            const std::string bak = tmp.Read("YQGLB.XML.bak");
            EXPECT_TRUE(bak == "older" || bak == kOld) << bak;
            EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()),
                      2 + (fs::exists(tmp / "YQGLB.XML.bk1") ? 1 : 0));
            ASSERT_TRUE(x->SaveToFile("", false, false));
            EXPECT_NE(tmp.Read("YQGLB.XML").find("n=\"399\""), std::string::npos);
        }
    }
}

TEST_F(DurableWrites, SettingsProviderWriteOnAFullDiskKeepsTheFile) {
    test::TempDir tmp;
    const std::string f = tmp.Write("AUTOSAVE.XML", kOld).string();
    os::TMemoryStream m;
    const std::string text(50000, 'x');
    m.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    TFileSettingsResourceProvider provider;
    for (int64_t budget : {0, 4096, 49999}) {
        m.SetPosition(0);
        DiskFullAfter full(budget);
        EXPECT_THROW(provider.WriteStreamToFile(f, m), os::EStreamError);
    }
    EXPECT_EQ(tmp.Read("AUTOSAVE.XML"), kOld);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1);
    m.SetPosition(0);
    provider.WriteStreamToFile(f, m);
    EXPECT_EQ(tmp.Read("AUTOSAVE.XML"), text);
}

// The autosave master on a full disk: the local copy is written, the copy to the master fails
// half way. The master must stay as it was (it used to be deleted).
TEST_F(DurableWrites, AutosaveCopyToTheMasterOnAFullDiskKeepsTheMaster) {
    test::TempDir tmp;
    std::string savedDataHome;
    if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome = v;
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();

    const std::string master = "<?xml version=\"1.0\"?><AUTOSAVE><m v=\"master\"/></AUTOSAVE>";
    const std::string remote = tmp.Write("pref/AUTOSAVE.XML", master).string();
    {
        TAutosaveXml a(remote);
        for (int i = 0; i < 300; ++i) a.DocumentNode()->AddChild("fm")->SetIntAttribute("WIDTH", i);
        a.Save();  // measures the document (the work copy is gone after the save)
        const auto local = static_cast<int64_t>(fs::file_size(remote));
        ASSERT_GT(local, 4 * static_cast<int64_t>(master.size()));
        tmp.Write("pref/AUTOSAVE.XML", master);
        a.DocumentNode()->GetElementByTagName("fm")->SetIntAttribute("WIDTH", 7);
        // Room for the local copy and the ".bak" rotation, not for the whole copy to the master.
        DiskFullAfter full(local + static_cast<int64_t>(master.size()) + local / 2);
        a.Save();
    }
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML"), master);

    TQuorDIContainer::Instance().UnregisterInterface<ISettingsResourceProvider>();
    if (savedDataHome.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
}

}  // namespace
}  // namespace quor
