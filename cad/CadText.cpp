/*
 * Holds a text either as packed pages or as a list of lines and changes form when a call needs the
 * other. While fLines is set it is the current text, and edits reach fPages only at the next Pack.
 * Editing and whole-text calls unpack first; FirstLine and AddPage pack. Pages are read through
 * one cursor, fPageNo and fPosition, which Unpack moves too. WritePages takes fPages as it stands,
 * so lines have to be packed before it.
 */
#include "cad/CadText.h"

#include <algorithm>
#include <cstring>

#include "base/Basics.CodeTables.h"
#include "cad/CadBytes.h"
#include "files/tFile.h"

namespace quor {

namespace {

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = Utf8NextCodePoint(s, i);
        // Above 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives 0xD83D and
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

tcadtext::tcadtext(int16_t charset, double size, bool nameFlag)
    : fNameFlag(nameFlag), fSize(size < 0 ? -size : size), fCharset(charset) {}

void tcadtext::EncodePage(const tCadTextPage& page, uint8_t* out) {
    for (std::size_t i = 0; i < page.size(); ++i) PutLE<uint16_t>(out + 2 * i, page[i]);
}

void tcadtext::DecodePage(const uint8_t* in, tCadTextPage& page) {
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = GetLE<uint16_t>(in + 2 * i);
}

const tCadTextLine* tcadtext::FirstLine() {
    Pack();
    fPageNo = 1;
    fPosition = 0;
    return NextLine();
}

// The result points to fLineBuffer, which the next call overwrites. At the end mark the cursor
// stays put, so further calls return null again.
const tCadTextLine* tcadtext::NextLine() {
    auto nextPage = [this] {
        ++fPageNo;
        fPosition = 0;
    };
    // An empty line whose length word is the last unit of a page skips the copying loop and leaves
    // fPosition at 512, so the page is turned here.
    if (fPosition >= cCadTextPageUnits) nextPage();
    if (fPageNo < 1 || fPageNo > PageCount()) return nullptr;
    const uint16_t unit = fPages[static_cast<std::size_t>(fPageNo - 1)][static_cast<std::size_t>(fPosition)];
    if (unit == cCadTextEndMark) return nullptr;
    int32_t left = unit;
    fLineBuffer.len = static_cast<uint16_t>(std::min<int32_t>(left, cCadTextLineUnits));
    ++fPosition;
    int32_t copied = 0;
    while (left > 0) {
        if (fPosition >= cCadTextPageUnits) nextPage();
        if (fPageNo > PageCount()) break;  // the pages end inside the line
        const int32_t piece = std::min(left, cCadTextPageUnits - fPosition);
        const auto& page = fPages[static_cast<std::size_t>(fPageNo - 1)];
        // What the buffer cannot hold is passed without copying: a length of 600 at position 0
        // copies 160 of the first 511 units and none of the other 89, and the cursor still lands
        // on the next length word.
        const int32_t room = std::max(0, std::min(piece, cCadTextLineUnits - copied));
        std::copy_n(page.begin() + fPosition, room, fLineBuffer.units.begin() + copied);
        copied += room;
        fPosition += piece;
        left -= piece;
        if (fPosition >= cCadTextPageUnits) nextPage();
    }
    return &fLineBuffer;
}

void tcadtext::Unpack() {
    if (fLines) return;
    fLines.emplace();
    fPageNo = 1;
    fPosition = 0;
    while (const tCadTextLine* l = NextLine()) fLines->push_back(*l);
}

void tcadtext::Pack() {
    if (!fLines) return;
    fPages.clear();
    tCadTextPage buffer{};
    int32_t pos = 0;
    // Fills pages without gaps, splitting a line where a page ends: after three lines of 160 units
    // the fourth has its length word at position 483, 28 units on this page and 132 on the next.
    auto place = [&](const uint16_t* units, int32_t n) {
        while (n > 0) {
            const int32_t piece = std::min(n, cCadTextPageUnits - pos);
            std::copy_n(units, piece, buffer.begin() + pos);
            units += piece;
            n -= piece;
            pos += piece;
            if (pos == cCadTextPageUnits) {
                fPages.push_back(buffer);
                buffer.fill(0);
                pos = 0;
            }
        }
    };
    for (const auto& l : *fLines) {
        place(&l.len, 1);
        place(l.units.data(), l.len);
    }
    const uint16_t end = cCadTextEndMark;
    place(&end, 1);
    fLines.reset();
    // When the end mark fills a page exactly, place has already stored that page and nothing is
    // left over.
    if (pos > 0) fPages.push_back(buffer);
}

int32_t tcadtext::LineCount() {
    Unpack();
    return static_cast<int32_t>(fLines->size());
}

std::string tcadtext::LineText(const tCadTextLine& l) const {
    std::string out;
    for (int i = 0; i < l.len; ++i) AppendUtf8(out, AnsiByteToCodePoint(static_cast<uint8_t>(l.units[static_cast<std::size_t>(i)] & 0xFF)));
    return out;
}

std::string tcadtext::GetText() {
    Unpack();
    std::string out;
    // No separators are added: line breaks are CR LF units stored within the lines, which GetLine
    // strips.
    for (const auto& l : *fLines) out += LineText(l);
    return out;
}

std::string tcadtext::GetLine(int32_t n) {
    Unpack();
    if (n < 1 || n > static_cast<int32_t>(fLines->size())) return {};
    std::string s = LineText((*fLines)[static_cast<std::size_t>(n - 1)]);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

void tcadtext::SetText(const std::string& text) {
    Unpack();
    fLines->clear();
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The rest after the last break; when it is empty, the loop below adds no line for it.
    lines.push_back(cur);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::u16string piece = Utf8ToUtf16(lines[i]);
        if (i + 1 < lines.size()) piece += u"\r\n";
        // AddLine drops units beyond 160, so longer pieces are cut here: 400 units become lines of
        // 160, 160 and 80. A cut may fall between CR and LF.
        for (std::size_t at = 0; at < piece.size(); at += cCadTextLineUnits)
            AddText(piece.substr(at, cCadTextLineUnits));
    }
}

void tcadtext::AddText(const std::u16string& text) { AddLine(text.substr(0, 399)); }

void tcadtext::AddLine(const std::u16string& line) {
    Unpack();
    tCadTextLine l;
    l.len = static_cast<uint16_t>(std::min<std::size_t>(line.size(), cCadTextLineUnits));
    std::copy_n(line.begin(), l.len, l.units.begin());
    fLines->push_back(l);
}

void tcadtext::AddPage(const tCadTextPage& page) {
    // Lines left unpacked would rebuild fPages at the next Pack and lose the new page.
    Pack();
    fPages.push_back(page);
}

bool tcadtext::WritePages(tFileInterface& file) const {
    uint8_t buf[cCadTextPageBytes];
    for (const auto& p : fPages) {
        EncodePage(p, buf);
        if (!file.BlockWrite(buf, cCadTextPageBytes)) return false;
    }
    return true;
}

// Appends to the pages present; after a failed read the pages already read stay.
bool tcadtext::ReadPages(tFileInterface& file, int32_t n) {
    uint8_t buf[cCadTextPageBytes];
    for (int32_t i = 0; i < n; ++i) {
        if (!file.BlockReadFull(buf, cCadTextPageBytes)) return false;
        tCadTextPage p;
        DecodePage(buf, p);
        fPages.push_back(p);
    }
    return true;
}

}  // namespace quor
