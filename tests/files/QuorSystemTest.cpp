/*
 * Checks process-wide helpers: telling which host the code runs in, ending the program, reading
 * the user's registry values, comparing keys, queueing keys, switching the cursor and reporting
 * progress. Nearly all of these work on globals, so a test sets them, calls the helper and reads
 * back the result or the changed global. HostTest and RegistryTest reset their globals in
 * TearDown, even after a failed assertion, while the key queue and progress tests clear theirs by
 * hand at the end. Program exit is tried in a child process, where only files and the exit code
 * can tell what happened.
 */
#include "files/PaviDll.LoginScope.h"
#include "files/quorsystem.h"
#include "base/Basics.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quor {
namespace {

using quor::test::TempDir;

// Filled by position, so the order of the fields matters to each brace list below. `want` is the
// expected host type; Set() does not apply it.
struct HostFlags {
    bool ole, centre, embedded;
    int32_t apiInstances;
    uint8_t mode;
    uint8_t want;
};

class HostTest : public ::testing::Test {
protected:
    // The callbacks capture locals of the test body by reference, so they must not outlive the
    // test, even one that stopped early.
    void TearDown() override {
        params_IsHostOLEApplication = IsPavilexNETProjectcenter = IsPavilexEmbedded = false;
        TDLLInfo::InstanceCount = 0;
        progmode = 0;
        ShutdownEvent = nullptr;
        ShutdownProcedure = nullptr;
    }
    void Set(const HostFlags& f) {
        params_IsHostOLEApplication = f.ole;
        IsPavilexNETProjectcenter = f.centre;
        IsPavilexEmbedded = f.embedded;
        TDLLInfo::InstanceCount = f.apiInstances;
        progmode = f.mode;
    }
};

TEST_F(HostTest, HostTypeDecision) {
    const HostFlags cases[] = {
        {false, false, false, 0, 0, 3},  // a program of its own
        {true, false, false, 0, 0, 2},   // OLE host
        {false, true, false, 0, 0, 3},   // network project centre
        {false, false, true, 1, 1, 1},   // embedded programming interface
        {false, false, true, 1, 0, 0},   // embedded flags without a program mode
        {true, true, false, 0, 0, 0},
    };
    // The flags must agree with each other: two hosts at once (ole and centre) give 0, and
    // embedded gives 1 with mode 1 but 0 with mode 0.
    for (const auto& c : cases) {
        Set(c);
        EXPECT_EQ(THostInformation::GetHostType(), c.want)
            << c.ole << c.centre << c.embedded << c.apiInstances << int(c.mode);
    }
}

TEST_F(HostTest, ForeignHostIsNotEnded) {
    // This is the table row that yields host type 1. There TerminateProgram throws instead of
    // ending the process, which would take the test run with it.
    Set({false, false, true, 1, 1, 1});
    int calls = 0;
    ShutdownEvent = [&] { ++calls; };
    ShutdownProcedure = [&] { ++calls; };
    try {
        TerminateProgram(5);
        FAIL();
    } catch (const ECatastrophicFailure& e) {
        EXPECT_EQ(e.Message(), "Catastrophic Failure. Error Code is 5. Host was determined as 1");
    }
    // Two calls in total, and both callbacks are empty afterwards, so ending a second time would
    // not run them again.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(ShutdownEvent);
    EXPECT_FALSE(ShutdownProcedure);
    EXPECT_TRUE(FatalExceptionMode());
}

TEST_F(HostTest, TerminateProgramEndsAtOnceAfterTheShutdownCallbacks) {
    TempDir t;
    // std::atexit takes a plain function pointer, so its lambda cannot capture; the path has to be
    // reachable through static storage.
    static std::string marker;
    marker = (t / "atexit").string();
    std::string shutdown = (t / "shutdown").string();
    // The block runs in a child process, so its callbacks can only report through files. The
    // shutdown file must appear and the atexit marker must not: the program ends without running
    // exit handlers.
    EXPECT_EXIT(
        {
            std::atexit([] { std::ofstream(marker) << "x"; });
            ShutdownEvent = [&] { std::ofstream(shutdown) << "x"; };
            TerminateProgram(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(shutdown));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EXIT(TerminateProgram(3), ::testing::ExitedWithCode(3), "");
}

class RegistryTest : public ::testing::Test {
protected:
    // The old value is copied before setenv can invalidate getenv's pointer. hadOld keeps an unset
    // variable apart from an empty one, so that TearDown can restore either.
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved = old ? old : "";
        hadOld = old != nullptr;
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld)
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        TLoginHandler::Logout();
        TLoginHandler::OnLogin = nullptr;
        TLoginHandler::OnLogout = nullptr;
    }
    void WriteIni(const std::string& text) { dir.Write("quorvane/registry.ini", text); }
    TempDir dir;
    std::string saved;
    bool hadOld = false;
};

TEST_F(RegistryTest, ValuesComeFromThePerUserIniFile) {
    int32_t nr = 7, last = -1;
    std::string name = "keep";
    // Without a file the call fails and sets the number to 0, but leaves `last` at -1.
    EXPECT_FALSE(ReadUserRegistryValues(nr, last, name, false));
    EXPECT_EQ(nr, 0);
    EXPECT_EQ(last, -1);

    // The section is found regardless of case, the 9 of the other section is not taken, and blanks
    // around '=' are dropped. A name alone is enough for true, with the number still reset from 7
    // to 0.
    WriteIni("[Software\\QUORVANE\\Other]\nUSERNR=9\n[software\\quorvane\\pavilex]\nLastUserName = Meier\n");
    nr = 7;
    EXPECT_TRUE(ReadUserRegistryValues(nr, last, name, false));
    EXPECT_EQ(nr, 0);
    EXPECT_EQ(name, "Meier");

    WriteIni("[Software\\QUORVANE\\Pavilex]\nUSERNR=12\nLASTUSERNR=3\nLASTUSERNAME=Jansen\n");
    EXPECT_TRUE(ReadUserRegistryValues(nr, last, name, false));
    EXPECT_EQ(nr, 12);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(name, "Jansen");

    // Text that is no number counts like a missing value: false, and 0 instead of the earlier 12.
    WriteIni("[Software\\QUORVANE\\Pavilex]\nUSERNR=twelve\n");
    EXPECT_FALSE(ReadUserRegistryValues(nr, last, name, false));
    EXPECT_EQ(nr, 0);
}

TEST_F(RegistryTest, ASignedInUserWinsUnlessForced) {
    WriteIni("[Software\\QUORVANE\\Pavilex]\nUSERNR=12\n");
    int ended = -1;
    TLoginHandler::OnLogin = [](TLoginScope&) { return 0; };
    TLoginHandler::OnLogout = [&](int32_t n) { ended = n; };
    EXPECT_FALSE(TLoginHandler::IsLoggedIn());
    TLoginHandler::SetUserNr(4);
    EXPECT_TRUE(TLoginHandler::IsLoggedIn());
    EXPECT_EQ(TLoginHandler::Scope()->LoginType(), TLoginType::Pavilex);
    int32_t nr = 0, last = 99;
    std::string name = "x";
    // Unforced, the signed-in user's 4 hides the file's 12 and `last` stays 99; the forced call
    // below reads the file despite the login.
    EXPECT_TRUE(ReadUserRegistryValues(nr, last, name, false));
    EXPECT_EQ(nr, 4);
    EXPECT_EQ(last, 99);
    EXPECT_TRUE(ReadUserRegistryValues(nr, last, name, true));
    EXPECT_EQ(nr, 12);
    // Starting a slave login first ends the running one, which reports its user number 4 to
    // OnLogout.
    TLoginScope* slave = TLoginHandler::LoginSlave("Meier");
    EXPECT_EQ(ended, 4);
    EXPECT_EQ(slave->SlaveUserName(), "Meier");
    EXPECT_EQ(slave->LoginType(), TLoginType::Slave);
    TLoginHandler::Logout();
    EXPECT_EQ(TLoginHandler::Scope(), nullptr);
}

// 0 means equal, 1 a match through the wildcard, and 2 or -2 that the key sorts after or before
// the pattern. Case and a trailing blank do not count, and the 0x84/0x8E pair shows that case
// folding goes beyond ASCII.
TEST(QuorSystem, CompareKeyWildcard) {
    struct {
        const char *key, *pattern;
        int want;
    } cases[] = {
        {"ab ", "AB", 0},     {"ABCD", "AB*", 1},  {"X", "*", 1},     {"A", "B", -2},
        {"B", "A", 2},        {"ABCD", "**AB", 2}, {"A", "AB*", -2},  {"\x84rger", "\x8eRGER", 0},
        {"AB", "ABC", -2},
    };
    for (auto& c : cases) EXPECT_EQ(CompareKeyWildcardAnsi(c.key, c.pattern), c.want) << c.key << " / " << c.pattern;
    EXPECT_EQ(CompareKeyWildcard(" ärger", "ÄRG*"), 1);
    EXPECT_EQ(CompareKeyWildcard("öl", "ÖL"), 0);
}

TEST(QuorSystem, KeyQueueDropsTheTwentyFirstEvent) {
    ClearKeyEventQueue();
    PushKey(0);
    EXPECT_EQ(KeyEventCount(), 0);
    // The low byte '#' is replaced by 252 while the high byte 0x41 stays, giving 16640 + 252 =
    // 16892.
    PushKeyEvent(static_cast<int16_t>(0x4100 | '#'), 3);
    EXPECT_EQ(KeyEventAt(0).Key, 0x41 * 256 + 252);
    EXPECT_EQ(KeyEventAt(0).State, 3);
    // The event above holds place 0, so keys 1 to 19 fill the queue and 20 to 24 are dropped; the
    // oldest events survive.
    for (int i = 1; i < 25; ++i) PushKey(static_cast<int16_t>(i));
    EXPECT_EQ(KeyEventCount(), 20);
    EXPECT_EQ(KeyEventAt(19).Key, 19);
    ClearKeyEventQueue();
    EXPECT_EQ(KeyEventCount(), 0);
}

TEST(QuorSystem, HourglassCursor) {
    SetScreenCursor(crHourGlass);
    RestoreCursor();  // nothing remembered: the default cursor
    EXPECT_EQ(ScreenCursor(), crDefault);
    SetScreenCursor(5);
    SetHourglassCursor();
    EXPECT_EQ(ScreenCursor(), crHourGlass);
    // A second call must not remember the hourglass itself as the cursor to restore, so one
    // RestoreCursor leads back to 5.
    SetHourglassCursor();
    RestoreCursor();
    EXPECT_EQ(ScreenCursor(), 5);
    RestoreCursor();  // not the hourglass: unchanged
    EXPECT_EQ(ScreenCursor(), 5);
    // A call from another thread leaves the cursor alone; join() makes sure it has finished before
    // the check.
    std::thread([] { SetHourglassCursor(); }).join();
    EXPECT_EQ(ScreenCursor(), 5);
}

TEST(QuorSystem, UpdateProgressIsSentOnlyWhenAWindowAndATextAreSet) {
    int sent = 0;
    TUpdateProgressMessage last;
    UpdaterMessageSender = [&](int32_t, const TUpdateProgressMessage& m) {
        ++sent;
        last = m;
    };
    TUpdateProgressMessage m;
    ReportUpdateProgress(1, 8, 0, 0, false, m);
    EXPECT_EQ(sent, 0);
    UpdaterWindow = 5;
    UpdateProgressText = "Entpacke Größen";
    UpdateProgressPrefix = "Setup";
    UpdateProgressOffset = 10;
    // 1 of 8 is 12.5 percent, rounded to 12; the offset of 10 makes it 22.
    ReportUpdateProgress(1, 8, 0, 7, true, m);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(m.kind, 7690);
    EXPECT_EQ(m.id, 7);
    EXPECT_EQ(m.position, 12 + 10);  // 12.5 rounds to even
    EXPECT_EQ(m.maximum, 100);
    // The text arrives with one byte per character. The literal is split because the 'e' of "en"
    // would otherwise be read as another hex digit of \xDF.
    EXPECT_EQ(std::string(m.text, m.textLength), "Setup - Entpacke Gr\xF6\xDF" "en");
    UpdaterWindow = 0;
    UpdateProgressText.clear();
    UpdateProgressPrefix.clear();
    UpdateProgressOffset = 0;
    // The sender captures `sent` and `last` by reference and must go before they do.
    UpdaterMessageSender = nullptr;
}

TEST(QuorSystem, AddressLines) {
    EXPECT_EQ(TProgramAddresses::getAddressLine(lg_Deutsch, TProgramAddressLine::country), "");
    EXPECT_FALSE(TProgramAddresses::getAddressLine(lg_Englisch, TProgramAddressLine::country).empty());
    EXPECT_EQ(TProgramAddresses::getAddressLine(lg_Englisch, TProgramAddressLine::companyInfo), "");
}

}  // namespace
}  // namespace quor
