#pragma once
// The crash-report provider a host may register with the dependency-injection container; the
// fatal-error dialog and the floating-point check ask for it and do without when none is there.

#include <exception>
#include <string>

#include "base/REDerevevad.CrashReportCreationResult.h"
#include "base/System.h"

namespace quor {

class ICrashReportProvider : public virtual IInterface {
public:
    static constexpr TGUID IID = "{90A0C861-2734-446E-A6FF-4E9C9486A1C0}"_guid;
    virtual TCrashReportCreationResult CreateReportForException(const std::exception& E) = 0;
    virtual TCrashReportCreationResult CreateReportForText(const std::string& Text) = 0;
};

}  // namespace quor
