/*
 * Small made-up installations and hand-built zips are run through the package installer in
 * temporary folders, and the files, error texts and launchers that come out are compared with what
 * is expected. A test usually builds a zip first, by a real backup or with one of the zip helpers,
 * then installs it into a new folder and last asks for the shortcuts, since those belong to an
 * installation that has succeeded. The Tree and Paths helpers turn folders into plain values, so
 * whole trees can be compared in one check. The fixture points the desktop and data folders into
 * its temporary folder. The last two tests need no installation: they check name and number tables
 * and the order in which pictures are looked up.
 */
#include "restore/PavilexPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "platform/os/ShellLinks.h"
#include "platform/zip/ZipArchive.h"
#include "restore/QuorResourceFileMainZbp.h"
#include "restore/RestoreTools.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// A 1×1 32-bit icon, as Windows writes one.
std::string TinyIcon() {
    std::string d;
    // Both helpers write the low byte first, as the icon format wants: 48 as u32 becomes 30 00 00
    // 00.
    auto u16 = [&](int v) { d += char(v & 0xFF), d += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(int(v & 0xFFFF)), u16(int(v >> 16)); };
    u16(0), u16(1), u16(1);                  // directory: icon, one image
    d += char(1), d += char(1), d += '\0', d += '\0';
    // The offset 22 is the 6-byte directory head plus one 16-byte entry. The size 48 is the
    // 40-byte bitmap header, 4 bytes of pixel and 4 bytes of mask, so both numbers must change if
    // the picture does.
    u16(1), u16(32), u32(48), u32(22);       // planes, bits, size, offset
    // The header gives height 2 for a picture one pixel high, because an icon counts the colour
    // rows and the mask rows together. The 8 is the bytes of both.
    u32(40), u32(1), u32(2), u16(1), u16(32), u32(0), u32(8), u32(0), u32(0), u32(0), u32(0);
    // The explicit length is needed: the literal begins with a zero byte, and without it the
    // string would be empty.
    d += std::string("\x00\x00\xff\xff", 4);  // one red pixel (BGRA)
    d += std::string(4, '\0');                // AND mask row
    return d;
}

// A password-protected zip made by our pack from name → bytes.
void MakeZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
    fs::create_directories(path.parent_path());
    zip::ZipArchive z;
    z.OpenFile(path);
    z.SetPassword("merlkov");
    // Each entry gets its own shared copy of the bytes, so the archive does not depend on the
    // caller's map while it holds the stream.
    for (const auto& [name, bytes] : entries) z.AddFromStream(name, std::make_shared<const std::string>(bytes));
    z.Save();
}

// A plain zip written by Python's zipfile (folder entries included).
void MakePlainZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    // Names and contents are pasted into single-quoted Python literals, so entries must not hold
    // quotes, backslashes or line breaks. A name that ends in a slash, such as "STAMM/", becomes a
    // folder entry.
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& [name, bytes] : entries) script += "z.writestr('" + name + "','" + bytes + "')\n";
    script += "z.close()\n";
    const fs::path py = path.string() + ".py";
    // The unnamed stream is closed at the end of this statement, so the script is completely on
    // disk before Python reads it.
    std::ofstream(py) << script;
    // A fatal assertion leaves only this helper, not the test that called it, and it compiles here
    // because the helper returns void.
    ASSERT_EQ(std::system(("python3 '" + py.string() + "' '" + path.string() + "'").c_str()), 0);
}

