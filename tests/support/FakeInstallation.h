#pragma once
// Generates installations of the design application as a customer's server holds them: the
// marker files and folders, a valid program number, the network user registry with sessions, the
// user master file, thousands of files of mixed sizes and compressibility in deep folders, odd
// names, and the files that a backup leaves out. Deterministic for a seed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quor::test {

struct FakeSession {
    int16_t User = 0;      // 0 = free entry
    uint16_t Status = 1;   // 0 = not in use
    uint32_t ProcessId = 0;
    int AgeSeconds = 600;  // age of the activity file tmp/<user>/TICK_<pid>.TMP; < 0: none
    std::string Stammpfad;
};

struct FakeUser {
    int16_t Number = 0;
    std::string Name;
};

// How the ordinary files' sizes and contents are chosen.
enum class FakeSizeProfile {
    // FileCount files whose sizes spread over four decades, scaled to TotalBytes; contents by the
    // shares below. Few, large files for a given total.
    Spread,
    // As a customer's installation holds them: the count follows from TotalBytes (about ten files a
    // MB); most files between 4 KB and 512 KB, about one in twelve under 4 KB, three of 2-6 MB;
    // master-data records that compress well, text, program files that compress partly, pictures
    // that do not. FileCount and the shares are not used.
    Realistic,
};

struct FakeInstallationOptions {
    FakeSizeProfile Profile = FakeSizeProfile::Spread;
    int FileCount = 120;                  // ordinary files besides markers and excluded files
    std::uint64_t TotalBytes = 1u << 20;  // of the ordinary files, about
    double NoiseShare = 0.25;             // share of files that do not compress at all
    double RecordShare = 0.25;            // share of binary record files (compress well); rest: text
    int MaxDepth = 7;                     // folder levels below the installation
    bool OddNames = true;                 // blanks and non-ASCII letters in names
    bool ExcludedFiles = true;            // objekte/, tmp/ contents, *.log, *.BAK, UPDATE.$$$ …
    bool EmptyFolders = true;
    bool UpdateFlag = false;              // UPDATE.$$$ in the installation folder itself
    int ProgramNumber = -1;               // PROGRAMM.DAT: -1 = a valid default, 0 = no file
    std::vector<FakeUser> Users = {{1, "admin"}, {5, "meier"}, {7, "schulz"}};
    // Default: one free entry and two sessions whose programs ended long ago.
    std::vector<FakeSession> Sessions = {{5, 1, 4101, 900, "ST1"}, {0, 0, 0, -1, ""}, {7, 1, 4102, -1, ""}};
    std::uint64_t Seed = 1;
};

struct FakeInstallationSummary {
    int Files = 0;              // every file written
    int ExcludedFiles = 0;      // of them, files a backup leaves out
    std::uint64_t Bytes = 0;    // of every file
    int16_t ProgramNumber = 0;  // stored in KONSTANT/PROGRAMM.DAT, 0 when none
};

FakeInstallationSummary MakeFakeInstallation(const std::filesystem::path& dir,
                                             const FakeInstallationOptions& options = {});

// Whether a backup leaves out the file or folder at rel (relative to the installation, '/'-separated):
// excluded extensions, and everything whose path starts with "objekte" or "tmp", case ignored.
bool IsLeftOutOfBackup(const std::string& rel);

// Relative path → contents of every file, and relative path + "/" → "" of every folder below root.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root);

// What a restore of a backup of the installation at source must produce: the tree less what a
// backup leaves out, plus the empty start files.
std::map<std::string, std::string> ExpectedRestoredTree(const std::filesystem::path& source);

// First difference between two trees as text ("" when equal), for test messages.
std::string DescribeTreeDifference(const std::map<std::string, std::string>& expected,
                                   const std::map<std::string, std::string>& actual);

}  // namespace quor::test
