#include "platform/os/IniFile.h"

#include <fstream>

#include "platform/os/PathResolve.h"

namespace quor::os {

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

TIniFile::TIniFile(const std::string& FileName) : fileName_(FileName) {
    std::ifstream in(ResolvePath(FileName), std::ios::binary);
    std::string line, section;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            sections_.push_back(section);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || sections_.empty()) continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        entries_.push_back({section, Trim(line.substr(0, eq)), value});
    }
}

const TIniFile::TEntry* TIniFile::Find(const std::string& Section, const std::string& Ident) const {
    for (const TEntry& e : entries_)
        if (SameNameNoCase(e.Section, Section) && SameNameNoCase(e.Name, Ident)) return &e;
    return nullptr;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    const TEntry* e = Find(Section, Ident);
    return e ? e->Value : Default;
}

bool TIniFile::SectionExists(const std::string& Section) const {
    for (const std::string& s : sections_)
        if (SameNameNoCase(s, Section)) return true;
    return false;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
    return Find(Section, Ident) != nullptr;
}

}  // namespace quor::os