// Reads a whole tree into a map from relative path to content. Folders get a trailing slash and
// empty content, so an empty folder "tmp/" is seen and is never taken for an empty file "tmp".
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            files[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// Gives each test a fresh temporary folder, and sets the process-wide state that the installer and
// the launcher code read: the restore program resource, two environment variables and the
// language.
class PavilexPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, because the resource is registered as a span over these bytes and later tests in
        // the same process register it again.
        static const std::string restoreBytes = "restore program";
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(restoreBytes.data()), restoreBytes.size()));
        // The launchers land in the temporary folder instead of the desktop of whoever runs the
        // tests. The tests look for them under "Desktop" there.
        setenv("XDG_DESKTOP_DIR", (tmp_ / "Desktop").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        TTranslationResources::SetLanguage(2);
    }
    // The environment and the language outlive the fixture, so they are put back here or tests
    // that run later would see them.
    void TearDown() override {
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("XDG_DATA_HOME");
        TTranslationResources::SetLanguage(0);
    }
    // Backs up a small installation of edition code 3 and answers the package zip.
    std::string MakePackage(bool withIcon = true) {
        // The source mixes files the backup takes with ones it leaves out: the contents of objekte
        // and tmp, and x.log. The folder name with a space and the umlauts check that names
        // survive the way through the zip.
        tmp_.Write("src/Nivex.Px.Api.dll", "api");
        tmp_.Write("src/RURADEVI.EXE", "start");
        tmp_.Write("src/STAMM/Kfm.dat", std::string(2000, 'k'));
        tmp_.Write("src/Mein Ordner/Grüße.txt", "hallo");
        tmp_.Write("src/objekte/OBJ.DAT", "project");
        tmp_.Write("src/tmp/NET40.DAT", "sessions");
        tmp_.Write("src/x.log", "log");
        // The edition travels inside the package as this file's bytes; the restore side reads its
        // program name from there.
        const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(3)));
        tmp_.Write("src/KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
        // Stored under the prefix 00, which other program numbers fall back to, so edition 3 finds
        // the icon without one of its own.
        if (withIcon) MakeZip(tmp_ / "src/KONSTANT/main.zbp", {{"00.applogo.ico", TinyIcon()}});
        fs::create_directories(tmp_ / "pkg");
        TPavilexInstallation inst((tmp_ / "src").string());
        // Compress has to come first, since CopyTo hands out what it produced. The checks are
        // non-fatal because a function that returns a string cannot use the fatal ones.
        EXPECT_TRUE(inst.Compress((tmp_ / "work").string(), nullptr).Successful);
        const auto r = inst.CopyTo((tmp_ / "pkg").string());
        EXPECT_TRUE(r.Successful) << r.Error;
        return (tmp_ / "pkg" / (ProgrammArtToName(static_cast<tProgrammArt>(3)) + " Restore.zip")).string();
    }

    test::TempDir tmp_;
};

TEST_F(PavilexPackageTest, BackupThenRestoreGivesTheSourceLessExclusionsPlusStartFiles) {
    const std::string zip = MakePackage();
    EXPECT_EQ(ReadProgramNameFromZip(zip), ProgrammArtToName(static_cast<tProgrammArt>(3)));
    TPavilexPackage package(zip);
    const std::string target = (tmp_ / "new/Pavi").string();
    const auto r = package.InstallPavilex(target, nullptr);
    ASSERT_TRUE(r.Successful) << r.Error;

    // The expectation is derived from the source tree itself, so a file added to MakePackage is
    // covered here without further work.
    auto expected = Tree(tmp_ / "src");
    for (auto it = expected.begin(); it != expected.end();) {
        // rfind with position 0 is a prefix test: "tmp" drops both "tmp/" and "tmp/NET40.DAT".
        // Erasing answers the next iterator, which keeps the loop valid.
        const bool drop = it->first.rfind("objekte", 0) == 0 || it->first.rfind("tmp", 0) == 0 || it->first == "x.log";
        it = drop ? expected.erase(it) : std::next(it);
    }
    // The installer makes these start files anew and empty. OBJ.DAT held "project" and NET40.DAT
    // "sessions" in the source, so a backup that wrongly carried them would show up as a
    // difference.
    expected["objekte/"] = "";
    expected["objekte/OBJ.DAT"] = "";
    expected["objekte/EXOBJ.DAT"] = "";
    expected["tmp/"] = "";
    expected["tmp/NET40.DAT"] = "";
    EXPECT_EQ(Tree(target), expected);

    EXPECT_EQ(package.CreateShortcuts(), "");
    const std::string name = ProgrammArtToName(static_cast<tProgrammArt>(3));
    const fs::path launcher = tmp_ / "Desktop" / (MakeValidFileName(name) + ".desktop");
    ASSERT_TRUE(fs::exists(launcher));
    // The icon from main.zbp is laid beside the start program byte for byte. It appears only with
    // CreateShortcuts, which is why the tree was compared before that call.
    EXPECT_EQ(tmp_.Read("new/Pavi/RURADEVI.ICO"), TinyIcon());
    // The start program is a Windows program: the launcher runs it through wine and hides itself
    // where wine is missing.
    const std::string text = tmp_.Read(fs::relative(launcher, tmp_.Path()));
    // The line breaks on both sides make this match a whole line, not a part of some longer key or
    // value.
    EXPECT_NE(text.find("\nTryExec=wine\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=wine "), std::string::npos) << text;
    os::TShellLink link;
    ASSERT_TRUE(os::ReadShellLink(launcher.string(), link));
    EXPECT_EQ(link.Runner, "wine");
    EXPECT_EQ(link.Target, fs::canonical(tmp_ / "new/Pavi/RURADEVI.EXE").string());
    // The validator is an optional tool: where it is not installed, this part is passed over and
    // the test still counts.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        const std::string out = (tmp_ / "validate.txt").string();
        EXPECT_EQ(std::system(("desktop-file-validate '" + launcher.string() + "' >'" + out + "' 2>&1").c_str()), 0);
        EXPECT_EQ(tmp_.Read("validate.txt"), "");
    }
}

