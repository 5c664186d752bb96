/*
 * Stamps a record's revision numbers and status according to the process-wide mode: the role tests
 * read VCSMode and the write rule branches on them. In mode 0 a write changes nothing but a new
 * record's server revision.
 */
#include "database/st_vcs.types.h"

#include <limits>

#include "base/Basics.h"
#include "base/System.h"

namespace quor {

uint8_t VCSMode = 0;
std::atomic<bool> VCSSuspended{false};
bool VCSSkipLockCheck = false;
bool VCSUseWindowsUser = false;
std::string VCSNameKfmCad = "KFMCAD.DAT";

bool IsVCSModeActive() { return VCSMode != 0; }
bool IsVCSClient() { return VCSMode == 1; }
bool IsVCSServer() { return VCSMode == 2; }
bool IsVCSClientWithoutServerRole() { return IsVCSClient() && !IsUnattendedRun(); }

std::string VCSStatusToStr(uint8_t Status) {
    static const char* const texts[] = {"invalid",   "new",     "locked",  "changed",
                                        "changedonserver", "committed", "updated", "tobereverted"};
    return Status <= vs_tobereverted ? texts[Status] : std::string();
}

namespace {
int32_t Inc(int32_t v) {
    if (v == std::numeric_limits<int32_t>::max()) throw EIntOverflow();
    return v + 1;
}
}  // namespace

// From server revision 4 a server write stores 5 in both fields; a client write stores local 5 and
// keeps 4, so repeated client writes stay at 5. The local number is derived before the server one
// rises.
void UpdateVCSRecOnWrite(tVCSRec& Rec, bool NewRec) {
    if (NewRec) Rec.revisionserver = 0;
    if (IsVCSServer()) {
        Rec.revisionlocal = Inc(Rec.revisionserver);
        Rec.revisionserver = Inc(Rec.revisionserver);
        Rec.status = vs_changedonserver;
    } else if (IsVCSClient()) {
        Rec.revisionlocal = Inc(Rec.revisionserver);
        Rec.status = NewRec ? vs_new : vs_changed;
    }
}

}  // namespace quor
