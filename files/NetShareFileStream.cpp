/*
 * Turns a set of settings into a single CreateFile call and owns the resulting handle until the
 * destructor closes it. A failed open either throws with the error code or, with
 * AllowInvalidHandle, leaves an invalid handle whose code LastError answers.
 */
#include "files/NetShareFileStream.h"

#include "files/FBasics.h"
#include "platform/os/WinError.h"

namespace quor {

tNetShareFileStream::tNetShareFileStream(const std::string& filename, tNetShareFileStreamSettings settings)
    : os::THandleStream(os::INVALID_HANDLE_VALUE), FFileName(filename) {
    using S = tNetShareFileStreamSetting;
    uint32_t access = os::GENERIC_READ;
    uint32_t creation = os::OPEN_EXISTING;
    if (!settings.Has(S::OnlyOpenExisting)) {
        access = os::GENERIC_READ | os::GENERIC_WRITE;
        // TRUNCATE_EXISTING fails on a missing file and CREATE_NEW on an existing one, so the
        // presence test decides which can succeed.
        creation = FilePresent(filename) ? os::TRUNCATE_EXISTING : os::CREATE_NEW;
    }
    if (settings.Has(S::EnsureReadWriteAccess)) access = os::GENERIC_READ | os::GENERIC_WRITE;
    uint32_t share = settings.Has(S::AllowRead) ? os::FILE_SHARE_READ : 0;
    handle_ = os::CreateFile(filename, access, share, creation);
    if (handle_ == os::INVALID_HANDLE_VALUE) {
        // Fetched at once, since later system calls may replace it.
        fLastError = static_cast<int32_t>(os::GetLastError());
        if (!settings.Has(S::AllowInvalidHandle))
            throw ENetShareFileException(
                "Cannot open file " + filename + ": " + os::SysErrorMessage(static_cast<uint32_t>(fLastError)),
                static_cast<uint32_t>(fLastError));
    }
}

tNetShareFileStream::~tNetShareFileStream() {
    if (handle_ != os::INVALID_HANDLE_VALUE) os::CloseHandle(handle_);
}

}  // namespace quor
