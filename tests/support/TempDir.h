#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quor::test {

// A private temporary folder that is removed with everything in it when the object dies.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "quor-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Path of a child; does not create it.
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }
    // Writes a file (creating parent folders) and returns its path.
    std::filesystem::path Write(const std::filesystem::path& rel, const std::string& content) const;
    std::string Read(const std::filesystem::path& rel) const;
    // Every name in the folder itself, hidden ones included, sorted: a file left behind shows.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path path_;
};

}  // namespace quor::test
