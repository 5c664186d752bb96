#pragma once
// Read-only ini files in the manner of the Windows profile functions: "[Section]" lines and
// "Name=Value" lines; section and value names compared without regard to case, the first match
// wins; blanks around names and values and one pair of enclosing quotes are dropped; lines that
// start with ";" are comments. The file is read once, through ResolvePath; a missing file reads
// as empty. WriteString changes one value in place and keeps every other line as it was.
#include <cstdint>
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
    // A whole number; Default when the value is missing or not a number.
    int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
    // The section's lines in file order, blanks around each line removed, comments and empty lines
    // left out (lines without "=" included).
    std::vector<std::string> ReadSectionLines(const std::string& Section) const;

    // Sets Ident in Section to Value: the first matching line is rewritten, else the line is added
    // at the end of the section, else the section is added at the end of the file. Every other
    // line keeps its bytes. The file is replaced through a temporary file and a rename, so that a
    // failure leaves the old file; false (with the last error set) then.
    static bool WriteString(const std::string& FileName, const std::string& Section, const std::string& Ident,
                            const std::string& Value);

private:
    struct TEntry {
        std::string Section, Name, Value;
    };
    const TEntry* Find(const std::string& Section, const std::string& Ident) const;

    std::string fileName_;
    std::vector<std::string> sections_;
    std::vector<TEntry> entries_;
    std::vector<std::pair<std::string, std::string>> lines_;  // section, line
};

}  // namespace quor::os
