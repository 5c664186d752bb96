// An installation as users leave it (folders and files behind links, links back into it or above
// it, a link that leads nowhere, names with "\", a Latin-1 name, a name of 255 bytes), backed up
// onto a disk, an exFAT stick and a share, and restored onto a disk and an exFAT stick: the tree
// is moved byte for byte, or the entry is named at backup (or, where the stick cannot hold a name,
// at restore as a name the medium refuses); never is a package called whole that lacks what the
// installation showed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "restore/PavilexPackage.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/TempDir.h"

namespace quor::linked_road {
namespace {

namespace fs = std::filesystem;

constexpr int kEdition = 3;
const std::string kLatin1 = "Gr\xF6\xDF" "e alt.txt";
const std::string kLong = std::string(251, 'n') + ".txt";

std::string T(int id) { return TTranslationResources::Find(id); }

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a tree shows, links followed: relative name -> content ("/" for a folder).
std::map<std::string, std::string> Shown(const fs::path& root) {
    std::map<std::string, std::string> shown;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        shown[rel] = it->is_directory() ? "/" : Read(it->path());
    }
    return shown;
}

struct Variant {
    const char* what;
    std::function<void(const fs::path& inst, const fs::path& outside)> add;
    int toldAtBackup;           // the text that names the entry at backup; 0: packed
    std::string named;          // the entry named
    bool stickRefuses = false;  // an exFAT stick cannot hold a name: told at restore, named
};

const std::vector<Variant>& Variants() {
    static const std::vector<Variant> variants = {
        {"links shown, a name of 255 bytes", [](const fs::path&, const fs::path&) {}, 0, ""},
        {"a Latin-1 name", [](const fs::path& i, const fs::path&) { Put(i / "STAMM" / kLatin1, "latin-1"); }, 0,
         "STAMM/" + kLatin1, true},
        {"a link into the installation",
         [](const fs::path& i, const fs::path&) { fs::create_directory_symlink("../KONSTANT", i / "STAMM/Konstant"); }, 135,
         "STAMM/Konstant"},
        {"a link above it", [](const fs::path& i, const fs::path&) { fs::create_directory_symlink("../..", i / "STAMM/Oben"); },
         135, "STAMM/Oben"},
        {"a link that leads nowhere",
         [](const fs::path& i, const fs::path& o) { fs::create_symlink(o / "gone.txt", i / "STAMM/Weg.txt"); }, 136,
         "STAMM/Weg.txt"},
        {"a name with a backslash", [](const fs::path& i, const fs::path&) { Put(i / "STAMM/Kunde\\Angebot.txt", "x"); }, 134,
         "STAMM/Kunde\\Angebot.txt"},
    };
    return variants;
}

// The installation of a variant at inst; what its links show lies in outside.
void MakeInstallation(const fs::path& inst, const fs::path& outside, const Variant& v) {
    fs::remove_all(inst);
    fs::remove_all(outside);
    Put(inst / "Nivex.Px.Api.dll", "api");
    Put(inst / "STAMM/Kfm.dat", std::string(4000, 'k'));
    Put(inst / "STAMM" / kLong, "long");
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(kEdition)));
    Put(inst / "KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
    Put(outside / "Bilder/a.jpg", std::string(3000, 'a'));
    Put(outside / "Bilder/Alt/b.jpg", std::string(2000, 'b'));
    Put(outside / "logo.png", "logo");
    fs::create_directory_symlink(outside / "Bilder", inst / "STAMM/Bilder");
    fs::create_symlink(outside / "logo.png", inst / "STAMM/Logo.png");
    v.add(inst, outside);
}

