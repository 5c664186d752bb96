#pragma once
#include <string>
#include <vector>

namespace quor {

// Outcome of one step of the migration engine; failures travel here, never as exceptions.
struct TActionResult {
    bool Successful = false;
    std::string Error;
};

// Outcome of comparing a directory with a zip: the files of the directory that the zip lacks
// (full paths), then the zip entries that the directory lacks (with " (Zip)").
class TIntegrityCheckResult {
public:
    bool Successful = false;
    std::vector<std::string> Differences;

    // Text 47, CR LF, text 58, CR LF, then each difference followed by CR LF.
    std::string GetErrorText() const;
};

}  // namespace quor
