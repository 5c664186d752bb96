/*
 * Parses an ini file once, in the constructor, into three lists kept in file order: section names,
 * name/value entries, and trimmed lines tagged with their section. The const readers scan these
 * lists and do not go back to the disk, so a later WriteString does not show in an object already
 * built. WriteString is static and shares none of that state: it reads the text afresh, edits it
 * by byte offset and hands the whole of it to WriteFileAtomically.
 */
#include "platform/os/IniFile.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/os/AtomicFile.h"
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
        // A UTF-8 byte order mark is no blank to Trim; left in place, it would keep a header on
        // the first line from starting with '['.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Text after the bracket is ignored, so "[ Main ] x" gives "Main"; without a closing
            // bracket the rest of the line is the name.
            section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            sections_.push_back(section);
            continue;
        }
        // Lines above the first header belong to no section and are dropped. A line without "=" is
        // kept here but makes no entry.
        if (!sections_.empty()) lines_.emplace_back(section, line);
        const size_t eq = line.find('=');
        if (eq == std::string::npos || sections_.empty()) continue;
        std::string value = Trim(line.substr(eq + 1));
        // The size test keeps a value that is a single quote character from counting as its own
        // pair. Blanks inside the quotes survive, as trimming came before.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        entries_.push_back({section, Trim(line.substr(0, eq)), value});
    }
}

// The pointer stays valid while the object lives unmodified, since entries_ grows only in the
// constructor. A section that appears twice is searched as one, in file order.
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

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const {
    const std::string v = ReadString(Section, Ident, "");
    int32_t n = 0;
    // The whole value must be a number that fits: "12" gives 12, while "12 px", "+5" and
    // "3000000000" give Default.
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    return (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) ? Default : n;
}

std::vector<std::string> TIniFile::ReadSectionLines(const std::string& Section) const {
    std::vector<std::string> out;
    for (const auto& [section, line] : lines_)
        if (SameNameNoCase(section, Section)) out.push_back(line);
    return out;
}

bool TIniFile::WriteString(const std::string& FileName, const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    std::string text;
    {
        std::ifstream in(ResolvePath(FileName), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    // Used only for added lines; a single CRLF anywhere, or an empty text, selects CRLF.
    const std::string eol = text.find("\r\n") != std::string::npos || text.empty() ? "\r\n" : "\n";
    const std::string newLine = Ident + "=" + Value;
    // Walk the lines, remembering where the wanted section's last content line ends.
    std::string current;
    bool inSection = false, done = false;
    size_t insertAt = std::string::npos, pos = 0;
    while (pos < text.size() && !done) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, (end == std::string::npos ? text.size() : end) - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the copy loses the mark; pos and end still count bytes of text, which keeps it.
        if (pos == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            const size_t close = t.find(']');
            inSection = SameNameNoCase(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)), Section);
            // Starts just below the header, so a section without content gets its line there.
            // Later non-empty lines, comments included, move it on, but blank ones do not: adding
            // to A in "[A]\nx=1\n\n[B]" inserts at offset 8, before the blank line.
            if (inSection) insertAt = next;
        } else if (inSection) {
            const size_t eq = t.find('=');
            if (!t.empty() && t[0] != ';' && eq != std::string::npos && SameNameNoCase(Trim(t.substr(0, eq)), Ident)) {
                // Stops before the line ending so that it survives: for "a=1\r\n" at offset 0, end
                // is 4 and lineEnd 3.
                const size_t lineEnd = end == std::string::npos ? text.size() : (end > pos && text[end - 1] == '\r' ? end - 1 : end);
                text.replace(pos, lineEnd - pos, newLine);
                done = true;
                break;
            }
            if (!t.empty()) insertAt = next;
        }
        pos = next;
    }
    if (!done) {
        if (insertAt != std::string::npos) {
            std::string add = newLine + eol;
            // A last line without a newline must be ended first, or the new one would be joined to
            // it.
            if (insertAt == text.size() && !text.empty() && text.back() != '\n') add = eol + add;
            text.insert(insertAt, add);
        } else {
            if (!text.empty() && text.back() != '\n') text += eol;
            text += "[" + Section + "]" + eol + newLine + eol;
        }
    }
    return WriteFileAtomically(FileName, text);
}

}  // namespace quor::os
