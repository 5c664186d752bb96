#pragma once
#include <cstddef>
#include <cstdint>

#include "base/TextRoutines.h"

namespace quor {

#pragma pack(push, 1)
// One entry of the network user registry NET40.dat (367 bytes, no header).
struct tNetz {
    int16_t User;              // user number; 0 = free entry
    uint8_t Objekt[260];       // project location the session works in (path8 + number), carried unread
    uint16_t status;           // 0 = not in use
    uint8_t cad, baz, bazav, dxfdwg, stamm, dnorm, serexp;
    TShortString<10> stammpfad;  // shown in parentheses behind the user's name
    uint8_t geo, erp, DataImport, XOSEExport_Standard, XOSEExport_FreeDistribution;
    uint32_t ProcessId;
    uint32_t AgentProcessId;
    uint8_t reserve[72];
};
#pragma pack(pop)

static_assert(sizeof(tNetz) == 367);
static_assert(offsetof(tNetz, status) == 262);
static_assert(offsetof(tNetz, stammpfad) == 271);
static_assert(offsetof(tNetz, geo) == 282);
static_assert(offsetof(tNetz, ProcessId) == 287);
static_assert(offsetof(tNetz, AgentProcessId) == 291);
static_assert(offsetof(tNetz, reserve) == 295);

inline constexpr int32_t NetzRecordSize = sizeof(tNetz);
inline constexpr const char* NetzFileName = "NET40.dat";

}  // namespace quor
