#pragma once
// The paged text of a multi-line text entity: 1024-byte pages of UTF-16 code units (the stored
// form: each line as its length word and its units, packed across pages, ended by 0x7FFF), and
// lines of at most 160 units (the form it is read and edited in). The object converts between
// them on demand.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor {

class tFileInterface;

inline constexpr int32_t cCadTextPageUnits = 512;
inline constexpr int32_t cCadTextPageBytes = 1024;
inline constexpr int32_t cCadTextLineUnits = 160;
inline constexpr uint16_t cCadTextEndMark = 0x7FFF;

// A line record (322 bytes stored): length 0..160 and the units.
struct tCadTextLine {
    uint16_t len = 0;
    std::array<uint16_t, cCadTextLineUnits> units{};
};

using tCadTextPage = std::array<uint16_t, cCadTextPageUnits>;

class tcadtext {
public:
    tcadtext(int16_t charset, double size, bool nameFlag);  // Init

    // Packs the lines, rewinds and returns NextLine.
    const tCadTextLine* FirstLine();
    // The next line, or null at the end mark or after the last page. A stored length above 160 is
    // cut to 160 units (the line buffer's size); the units beyond stay in the pages and are passed.
    const tCadTextLine* NextLine();
    int32_t LineCount();
    std::string GetText();
    std::string GetLine(int32_t n);
    void SetText(const std::string& text);
    void AddText(const std::u16string& text);
    void AddLine(const std::u16string& line);
    // Appends one raw page (packs the lines first).
    void AddPage(const tCadTextPage& page);
    int32_t PageCount() const { return static_cast<int32_t>(fPages.size()); }
    const std::vector<tCadTextPage>& Pages() const { return fPages; }
    bool WritePages(tFileInterface& file) const;
    bool ReadPages(tFileInterface& file, int32_t n);

    bool NameFlag() const { return fNameFlag; }
    void SetNameFlag(bool v) { fNameFlag = v; }
    double Size() const { return fSize; }
    int16_t Charset() const { return fCharset; }

    static void EncodePage(const tCadTextPage& page, uint8_t* out);
    static void DecodePage(const uint8_t* in, tCadTextPage& page);

private:
    void Unpack();
    void Pack();
    std::string LineText(const tCadTextLine& l) const;

    std::vector<tCadTextPage> fPages;  // "TEXTBUF"
    tCadTextLine fLineBuffer;
    int32_t fPageNo = 0;    // 1-based page NextLine reads from
    int32_t fPosition = 0;  // unit position within that page
    bool fNameFlag;
    std::optional<std::vector<tCadTextLine>> fLines;  // "CADTEXT", absent while packed
    double fSize;
    int16_t fCharset;
};

}  // namespace quor
