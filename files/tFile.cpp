/*
 * Gives block-wise reading and writing over either an operating system handle or a stream, behind
 * one interface whose WriteStream and ReadStream split large data into blocks. In the handle
 * version the first error is kept and blocks further reads and writes until the file is opened or
 * created again, so a caller may check LastError once after a series of calls. The stream version
 * keeps no error state.
 */
#include "files/tFile.h"

#include <algorithm>

#include "base/Basics.h"
#include "files/FBasics.h"
#include "platform/os/WinError.h"

namespace quor {

namespace {

// The first n characters of a UTF-8 text.
std::string CutChars(const std::string& s, size_t n) {
    size_t i = 0, chars = 0;
    while (i < s.size() && chars < n) {
        // Steps over one lead byte and its continuation bytes (10xxxxxx), so a character is never
        // split: "Öl" cut to 1 gives the two bytes of "Ö".
        ++i;
        while (i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    return s.substr(0, i);
}

// The largest count that the uint16_t parameter of the block methods can carry.
constexpr uint16_t MaxBlock = 65535;

}  // namespace

bool tFileInterface::WriteStream(os::TMemoryStream& Stream) {
    bool ok = true;
    const int64_t size = Stream.Size();
    for (int64_t at = 0; at < size; at += MaxBlock) {
        // For 70000 bytes the blocks are 65535 and 4465.
        const auto count = static_cast<uint16_t>(std::min<int64_t>(MaxBlock, size - at));
        // Over a tFile, the first failure sets fLastError, so the later calls in this loop return
        // false at once.
        if (!BlockWrite(Stream.Memory() + at, count)) ok = false;
    }
    return ok;
}

bool tFileInterface::ReadStream(os::TMemoryStream& Stream, int64_t Count) {
    Stream.SetSize(Count);
    for (int64_t at = 0; at < Count; at += MaxBlock) {
        const auto count = static_cast<uint16_t>(std::min<int64_t>(MaxBlock, Count - at));
        // On failure the stream keeps its full size Count, with just the earlier blocks filled.
        if (!BlockReadFull(Stream.Memory() + at, count)) return false;
    }
    return true;
}

tFile::tFile(const std::string& aFileName, const std::string& aCaller)
    : fFileName(aFileName), fCaller(CutChars(aCaller, 30)) {}

tFile::~tFile() {
    Close();
    fFileName.clear();
}

void tFile::Fail(uint32_t Code, const std::string& Template) {
    // Recorded before the report switch is checked, so LastError also works in silent mode. Code 0
    // is stored as ERROR_INVALID_FUNCTION, because 0 would count as usable.
    fLastError = static_cast<int16_t>(Code == 0 ? os::ERROR_INVALID_FUNCTION : Code);
    if (!fReportErrors) return;
    std::string message = Template;
    const auto hash = message.find('#');
    // "Kann#nicht öffnen." for a.txt becomes: Kann "a.txt" nicht öffnen.
    if (hash != std::string::npos) message.replace(hash, 1, " \"" + fFileName + "\" ");
    // The limits add up: 10 characters of label plus 30 of caller make 40, and " Fehlercode:" adds
    // 12 to reach 52.
    std::string detail = CutChars("Aufrufer: " + fCaller, 40);
    detail = CutChars(detail + " Fehlercode:", 52) + std::to_string(fLastError) + " ";
    if (fLastError > 0) detail += os::SysErrorMessage(static_cast<uint32_t>(fLastError));
    ReportFatalError("FILE: " + message, detail, nullptr);
}

bool tFile::Reset(bool Write) {
    Close();
    // Opening anew is what clears an earlier error; Close leaves it readable.
    fLastError = 0;
    const uint32_t access = Write ? os::GENERIC_READ | os::GENERIC_WRITE : os::GENERIC_READ;
    fHandle = os::CreateFile(fFileName, access, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE,
                             os::OPEN_EXISTING);
    fIsOpen = fHandle != os::INVALID_HANDLE_VALUE;
    fWriteAccess = fIsOpen && Write;
    if (!fIsOpen) Fail(os::GetLastError(), "Kann#nicht öffnen.");
    return fIsOpen;
}

bool tFile::Rewrite() { return Create(os::CREATE_ALWAYS); }

bool tFile::RewriteNew() { return Create(os::CREATE_NEW); }

bool tFile::Create(uint32_t Creation) {
    fWriteAccess = false;
    Close();
    fLastError = 0;
    fHandle = os::CreateFile(fFileName, os::GENERIC_READ | os::GENERIC_WRITE,
                             os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE, Creation);
    fIsOpen = fHandle != os::INVALID_HANDLE_VALUE;
    if (!fIsOpen) Fail(os::GetLastError(), "Kann#nicht erzeugen.");
    return fIsOpen;
}

bool tFile::BlockRead(void* Buffer, uint16_t Count, int32_t& Read) {
    Read = 0;
    if (!Usable()) return false;
    // A short count at the end of the file is a success with Read below Count; a negative one is
    // an error.
    const int32_t n = FileReadFully(fHandle, Buffer, Count);
    if (n < 0) {
        const uint32_t code = os::GetLastError();
        Fail(code, "Kann in#nicht lesen. Error: " + std::to_string(code == 0 ? 1 : code));
        return false;
    }
    Read = n;
    return true;
}

bool tFile::BlockReadFull(void* Buffer, uint16_t Count) {
    int32_t read = 0;
    return BlockRead(Buffer, Count, read) && read == Count;
}

bool tFile::Eof() {
    if (!Usable()) return true;
    int64_t position = 0, size = 0;
    if (!os::SetFilePointerEx(fHandle, 0, &position, os::FILE_CURRENT) || !os::GetFileSizeEx(fHandle, size)) {
        const uint32_t code = os::GetLastError();
        Fail(code, "Kann in#nicht lesen. Error: " + std::to_string(code == 0 ? 1 : code));
        // An error counts as the end, so a loop that reads until Eof stops.
        return true;
    }
    return position >= size;
}

bool tFile::BlockWrite(const void* Buffer, uint16_t Count) {
    if (!Usable()) return false;
    // A partial write is a failure too.
    if (FileWriteFully(fHandle, Buffer, Count) != Count) {
        Fail(os::GetLastError(), "Kann in#nicht schreiben.");
        return false;
    }
    return true;
}

void tFile::Close() {
    if (fIsOpen) os::CloseHandle(fHandle);
    fHandle = os::INVALID_HANDLE_VALUE;
    fIsOpen = false;
}

tStreamFile::tStreamFile(os::TStream& Stream) : fStream(Stream) { fStream.SetPosition(0); }

bool tStreamFile::BlockRead(void* Buffer, uint16_t Count, int32_t& Read) {
    Read = fStream.Read(Buffer, Count);
    // At the end this returns false, whereas tFile::BlockRead returns true with Read 0.
    return Read > 0;
}

bool tStreamFile::BlockReadFull(void* Buffer, uint16_t Count) { return fStream.Read(Buffer, Count) == Count; }

bool tStreamFile::Eof() { return fStream.Position() == fStream.Size(); }

bool tStreamFile::BlockWrite(const void* Buffer, uint16_t Count) { return fStream.Write(Buffer, Count) == Count; }

}  // namespace quor
