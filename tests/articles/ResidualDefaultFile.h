#pragma once
// The global default residual length kept in a file of the converted folder, so that what a killed
// program saved is what the next one finds.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <locale>

namespace quor::test {

// The folder whose DEFAULT.SET is read.
inline std::filesystem::path& SettingsFolder() {
    static std::filesystem::path dir;
    return dir;
}

inline float ReadDefault() {
    float v = 0;
    std::ifstream in(SettingsFolder() / "DEFAULT.SET");
    in.imbue(std::locale::classic());
    in >> v;
    return v;
}

// Written whole: a new file renamed over the old one.
inline void WriteDefault(const std::filesystem::path& dir, float v) {
    const std::filesystem::path tmp = dir / "DEFAULT.SET.new", to = dir / "DEFAULT.SET";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out.imbue(std::locale::classic());
        out << v;
    }
    ::chmod(tmp.c_str(), 0664);
    std::filesystem::rename(tmp, to);
}

}  // namespace quor::test
