// The one write of the global settings file changes its value in what the file holds at that
// moment: what a colleague, a hand edit or another program put there meanwhile stays, and a file
// that could not be read is never written over.
#include "xml/yqxml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include "files/FBasics.h"
#include "files/PATHES.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"
#include "xml/SettingsFixture.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& f, const std::string& bytes) { std::ofstream(f, std::ios::binary) << bytes; }

class SettingsWriteTest : public test::SettingsFileTest {
protected:
    // What a program starting now reads.
    std::unique_ptr<TTechvorGlbXML> NextStart() {
        ResetSettingsCache();
        std::unique_ptr<TTechvorGlbXML> g;
        ReadGlobalSettings(g, Global());
        return g;
    }
};

TEST_F(SettingsWriteTest, ChangesMadeWhileTheProgramRanSurviveItsWrite) {
    WriteBytes(Global(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<YQGLB><SSO ssotimeout=\"77\"/>"
                         "<Audrucke BarcodeRatio=\"3.5\"/></YQGLB>\n");
    ASSERT_EQ(GetGlobalSettings()->sso.ssoShutdownTimeout, 77);  // read and cached at start

    // A colleague edits by hand (a value, a group this program knows nothing of, a comment) and
    // a second program sets the residual length meanwhile.
    WriteBytes(Global(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- edited -->\n<YQGLB>"
                         "<SSO ssotimeout=\"88\"/><Eigenes wert=\"\xC3\xA4\"/><Audrucke BarcodeRatio=\"3.5\"/></YQGLB>\n");
    EXPECT_EQ(test::RunPrograms({[&]() -> std::string {
                  ResetSettingsCache();
                  return SetGlobalDefaultResidualLength(250.0f, Global()) ? "" : "second program could not write";
              }}),
              "");

    ASSERT_TRUE(SetGlobalDefaultResidualLength(4.25f, Global()));
    EXPECT_FLOAT_EQ(GetGlobalSettings()->ausdrucke.DefaultResidualLength, 4.25f);
    EXPECT_EQ(std::system(("xmllint --noout --nonet '" + Global() + "' 2>/dev/null").c_str()), 0);

    auto next = NextStart();
    EXPECT_EQ(next->sso.ssoShutdownTimeout, 88);
    EXPECT_FLOAT_EQ(next->ausdrucke.DefaultResidualLength, 4.25f);
    EXPECT_FLOAT_EQ(next->ausdrucke.BarcodeRatio, 3.5f);
    const std::string text = ReadBytes(Global());
    EXPECT_NE(text.find("Eigenes"), std::string::npos) << text;
    EXPECT_EQ(text.find("Audrucke", text.find("Audrucke") + 1), text.find("</Audrucke")) << "one group: " << text;
    EXPECT_TRUE(messages.empty());
}

// A file the start recovered to defaults (or one that turned unreadable since) is left byte for
// byte: the user's content is not replaced by defaults, nor rotated into the backups.
TEST_F(SettingsWriteTest, UnreadableFileIsNeverWrittenOver) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"unescaped ampersand", "<?xml version=\"1.0\"?><YQGLB><SSO ssotimeout=\"77\" firma=\"M & S\"/></YQGLB>\n"},
        {"cut off", "<?xml version=\"1.0\"?><YQGLB><SSO ssotimeout=\"77\"/><Audr"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* ext : {".bak", ".bk1", ".bk2"}) fs::remove(Global() + ext);
        WriteBytes(Global(), c.bytes);
        messages.clear();
        ResetSettingsCache();
        GetGlobalSettings();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("Die Standardeinstellungen wurden wiederhergestellt."), std::string::npos);
        const float before = GetGlobalSettings()->ausdrucke.DefaultResidualLength;

        EXPECT_FALSE(SetGlobalDefaultResidualLength(4.25f, Global()));
        EXPECT_EQ(ReadBytes(Global()), c.bytes);
        EXPECT_FALSE(fs::exists(Global() + ".bak"));
        EXPECT_FLOAT_EQ(GetGlobalSettings()->ausdrucke.DefaultResidualLength, before);
    }
}

// Two programs change the file at once, from no file at all: every change of each is kept (a
// counter that one of them raises on each change tells a lost one).
TEST_F(SettingsWriteTest, TwoProgramsWritingAtOnceLoseNothing) {
    constexpr int kChanges = 40;
    auto* ready = test::SharedBlock<std::atomic<int>>();
    auto start = [ready] {
        ready->fetch_add(1);
        while (ready->load() < 2) std::this_thread::yield();
    };
    const std::string out = test::RunPrograms({
        [&]() -> std::string {
            start();
            for (int i = 1; i <= kChanges; ++i)
                if (!SetGlobalDefaultResidualLength(static_cast<float>(i), Global())) return "write " + std::to_string(i);
            return "";
        },
        [&]() -> std::string {
            start();
            for (int i = 1; i <= kChanges; ++i)
                if (!ChangeSettingsFile(Global(), "YQGLB", [](TQuorXMLNode& root) {
                        TQuorXMLNode* sso = root.GetElementByTagNameorCreate("SSO");
                        sso->SetIntAttribute("ssotimeout", sso->GetIntAttributeDef("ssotimeout", 0) + 1);
                    }))
                    return "change " + std::to_string(i);
            return "";
        },
    });
    EXPECT_EQ(out, "");
    auto next = NextStart();
    EXPECT_EQ(next->sso.ssoShutdownTimeout, kChanges);
    EXPECT_FLOAT_EQ(next->ausdrucke.DefaultResidualLength, static_cast<float>(kChanges));
    // A group written new carries its own defaults, not those of an empty element.
    EXPECT_TRUE(next->ausdrucke.LagerListeLinienDurch);
    EXPECT_FLOAT_EQ(next->ausdrucke.BarcodeRatio, 2.0f);
    for (const auto& e : fs::directory_iterator(tmp / "pref"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace quor
