#pragma once
// Fatal-error hook control for the drawing-model tests.
#include <functional>
#include <string>
#include <vector>

namespace quor::cadtest {

// While alive, every fatal report is recorded and raises, so that the reporting operation ends.
class FatalRecorder {
public:
    FatalRecorder();
    ~FatalRecorder();
    FatalRecorder(const FatalRecorder&) = delete;
    FatalRecorder& operator=(const FatalRecorder&) = delete;
    const std::vector<std::string>& Reports() const { return fReports; }

private:
    std::vector<std::string> fReports;
    std::function<void()> fRestore;
};

// True when f raised the fatal exception.
bool RaisesFatal(const std::function<void()>& f);

}  // namespace quor::cadtest
