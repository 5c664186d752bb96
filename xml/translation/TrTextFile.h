#pragma once
// The language files lang<N>.dat: a sorted index of keys and a text area of UTF-16 texts, held in
// memory and looked up by key or, in reverse, by text.

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

enum TTextType : uint8_t { ttText = 0, ttIkone = 1, ttForm = 2, ttPlaceholder = 3, ttWixInstaller = 4 };
enum TTextSubType : uint8_t { tstNone = 0, tstText = 1, tstName = 2 };

#pragma pack(push, 1)
struct TTrIndex {
    uint8_t typ = 0;
    int32_t vId = 0;
    int32_t idx1 = 0;
    int32_t idx2 = 0;
    uint8_t idx3[101] = {};  // short string: length byte, up to 100 single-byte characters
    uint8_t subtyp = 0;
    int32_t seekPos = 0;  // absolute offset of the text record

    std::string Key() const { return std::string(reinterpret_cast<const char*>(idx3 + 1), idx3[0]); }
    void SetKey(const std::string& bytes);
};
#pragma pack(pop)
static_assert(sizeof(TTrIndex) == 119, "index records are 119 bytes");

class TTrTextfile {
public:
    static constexpr int32_t kMaxEntries = 100000;

    explicit TTrTextfile(const std::string& aFileName);

    const std::string& fileName() const { return fFileName; }
    // Stores the name and loads the file again; an empty name empties the index.
    void SetfileName(const std::string& aFileName);

    // Exact lookup; text receives the entry's text (possibly empty). False leaves text untouched.
    bool findText(TTextType typ, int32_t vId, int32_t idx1, int32_t idx2, const std::string& idx3,
                  TTextSubType subTyp, std::string& text) const;
    // Reverse lookup by text (letters a to z compared without case); zeros when none matches.
    TTrIndex findText(TTextType typ, int32_t vId, int32_t idx1, const std::string& aText) const;

    int32_t Count() const { return static_cast<int32_t>(fIndexArray.size()); }
    uint8_t FileVersion() const { return fFileVersion; }

    // Index order: typ, vId, idx1, idx2 (signed), then the normalised keys, then subtyp.
    static int CompareIndex(const TTrIndex& a, const TTrIndex& b);

private:
    void Load();
    std::string TextAt(int32_t seekPos) const;

    std::vector<TTrIndex> fIndexArray;
    uint8_t fFileVersion = 0;
    std::string fFileName;
    int32_t fTxtOffset = 0;
    std::string fTextStream;  // the whole file (or the unpacked entry)
};

}  // namespace quor
