// The target folder as typed is resolved once against the file system, and a refused run removes
// only the folders it made itself: never a folder or file that was there before, whatever the
// typed text holds (".", "..", "\", links).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "files/ZipUnit.h"
#include "migration/TranslationResources.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ProgressBar.h"
#include "platform/zip/NewFolder.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"
#include "restore/unQuorvaneRestorePages.h"
#include "support/AsNobody.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "support/WizardScript.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::zip::BuildZip;
using test::zip::Stored;

std::string T(int id) { return TTranslationResources::Find(id); }

// HOME pointed elsewhere for the span of a scope.
class HomeAt {
public:
    explicit HomeAt(const fs::path& home) {
        if (const char* old = std::getenv("HOME")) saved_ = old, had_ = true;
        setenv("HOME", home.c_str(), 1);
    }
    ~HomeAt() {
        if (had_) setenv("HOME", saved_.c_str(), 1);
        else unsetenv("HOME");
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Every file, folder and link below root with what it holds: a file's bytes, a link's target.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        if (e.is_symlink()) {
            all[rel] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            all[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            all[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return all;
}

// The installation's folder of a run into target while it is made beside the target ("" none).
fs::path StagedOf(const fs::path& target) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(target.parent_path(), ec))
        if (IsStagingFolderName(e.path().filename().string())) return e.path() / target.filename();
    return {};
}

// The snapshot with every run's own folder named "<staging>".
std::map<std::string, std::string> StagingNamed(const std::map<std::string, std::string>& snapshot) {
    std::map<std::string, std::string> named;
    for (const auto& [path, content] : snapshot) {
        std::string out;
        for (const auto& part : fs::path(path)) {
            const std::string p = part.string();
            if (p.empty()) continue;
            out += (out.empty() ? "" : "/") + (IsStagingFolderName(p) ? std::string("<staging>") : p);
        }
        named[out + (path.back() == '/' ? "/" : "")] = content;
    }
    return named;
}

// Whether a is b or lies below it.
bool Within(const fs::path& a, const fs::path& b) {
    const fs::path rel = a.lexically_relative(b);
    return !rel.empty() && *rel.begin() != "..";
}

// A user's home: own folders with files in them, and a link "link" to other/inner.
fs::path MakeHome(const test::TempDir& tmp, const std::string& name) {
    const fs::path home = tmp / name;
    tmp.Write(name + "/x/keep.txt", "x's own");
    tmp.Write(name + "/x/sub/deep.txt", "deep");
    tmp.Write(name + "/Dokumente/Brief.txt", "Liebe Anna");
    tmp.Write(name + "/other/inner/stuff.txt", "behind the link");
    tmp.Write(name + "/datei.txt", "a file");
    tmp.Write(name + "/.profile", "home's own");
    fs::create_directory_symlink("other/inner", home / "link");
    fs::create_symlink("nowhere/at/all", home / "dangling");
    return fs::canonical(home);
}

TEST(RestoreTargetFolder, TypedTextResolvesToOneAbsolutePathAgainstTheFileSystem) {
    test::TempDir tmp;
    const fs::path home = MakeHome(tmp, "home");
    HomeAt at(home);
    const std::string h = home.string();
    std::string deep = "d";
    while (deep.size() < PATH_MAX) deep += "/" + std::string(250, 'd');
    struct Case {
        std::string typed;
        std::string path;   // "" when refused
        std::string error;  // the refusal's text
    };
    const Case cases[] = {
        {"Pavi", h + "/Pavi", ""},
        {"./a/../Pavi", h + "/Pavi", ""},
        {"~", h, ""},
        {"~/Pavi", h + "/Pavi", ""},
        {"~\\Pavi", h + "/Pavi", ""},
        {h + "/Neu/Pavi/", h + "/Neu/Pavi", ""},
        // "\" separates folders, as everywhere in the file layer.
        {"a\\b", h + "/a/b", ""},
        {"Dokumente\\neu", h + "/Dokumente/neu", ""},
        // ".." after a part that does not exist drops that part; after an existing one it leaves it.
        {"x/neu/..", h + "/x", ""},
        {"x/neu/../y/neu2/..", h + "/x/y", ""},
        {"x/./neu/..", h + "/x", ""},
        {"x/neu/../../x", h + "/x", ""},
        {"neu/sub/..", h + "/neu", ""},
        {"~/Pavi/..", h, ""},
        {"/..", "/", ""},
        // Existing folders as spelled on disk.
        {"DOKUMENTE/neu", h + "/Dokumente/neu", ""},
        // A link is followed: ".." behind it is the parent of the folder it points to.
        {"link/../x", h + "/other/x", ""},
        {"link/neu", h + "/other/inner/neu", ""},
        {"link", h + "/other/inner", ""},
        // Parts that are no reachable folder.
        {"datei.txt/neu", "", T(113) + "\r\n" + h + "/datei.txt"},
        {"datei.txt/..", "", T(113) + "\r\n" + h + "/datei.txt"},
        {"dangling/neu", "", T(113) + "\r\n" + h + "/dangling"},
        {"datei.txt", "", T(113) + "\r\n" + h + "/datei.txt"},
        {"x/keep.txt/", "", T(113) + "\r\n" + h + "/x/keep.txt"},
        // Longer than a name may be: the first missing part and a later one.
        {"x/" + std::string(300, 'n'), "", T(107) + "\r\n" + h + "/x/" + std::string(300, 'n')},
        {"neu/" + std::string(300, 'n') + "/b", "", T(107) + "\r\n" + h + "/neu/" + std::string(300, 'n')},
        // Every name legal, the whole path longer than the system takes.
        {deep, "", T(107) + "\r\n" + h + "/" + deep},
        // Wildcards are refused wherever they are, unless ".." drops them.
        {"Pa?vi", "", T(114) + "\r\n" + h + "/Pa?vi"},
        {"neu/*/Pavi", "", T(114) + "\r\n" + h + "/neu/*/Pavi"},
        {"x/*/..", h + "/x", ""},
        {"  ", "", T(39)},
        {"", "", T(39)},
    };
    for (const auto& c : cases) {
        const TTargetFolder r = ResolveTargetFolder(c.typed);
        EXPECT_EQ(r.Path, c.path) << c.typed;
        EXPECT_EQ(r.Error, c.error) << c.typed;
        // A resolved path resolves to itself.
        if (!r.Path.empty()) {
            EXPECT_EQ(ResolveTargetFolder(r.Path).Path, r.Path) << c.typed;
        }
    }
    // A direct call refuses the over-long path with the same text before making anything.
    TPavilexPackage installer((home / "none.zip").string());
    EXPECT_EQ(installer.InstallPavilex(h + "/" + deep, nullptr).Error, T(107) + "\r\n" + h + "/" + deep);
    // Nothing was created while resolving.
    EXPECT_FALSE(fs::exists(home / "neu"));
    EXPECT_FALSE(fs::exists(home / "x/neu"));
    EXPECT_FALSE(fs::exists(home / "d"));
}

TEST(RestoreTargetFolder, RefusalTextsExistInEveryLanguage) {
    for (int id : {107, 113, 114, 115}) {
        std::map<std::string, int> seen;
        for (std::uint8_t lang : {1, 2, 3, 12}) {
            TTranslationResources::SetLanguage(lang);
            EXPECT_FALSE(T(id).empty()) << id << " " << int(lang);
            ++seen[T(id)];
        }
        EXPECT_EQ(seen.size(), 4u) << id;
    }
    TTranslationResources::SetLanguage(0);
}

// Typed targets × packages. Before each run the whole test folder is snapshotted; afterwards every
// file and folder that was there is there with the same content, a refused run has left nothing,
// and a good package into a folder that does not exist is installed there.
TEST(RestoreTargetFolder, RefusedRunsRemoveOnlyWhatTheyMadeWhateverTheTargetText) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path root = fs::canonical(tmp.Path());
    const fs::path good = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm"),
                                                              Stored("KONSTANT/x.bin", "x")}));
    const fs::path text = tmp.Write("pkg/text.zip", "no zip at all");
    // objekte/OBJ.DAT is a folder where the start file must go.
    const fs::path startFails = tmp.Write("pkg/startfails.zip",
                                          BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm"),
                                                    Stored("objekte/OBJ.DAT/", "")}));
    struct Package {
        const char* what;
        fs::path zip;
        std::string errorStart;  // of a refusal of a new target
    };
    const Package packages[] = {
        {"good", good, ""},
        {"no zip", text, T(57)},
        {"start file fails", startFails, T(110)},
    };
    struct Row {
        std::string typed;  // "{home}" stands for the home folder
        std::string target;  // resolved, relative to the home folder
        int refusedUpFront = 0;  // the text of a refusal before anything is made, whatever the package
    };
    const Row rows[] = {
        {"x/neu/..", "x"},
        {"~/x/neu/../y/neu2/..", "x/y"},
        // A direct call takes an absolute path in any spelling.
        {"{home}/x/neu/../y/neu2/..", "x/y"},
        {"{home}//x/./y2//", "x/y2"},
        {"{home}/Pavi", "Pavi"},
        {"datei.txt", "datei.txt", 113},
        {"Pa?vi", "Pa?vi", 114},
        {"~/x/./neu/..", "x"},
        {"link/../x", "other/x"},
        {"link/neu", "other/inner/neu"},
        {"a\\b", "a/b"},
        {"~/a\\b", "a/b"},
        {"Dokumente\\neu", "Dokumente/neu"},
        {"neu/sub/..", "neu"},
        {"~/Pavi/..", ""},
        {"Pavi", "Pavi"},
    };
    int n = 0;
    for (const auto& row : rows) {
        for (const auto& package : packages) {
            SCOPED_TRACE(row.typed + " with " + package.what);
            const std::string name = "home" + std::to_string(++n);
            const fs::path home = MakeHome(tmp, name);
            HomeAt at(home);
            std::string typed = row.typed;
            if (typed.rfind("{home}", 0) == 0) typed = home.string() + typed.substr(6);
            const fs::path target = row.target.empty() ? home : home / row.target;
            const bool existed = fs::exists(target);

            const auto before = Snapshot(root);
            TPavilexPackage installer(package.zip.string());
            const auto r = installer.InstallPavilex(typed, nullptr);
            const auto after = Snapshot(root);

            for (const auto& [path, content] : before) {
                const auto it = after.find(path);
                if (it == after.end()) ADD_FAILURE() << "gone: " << path;
                else EXPECT_EQ(it->second, content) << path;
            }
            if (row.refusedUpFront) {
                EXPECT_FALSE(r.Successful);
                EXPECT_EQ(r.Error.rfind(T(row.refusedUpFront) + "\r\n", 0), 0u) << r.Error;
            } else if (existed) {
                EXPECT_FALSE(r.Successful);
                EXPECT_EQ(r.Error, T(35) + "\r\n\r\n" + target.string());
            } else if (package.errorStart.empty()) {
                EXPECT_TRUE(r.Successful) << r.Error;
                if (r.Successful) {
                    EXPECT_EQ(installer.InstallationDirectory(), target.string());
                    EXPECT_EQ(Snapshot(target)["STAMM/Kfm.dat"], "kfm");
                    EXPECT_TRUE(fs::is_regular_file(target / "objekte/OBJ.DAT"));
                    // What is new is the target, its content and the folders made above it.
                    for (const auto& [path, content] : after)
                        if (!before.count(path)) {
                            const fs::path made = (root / path).lexically_normal();
                            EXPECT_TRUE(Within(made, target) || Within(target, made)) << "outside the target: " << path;
                        }
                }
            } else {
                EXPECT_FALSE(r.Successful);
                EXPECT_EQ(r.Error.rfind(package.errorStart, 0), 0u) << r.Error;
            }
            if (!r.Successful) {
                EXPECT_EQ(after, before) << "a refused run left something behind";
            }
        }
    }
    TTranslationResources::SetLanguage(0);
}

