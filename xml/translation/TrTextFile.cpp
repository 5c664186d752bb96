/*
 * Reads a language file into memory and answers lookups in it. Load takes the plain or zipped file
 * whole, parses the header and the index records, and keeps the texts as raw bytes that TextAt
 * decodes on demand. One findText locates an entry by its full key with a binary search, the other
 * scans for the entry of a known text. Both depend on the records being stored in CompareIndex
 * order, as nothing here sorts them.
 */
#include "xml/translation/TrTextFile.h"

#include <algorithm>
#include <cstring>

#include "base/Basics.CodeTables.h"
#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "platform/os/Streams.h"
#include "xml/XmlText.h"

namespace quor {

namespace {

// Little-endian reader that never reads past the end.
class Reader {
public:
    // Keeps a reference, so the data must outlive the reader. A failed read returns false and
    // leaves the position where it was.
    Reader(const std::string& data, std::size_t pos) : d_(data), p_(pos) {}
    bool U8(uint8_t& v) {
        if (p_ + 1 > d_.size()) return false;
        v = static_cast<uint8_t>(d_[p_++]);
        return true;
    }
    bool I32(int32_t& v) {
        if (p_ + 4 > d_.size()) return false;
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(d_[p_ + static_cast<std::size_t>(i)]);
        p_ += 4;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool Bytes(std::size_t n, std::string& out) {
        if (p_ + n > d_.size()) return false;
        out.assign(d_, p_, n);
        p_ += n;
        return true;
    }

private:
    const std::string& d_;
    std::size_t p_;
};

// Makes keys comparable regardless of outer spaces and letter case: " btnOk " becomes "BTNOK". A
// key of spaces alone equals an empty one.
std::string NormaliseKey(const TTrIndex& e) {
    std::string k = e.Key();
    std::size_t b = k.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    k = k.substr(b, k.find_last_not_of(' ') - b + 1);
    for (char& c : k) {
        uint8_t u = static_cast<uint8_t>(c);
        if (u >= 'a' && u <= 'z') u = static_cast<uint8_t>(u - 32);
        else if (u == 0x84) u = 0x8E;
        else if (u == 0x94) u = 0x99;
        else if (u == 0x81) u = 0x9A;
        c = static_cast<char>(u);
    }
    return k;
}

std::string Utf16LeToUtf8(const std::string& bytes) {
    std::string out;
    std::size_t n = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = unit(i);
        // A high and a low surrogate form one character: D83D and DE00 give 10000 + F400 + 200 =
        // 1F600 in hex.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

// Stores a length byte and at most 100 bytes. Search keys are cut the same way, so longer keys
// still match, but only their first 100 bytes count.
void TTrIndex::SetKey(const std::string& bytes) {
    std::size_t n = std::min<std::size_t>(bytes.size(), 100);
    std::memset(idx3, 0, sizeof idx3);
    idx3[0] = static_cast<uint8_t>(n);
    std::memcpy(idx3 + 1, bytes.data(), n);
}

TTrTextfile::TTrTextfile(const std::string& aFileName) : fFileName(aFileName) { Load(); }

void TTrTextfile::SetfileName(const std::string& aFileName) {
    fFileName = aFileName;
    Load();
}

void TTrTextfile::Load() {
    // Cleared first, so that an early return leaves an empty index and lookups miss, rather than
    // using positions from the previous file.
    fIndexArray.clear();
    fTxtOffset = 0;
    if (fFileName.empty() || !FilePresent(fFileName)) return;
    fTextStream.clear();
    {
        os::TMemoryStream m;
        if (IsZipFile(fFileName)) {
            // A zipped language file holds one entry named like the file itself.
            bool unpacked = false;
            try {
                unpacked = UnzipEntryIntoStream(fFileName, GetLastPathPart(fFileName), nullptr, &m) && m.Size() > 0;
            } catch (const std::exception&) {
                unpacked = false;
            }
            if (!unpacked) return;
        } else {
            m.LoadFromFile(fFileName);
        }
        fTextStream.assign(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
    }
    Reader r(fTextStream, 0);
    int32_t count = 0;
    // The header takes 9 bytes: one for the version and four each for the count and the text
    // offset.
    if (!r.U8(fFileVersion) || !r.I32(count) || !r.I32(fTxtOffset)) return;
    if (fTxtOffset <= 0) return;
    count = std::min(count, kMaxEntries);
    for (int32_t i = 0; i < count; ++i) {
        // Fields of the packed record are read into locals first (no references into it).
        uint8_t typ = 0, subtyp = 0;
        int32_t vId = 0, idx1 = 0, idx2 = 0, keyLen = 0, pos = 0;
        std::string key;
        if (!r.U8(typ) || !r.I32(vId) || !r.I32(idx1) || !r.I32(idx2) || !r.I32(keyLen)) break;
        if (keyLen > 255) break;  // not an index this reader understands; keep what came before
        if (keyLen > 0 && !r.Bytes(static_cast<std::size_t>(keyLen), key)) break;
        if (!r.U8(subtyp) || !r.I32(pos)) break;
        TTrIndex e;
        e.typ = typ;
        e.vId = vId;
        e.idx1 = idx1;
        e.idx2 = idx2;
        e.subtyp = subtyp;
        e.SetKey(key);
        // Stored positions are relative to the text area: offset 500 and pos 20 give 520. A sum
        // too large for int32_t turns negative in the cast, and TextAt answers that with an empty
        // text.
        e.seekPos = static_cast<int32_t>(static_cast<int64_t>(fTxtOffset) + pos);
        fIndexArray.push_back(e);
    }
}

int TTrTextfile::CompareIndex(const TTrIndex& a, const TTrIndex& b) {
    if (a.typ != b.typ) return a.typ < b.typ ? -1 : 1;
    if (a.vId != b.vId) return a.vId < b.vId ? -1 : 1;
    if (a.idx1 != b.idx1) return a.idx1 < b.idx1 ? -1 : 1;
    if (a.idx2 != b.idx2) return a.idx2 < b.idx2 ? -1 : 1;
    std::string ka = NormaliseKey(a), kb = NormaliseKey(b);
    int c = ka.compare(kb);  // std::string compares as unsigned char
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.subtyp != b.subtyp) return a.subtyp < b.subtyp ? -1 : 1;
    return 0;
}

std::string TTrTextfile::TextAt(int32_t seekPos) const {
    if (seekPos < 0) return {};
    Reader r(fTextStream, static_cast<std::size_t>(seekPos));
    int32_t n = 0;
    if (!r.I32(n) || n <= 0) return {};
    std::string units;
    // The length counts UTF-16 units, so a value of 3 reads 6 bytes.
    if (!r.Bytes(static_cast<std::size_t>(n) * 2, units)) return {};  // record cut off
    return Utf16LeToUtf8(units);
}

bool TTrTextfile::findText(TTextType typ, int32_t vId, int32_t idx1, int32_t idx2, const std::string& idx3,
                           TTextSubType subTyp, std::string& text) const {
    TTrIndex key;
    key.typ = typ;
    key.vId = vId;
    key.idx1 = idx1;
    key.idx2 = idx2;
    key.SetKey(xmltext::Utf8ToAnsi(idx3));
    key.subtyp = subTyp;
    // The bounds are 1-based, hence the m - 1 below; an empty index gives hi = 0 and skips the
    // loop.
    int32_t lo = 1, hi = Count();
    while (lo <= hi) {
        int32_t m = (lo + hi) / 2;
        int c = CompareIndex(fIndexArray[static_cast<std::size_t>(m - 1)], key);
        if (c == 0) {
            // A hit returns true even when its text is empty; on a miss the caller's string is
            // left untouched.
            text = TextAt(fIndexArray[static_cast<std::size_t>(m - 1)].seekPos);
            return true;
        }
        if (c < 0) lo = m + 1;
        else hi = m - 1;
    }
    return false;
}

TTrIndex TTrTextfile::findText(TTextType typ, int32_t vId, int32_t idx1, const std::string& aText) const {
    // Compares the first three fields in the order CompareIndex uses, so the candidates lie in one
    // run and the scan can stop at its end.
    auto before = [&](const TTrIndex& e) {
        if (e.typ != typ) return e.typ < typ;
        if (e.vId != vId) return e.vId < vId;
        return e.idx1 < idx1;
    };
    auto same = [&](const TTrIndex& e) { return e.typ == typ && e.vId == vId && e.idx1 == idx1; };
    std::size_t i = 0;
    while (i < fIndexArray.size() && before(fIndexArray[i])) ++i;
    for (; i < fIndexArray.size() && same(fIndexArray[i]); ++i) {
        std::string t = TextAt(fIndexArray[i].seekPos);
        if (!t.empty() && xmltext::SameTextAscii(t, aText)) return fIndexArray[i];
    }
    // FindTrText recognises this miss by an idx1 that is not positive.
    return TTrIndex{};
}

}  // namespace quor
