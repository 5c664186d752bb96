/*
 * Checks the folder paths that derive from one program folder, the per-user folders that depend on
 * environment variables and settings, and the file copies made into them. The program folder, the
 * environment and the container are shared by the whole process, so the tests that change them put
 * them back. Most path functions are compared as plain text, while the local folder and copy
 * functions are also checked for what they do on disk. The last tests reach the same paths through
 * interfaces registered in the container.
 */
#include "files/PATHES.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/Quor.Dependency.Container.h"
#include "files/PXCompanyBehaviour.Intf.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that line ends stay as stored. A missing file also gives an empty string, so
// tests about absence check for existence separately.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv. had_ tells a variable that was set but empty from one that was not set at all. A
    // null value removes the variable for the lifetime of the object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        had_ = std::getenv(name) != nullptr;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { had_ ? setenv(name_.c_str(), old_.c_str(), 1) : unsetenv(name_.c_str()); }

private:
    std::string name_, old_;
    bool had_ = false;
};

// A temporary installation that the provider points at; the program folder is reset afterwards.
class PathProvider : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept without a trailing slash, so the tests add the slash where a function is expected
        // to answer one.
        inst_ = (dir_ / "Inst").string();
        fs::create_directories(inst_);
        SetPathProg(inst_);
    }
    void TearDown() override { SetPathProg(""); }

    test::TempDir dir_{"quor-pathes"};
    std::string inst_;
};

TEST(PathProg, BeforeSetPathProgAnswersTheCurrentDirectoryEveryTime) {
    // An empty path puts the provider back into the unset state, whatever an earlier test left
    // behind.
    SetPathProg("");
    EXPECT_FALSE(IsPathProgSet());
    EXPECT_EQ(GetPathProg(), "./");
    EXPECT_EQ(GetPathKonstant(), "./konstant/");
    SetPathProg("/opt/inst");
    EXPECT_TRUE(IsPathProgSet());
    EXPECT_EQ(GetPathKonstant(), "/opt/inst/konstant/");  // nothing kept the fallback
    SetPathProg("");
}

TEST(PathProg, Normalization) {
    struct Case {
        std::string in;
        bool add;
        std::string out;
    };
    const Case cases[] = {
        {"  /opt/Inst///  ", true, "/opt/Inst/"}, {"/opt/Inst", true, "/opt/Inst/"},
        {"  /opt/Inst// ", false, "/opt/Inst//"}, {"", true, ""},
        {"   ", true, ""},                        {"/", true, "/"},
    };
    // With the flag, outer blanks go and any run of trailing slashes becomes one. Without it, just
    // the blanks go. Empty or blank input stays empty, since adding a slash would turn it into the
    // root folder. The brackets make blanks visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(NormalizeDirPath(c.in, c.add), c.out) << "[" << c.in << "]";
    SetPathProg("  /opt/Inst///  ");
    EXPECT_EQ(GetPathProg(), "/opt/Inst/");
    SetPathProg("");
}

TEST_F(PathProvider, EveryFolderDerivesFromTheProgramFolder) {
    const std::string p = inst_ + "/";
    struct Case {
        std::string got, expected;
    };
    // With no company given, the company variants answer the same folders as the plain ones.
    const TCompany* none = nullptr;
    const Case cases[] = {
        {GetPathProg(), p},
        {GetPathDataRoot(), p},
        {GetPathDataRootCompany(none), p},
        {GetPathProgCompany(none), p},
        {GetPathKonstant(), p + "konstant/"},
        {GetPathCad(), p + "cad/"},
        {GetPathCadFiles(), p + "cad/dateien/"},
        {GetPathCadFile(42), p + "cad/dateien/000042.CAD"},
        {GetPathCadFile(1234567), p + "cad/dateien/1234567.CAD"},
        {GetPathStamm(), p + "stamm/"},
        {GetPathStammCompany(none), p + "stamm/"},
        {GetPathSystemStamm(), p + "stamm/"},
        {GetPathSystemStammCompany(none), p + "stamm/"},
        {GetPathKndStamm(), p + "kndstamm/"},
        {GetPathUserData(), p + "kndstamm/"},
        {GetPathTmp(), p + "tmp/"},
        {GetPathUserTmp(7), p + "tmp/7/"},
        {GetPathUserTmp(-1), p + "tmp/-1/"},
        {GetPathPref(), p + "pref/"},
    };
    // Drawing numbers are padded to six digits, so 42 gives 000042.CAD, while 1234567 keeps all
    // seven. A user number of -1 goes into the path unchanged.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_FALSE(fs::exists(p + "konstant"));  // answering a folder creates nothing
}