// Another program puts a file into a folder this run made above the target while the run unpacks.
// The refusal removes the target it filled, but not that folder with the other program's file.
TEST(RestoreTargetFolder, WhatAnotherProcessPutsBesideTheTargetDuringTheRunStays) {
    TApplication::Initialize();
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/startfails.zip", BuildZip({Stored("RURADEVI.EXE", "start"),
                                                                 Stored("objekte/OBJ.DAT/", "")}));
    const fs::path home = MakeHome(tmp, "home");
    HomeAt at(home);
    bool forked = false;
    const auto oldMover = SetZipProgressBarMover([&](TProgressBar*, int32_t, int32_t) {
        if (std::exchange(forked, true)) return;
        const pid_t child = fork();
        if (child == 0) {
            std::ofstream(home / "neu/from another program.txt") << "not the restore's";
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    TProgressBar bar(nullptr);
    TPavilexPackage installer(zip.string());
    const auto r = installer.InstallPavilex("neu\\Pavi", &bar);
    SetZipProgressBarMover(oldMover);
    EXPECT_TRUE(forked);
    EXPECT_FALSE(r.Successful);
    EXPECT_EQ(r.Error.rfind(T(110), 0), 0u) << r.Error;
    EXPECT_FALSE(fs::exists(home / "neu/Pavi"));
    EXPECT_EQ(tmp.Read("home/neu/from another program.txt"), "not the restore's");
    TTranslationResources::SetLanguage(0);
}

// Another program acts at one point of the run: between the page's resolution and the run (the
// run is given the path the page showed), or between two of the run's steps. Whatever the run
// answers, what was there before and what the other program made are there afterwards with the same
// content; a refused run leaves only the folders it made that now hold the other program's things.
TEST(RestoreTargetFolder, AnotherProgramActingBetweenTheStepsKeepsWhatItMade) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path good = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")}));
    const fs::path startFails =
        tmp.Write("pkg/startfails.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("objekte/OBJ.DAT/", "")}));
    using Act = std::function<void(const fs::path& home)>;
    struct Row {
        const char* what;
        std::optional<TInstallStep> at;  // none: after the page resolved the path, before the run
        std::string atPath;              // relative to the home folder: where the step must be
        Act act;
        fs::path zip;
        int errorId;  // 0: installed
    };
    auto file = [](const char* rel, const char* content) {
        return [=](const fs::path& home) {
            fs::create_directories((home / rel).parent_path());
            std::ofstream(home / rel) << content;
        };
    };
    auto link = [](const char* rel, const char* to) {
        return [=](const fs::path& home) { fs::create_directory_symlink(to, home / rel); };
    };
    const Row rows[] = {
        {"makes the target with a file in it after the run made its parent", TInstallStep::FolderMade, "neu",
         file("neu/Pavi/fremd.txt", "other's"), good, 35},
        {"puts a file where the target goes", TInstallStep::FolderMade, "neu", file("neu/Pavi", "other's"), good, 102},
        {"puts a link where the target goes", TInstallStep::FolderMade, "neu", link("neu/Pavi", "../other/inner"), good,
         115},
        {"links the parent elsewhere after the check", TInstallStep::Checked, "neu/Pavi", link("neu", "other/inner"),
         good, 115},
        {"links the parent elsewhere after the page showed the path", std::nullopt, "", link("neu", "other/inner"), good,
         115},
        {"makes the parent with a file after the check", TInstallStep::Checked, "neu/Pavi", file("neu/fremd.txt", "other's"),
         good, 0},
        {"makes the parent with a file after the check, start file fails", TInstallStep::Checked, "neu/Pavi",
         file("neu/fremd.txt", "other's"), startFails, 110},
        {"makes the parent with a file after the page showed the path", std::nullopt, "",
         file("neu/fremd.txt", "other's"), good, 0},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path home = MakeHome(tmp, "home" + std::to_string(++n));
        HomeAt at(home);
        const TTargetFolder shown = ResolveTargetFolder("neu\\Pavi");
        ASSERT_EQ(shown.Error, "");
        const auto before = Snapshot(home);
        std::set<std::string> ours;  // folders the run made
        std::map<std::string, std::string> others;
        bool acted = false;
        auto act = [&] {
            acted = true;
            const auto ahead = Snapshot(home);
            row.act(home);
            for (const auto& entry : Snapshot(home))
                if (!ahead.count(entry.first)) others.insert(entry);
        };
        if (!row.at) act();
        TPavilexPackage installer(row.zip.string());
        installer.BetweenSteps = [&](TInstallStep step, const std::string& path) {
            if (step == TInstallStep::FolderMade) ours.insert(fs::path(path).lexically_relative(home).string() + "/");
            if (!acted && row.at == step && path == (home / row.atPath).string()) act();
        };
        const auto r = installer.InstallPavilex(shown, nullptr);
        const auto after = Snapshot(home);
        EXPECT_TRUE(acted);
        if (row.errorId) {
            EXPECT_FALSE(r.Successful);
            EXPECT_EQ(r.Error.rfind(T(row.errorId) + "\r\n", 0), 0u) << r.Error;
        } else {
            EXPECT_TRUE(r.Successful) << r.Error;
            EXPECT_EQ(Snapshot(home / "neu/Pavi")["STAMM/Kfm.dat"], "kfm");
        }
        using Tree = std::map<std::string, std::string>;
        for (const Tree* kept : std::initializer_list<const Tree*>{&before, &others})
            for (const auto& [path, content] : *kept) {
                const auto it = after.find(path);
                if (it == after.end()) ADD_FAILURE() << "gone: " << path;
                else EXPECT_EQ(it->second, content) << path;
            }
        // Nothing was made through a link the other program put.
        EXPECT_EQ(Snapshot(home / "other"), Snapshot(MakeHome(tmp, "fresh" + std::to_string(n)) / "other"));
        if (!r.Successful)
            for (const auto& [path, content] : after)
                if (!before.count(path) && !others.count(path)) {
                    // Only a folder of ours that holds the other program's things may stay.
                    const bool holds = std::any_of(others.begin(), others.end(),
                                                   [&](const auto& o) { return o.first.rfind(path, 0) == 0; });
                    EXPECT_TRUE(ours.count(path) && holds) << "left behind: " << path;
                }
    }
    TTranslationResources::SetLanguage(0);
}

// A file system that numbers files anew once the kernel lets them go (exFAT and FAT after a memory
// shortage): every file and folder the run made gets a new number before the run is refused. The
// clean-up knows them by their names and sizes, removes them all, and keeps what another program
// put under one of their names with other content.
TEST(RestoreTargetFolder, ARefusedRunRemovesItsFilesAfterTheFileSystemNumberedThemAnew) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    std::vector<test::zip::RawEntry> entries = {Stored("RURADEVI.EXE", "start"), Stored("KONSTANT/", "")};
    for (int i = 0; i < 30; ++i)
        entries.push_back(Stored("STAMM/G" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat", std::string(50 + i, 'f')));
    const fs::path zip = tmp.Write("pkg/good.zip", BuildZip(entries));
    // Copies every name below the target to a new file or folder of the same name and content.
    auto renumber = [](const fs::path& target) {
        for (const auto& e : std::vector<fs::directory_entry>(fs::directory_iterator(target), {})) {
            const fs::path old = e.path().string() + ".was";
            fs::rename(e.path(), old);
            fs::copy(old, e.path(), fs::copy_options::recursive);
            fs::remove_all(old);
        }
    };
    struct Row {
        const char* what;
        std::function<void(const fs::path& target)> other;  // another program's act, or none
        std::map<std::string, std::string> left;            // below the home: what must stay
    };
    const Row rows[] = {
        {"nothing else", nullptr, {}},
        {"another program's file under a name of the run",
         [](const fs::path& target) { std::ofstream(target / "STAMM/G1/f1.dat") << "another program's, longer"; },
         // Never under the target's name: the run's own folder keeps it, its lock turned into the
         // mark that keeps every later run from clearing it.
         {{"neu/", ""}, {"neu/<staging>/", ""}, {"neu/<staging>/kept", ""}, {"neu/<staging>/Pavi/", ""}, {"neu/<staging>/Pavi/STAMM/", ""},
          {"neu/<staging>/Pavi/STAMM/G1/", ""}, {"neu/<staging>/Pavi/STAMM/G1/f1.dat", "another program's, longer"}}},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path home = MakeHome(tmp, "renumbered" + std::to_string(++n));
        HomeAt at(home);
        const auto before = Snapshot(home);
        TPavilexPackage installer(zip.string());
        installer.BetweenSteps = [&](TInstallStep step, const std::string& path) {
            if (step != TInstallStep::StartFilesMade) return;
            renumber(path);
            if (row.other) row.other(path);
            fs::remove(fs::path(path) / "RURADEVI.EXE");  // the check then refuses the run
        };
        const auto r = installer.InstallPavilex((home / "neu/Pavi").string(), nullptr);
        EXPECT_FALSE(r.Successful);
        EXPECT_EQ(r.Error.rfind(T(47), 0), 0u) << r.Error;
        auto expected = before;
        expected.insert(row.left.begin(), row.left.end());
        EXPECT_EQ(StagingNamed(Snapshot(home)), expected);
    }
    TTranslationResources::SetLanguage(0);
}

using test::AsNobody;

// A user whose home lies below a folder that others may pass but not list installs as anywhere.
TEST(RestoreTargetFolder, GoodPackageInstallsBelowAFolderThatCanBePassedButNotListed) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path root = fs::canonical(tmp.Path());
    const fs::path zip = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")}));
    fs::create_directories(root / "users/home");
    ASSERT_EQ(::chown((root / "users/home").c_str(), 65534, 65534), 0);
    for (const auto& [path, mode] : {std::pair{root, 0711}, {root / "users", 0711}, {root / "pkg", 0755}, {zip, 0644}})
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    const fs::path home = root / "users/home";
    const std::string out = AsNobody([&] {
        HomeAt at(home);
        const TTargetFolder shown = ResolveTargetFolder("Daten\\Pavi");
        if (shown.Path != (home / "Daten/Pavi").string()) return "resolved: " + shown.Path + shown.Error;
        TPavilexPackage installer(zip.string());
        const auto r = installer.InstallPavilex(shown, nullptr);
        return r.Successful ? std::string() : "refused: " + r.Error;
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(tmp.Read("users/home/Daten/Pavi/STAMM/Kfm.dat"), "kfm");
    for (const char* start : {"objekte/EXOBJ.DAT", "objekte/OBJ.DAT", "tmp/NET40.DAT"})
        EXPECT_TRUE(fs::is_regular_file(home / "Daten/Pavi" / start)) << start;
    TTranslationResources::SetLanguage(0);
}


// Runs act as another program: in a child process that ends before the run goes on.
void AsAnotherProgram(const std::function<void()>& act) {
    const pid_t child = fork();
    if (child == 0) {
        try {
            act();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A good target typed in any spelling installs the same way through the page (no question: the
// text names the very folders it reads as), through a direct call, and for a user who is not root.
TEST(RestoreTargetFolder, EverySpellingOfAGoodTargetInstallsAlikeThroughThePageAndTheCall) {
    TApplication::Initialize();
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path root = fs::canonical(tmp.Path());
    const fs::path zip = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")}));
    fs::create_directories(root / "real");
    fs::create_directory_symlink("real", root / "via");
    for (const auto& [path, mode] : {std::pair{root, 0711}, {root / "real", 0711}, {root / "pkg", 0755}, {zip, 0644}})
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    const std::string a255(255, 'a'), b255(255, 'b');
    struct Row {
        const char* what;
        std::string typed;   // "{R}": the test's folder, "{H}": the way's home below real/
        std::string target;  // relative to the home
    };
    const Row rows[] = {
        {"a folder under a link", "{R}/via/{H}/Pavi", "Pavi"},
        {"a trailing slash", "{R}/real/{H}/Pavi/", "Pavi"},
        {"double slashes", "{R}//real//{H}///Neu//Pavi", "Neu/Pavi"},
        {"dot parts", "{R}/./real/./{H}/./Pavi/.", "Pavi"},
        {"spaces", "{R}/via/{H}/Mein Ordner/Pavi Neu", "Mein Ordner/Pavi Neu"},
        {"non-ASCII", "{R}/via/{H}/Grüße/Ωμέγα Pavi", "Grüße/Ωμέγα Pavi"},
        {"255-byte names", "{R}/real/{H}/" + a255 + "/" + b255, a255 + "/" + b255},
        {"a parent others may write to but not list", "{R}/via/{H}/open/Pavi", "open/Pavi"},
    };
    enum Way { Call, Page, NobodyCall, NobodyPageRoad };
    const char* wayNames[] = {"call", "page", "nobody-call", "nobody-page-road"};
    const Way ways[] = {Call, Page, NobodyCall, NobodyPageRoad};
    // Each row and way installs into a home of its own, real/<way><row>.
    auto homeOf = [&](size_t i, Way way) { return wayNames[way] + std::to_string(i); };
    auto typedOf = [&](size_t i, Way way) {
        std::string typed = rows[i].typed;
        typed.replace(typed.find("{R}"), 3, root.string());
        typed.replace(typed.find("{H}"), 3, homeOf(i, way));
        return typed;
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        for (Way way : ways) {
            const fs::path home = root / "real" / homeOf(i, way);
            fs::create_directories(home / "open");
            ASSERT_EQ(::chmod((home / "open").c_str(), 0733), 0);
            if (way == NobodyCall || way == NobodyPageRoad) {
                ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
            }
        }
    std::map<std::pair<size_t, Way>, std::string> outs;  // what each run answered
    test::WizardScript script(root, "", "Desktop");
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string byCall = typedOf(i, Call), byPage = typedOf(i, Page);
        TPavilexPackage installer(zip.string());
        const auto r = installer.InstallPavilex(byCall, nullptr);
        outs[{i, Call}] = r.Successful ? "" : r.Error;
        EXPECT_EQ(installer.InstallationDirectory(), (root / "real" / homeOf(i, Call) / rows[i].target).string());

        script.dialogs.clear();
        script.steps = {test::WizardScript::Next,
                        [&](TfmQuorvaneBackupBaseForm* p) {
                            dynamic_cast<TfmQuorvaneRestoreInstallPackage*>(p)->edOutputDirectory->SetText(byPage);
                            test::WizardScript::Next(p);
                        },
                        test::WizardScript::Next};
        TfmQuorvaneRestoreSetup frame(nullptr);
        frame.Timer1->SetEnabled(false);
        frame.PackageZip = zip.string();
        const int rc = frame.RunRestorePages();
        std::string& out = outs[{i, Page}];
        for (const auto& d : script.dialogs) out += d + "\n";
        if (rc != 10) out += "ended with " + std::to_string(rc);
    }
    // One unprivileged process for all rows: by a direct call, and by what the page does without
    // its windows. Each run answers one line.
    const std::string nobody = AsNobody([&] {
        std::string lines;
        for (size_t i = 0; i < std::size(rows); ++i)
            for (Way way : {NobodyCall, NobodyPageRoad}) {
                const std::string typed = typedOf(i, way);
                TPavilexPackage installer(zip.string());
                TInstallPackageResult r;
                if (way == NobodyCall) {
                    r = installer.InstallPavilex(typed, nullptr);
                } else if (const TTargetFolder shown = ResolveTargetFolder(typed); SpellsTargetFolder(typed, shown)) {
                    r = installer.InstallPavilex(shown, nullptr);
                } else {
                    r.Error = "would ask: " + shown.Path + shown.Error;
                }
                lines += r.Successful ? "\n" : r.Error + "\n";
            }
        return lines;
    });
    std::istringstream answers(nobody);
    for (size_t i = 0; i < std::size(rows); ++i)
        for (Way way : {NobodyCall, NobodyPageRoad}) std::getline(answers, outs[{i, way}]);

    for (size_t i = 0; i < std::size(rows); ++i) {
        std::map<std::string, std::string> first;
        for (Way way : ways) {
            SCOPED_TRACE(std::string(rows[i].what) + " by " + wayNames[way]);
            EXPECT_EQ(outs[std::pair(i, way)], "");
            const fs::path target = root / "real" / homeOf(i, way) / rows[i].target;
            ASSERT_TRUE(fs::is_directory(target));
            const auto installed = Snapshot(target);
            EXPECT_EQ(installed.at("STAMM/Kfm.dat"), "kfm");
            for (const char* start : {"objekte/EXOBJ.DAT", "objekte/OBJ.DAT", "tmp/NET40.DAT"})
                EXPECT_EQ(installed.count(start), 1u) << start;
            if (way == Call) {
                first = installed;
            } else {
                EXPECT_EQ(installed, first);
            }
            if (way == NobodyCall || way == NobodyPageRoad) {
                struct stat st;
                ASSERT_EQ(::stat((target / "objekte/OBJ.DAT").c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, 65534u);
            }
        }
    }
    TTranslationResources::SetLanguage(0);
}

// Opens every pipe below root for reading, so that a writer blocked on one goes on.
void UnblockPipes(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_fifo()) {
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) std::thread([fd] {
                    char buf[4096];
                    while (::read(fd, buf, sizeof buf) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ::close(fd);
                }).detach();
        }
}

// What another program puts into the new target t, maybe leading to the user's folder u.
using TargetAct = std::function<void(const fs::path& t, const fs::path& u)>;

// A symbolic or hard link at name below t to user's name below u, or a named pipe at name; a
// folder it lies in is made first.
TargetAct LinkAt(const char* name, const char* user, bool hard = false) {
    return [=](const fs::path& t, const fs::path& u) {
        fs::create_directory((t / name).parent_path());
        if (hard) fs::create_hard_link(u / user, t / name);
        else fs::create_symlink(u / user, t / name);
    };
}
TargetAct PipeAt(const char* name) {
    return [=](const fs::path& t, const fs::path&) {
        fs::create_directory((t / name).parent_path());
        if (::mkfifo((t / name).c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
    };
}

struct TargetActRow {
    const char* what;
    TargetAct act;
    const char* named;  // what the run's refusal names
};

struct ActedRun {
    TInstallPackageResult result;
    bool waited = false;  // the run waited on a pipe and was let go
};

// Installs zip at target while another program does act(installation, user) when the run reports
// step for the installation's folder (made beside the target until it is whole). A run that waits
// on a pipe is let go after a while, so that the test ends either way.
ActedRun InstallWhileAnotherProgramActs(const fs::path& zip, const fs::path& target, TInstallStep step,
                                        const TargetActRow& row, const fs::path& user) {
    TPavilexPackage installer(zip.string());
    installer.BetweenSteps = [&](TInstallStep at, const std::string& path) {
        if (at == step && fs::path(path).filename() == target.filename())
            AsAnotherProgram([&] { row.act(fs::path(path), user); });
    };
    ActedRun run;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!ended.wait_for(hold, std::chrono::minutes(2), [&] { return done; })) {  // a hang
            run.waited = true;
            UnblockPipes(target.parent_path());
        }
    });
    run.result = installer.InstallPavilex(target.string(), nullptr);
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    return run;
}

// Another program puts links into the new target once it is unpacked: at the start files' folders
// or at the start files themselves. The user's own files behind them keep their content, nothing
// is made beside them, and the run refuses with the start file it could not make.
TEST(RestoreTargetFolder, StartFilesAreNeverWrittenThroughLinksAnotherProgramPutsIntoTheTarget) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")}));
    const TargetActRow rows[] = {
        {"objekte a link to the user's folder", LinkAt("objekte", "projekte"), "objekte/EXOBJ.DAT"},
        {"tmp a link to the user's folder", LinkAt("tmp", "netz"), "tmp/NET40.DAT"},
        {"OBJ.DAT a link to the user's file", LinkAt("objekte/OBJ.DAT", "projekte/OBJ.DAT"), "objekte/OBJ.DAT"},
        {"OBJ.DAT a hard link to the user's file", LinkAt("OBJEKTE/OBJ.DAT", "projekte/OBJ.DAT", true),
         "OBJEKTE/OBJ.DAT"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path home = MakeHome(tmp, "home" + std::to_string(++n));
        tmp.Write("home" + std::to_string(n) + "/user/projekte/OBJ.DAT", "user's objects");
        tmp.Write("home" + std::to_string(n) + "/user/netz/NET40.DAT", "user's sessions");
        const fs::path target = home / "neu/Pavi";
        const auto before = Snapshot(home);
        const auto r = InstallWhileAnotherProgramActs(zip, target, TInstallStep::Unpacked, row, home / "user").result;
        EXPECT_FALSE(r.Successful);
        EXPECT_EQ(r.Error.rfind(T(110) + "\r\n" + (target / row.named).string() + "\r\n", 0), 0u) << r.Error;
        // The user's files as they were, nothing new beside them, and the refused target gone.
        EXPECT_EQ(Snapshot(home), before);
    }
    TTranslationResources::SetLanguage(0);
}

// Another program swaps a folder of the run for a link or for another folder between the run's
// steps. The run stops before it writes or checks through the swapped path, and its clean-up
// removes only folders that are the ones it made: never through a link, never a folder of the
// same name that is not its own.
TEST(RestoreTargetFolder, CleanUpRemovesOnlyTheFoldersTheRunMade) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")}));
    // Acts with the home and the path of the step (the installation's folder while it is made).
    using Act = std::function<void(const fs::path& home, const fs::path& at)>;
    auto swapForLink = [](const char* folder, const char* to) {
        return [=](const fs::path& home, const fs::path&) {
            fs::rename(home / folder, home / (std::string(folder) + ".moved"));
            fs::create_directory_symlink(to, home / folder);
        };
    };
    auto swapForFolder = [](const char* folder) {
        return [=](const fs::path& home, const fs::path&) {
            fs::rename(home / folder, home / (std::string(folder) + ".moved"));
            fs::create_directory(home / folder);
        };
    };
    // The installation's folder, wherever it is made, swapped for a link to other/Pavi.
    const Act swapInstallation = [](const fs::path& home, const fs::path& at) {
        fs::rename(at, at.string() + ".moved");
        fs::create_directory_symlink(home / "other/Pavi", at);
    };
    struct Row {
        const char* what;
        std::optional<TInstallStep> at;  // none: after the page showed the path
        const char* atName;              // the last name of the step's path
        Act act;
        const char* target;  // where the run's installation lies afterwards, relative to the home ("" none)
        bool removed;
    };
    const Row rows[] = {
        {"parent swapped for a link after unpacking", TInstallStep::Unpacked, "Pavi",
         swapForLink("base/neu", "../other"), "base/neu.moved/Pavi", true},
        {"parent swapped for a link after the start files", TInstallStep::StartFilesMade, "Pavi",
         swapForLink("base/neu", "../other"), "base/neu.moved/Pavi", true},
        {"parent swapped for a link after the check", TInstallStep::Verified, "Pavi",
         swapForLink("base/neu", "../other"), "base/neu.moved/Pavi", true},
        {"parent swapped for a link once the installation's folder was made", TInstallStep::FolderMade, "Pavi",
         swapForLink("base/neu", "../other"), "base/neu.moved/Pavi", true},
        {"installation swapped for a link after unpacking", TInstallStep::Unpacked, "Pavi", swapInstallation,
         "moved", false},
        {"installation swapped for a link after the check", TInstallStep::Verified, "Pavi", swapInstallation,
         "moved", false},
        {"existing folder swapped for another folder after the page showed the path", std::nullopt, "",
         swapForFolder("base"), "", false},
        {"existing folder swapped for a link after the page showed the path", std::nullopt, "",
         swapForLink("base", "other"), "", false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path home = MakeHome(tmp, "home" + std::to_string(++n));
        HomeAt at(home);
        tmp.Write("home" + std::to_string(n) + "/base/keep.txt", "base's own");
        tmp.Write("home" + std::to_string(n) + "/other/Pavi/own.txt", "other's own Pavi");
        const TTargetFolder shown = ResolveTargetFolder("base/neu/Pavi");
        ASSERT_EQ(shown.Error, "");
        const auto otherBefore = Snapshot(home / "other");
        bool acted = false;
        fs::path actedAt;
        if (!row.at) {
            AsAnotherProgram([&] { row.act(home, {}); });
            acted = true;
        }
        TPavilexPackage installer(zip.string());
        installer.BetweenSteps = [&](TInstallStep step, const std::string& path) {
            if (!acted && row.at == step && fs::path(path).filename() == row.atName) {
                AsAnotherProgram([&] { row.act(home, path); });
                acted = true;
                actedAt = path;
            }
        };
        const auto r = installer.InstallPavilex(shown, nullptr);
        EXPECT_TRUE(acted);
        EXPECT_FALSE(r.Successful);
        EXPECT_EQ(r.Error.rfind(T(115) + "\r\n", 0), 0u) << r.Error;
        // Nothing written into, nothing removed from, what the links lead to.
        EXPECT_EQ(Snapshot(home / "other"), otherBefore);
        EXPECT_EQ(tmp.Read("home" + std::to_string(n) + (row.at ? "/base/keep.txt" : "/base.moved/keep.txt")),
                  "base's own");
        // Never anything under the target's name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / "base/neu.moved/Pavi")));
        EXPECT_TRUE(!fs::exists(home / "base/neu") || fs::is_symlink(home / "base/neu") ||
                    !fs::exists(fs::symlink_status(home / "base/neu/Pavi")));
        // The run's folder is removed wherever its holder took it; one renamed away from its holder
        // stays, as does a folder of the same name that another program made.
        if (row.removed) {
            EXPECT_FALSE(fs::exists(home / row.target)) << row.target;
        } else if (std::string(row.target) == "moved") {
            EXPECT_TRUE(fs::exists(actedAt.string() + ".moved/STAMM/Kfm.dat")) << actedAt;
        }
        if (!row.at && !fs::is_symlink(home / "base")) {
            EXPECT_TRUE(fs::is_empty(home / "base"));
        }
    }
    TTranslationResources::SetLanguage(0);
}

// A package of a start program, STAMM with Kfm.dat and some more files below it, so that
// unpacking takes a while.
std::string SlowPackage(int files) {
    std::vector<test::zip::RawEntry> entries = {Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")};
    for (int i = 0; i < files; ++i)
        entries.push_back(Stored("STAMM/sub" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dat", std::string(2000, 'p')));
    return BuildZip(entries);
}

// At "folder made" another program puts hard links to the user's files and named pipes at names
// the package fills. The run never writes into the user's files, never waits on a pipe, refuses
// with the name it found taken, and leaves the user's files as they were and nothing behind.
TEST(RestoreTargetFolder, UnpackingNeverWritesThroughNamesAnotherProgramPutsIntoTheNewTarget) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")}));
    const TargetActRow rows[] = {
        {"a hard link to the user's letter as the start program", LinkAt("RURADEVI.EXE", "brief.doc", true),
         "RURADEVI.EXE"},
        {"a hard link to the user's file as STAMM/Kfm.dat", LinkAt("STAMM/Kfm.dat", "kunden.dat", true),
         "STAMM/Kfm.dat"},
        {"both hard links",
         [](const fs::path& t, const fs::path& u) {
             LinkAt("RURADEVI.EXE", "brief.doc", true)(t, u);
             LinkAt("STAMM/Kfm.dat", "kunden.dat", true)(t, u);
         },
         "RURADEVI.EXE"},
        {"a named pipe as the start program", PipeAt("RURADEVI.EXE"), "RURADEVI.EXE"},
        {"a named pipe as STAMM/Kfm.dat", PipeAt("STAMM/Kfm.dat"), "STAMM/Kfm.dat"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string home = "home" + std::to_string(++n);
        tmp.Write(home + "/user/brief.doc", "Liebe Anna");
        tmp.Write(home + "/user/kunden.dat", "the user's customers");
        const fs::path root = fs::canonical(tmp / home);
        const fs::path target = root / "neu/Pavi";
        const auto before = Snapshot(root);
        const ActedRun run = InstallWhileAnotherProgramActs(zip, target, TInstallStep::FolderMade, row, root / "user");
        const auto& r = run.result;
        EXPECT_FALSE(run.waited) << "the run waited on a pipe";
        EXPECT_FALSE(r.Successful);
        EXPECT_EQ(r.Error.rfind(T(37) + "\r\n" + T(115) + "\r\n", 0), 0u) << r.Error;
        EXPECT_NE(r.Error.find(row.named), std::string::npos) << r.Error;
        // The user's files as they were, and nothing left: what the other program put holds no
        // data of its own (links, pipes) and goes with the target.
        EXPECT_EQ(Snapshot(root), before);
    }
    TTranslationResources::SetLanguage(0);
}

// While the unpacking runs (its folders made, no file written yet) another program swaps a folder
// inside the target, the target or its parent for a link to a folder of the user's. Nothing is
// written into the user's folder; the run refuses and removes what it made.
TEST(RestoreTargetFolder, FoldersSwappedWhileUnpackingNeverRedirectTheFiles) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/good.zip", SlowPackage(20));
    struct Row {
        const char* what;
        const char* folder;  // relative to the home, swapped for a link to the user's folder
    };
    // "neu/Pavi" stands for the installation's folder, made beside the target until it is whole.
    const Row rows[] = {
        {"STAMM inside the target", "neu/Pavi/STAMM"},
        {"a folder below STAMM", "neu/Pavi/STAMM/sub1"},
        {"the target", "neu/Pavi"},
        {"the target's parent", "neu"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "home" + std::to_string(++n);
        tmp.Write(name + "/user/Kfm.dat", "the user's kfm");
        tmp.Write(name + "/user/Pavi/STAMM/Kfm.dat", "the user's kfm below");
        tmp.Write(name + "/user/f1.dat", "the user's f1");
        const fs::path home = fs::canonical(tmp / name);
        const auto userBefore = Snapshot(home / "user");
        zip::SetExtractHookForTests([&](const std::string& step) {
            if (step != "folders made") return;
            std::string folder = (home / row.folder).string();
            const std::string shown = (home / "neu/Pavi").string();
            if (folder.rfind(shown, 0) == 0) folder = StagedOf(home / "neu/Pavi").string() + folder.substr(shown.size());
            AsAnotherProgram([&] {
                fs::rename(folder, folder + ".moved");
                fs::create_directory_symlink(home / "user", folder);
            });
        });
        TPavilexPackage installer(zip.string());
        const auto r = installer.InstallPavilex((home / "neu/Pavi").string(), nullptr);
        zip::SetExtractHookForTests(nullptr);
        EXPECT_FALSE(r.Successful);
        EXPECT_EQ(r.Error.rfind(T(115) + "\r\n", 0) == 0 || r.Error.rfind(T(47) + "\r\n", 0) == 0, true) << r.Error;
        EXPECT_EQ(Snapshot(home / "user"), userBefore);
    }
    TTranslationResources::SetLanguage(0);
}

// Runs run while a second process does loop over and over; the process ends with run.
void WhileAnotherProcessLoops(const std::function<void()>& loop, const std::function<void()>& run) {
    const pid_t other = fork();
    if (other == 0) {
        for (;;) loop();
    }
    ASSERT_GT(other, 0);
    run();
    ::kill(other, SIGKILL);
    ASSERT_EQ(::waitpid(other, nullptr, 0), other);
}

// A second process swaps the target's parent, or STAMM inside the target, for a link to a folder
// of the user's over and over while runs install. No run writes into the user's folder.
TEST(RestoreTargetFolder, ASecondProcessSwappingFoldersInALoopNeverRedirectsTheUnpacking) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/slow.zip", SlowPackage(60));
    const int rounds = test::SweepCount(150, 6);
    int answered[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        const bool parent = round % 2 == 0;
        SCOPED_TRACE(std::string(parent ? "parent" : "STAMM") + " round " + std::to_string(round));
        const std::string name = "home" + std::to_string(round);
        tmp.Write(name + "/user/Kfm.dat", "the user's kfm");
        tmp.Write(name + "/user/STAMM/Kfm.dat", "the user's kfm below");
        tmp.Write(name + "/user/Pavi/STAMM/Kfm.dat", "the user's kfm further below");
        const fs::path home = fs::canonical(tmp / name);
        fs::create_directories(home / "neu");
        const auto userBefore = Snapshot(home / "user");
        const fs::path fixed = parent ? home / "neu" : fs::path();
        // Resolved before the swapping starts, as the page does before the run.
        const TTargetFolder shown = ResolveTargetFolder((home / "neu/Pavi").string());
        ASSERT_EQ(shown.Error, "");
        TInstallPackageResult r;
        WhileAnotherProcessLoops(
            [&] {
                // STAMM of the installation's folder, made beside the target until it is whole.
                const fs::path staged = parent ? fs::path() : StagedOf(home / "neu/Pavi");
                if (!parent && staged.empty()) return;
                const fs::path folder = parent ? fixed : staged / "STAMM";
                const fs::path moved = folder.string() + ".moved";
                struct stat st;
                if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rename(folder.c_str(), moved.c_str()) == 0) {
                    (void)::symlink((home / "user").c_str(), folder.c_str());
                    if (parent) {
                        // Back again, so that the next turn finds the folder.
                        ::usleep(200);
                        ::unlink(folder.c_str());
                        (void)::rename(moved.c_str(), folder.c_str());
                    }
                }
            },
            [&] {
                TPavilexPackage installer(zip.string());
                r = installer.InstallPavilex(shown, nullptr);
            });
        ++answered[r.Successful];
        EXPECT_EQ(Snapshot(home / "user"), userBefore);
    }
    // Both answers may come; the user's folder is what counts.
    EXPECT_EQ(answered[0] + answered[1], rounds);
    TTranslationResources::SetLanguage(0);
}

// Another program exchanges a folder of its own with the new target between the run's making and
// opening it. The run never takes that folder for its own: it refuses, and the folder keeps
// everything in it.
TEST(RestoreTargetFolder, AFolderExchangedForTheNewTargetIsNeverTakenForTheRunsOwn) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/good.zip", BuildZip({Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", "kfm")}));
    tmp.Write("home/mine/brief.txt", "Liebe Anna");
    tmp.Write("home/mine/STAMM/Kfm.dat", "the user's kfm");
    const fs::path home = fs::canonical(tmp / "home");
    const fs::path target = home / "neu/Pavi";
    // The installation's folder is made beside the target until it is whole: exchanged there.
    fs::path exchanged;
    zip::SetNewFolderHookForTests([&](const std::string& name) {
        if (name != "Pavi") return;
        exchanged = StagedOf(target);
        AsAnotherProgram([&] {
            if (::renameat2(AT_FDCWD, (home / "mine").c_str(), AT_FDCWD, exchanged.c_str(), RENAME_EXCHANGE) != 0) throw 1;
        });
    });
    TPavilexPackage installer(zip.string());
    const auto r = installer.InstallPavilex(target.string(), nullptr);
    zip::SetNewFolderHookForTests(nullptr);
    EXPECT_FALSE(r.Successful);
    EXPECT_EQ(r.Error, T(115) + "\r\n\r\n" + target.string());
    // The user's folder, now at the installation's name, as it was; nothing at the target's name.
    ASSERT_FALSE(exchanged.empty());
    EXPECT_EQ(tmp.Read(fs::relative(exchanged / "brief.txt", tmp.Path())), "Liebe Anna");
    EXPECT_EQ(tmp.Read(fs::relative(exchanged / "STAMM/Kfm.dat", tmp.Path())), "the user's kfm");
    EXPECT_EQ(Snapshot(exchanged).size(), 3u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    TTranslationResources::SetLanguage(0);
}

// The same exchange from a second process in a loop while runs make and fill the target: the
// user's folder keeps its files in every round, wherever the exchanges left it.
TEST(RestoreTargetFolder, ASecondProcessExchangingFoldersInALoopNeverCostsTheUserAFile) {
    TTranslationResources::SetLanguage(2);
    test::TempDir tmp;
    const fs::path zip = tmp.Write("pkg/good.zip", SlowPackage(8));
    const int rounds = test::SweepCount(300, 10);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "home" + std::to_string(round);
        tmp.Write(name + "/mine/brief.txt", "Liebe Anna");
        tmp.Write(name + "/mine/STAMM/Kfm.dat", "the user's kfm");
        fs::create_directories(tmp / name / "neu");
        const fs::path home = fs::canonical(tmp / name);
        const fs::path target = home / "neu/Pavi";
        WhileAnotherProcessLoops(
            [&] { ::renameat2(AT_FDCWD, (home / "mine").c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE); },
            [&] {
                TPavilexPackage installer(zip.string());
                (void)installer.InstallPavilex(target.string(), nullptr);
            });
        // The user's folder is at one of the two names, whole.
        int found = 0;
        for (const fs::path& at : {home / "mine", target}) {
            std::error_code ec;
            if (!fs::exists(at / "brief.txt", ec)) continue;
            ++found;
            EXPECT_EQ(tmp.Read(fs::relative(at / "brief.txt", tmp.Path())), "Liebe Anna");
            EXPECT_EQ(tmp.Read(fs::relative(at / "STAMM/Kfm.dat", tmp.Path())), "the user's kfm");
        }
        EXPECT_EQ(found, 1);
    }
    TTranslationResources::SetLanguage(0);
}

}  // namespace
}  // namespace quor
