#pragma once
// Read-only ini files in the manner of the Windows profile functions: "[Section]" lines and
// "Name=Value" lines; section and value names compared without regard to case, the first match
// wins; blanks around names and values and one pair of enclosing quotes are dropped; lines that
// start with ";" are comments. The file is read once, through ResolvePath; a missing file reads
// as empty.
#include <string>
#include <utility>
#include <vector>

namespace quor::os {

class TIniFile {
public:
    explicit TIniFile(const std::string& FileName);

    const std::string& FileName() const { return fileName_; }
    std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;
    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Ident) const;

private:
    struct TEntry {
        std::string Section, Name, Value;
    };
    const TEntry* Find(const std::string& Section, const std::string& Ident) const;

    std::string fileName_;
    std::vector<std::string> sections_;
    std::vector<TEntry> entries_;
};

}  // namespace quor::os