TEST_F(PathProvider, UserPreferenceFolderUsesTheUserNumber) {
    // Points the settings lookup at a private folder, so the account running the tests cannot
    // influence the result.
    ScopedEnv config("XDG_CONFIG_HOME", (dir_ / "config").c_str());
    EXPECT_EQ(GetCurrentUserNr(true), 0);  // no settings of the user
    EXPECT_EQ(GetPathUserPref(), inst_ + "/pref/0/");
    dir_.Write("config/quorvane/registry.ini", "[Software\\QUORVANE\\Pavilex]\nUSERNR=12\nLASTUSERNAME=anna\n");
    // The rewritten file takes effect at the next query, and the preference folder follows the new
    // number.
    EXPECT_EQ(GetCurrentUserNr(true), 12);
    EXPECT_EQ(GetPathUserPref(), inst_ + "/pref/12/");
    dir_.Write("config/quorvane/registry.ini", "[Software\\QUORVANE\\Pavilex]\nUSERNR=zwölf\n");
    // A value that is not a number gives 0 and does not keep the earlier 12.
    EXPECT_EQ(GetCurrentUserNr(true), 0);  // unreadable value
}

TEST(TempRoot, UnderTheUsersDataFolder) {
    test::TempDir home("quor-home");
    // HOME is replaced as well, because the fallback cases below build their path from it.
    ScopedEnv h("HOME", home.Path().c_str());
    {
        ScopedEnv x("XDG_DATA_HOME", (home.Path() / "data").c_str());
        EXPECT_EQ(GetTempRoot(), (home.Path() / "data" / "NIVEX").string());
        EXPECT_EQ(GetPathLocTmp(), GetTempRoot());
    }
    {
        // A null value removes the variable, so the default below HOME applies.
        ScopedEnv x("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(GetTempRoot(), (home.Path() / ".local/share/NIVEX").string());
    }
    {
        ScopedEnv x("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
        EXPECT_EQ(GetTempRoot(), (home.Path() / ".local/share/NIVEX").string());
    }
    // Each asterisk becomes an underscore. Slashes stay, including a trailing one.
    EXPECT_EQ(GetPathLocTmpRoot("/a*b/c*"), "/a_b/c_");
    EXPECT_EQ(GetPathLocTmpRoot("/a/b/"), "/a/b/");
}

TEST(LocalFolders, KindNamesAndCreation) {
    test::TempDir data("quor-data");
    ScopedEnv x("XDG_DATA_HOME", data.Path().c_str());
    const char* names[] = {"", "Language", "STM", "ProjectCenter", "IOE", "TMP", "Projects", "Pref", ""};
    // Kinds 1 to 7 have a folder name, while 0 and 8 give an empty one.
    for (int kind = 0; kind <= 8; ++kind) EXPECT_EQ(GetLocalFolderKindName(kind), names[kind]);
    // Kind 0 is the root itself and ends with a slash. A named kind such as 2 ends without one, so
    // callers cannot rely on either form.
    EXPECT_EQ(GetLocalFolder(0), GetPathLocTmp() + "/");
    EXPECT_EQ(GetLocalFolder(2), GetPathLocTmp() + "/STM");
    // Asking for a local folder also creates it, unlike the program folders above.
    EXPECT_TRUE(fs::is_directory(data.Path() / "NIVEX" / "STM"));
}

TEST(LocalFolders, LocalCopyFollowsItsSource) {
    test::TempDir data("quor-data");
    ScopedEnv x("XDG_DATA_HOME", data.Path().c_str());
    test::TempDir remote("quor-remote");
    const std::string source = remote.Write("share/ARTIKEL.DAT", "version 1").string();

    std::string local;
    MakeLocalFileCopy(source, 2, local);
    // Just the file name is kept from the source. Its folder "share" is replaced by the folder of
    // kind 2.
    EXPECT_EQ(local, (data.Path() / "NIVEX" / "STM" / "ARTIKEL.DAT").string());
    EXPECT_EQ(Slurp(local), "version 1");

    // The new text has ten bytes against nine before, so the change is visible even if both writes
    // carry the same timestamp.
    remote.Write("share/ARTIKEL.DAT", "version 22");  // other size: copied again
    MakeLocalFileCopy(source, 2, local);
    EXPECT_EQ(Slurp(local), "version 22");

    fs::remove(source);  // a stale copy never outlives its source
    std::string again;
    // With the source gone, the call still answers the local path but deletes the file there, so a
    // filled path does not mean that the file exists.
    MakeLocalFileCopy(source, 2, again);
    EXPECT_EQ(again, local);
    EXPECT_FALSE(fs::exists(local));

    // Neither "deep" nor "er" exists yet, so the copy has to create the folders of its target.
    const std::string target = (remote / "deep/er/copy.dat").string();
    SyncFileCopy(remote.Write("s.dat", "x").string(), target);
    EXPECT_EQ(Slurp(target), "x");
    // A missing source removes the existing target and does not leave the old content in place.
    SyncFileCopy((remote / "missing.dat").string(), target);
    EXPECT_FALSE(fs::exists(target));
}

TEST(CopyViaTmp, ReplacesTheTargetAndRecordsTheSteps) {
    test::TempDir dir("quor-viatmp");
    const std::string source = dir.Write("a.dat", std::string(100000, 'a')).string();
    const std::string target = dir.Write("b.dat", "old").string();
    TCopyStepRecorder steps;
    CopyFileViaTmpProgress(source, target, &steps);
    // The recorder must receive exactly these two steps in this order.
    EXPECT_EQ(steps.Steps, (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(dir.Read("b.dat"), std::string(100000, 'a'));
    // The intermediate file is named after the target with .TMP added and must not remain after
    // the copy.
    EXPECT_FALSE(fs::exists(target + ".TMP"));
    CopyFileViaTmp(dir.Write("c.dat", "c").string(), target);
    EXPECT_EQ(dir.Read("b.dat"), "c");
}

TEST_F(PathProvider, MarkersAndServiceTool) {
    EXPECT_FALSE(StammMarkerExists());
    fs::create_directories(inst_ + "/STAMM");
    std::ofstream(inst_ + "/STAMM/STAMM.TXT") << "";
    EXPECT_TRUE(StammMarkerExists());  // found without regard to case

    // Both start with text so that the joined comparison below shows that a failed lookup clears
    // them.
    std::string title = "x", file = "y";
    EXPECT_FALSE(GetServiceTool(title, file));
    EXPECT_EQ(title + file, "");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next lookup reads it.
    std::ofstream(inst_ + "/service.ini") << "[TOOL]\r\nTITLE=Fernwartung\r\n";
    EXPECT_FALSE(GetServiceTool(title, file));  // a key is missing
    // The title is filled although the call answered false, so callers have to go by the return
    // value and not by the strings.
    EXPECT_EQ(title, "Fernwartung");
    std::ofstream(inst_ + "/service.ini") << "[TOOL]\r\nTITLE=Fernwartung\r\nFILENAME=support.sh\r\n";
    EXPECT_TRUE(GetServiceTool(title, file));
    EXPECT_EQ(file, "support.sh");

}

// Each method answers a different prefix, so a call that reaches the wrong one shows in the
// result.
class FakeCompanyBehaviour : public TObject, public IPXCompanyBehaviour {
public:
    void GetCompanyDataPath4(int32_t nr, std::string& p) override { p = "/c4/" + std::to_string(nr); }
    void GetCompanyDataPath5(int32_t nr, std::string& p) override { p = "/c5/" + std::to_string(nr); }
    void GetCompanyDataPath6(int32_t nr, std::string& p) override { p = "/c6/" + std::to_string(nr); }
    void GetCompanyDataPath7(int32_t nr, std::string& p) override { p = "/c7/" + std::to_string(nr); }
};

TEST_F(PathProvider, RegisteredInTheContainer) {
    // Registers the path provider, so it has to run before the first Resolve.
    InitializePathes();
    std::shared_ptr<IPathProvider> a, b;
    TQuorDIContainer::Instance().Resolve<IPathProvider>(a);
    TQuorDIContainer::Instance().Resolve<IPathProvider>(b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);  // singleton
    std::string path;
    a->GetPathVorBase(path);
    EXPECT_EQ(path, inst_ + "/pref/");
    a->GetPathLocTmpOhne("/x*y", path);
    EXPECT_EQ(path, "/x_y");
    // Takes the registration out again so that it does not carry over into later tests.
    TQuorDIContainer::Instance().UnregisterInterface<IPathProvider>();
}

TEST(CompanyFolders, AnsweredByTheRegisteredBehaviourOnly) {
    // With no behaviour registered the answer is empty, and nothing is thrown.
    EXPECT_EQ(GetPathCompanyData4(3), "");
    TQuorDIContainer::Instance().RegisterComponent<FakeCompanyBehaviour>().Implements<IPXCompanyBehaviour>();
    EXPECT_EQ(GetPathCompanyData4(3), "/c4/3");
    EXPECT_EQ(GetPathCompanyData5(3), "/c5/3");
    EXPECT_EQ(GetPathCompanyData6(3), "/c6/3");
    EXPECT_EQ(GetPathCompanyData7(9), "/c7/9");
    // Without this, the empty answer expected at the start would fail if the test ran again in the
    // same process.
    TQuorDIContainer::Instance().UnregisterInterface<IPXCompanyBehaviour>();
}

}  // namespace
}  // namespace quor
