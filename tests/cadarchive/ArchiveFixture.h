#pragma once
// Numbered drawing archives built by code in a private temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cadarchive/CadDos.h"
#include "files/PATHES.h"
#include "files/tFile.h"
#include "support/TempDir.h"

namespace quor::cadarchivetest {

// The stored entries of an index file, in file order.
inline std::vector<tDirEnt> ReadIndexFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<tDirEnt> out;
    uint8_t raw[cDirEntSize];
    while (in.read(reinterpret_cast<char*>(raw), cDirEntSize)) {
        tDirEnt e;
        DecodeDirEnt(raw, e);
        out.push_back(e);
    }
    return out;
}

// A fresh archive of kind 2 under <temp>/cad, which is also the program's CAD folder while the
// fixture lives.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fOldProg = IsPathProgSet() ? GetPathProg() : std::string();
        SetPathProg(fTemp.Path().string() + "/");
        fBase = fTemp.Path().string() + "/cad";
        std::filesystem::create_directories(fBase);
        fArchive = NewArchive();
        ASSERT_EQ(fArchive->CreateDrive('C'), cdOk);
    }
    void TearDown() override {
        fArchive.reset();
        SetPathProg(fOldProg);
    }

    std::unique_ptr<tCadDos> NewArchive(uint8_t kind = 2) const {
        return std::make_unique<tCadDos>(fBase, "", false, kind, "CAD", false);
    }

    // Creates a drawing with some content and returns its data file.
    std::string Drawing(const std::string& path, const std::string& content = "data") {
        std::unique_ptr<tFile> f;
        EXPECT_EQ(fArchive->exRewrite(f, path), cdOk) << path;
        if (!f) return {};
        f->BlockWrite(content.data(), static_cast<uint16_t>(content.size()));
        const std::string name = f->FileName();
        f->Close();
        return name;
    }

    std::string IndexPath(int32_t number) const {
        return fArchive->DirIndexPath(*fArchive->Drive('C'), number);
    }

    static std::vector<tDirEnt> ReadIndex(const std::string& file) { return ReadIndexFile(file); }
    static std::vector<std::string> Names(const std::vector<tDirEnt>& entries) {
        std::vector<std::string> n;
        for (const auto& e : entries) n.push_back(e.DecodedName());
        return n;
    }
    // Appends a raw entry to an index file as another program would, which then raises the
    // archive's change counter as every writer does.
    void AppendRaw(const std::string& file, const tDirEnt& e) const {
        uint8_t raw[cDirEntSize];
        EncodeDirEnt(e, raw);
        std::ofstream(file, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(raw), cDirEntSize);
        OtherProgramWrote();
    }
    // Raises the change counter in the archive's lock file (a 64-bit count and its complement)
    // by one write of another program.
    void OtherProgramWrote() const {
        const std::string lock = fBase + "/CADDOS.LCK";
        uint8_t raw[16] = {};
        std::ifstream(lock, std::ios::binary).read(reinterpret_cast<char*>(raw), 16);
        uint64_t counter = 0;
        for (int i = 0; i < 8; ++i) counter |= static_cast<uint64_t>(raw[i]) << (8 * i);
        counter += 2 - counter % 2;
        for (int i = 0; i < 8; ++i) {
            raw[i] = static_cast<uint8_t>(counter >> (8 * i));
            raw[8 + i] = static_cast<uint8_t>(~counter >> (8 * i));
        }
        std::fstream out(lock, std::ios::binary | std::ios::in | std::ios::out);
        if (!out) out.open(lock, std::ios::binary | std::ios::out);
        out.write(reinterpret_cast<const char*>(raw), 16);
    }

    test::TempDir fTemp{"cadarchive"};
    std::string fOldProg;
    std::string fBase;
    std::unique_ptr<tCadDos> fArchive;
};

// The drawing's content, opened read-only through the archive; "<no drawing>" when it does not open.
inline std::string DrawingContent(tCadDos& archive, const std::string& path) {
    std::unique_ptr<tFile> f;
    if (archive.exReset(f, path, true) != cdOk || !f) return "<no drawing>";
    std::string text(256, '\0');
    int32_t got = 0;
    f->BlockRead(text.data(), static_cast<uint16_t>(text.size()), got);
    f->Close();
    text.resize(static_cast<std::size_t>(got));
    return text;
}

}  // namespace quor::cadarchivetest
