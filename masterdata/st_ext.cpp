/*
 * Keeps user accounts as fixed-size records on top of tStammFile, ordered by the number in their
 * first two bytes. The constructor registers the old record format, from which ConvertAltNeu
 * builds records of the new one. AddEnt and SortinEnt give a record without a GUID a new one
 * before the base stores it; WriteEnt and the conversion do not.
 */
#include "masterdata/st_ext.h"

#include <cstring>
#include <random>

#include "base/Basics.h"

namespace quor {

std::unique_ptr<tFileUser> FileUser;

namespace {
constexpr const char* kFileName = "USER40.DAT";
constexpr const char* kOldFileName = "USER.DAT";
constexpr const char* kOldRecName = "tStUserAlt";
// Places in the old record.
constexpr int kOldName = 2, kOldPasswort = 9, kOldVollname = 16, kOldVerbote = 97;

// Both record layouts begin with the number, so this reads either; the copy avoids an unaligned
// access.
int16_t NumberOf(const void* v) {
    int16_t n;
    std::memcpy(&n, v, sizeof n);
    return n;
}

TGUID GuidOf(const tStUser& u) {
    TGUID g;
    std::memcpy(static_cast<void*>(&g), reinterpret_cast<const uint8_t*>(&u) + offsetof(tStUser, guid), sizeof g);
    return g;
}

void SetGuid(tStUser& u, const TGUID& g) {
    std::memcpy(reinterpret_cast<uint8_t*>(&u) + offsetof(tStUser, guid), static_cast<const void*>(&g), sizeof g);
}

// A length-prefixed string at Offset of the old record, cut to 80 characters and to the bytes
// the old record holds before Limit.
std::string OldString(const uint8_t* rec, int Offset, int Limit) {
    // The length byte is not relied on: the name has 9 - 2 - 1 = 6 bytes of room, so a stored
    // length of 20 is cut to 6 and the password's bytes are not read as part of it.
    std::size_t len = rec[Offset];
    std::size_t room = static_cast<std::size_t>(Limit - Offset - 1);
    len = std::min<std::size_t>({len, room, 80});
    return std::string(reinterpret_cast<const char*>(rec + Offset + 1), len);
}

// Writes into the caller's own record, so the caller sees the new GUID too; an existing one is
// kept.
void EnsureGuid(void* v) {
    auto& u = *static_cast<tStUser*>(v);
    if (GuidOf(u).IsEmpty()) SetGuid(u, NewGuid());
}
}  // namespace

TGUID NewGuid() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    uint64_t a = gen(), b = gen();
    TGUID g;
    std::memcpy(static_cast<void*>(&g), &a, 8);
    std::memcpy(reinterpret_cast<uint8_t*>(&g) + 8, &b, 8);
    // Sets the version and variant bits of a version 4 GUID: a D3 of 0xABCD becomes 0x4BCD, and a
    // D4[0] of 0xFF becomes 0xBF.
    g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
    return g;
}

tFileUser::tFileUser(const std::string& _path) : tStammFile(_path, kFileName, RecordSize) {
    AddOldFormat(kOldFileName, OldRecordSize, kOldRecName);
}

void tFileUser::ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu,
                              void*& Info, int32_t indexInFile) {
    if (NeuF.rsize != RecordSize) {
        tStammFile::ConvertAltNeu(AltF, NeuF, Alt, Neu, Info, indexInFile);
        return;
    }
    if (AltF.rsize != OldRecordSize) {
        ReportFatalError("Invalid Convert", AltF.recname.Str() + "->" + NeuF.recname.Str());
        // Reading a record of another size as the old layout would read past its end.
        std::memset(Neu, 0, RecordSize);
        return;
    }
    const auto* old = static_cast<const uint8_t*>(Alt);
    tStUser u;
    u.nummer = NumberOf(old);
    u.name = OldString(old, kOldName, kOldPasswort);
    u.passwort = OldString(old, kOldPasswort, kOldVollname);
    u.vollname = OldString(old, kOldVollname, kOldVerbote);
    // The old record ends with these 10 bytes (97 + 10 = 107); the other 490 and the fields it
    // lacks keep their tStUser defaults.
    std::memcpy(u.Verbote, old + kOldVerbote, 10);
    std::memcpy(Neu, &u, sizeof u);
}

void tFileUser::AddEnt(void* v) {
    EnsureGuid(v);
    tStammFile::AddEnt(v);
}

int32_t tFileUser::SortinEnt(tStUser& v) {
    EnsureGuid(&v);
    return tStammFile::SortinEnt(&v);
}

// Equal numbers are tested first, so two zeros match; otherwise a zero in v2 gives 1 whatever v1
// holds, and other pairs give -2 or 2.
int32_t tFileUser::Gleich(const void* v1, const void* v2) {
    int16_t a = NumberOf(v1), b = NumberOf(v2);
    if (a == b) return 0;
    if (b == 0) return 1;
    return a < b ? -2 : 2;
}

ShortString tFileUser::GetPrimary(const void* v) {
    int16_t n = NumberOf(v);
    return n > 0 ? ShortString(std::to_string(n)) : ShortString();
}

pStUser tFileUser::FindEnt(int16_t nr, bool NotFoundError) {
    tStUser search;
    search.nummer = nr;
    auto* r = static_cast<pStUser>(tStammFile::FindEnt(&search, NotFoundError));
    if (!r && NotFoundError) {
        search.nummer = nr;
        RaiseEntNotFound("Benutzer " + std::to_string(nr), &search);
    }
    return r;
}

int32_t tFileUser::GetNextNummer() {
    int32_t next = 1;
    const int32_t n = GetSize();
    tStUser u;
    for (int32_t i = 1; i <= n; ++i) {
        tStammFile::ReadEnt(i, &u);
        // The number 32767 is passed over, since counting on from it would leave the int16_t
        // range. Gaps are not reused: 1, 2 and 7 give 8, and an empty file gives 1.
        if (u.nummer != 32767 && u.nummer >= next) next = u.nummer + 1;
    }
    return next;
}

}  // namespace quor
