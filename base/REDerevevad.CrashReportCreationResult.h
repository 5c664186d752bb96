#pragma once
// What the crash-report provider's report operations answer.
#include "base/System.h"

namespace quor {

#pragma pack(push, 1)
struct TCrashReportCreationResult {
    bool Success = false;
    TGUID GUID;

    static TCrashReportCreationResult Empty() { return {}; }
};
#pragma pack(pop)
static_assert(sizeof(TCrashReportCreationResult) == 17);

}  // namespace quor
