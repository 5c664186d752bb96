/*
 * Installs a handler that stores message and detail before it throws, and keeps the previous
 * handler for the destructor to put back, so nested recorders must end in reverse order.
 */
#include "tests/cad/FatalGuard.h"

#include "base/Basics.h"

namespace quor::cadtest {

FatalRecorder::FatalRecorder() {
    auto prev = SetFatalErrorHandler([this](const std::string& m, const std::string& d, const std::exception*) {
        fReports.push_back(m + " " + d);
        throw TFatalException(m + " " + d);
    });
    fRestore = [prev] { SetFatalErrorHandler(prev); };
}

FatalRecorder::~FatalRecorder() { fRestore(); }

bool RaisesFatal(const std::function<void()>& f) {
    try {
        f();
    } catch (const TFatalException&) {
        return true;
    }
    return false;
}

}  // namespace quor::cadtest
