#pragma once
// Version-control state of master-data records: the process-wide mode and switches, the status
// values and the revision record stored inside records, with its update rule on every write.
#include <atomic>
#include <cstdint>
#include <string>

namespace quor {

enum TVCSStatus : uint8_t {
    vs_invalid,
    vs_new,
    vs_locked,
    vs_changed,
    vs_changedonserver,
    vs_committed,
    vs_updated,
    vs_tobereverted
};

#pragma pack(push, 1)
struct tVCSRec {
    uint8_t __locked = 0;
    uint8_t __changed = 0;
    int32_t revisionserver = 0;
    int32_t revisionlocal = 0;
    TVCSStatus status = vs_invalid;
    uint8_t res[5] = {};
};
#pragma pack(pop)
static_assert(sizeof(tVCSRec) == 16);

// 0 off, 1 client, 2 server; nothing in the programs changes it.
extern uint8_t VCSMode;
// Read by every thread that writes master records, set by a conversion on one of them.
extern std::atomic<bool> VCSSuspended;
extern bool VCSSkipLockCheck;
extern bool VCSUseWindowsUser;
extern std::string VCSNameKfmCad;

bool IsVCSModeActive();
bool IsVCSClient();
bool IsVCSServer();
bool IsVCSClientWithoutServerRole();

std::string VCSStatusToStr(uint8_t Status);

// Raises EIntOverflow when a revision would leave the 32-bit range.
void UpdateVCSRecOnWrite(tVCSRec& Rec, bool NewRec);

}  // namespace quor
