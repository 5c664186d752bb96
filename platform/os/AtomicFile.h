#pragma once
// Durable replacement of whole files: the new content goes into a temporary file beside the
// target, is flushed to disk and renamed over the target, so that a crash, a full disk or a
// failing writer leaves either the old file or the new one, never a cut one.
#include "platform/os/Files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::os {

struct TAtomicWriteOptions {
    // Share mode the target is opened with while it is replaced; an open of another party that
    // conflicts with it fails the write with ERROR_SHARING_VIOLATION, as an in-place rewrite would.
    uint32_t ShareMode = 0;
    // An existing target fails the write with ERROR_FILE_EXISTS.
    bool FailIfExists = false;
};

// Calls `write` with a handle on a new temporary file beside `path` (the path is resolved as
// every other path; a link is replaced at the file it points to). `write` returns false with the
// last error set when it fails. The temporary file takes the old file's permissions, is flushed
// and renamed over `path`. On failure the old file is left as it was, the temporary file is
// removed and false is returned with the last error telling why. A read-only target or a folder
// fails with ERROR_ACCESS_DENIED, a missing folder with ERROR_PATH_NOT_FOUND.
bool WriteFileAtomically(const std::string& path, const std::function<bool(FileHandle)>& write,
                         const TAtomicWriteOptions& options = {});
bool WriteFileAtomically(const std::string& path, std::string_view bytes, const TAtomicWriteOptions& options = {});

// One file of a set that changes together: a finished new file and the name it is to take.
struct TFileReplacement {
    std::string NewFile;
    std::string Target;
};

// Moves every NewFile over its Target, in order, as one change: either every Target holds its new
// file, or (on failure) every Target holds its old file again and a Target that did not exist is
// gone. The new files are flushed first; each old file is kept under a hidden name beside it until
// the last rename has succeeded, and the folders are synced after the renames. A Target is
// refused as MoveFile refuses it (read-only: ERROR_ACCESS_DENIED, a folder likewise, held open
// without delete sharing: ERROR_SHARING_VIOLATION). On failure false is returned with the last
// error and `failedTarget` telling which step failed and why, and the new files are removed. Only
// when putting an old file back fails too (the folder became unwritable) does its hidden copy stay.
bool ReplaceFilesTogether(const std::vector<TFileReplacement>& files, std::string* failedTarget = nullptr);

// Test hook: without hard links the old files are kept by moving them aside (the way for file
// systems without hard links, which link(2) answers with an error).
void SetKeepOldFilesByLinkForTests(bool value);

}  // namespace quor::os