// Another program puts something in the icon's place once the installation is checked: the icon
// takes that name, and the user's file behind a link or a second name keeps its content.
TEST_F(PavilexPackageTest, TheIconTakesItsPlaceAndIsNeverWrittenThroughWhatIsThere) {
    const std::string zip = MakePackage();
    tmp_.Write("user/brief.doc", "Liebe Anna");
    const fs::path user = tmp_ / "user/brief.doc";
    struct Row {
        const char* what;
        std::function<void(const fs::path& icon)> put;
    };
    // Each row is one way a name can lead to other content: a link to an existing file, a second
    // name for the same file, and a link whose target does not exist yet.
    const Row rows[] = {
        {"a link to the user's file", [&](const fs::path& icon) { fs::create_symlink(user, icon); }},
        {"a hard link to the user's file", [&](const fs::path& icon) { fs::create_hard_link(user, icon); }},
        {"a dangling link", [&](const fs::path& icon) { fs::create_symlink(tmp_ / "user/new.doc", icon); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row gets a folder of its own, icon1, icon2 and icon3, because the installer
        // refuses a target that already exists.
        const fs::path target = tmp_ / ("icon" + std::to_string(++n)) / "Pavi";
        TPavilexPackage package(zip);
        ASSERT_TRUE(package.InstallPavilex(target.string(), nullptr).Successful);
        // The obstacle has to be placed between the two calls: before the installation it would
        // stand in the way of the target, and after CreateShortcuts it would be too late to
        // matter.
        row.put(target / "RURADEVI.ICO");
        EXPECT_EQ(package.CreateShortcuts(), "");
        EXPECT_EQ(tmp_.Read("user/brief.doc"), "Liebe Anna");
        // For the dangling link, writing through it would create this file, so its absence shows
        // that the link itself was replaced.
        EXPECT_FALSE(fs::exists(tmp_ / "user/new.doc"));
        EXPECT_FALSE(fs::is_symlink(target / "RURADEVI.ICO"));
        EXPECT_EQ(tmp_.Read(fs::relative(target / "RURADEVI.ICO", tmp_.Path())), TinyIcon());
        // Nothing of the icon's writing is left beside it.
        for (auto& e : fs::directory_iterator(target))
            EXPECT_EQ(e.path().filename().string().find(".RURADEVI.ICO"), std::string::npos) << e.path();
    }
}

// Each case must fail with its own text and leave the target as it was. Only the folder that
// existed beforehand may still be there afterwards.
TEST_F(PavilexPackageTest, FailuresReportTheirTextAndLeaveNoHalfInstallation) {
    const std::string good = MakePackage(false);
    MakePlainZip(tmp_ / "onlydirs.zip", {{"a/", ""}, {"b/c/", ""}});
    tmp_.Write("text.zip", "just text");
    // Builds a zip with an entry that climbs out of the target. The exit status is kept, because
    // the case is added below only if the zip could be made.
    const int hostile = std::system(("python3 -c \"import zipfile;z=zipfile.ZipFile('" + (tmp_ / "evil.zip").string() +
                                     "','w');z.writestr('ok.txt','o');z.writestr('../evil.txt','e');z.close()\"")
                                        .c_str());
    fs::create_directories(tmp_ / "exists");
    struct Case {
        std::string zip, target, errorStart;
        bool targetLeft;
    };
    // The expected texts are looked up by number in the current language, so the table does not
    // depend on wording. A file that is no zip and a zip with nothing but folders share one text.
    std::vector<Case> cases = {
        {good, (tmp_ / "exists").string(), TTranslationResources::Find(35), true},
        {(tmp_ / "none.zip").string(), (tmp_ / "t1").string(), TTranslationResources::Find(36), false},
        {(tmp_ / "text.zip").string(), (tmp_ / "t2").string(), TTranslationResources::Find(57), false},
        {(tmp_ / "onlydirs.zip").string(), (tmp_ / "t3").string(), TTranslationResources::Find(57), false},
        {good, "   ", TTranslationResources::Find(39), false},
        {good, "/proc/quorvane-test/Pavi", TTranslationResources::Find(102), false},  // cannot be made
    };
    if (hostile == 0) cases.push_back({(tmp_ / "evil.zip").string(), (tmp_ / "t5/in").string(), TTranslationResources::Find(37), false});
    for (const auto& c : cases) {
        TPavilexPackage package(c.zip);
        const auto r = package.InstallPavilex(c.target, nullptr);
        EXPECT_FALSE(r.Successful) << c.zip;
        // Only the beginning is compared, since details such as a path may follow the text.
        EXPECT_EQ(r.Error.rfind(c.errorStart, 0), 0u) << r.Error;
        EXPECT_EQ(fs::exists(c.target), c.targetLeft) << c.target;
        // After a failed installation there is nothing to link to, so the call does nothing and
        // answers an empty string instead of an error.
        EXPECT_EQ(package.CreateShortcuts(), "");
    }
    // Seen from t5/in, the entry "../evil.txt" would land in t5, so this is where an escape would
    // show.
    EXPECT_FALSE(fs::exists(tmp_ / "t5/evil.txt"));
    EXPECT_FALSE(fs::exists(tmp_ / "evil.txt"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "exists"));
    // The integrity text names the entry the unpacked tree lacks.
    TPavilexPackage package(good);
    ASSERT_TRUE(package.InstallPavilex((tmp_ / "t6").string(), nullptr).Successful);
    fs::remove(tmp_ / "t6/STAMM/Kfm.dat");
    const auto check = CheckIntegrity((tmp_ / "t6").string(), good);
    EXPECT_FALSE(check->Successful);
    // The difference is the full path of the absent file followed by the side that still has it,
    // here the zip.
    EXPECT_EQ(check->Differences, std::vector<std::string>{(tmp_ / "t6/STAMM/Kfm.dat").string() + " (Zip)"});
}

// Every path below root, relative.
std::set<std::string> Paths(const fs::path& root) {
    std::set<std::string> paths;
    for (auto& e : fs::recursive_directory_iterator(root)) paths.insert(fs::relative(e.path(), root).string());
    return paths;
}

TEST_F(PavilexPackageTest, PackagesOfOtherToolsAndByHandThroughTheInstaller) {
    // The two names differ only in case. They would fall together on a file system that ignores
    // case, so the package is refused as a whole.
    MakePlainZip(tmp_ / "case.zip", {{"RURADEVI.EXE", "s"}, {"STAMM/A.DAT", "upper"}, {"STAMM/a.dat", "lower"}});
    // The same clash outside ASCII, and between folders: the files x.txt and y.txt differ, yet the
    // error names the two folders.
    MakePlainZip(tmp_ / "greek.zip", {{"RURADEVI.EXE", "s"}, {"Ωμέγα/x.txt", "1"}, {"ΩΜΈΓΑ/y.txt", "2"}});
    // No folder entries at all: the installer has to make STAMM and KONSTANT/deep from the file
    // names.
    MakeZip(tmp_ / "nofolders.zip", {{"RURADEVI.EXE", "s"}, {"STAMM/Kfm.dat", "k"}, {"KONSTANT/deep/x.bin", "x"}});
    // A log file that is in the package is installed, although a backup would have left it out.
    // Tmp.ini and Objekte-Vorlagen only begin like the special folders and must not be treated as
    // part of them.
    MakePlainZip(tmp_ / "foreign.zip", {{"RURADEVI.EXE", "s"}, {"STAMM/", ""}, {"STAMM/Kfm.dat", "k"},
                                        {"run.LOG", "log"}, {"objekte/OBJ.DAT", "p"}, {"tmp/NET40.DAT", "n"},
                                        {"Tmp.ini", "i"}, {"Objekte-Vorlagen/Standard.xml", "v"}});
    MakePlainZip(tmp_ / "escape.zip", {{"ok.txt", "o"}, {"../evil.txt", "e"}});
    const std::string refusedCase = TTranslationResources::Find(57) + "\r\n" + TTranslationResources::Find(100);
    struct Case {
        const char* zip;
        bool installs;
        std::string errorStart;
        std::vector<std::string> named;  // what the error must name
        std::vector<std::string> files;  // what a good installation holds
    };
    const std::vector<Case> cases = {
        {"case.zip", false, refusedCase, {"STAMM/A.DAT / STAMM/a.dat"}, {}},
        {"greek.zip", false, refusedCase, {"Ωμέγα / ΩΜΈΓΑ"}, {}},
        {"escape.zip", false, TTranslationResources::Find(37) + "\r\n" + TTranslationResources::Find(101),
         {"../evil.txt"}, {}},
        {"nofolders.zip", true, "", {}, {"STAMM/Kfm.dat", "KONSTANT/deep/x.bin", "objekte/OBJ.DAT"}},
        {"foreign.zip", true, "", {}, {"run.LOG", "Tmp.ini", "Objekte-Vorlagen/Standard.xml", "tmp/NET40.DAT"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        const fs::path top = tmp_ / ("new" + std::to_string(++n));
        // Two missing parents stand above the target, so a refusal has to take away a and b as
        // well as Pavi.
        const fs::path target = top / "a/b/Pavi";
        const auto before = Paths(tmp_.Path());
        TPavilexPackage package((tmp_ / c.zip).string());
        const auto r = package.InstallPavilex(target.string(), nullptr);
        EXPECT_EQ(r.Successful, c.installs) << r.Error;
        EXPECT_EQ(r.Error.rfind(c.errorStart, 0), 0u) << r.Error;
        for (const auto& name : c.named) EXPECT_NE(r.Error.find(name), std::string::npos) << r.Error;
        // Nothing outside the target; a refusal leaves nothing, the target's new parents included.
        auto after = Paths(tmp_.Path());
        // Everything below this case's own folder is taken out of the second listing. Whatever
        // then differs from the first was written outside the target or removed there.
        for (auto it = after.begin(); it != after.end();)
            it = it->rfind(fs::relative(top, tmp_.Path()).string(), 0) == 0 ? after.erase(it) : std::next(it);
        EXPECT_EQ(after, before);
        EXPECT_EQ(fs::exists(top), c.installs);
        for (const auto& f : c.files) EXPECT_TRUE(fs::is_regular_file(target / f)) << f;
    }
}

TEST_F(PavilexPackageTest, OversizedProgramNumberEntryIsNotUnpacked) {
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(3)));
    std::string big(image.begin(), image.end());
    // The valid number still stands at the front, so the empty answer comes from the entry's
    // length and not from unreadable bytes.
    big.resize(2 * 1024 * 1024, '\0');  // the number's bytes, then 2 MiB of padding
    MakeZip(tmp_ / "big.zip", {{"KONSTANT/PROGRAMM.DAT", big}});
    EXPECT_EQ(ReadProgramNameFromZip((tmp_ / "big.zip").string()), "");
}

// The zip has neither KONSTANT/PROGRAMM.DAT nor main.zbp. The launcher then gets a fixed name and
// no icon file is written, but neither counts as an error.
TEST_F(PavilexPackageTest, WithoutProgramNumberTheLauncherIsRurAdevi) {
    MakePlainZip(tmp_ / "plain.zip", {{"RURADEVI.EXE", "start"}, {"STAMM/", ""}, {"STAMM/a.dat", "a"}});
    TPavilexPackage package((tmp_ / "plain.zip").string());
    ASSERT_TRUE(package.InstallPavilex((tmp_ / "p").string(), nullptr).Successful);
    EXPECT_EQ(package.CreateShortcuts(), "");
    EXPECT_TRUE(fs::exists(tmp_ / "Desktop/RurAdevi.desktop"));
    EXPECT_FALSE(fs::exists(tmp_ / "p/RURADEVI.ICO"));
}

TEST(RestoreTools, NamesAndTables) {
    // A reserved device name gets an underscore only when it stands alone: "con" changes and
    // "COM1.txt" stays. Each forbidden character is replaced by one underscore, so the length is
    // kept.
    struct {
        const char* in;
        const char* out;
    } names[] = {{"con", "con_"}, {"COM1.txt", "COM1.txt"}, {"A/B:C", "A_B_C"}, {"a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
                 {"LPT9", "LPT9_"}, {"Pavilex Premium", "Pavilex Premium"}};
    for (auto n : names) EXPECT_EQ(MakeValidFileName(n.in), n.out) << n.in;
    EXPECT_EQ(PackageZipFileNameFor("/m/X.exe"), "/m/X.zip");
    EXPECT_EQ(PackageZipFileNameFor("/m/Pavi Restore.exe"), "/m/Pavi Restore.zip");
    // A dot in a folder name is not taken for an extension: "/m.d/TransferSetup" gets .zip
    // appended instead of being cut at "/m".
    EXPECT_EQ(PackageZipFileNameFor("/m.d/TransferSetup"), "/m.d/TransferSetup.zip");
    // Most numbers here map to themselves or to -1, but some pairs cross over: 9 gives 10 and 10
    // gives 9, likewise 38 and 39. Zero and negative numbers answer -1.
    const std::pair<int, int> dist[] = {{2, 1}, {7, 6}, {8, 8}, {9, 10}, {10, 9}, {27, 25}, {25, 25}, {28, 28},
                                        {30, -1}, {38, 39}, {39, 38}, {58, -1}, {68, 68}, {69, -1}, {72, 72},
                                        {73, -1}, {0, -1}, {1, -1}, {-5, -1}};
    for (auto [nr, d] : dist) EXPECT_EQ(ProgNrToProgramDistribution(nr, false), d) << nr;
    // With an empty name the safe getter falls back to a default, while the title uses the name as
    // it is and so begins with a space.
    SetProgramName("");
    EXPECT_EQ(GetSafeProgramName(), "Quorvane");
    EXPECT_EQ(GetRestoreVersionTitle(), " Restore 1.19");
    // The name is shared by the whole process; this also leaves the default in place for later
    // tests.
    SetProgramName("Quorvane");
    EXPECT_EQ(GetRestoreVersionTitle(), "Quorvane Restore 1.19");
}

TEST(MainZbp, PictureLookupOrderIsOwnNumberThenSharedPrefixes) {
    test::TempDir tmp;
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    MakeZip(tmp / "k/main.zbp", {{"05.applogo.ico", "five"},
                                 {"00.applogo.ico", "zero"},
                                 {"01.Start.bmp", "one"},
                                 {"00.Main.jpg", "jpeg"},
                                 {"255.Dialog.bmp", "max"}});
    std::string found;
    TQuorResourceFileMainZbp five(5, (tmp / "k").string());
    // With -1 the lookup starts at the object's own number and then tries the shared prefixes;
    // found reports the entry that was used.
    EXPECT_NE(five.FindGraphicMemStream("applogo.ico", -1, &found), nullptr);
    EXPECT_EQ(found, "05.applogo.ico");
    // There is no entry with prefix 07, so this falls back to 00, and below to 01 for Start.bmp.
    TQuorResourceFileMainZbp seven(7, (tmp / "k").string());
    EXPECT_NE(seven.FindGraphicMemStream("applogo.ico", -1, &found), nullptr);
    EXPECT_EQ(found, "00.applogo.ico");
    EXPECT_NE(seven.FindGraphicMemStream("Start.bmp", -1, &found), nullptr);
    EXPECT_EQ(found, "01.Start.bmp");
    // The extension is not binding: a request for Main.bmp is met by the entry 00.Main.jpg.
    EXPECT_NE(seven.FindGraphicMemStream("Main.bmp", -1, &found), nullptr);
    EXPECT_EQ(found, "00.Main.jpg");
    EXPECT_EQ(seven.FindGraphicMemStream("Start.bmp", 3), nullptr);  // no fallback for a given number
    // Numbers are padded to at least two digits, not cut to two: 5 looks for "05." and 255 for
    // "255.".
    TQuorResourceFileMainZbp max(255, (tmp / "k").string());
    EXPECT_NE(max.FindGraphicMemStream("Dialog.bmp", -1, &found), nullptr);
    EXPECT_EQ(found, "255.Dialog.bmp");
    EXPECT_EQ(seven.fStartMaskPnlCol, 16777215);
    // An index beyond the picture table throws instead of answering null, unlike a picture that is
    // merely absent.
    EXPECT_THROW(seven.PictureByIndex(85), ERangeError);
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quor
