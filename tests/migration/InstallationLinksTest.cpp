/*
 * Checks how listing, packing and the integrity check treat symbolic links and names with a
 * backslash inside an installation. The fixture builds one installation with two good links to a
 * folder beside it, and the tests add entries to it or to copies of it. What a good link shows has
 * to appear in the listing and in the package as ordinary content. A link that loops or leads
 * nowhere, or a name with a backslash, has to stop the backup with a message naming it. The last
 * test turns this round and gives the check a package that lacks linked files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "migration/PavilexInstallation.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "platform/zip/ZipArchive.h"
#include "support/TempDir.h"

namespace quor {
namespace installation_links {

namespace fs = std::filesystem;

// Creates missing parent folders first, because opening a stream for writing does not create them.
// An existing file is replaced.
void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Takes a copy, so the caller's list keeps its order. Used where the order of entries is not part
// of what is checked.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// An installation whose STAMM shows a folder and a file that lie elsewhere behind links (as an
// administrator leaves them after moving pictures to a bigger disk).
class InstallationLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // A span does not own its bytes. The static string keeps them valid for the rest of the
        // run, whatever the resource registry holds on to.
        static const std::string blob = "restore program";
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(blob.data()), blob.size()));
        TTranslationResources::SetLanguage(2);
        inst_ = tmp_ / "inst";
        other_ = tmp_ / "bigdisk";
        Put(inst_ / "PAVIWIN.EXE", "exe");
        Put(inst_ / "STAMM/Kfm.dat", std::string(3000, 'k'));
        Put(other_ / "Bilder/a.jpg", std::string(3000, 'a'));
        Put(other_ / "Bilder/Alt/b.jpg", std::string(2000, 'b'));
        Put(other_ / "logo.png", "logo");
        fs::create_directory_symlink(other_ / "Bilder", inst_ / "STAMM/Bilder");
        fs::create_symlink(other_ / "logo.png", inst_ / "STAMM/Logo.png");
    }
    // The language is global state, so it is set back for the tests that follow.
    void TearDown() override { TTranslationResources::SetLanguage(0); }

    std::string I(const std::string& rel) const { return (inst_ / rel).string(); }

    test::TempDir tmp_;
    fs::path inst_, other_;
};

TEST_F(InstallationLinks, WhatALinkShowsIsListedAndLinksThatCannotBePackedAreNamed) {
    // Back into the installation, above it, a ring outside it, and nowhere.
    fs::create_directory_symlink("../KONSTANT", inst_ / "STAMM/Zurueck");
    // The link is made before its target exists. Its relative text is resolved from STAMM, so it
    // leads to the installation's own KONSTANT folder.
    fs::create_directories(inst_ / "KONSTANT");
    fs::create_directory_symlink(tmp_.Path(), inst_ / "STAMM/Oben");
    // The ring lies wholly outside the installation and is only reached through STAMM/Bilder,
    // which is why it is expected as STAMM/Bilder/Alt/Ring.
    fs::create_directory_symlink(other_ / "Bilder", other_ / "Bilder/Alt/Ring");
    fs::create_symlink(other_ / "gone.txt", inst_ / "STAMM/Weg.txt");
    // Names as they stand on the disk: a backslash is part of the name.
    Put(inst_ / "STAMM/Kunde\\Angebot.txt", "offer");
    Put(inst_ / "STAMM/Vorlagen\\2024/Brief.txt", "letter");
    const TInstallationListing listing = ListInstallation(inst_.string());
    EXPECT_EQ(Sorted(listing.Entries),
              Sorted({I("PAVIWIN.EXE"), I("STAMM"), I("STAMM/Kfm.dat"), I("STAMM/Bilder"), I("STAMM/Bilder/a.jpg"),
                      I("STAMM/Bilder/Alt"), I("STAMM/Bilder/Alt/b.jpg"), I("STAMM/Logo.png"), I("KONSTANT"),
                      I("STAMM/Kunde\\Angebot.txt"), I("STAMM/Vorlagen\\2024"), I("STAMM/Vorlagen\\2024/Brief.txt")}));
    EXPECT_EQ(Sorted(listing.LoopingLinks), Sorted({"STAMM/Zurueck", "STAMM/Oben", "STAMM/Bilder/Alt/Ring"}));
    // A link that is looping or dangling appears only in its own list and not among the entries.
    EXPECT_EQ(listing.DanglingLinks, std::vector<std::string>{"STAMM/Weg.txt"});
    EXPECT_EQ(ListInstallationFiles(inst_.string()), listing.Entries);
}

// Each link or name that no restore can bring back is told before anything is packed, naming it;
// what links show is packed with its content and the check calls that package whole.
TEST_F(InstallationLinks, TheBackupPacksWhatLinksShowOrTellsTheEntryItCannotMove) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& inst, const fs::path& outside)> add;
        // For the refused cases this is the number under which the expected message is looked up
        // in TTranslationResources.
        int text;  // 0: packed whole
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"a folder and a file behind links", [](const fs::path&, const fs::path&) {}, 0, {}},
        {"a link into the installation",
         [](const fs::path& i, const fs::path&) { fs::create_directory_symlink(i / "STAMM", i / "STAMM/Hier"); }, 135,
         {"STAMM/Hier"}},
        {"a link above it",
         [](const fs::path& i, const fs::path&) { fs::create_directory_symlink(i.parent_path(), i / "Oben"); }, 135, {"Oben"}},
        {"a link that leads nowhere",
         [](const fs::path& i, const fs::path& o) { fs::create_symlink(o / "weg", i / "STAMM/Weg"); }, 136, {"STAMM/Weg"}},
        {"a file name with a backslash",
         [](const fs::path& i, const fs::path&) { Put(i / "STAMM/Kunde\\Angebot.txt", "offer"); }, 134,
         {"STAMM/Kunde\\Angebot.txt"}},
        {"a folder name with a backslash",
         [](const fs::path& i, const fs::path&) { Put(i / "STAMM/Vorlagen\\2024/Brief.txt", "x"); }, 134,
         {"STAMM/Vorlagen\\2024/Brief.txt", "STAMM/Vorlagen\\2024"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path inst = tmp_ / c.what;
        // copy_symlinks keeps the links as links. Without it the copy would hold real files and
        // folders, and the case would no longer test links.
        fs::copy(inst_, inst, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.add(inst, other_);
        TPavilexInstallation backup(inst.string());
        const auto r = backup.Compress((tmp_ / "work").string(), nullptr);
        if (c.text == 0) {
            ASSERT_TRUE(r.Successful) << r.Error;
            // The check needs the package Compress has just made, so it runs before
            // ClearCompressedFiles removes it.
            const auto check = backup.DoIntegrityCheck();
            EXPECT_TRUE(check->Successful) << check->GetErrorText();
            zip::ZipArchive archive;
            archive.OpenFile(backup.CompressionPath());
            std::vector<std::string> names;
            for (const auto& item : archive.Items()) names.push_back(item.StoredName);
            // The stored names follow the path through the link, such as STAMM/Bilder/a.jpg, and
            // not the place on the other disk.
            for (const char* want : {"STAMM/Bilder/a.jpg", "STAMM/Bilder/Alt/b.jpg", "STAMM/Logo.png"})
                EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
        } else {
            EXPECT_FALSE(r.Successful);
            std::string told = TTranslationResources::Find(c.text);
            // rfind with start position 0 can only match at the beginning, so the error has to
            // open with the translated message.
            EXPECT_EQ(r.Error.rfind(told, 0), 0u) << r.Error;
            // Each entry stands on a line of its own after the message, for example a line break
            // followed by STAMM/Hier.
            for (const auto& name : c.named) EXPECT_NE(r.Error.find("\r\n" + name), std::string::npos) << r.Error;
            // The refusal has to come from the link and name rules, not from a file that could not
            // be opened halfway through packing.
            EXPECT_EQ(r.Error.find("not found"), std::string::npos) << r.Error;
            // A refused backup must leave no package on the disk that could be taken for a
            // finished one.
            EXPECT_TRUE(backup.CompressionPath().empty() || !fs::exists(backup.CompressionPath()));
        }
        // All cases share the same work folder, so each one clears its files before the next
        // begins.
        backup.ClearCompressedFiles();
    }
}

// A package that holds only the folder entry of a folder behind a link (as an earlier backup made
// it) lacks what the installation shows: the check names every file it lacks.
TEST_F(InstallationLinks, AHollowPackageIsNeverCalledWhole) {
    const fs::path zipPath = tmp_ / "hollow.zip";
    {
        Put(zipPath, "");
        // The archive object lives only in this block, so it is gone before CheckZipIntegrity
        // opens the same file.
        zip::ZipArchive archive;
        archive.OpenFile(zipPath);
        for (const char* name : {"PAVIWIN.EXE", "STAMM/Kfm.dat", "STAMM/Logo.png"})
            archive.AddFromStream(name, std::make_shared<const std::string>("x"));
        // The trailing slash makes this a folder entry, with no content and nothing below it.
        archive.AddFromStream("STAMM/Bilder/", std::make_shared<const std::string>());
        archive.Save();
    }
    const auto check = CheckZipIntegrity(inst_.string(), zipPath.string(), false);
    EXPECT_FALSE(check.Successful);
    // STAMM/Bilder itself is in the package, so only the three entries below it are missing. The
    // one-byte contents also differ from the files on disk, but this call is expected to report
    // just the missing names.
    EXPECT_EQ(Sorted(check.Differences),
              Sorted({I("STAMM/Bilder/a.jpg"), I("STAMM/Bilder/Alt"), I("STAMM/Bilder/Alt/b.jpg")}));
}

}  // namespace installation_links
}  // namespace quor
