/*
 * Loads a whole named file into memory and hands it back as a stream, and replaces a file
 * atomically with the rest of a given stream. A failed read comes back as null with an error code,
 * whereas a failed write is raised as an exception. The lookup at the end asks the dependency
 * container for the registered provider.
 */
#include "xml/FileSettingsResourceProvider.h"

#include "base/Quor.Dependency.Container.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"

namespace quor {

std::unique_ptr<os::TStream> TFileSettingsResourceProvider::OpenStream(const std::string& FileName,
                                                                      TSettingsResourceModes Mode) {
    std::int32_t code = 0;
    return OpenStream(FileName, Mode, code);
}

std::unique_ptr<os::TStream> TFileSettingsResourceProvider::OpenStream(const std::string& FileName,
                                                                      TSettingsResourceModes, std::int32_t& ErrorCode) {
    ErrorCode = 0;
    auto m = std::make_unique<os::TMemoryStream>();
    try {
        m->LoadFromFile(FileName);
    } catch (const std::exception&) {
        ErrorCode = static_cast<std::int32_t>(os::GetLastError());
        // A load can throw without leaving a system error; this keeps a null result from coming
        // with code 0.
        if (ErrorCode == 0) ErrorCode = 2;
        return nullptr;
    }
    m->SetPosition(0);
    return m;
}

void TFileSettingsResourceProvider::WriteStreamToFile(const std::string& FileName, os::TStream& Stream) {
    // Writing starts at the current position, so a caller that has just filled the stream must
    // rewind it first.
    const int64_t count = Stream.Size() - Stream.Position();
    bool ok = os::WriteFileAtomically(FileName, [&](os::FileHandle h) {
        os::THandleStream out(h);
        out.CopyFrom(Stream, count);  // a failed write throws; the temporary file is removed
        return true;
    });
    if (!ok) {
        const uint32_t code = os::GetLastError();
        throw os::EFCreateError("Cannot create file \"" + FileName + "\". " + os::SysErrorMessage(code));
    }
}

std::shared_ptr<ISettingsResourceProvider> ResolveSettingsResourceProvider() {
    return TQuorDIContainer::Instance().Resolve<ISettingsResourceProvider>();
}

}  // namespace quor
