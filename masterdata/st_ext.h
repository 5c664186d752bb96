#pragma once
// The user master file "USER40.DAT": one 1745-byte record per user account, sorted by number,
// converted on open from the 107-byte "USER.DAT" of older versions.
#include <cstdint>
#include <memory>
#include <string>

#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "files/multicompany.types.h"  // TSID
#include "masterdata/st_base.h"

namespace quor {

enum TUserType : uint8_t { Local, Connected };

#pragma pack(push, 1)
struct tStUser {
    int16_t nummer = 0;
    TShortString<80> name;
    TShortString<80> passwort;
    TShortString<80> vollname;
    uint8_t Verbote[500] = {};
    int32_t Adresse = 0;
    uint8_t Erlaubnis[100] = {};
    TShortString<80> email;
    int16_t ProfilNummer = 0;
    TGUID guid;
    TUserType typ = Local;
    TSID SID;
    uint8_t res[728] = {};
};
#pragma pack(pop)
static_assert(sizeof(TSID) == 68);
static_assert(sizeof(tStUser) == 1745);
using pStUser = tStUser*;

class tFileUser : public tStammFile {
public:
    static constexpr int32_t RecordSize = 1745;
    static constexpr int32_t OldRecordSize = 107;

    explicit tFileUser(const std::string& _path);

    void ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& Info,
                       int32_t indexInFile) override;
    void AddEnt(void* v) override;
    int32_t Gleich(const void* v1, const void* v2) override;
    ShortString GetPrimary(const void* v) override;

    pStUser FindEnt(int16_t nr, bool NotFoundError);
    void ReadEnt(int32_t snr, tStUser& v) { tStammFile::ReadEnt(snr, &v); }
    void WriteEnt(int32_t snr, tStUser& v) { tStammFile::WriteEnt(snr, &v); }
    int32_t SortinEnt(tStUser& v);
    int32_t GetNextNummer();
};

// The framework's user file; none until a caller creates it (the wizards only for an active-user
// check).
extern std::unique_ptr<tFileUser> FileUser;

// Creates a new random GUID (version 4).
TGUID NewGuid();

}  // namespace quor
