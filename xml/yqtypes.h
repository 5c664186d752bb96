#pragma once
// The technology presets TECHVOR.DAT (per user) and TVORGLB.DAT (global): raw records read whole
// into process-wide copies, with built-in defaults; and the small types and name tables shared
// with the settings groups.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quor {

inline constexpr int32_t TechVorDatSize = 1293;
inline constexpr int32_t TVorGlbDatSize = 2382;

using TTechVorDat = std::array<uint8_t, TechVorDatSize>;
using TTVorGlbDat = std::array<uint8_t, TVorGlbDatSize>;

// Offsets of the values read inside this framework.
inline constexpr int TechVorTouchOptimizedOffset = 1279;
inline constexpr int TVorGlbServiceMenuShiftOffset = 113;
inline constexpr int TVorGlbInchDisplayOffset = 2017;

enum TPoslistType : uint8_t {
    pt_adress, pt_documents, pt_cncconfig, pt_restfixverbund, pt_position, pt_umlagepos, pt_pospreview,
    pt_projecttext, pt_recyclebin, __pt_projectglas, __pt_projectpan, __pt_projectprofile, pt_positioninfo,
    __pt_glasmacros, pt_projectimage, pt_projectentries, pt_fillingcolours, pt_ProcessingPoint,
    pt_installationplace, pt_wallconnections
};
inline constexpr int PoslistTypeCount = 20;

enum tEingabeEEAnsA : uint8_t { eee_innen, eee_aussen, eee_fasa_fensi };

#pragma pack(push, 1)
struct TPBZToolsetRec {
    int16_t cncid = 0;
    int16_t prio = 0;
    uint8_t toolset = 0;
};
struct tPlotDefs {
    uint8_t Lnthick[128] = {};
    uint8_t fillint[32] = {};
    uint8_t LnthickBem[16] = {};
    uint8_t FillIntBem[4] = {};
    bool BemExtra = false;
};
#pragma pack(pop)
inline bool operator==(const TPBZToolsetRec& a, const TPBZToolsetRec& b) {
    return a.cncid == b.cncid && a.prio == b.prio && a.toolset == b.toolset;
}
static_assert(sizeof(TPBZToolsetRec) == 5);
static_assert(sizeof(tPlotDefs) == 181);
using TPBZPrioArray = std::vector<TPBZToolsetRec>;

// The process-wide copies; a read runs first when a copy is not loaded.
TTechVorDat& GetTechVorDat();
TTVorGlbDat& GetTVorGlbDat();

// True when the file was read; Dest holds the copy (or the defaults) either way.
bool ReadTechVorDat(TTechVorDat& Dest, bool ShowError);
// Raises EFileAccessError when the file cannot be read, except in the setup program.
bool ReadTVorGlbDat(TTVorGlbDat& Dest, const std::string& Folder);

void TechVorDefaults(TTechVorDat& Rec);
void TVorGlbDefaults(TTVorGlbDat& Rec);
std::string TVorGlbPath(const std::string& Folder);
void ResetPresetCache();
// Shutdown of the unit: forgets the folder of the last TVORGLB.DAT request.
void FinalizePresets();

// The user's preference folder and the current user number: the path provider's by default;
// tests replace them.
extern std::function<std::string()> UserPrefFolderProvider;
extern std::function<int32_t(bool Force)> CurrentUserNrProvider;

// Unknown numbers: ReportFatalError, Name unchanged.
void Pbzkl_GetXmlTagname(uint8_t Station, std::string& Name);
// Values outside the table leave Name unchanged.
void PosListSectionName(int ListType, std::string& Name);

}  // namespace quor