// One cell: backs the variant up into out and restores the package into target. "" when the
// outcome is the one the table wants, else what happened.
std::string Cell(const fs::path& work, const fs::path& out, const fs::path& target, const Variant& v, bool stickTarget) {
    const fs::path inst = work / "inst", outside = work / "bigdisk";
    MakeInstallation(inst, outside, v);
    fs::create_directories(out);
    TPavilexInstallation backup(inst.string());
    auto r = backup.Compress((work / "pack").string(), nullptr);
    if (v.toldAtBackup) {
        backup.ClearCompressedFiles();
        if (r.Successful) return "packed";
        if (r.Error.rfind(T(v.toldAtBackup), 0) != 0 || r.Error.find("\r\n" + v.named) == std::string::npos)
            return "told otherwise: " + r.Error;
        return "";
    }
    if (r.Successful) r = backup.CopyTo(out.string());
    if (!r.Successful) return "backup failed: " + r.Error;
    const auto check = backup.DoIntegrityCheck();
    const std::string zip = backup.CopiedFiles().back();
    backup.ClearCompressedFiles();
    if (!check->Successful) return "check failed: " + check->GetErrorText();
    TPavilexPackage package(zip);
    const auto installed = package.InstallPavilex(target.string(), nullptr);
    if (v.stickRefuses && stickTarget) {
        if (installed.Successful) return "installed a name the stick cannot hold";
        const std::string want = T(137) + "\r\n" + (target / v.named).string() + "\r\n" + T(138) + "exFAT";
        if (installed.Error.find(want) == std::string::npos) return "refused otherwise: " + installed.Error;
        return fs::exists(target) ? "target left" : "";
    }
    if (!installed.Successful) return "restore failed: " + installed.Error;
    // Byte for byte what the installation shows; beside it only the start files the restore makes.
    const auto restored = Shown(target);
    const auto shown = Shown(inst);
    std::string differs;
    for (const auto& [name, bytes] : shown) {
        const auto it = restored.find(name);
        if (it == restored.end()) differs += name + " missing; ";
        else if (it->second != bytes) differs += name + " differs; ";
    }
    for (const auto& [name, bytes] : restored)
        if (!shown.contains(name) && name.rfind("objekte", 0) != 0 && name.rfind("tmp", 0) != 0) differs += name + " extra; ";
    return differs;
}

// Every variant backed up into each folder of outs and restored into each of targets.
std::string Table(const fs::path& work, const std::vector<std::pair<std::string, fs::path>>& outs,
                  const std::vector<std::pair<std::string, fs::path>>& targets) {
    std::string differs;
    int n = 0;
    for (const auto& v : Variants())
        for (const auto& [outName, out] : outs)
            for (const auto& [targetName, base] : targets) {
                const std::string at = std::string(v.what) + ", onto " + outName + ", restored onto " + targetName + ": ";
                const fs::path target = base / ("r" + std::to_string(++n)) / "Pavilex";
                const std::string got = Cell(work, out, target, v, targetName == "a stick");
                if (!got.empty()) differs += at + got + "; ";
                if (v.toldAtBackup) break;  // told before any medium is asked
            }
    return differs;
}

class LinkedInstallationRoad : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string restore = "restore program";
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(restore.data()), restore.size()));
        TTranslationResources::SetLanguage(2);
    }
    void TearDown() override { TTranslationResources::SetLanguage(0); }
    test::TempDir tmp_{"linked-road"};
};

TEST_F(LinkedInstallationRoad, OntoADiskTheTreeIsMovedOrTheEntryNamedAtBackup) {
    const fs::path w = tmp_.Path();
    EXPECT_EQ(test::RunPrograms({[&] { return Table(w / "work", {{"a disk", w / "out"}}, {{"a disk", w / "restored"}}); }}), "");
}

TEST_F(LinkedInstallationRoad, ThroughAStickTheTreeIsMovedOrTheEntryNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    const fs::path w = tmp_.Path();
    const std::string out = test::OnExfatStick(
        w, "32K", 64,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            return Table(w / "work", {{"a disk", w / "out"}, {"a stick", mnt / "out"}},
                         {{"a disk", w / "restored"}, {"a stick", mnt / "restored"}});
        },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

TEST_F(LinkedInstallationRoad, ThroughAShareTheTreeIsMovedOrTheEntryNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a share";
    const fs::path w = tmp_.Path();
    fs::create_directories(w / "share-src");
    const std::string out = test::RunPrograms({[&] {
        return test::OnOwnShareMount(w / "share-src", w / "share", [&] {
            return Table(w / "work", {{"a share", w / "share/out"}}, {{"a disk", w / "restored"}});
        });
    }});
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quor::linked_road
