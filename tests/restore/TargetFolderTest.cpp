// The target folder as typed is resolved once against the file system, and a refused run removes
// only the folders it made itself: never a folder or file that was there before, whatever the
// typed text holds (".", "..", "\", links).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "files/ZipUnit.h"
#include "migration/TranslationResources.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ProgressBar.h"
#include "platform/zip/ZipTestSupport.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"
#include "support/TempDir.h"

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
    // Nothing was created while resolving.
    EXPECT_FALSE(fs::exists(home / "neu"));
    EXPECT_FALSE(fs::exists(home / "x/neu"));
}

TEST(RestoreTargetFolder, RefusalTextExistsInEveryLanguage) {
    std::map<std::string, int> seen;
    for (std::uint8_t lang : {1, 2, 3, 12}) {
        TTranslationResources::SetLanguage(lang);
        EXPECT_FALSE(T(113).empty()) << int(lang);
        ++seen[T(113)];
    }
    TTranslationResources::SetLanguage(0);
    EXPECT_EQ(seen.size(), 4u);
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
    };
    const Row rows[] = {
        {"x/neu/..", "x"},
        {"{home}/x/neu/../y/neu2/..", "x/y"},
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
            if (existed) {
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

}  // namespace
}  // namespace quor
