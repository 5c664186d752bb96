#pragma once
// Pak-file readers: one entry of a pak archive (a zip with the container password, or a legacy
// archive that only the external project upgrader reads), a reader that keeps one zip open for
// many entries, and the starter of the upgrader.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/Quor.Math.Exceptions.h"
#include "files/ZipUnit.h"
#include "files/hashset.h"
#include "platform/os/Streams.h"

namespace quor {

class EInvalidInputSource : public Exception {
public:
    using Exception::Exception;
};

enum class TPakFileReaderInputSource { undefined, ArcFile, ArcStream, Multireader };

class tPakFileMultiReader;

class tPakFileReader {
public:
    tPakFileReader(const std::string& anArchive, int32_t anEntSize, const std::string& anEntryName);
    tPakFileReader(os::TMemoryStream* anArchiveStream, int32_t anEntSize, const std::string& anEntryName);
    tPakFileReader(tPakFileMultiReader* aMultiReader, int32_t anEntSize, const std::string& anEntryName);
    ~tPakFileReader();
    tPakFileReader(const tPakFileReader&) = delete;
    tPakFileReader& operator=(const tPakFileReader&) = delete;

    bool Open();
    bool Close();
    bool IsOpen() const { return fIsOpen; }
    bool Eof();
    // Read gets the number of bytes read; Open must have succeeded.
    bool ReadBytes(void* Buffer, uint16_t Count, int32_t& Read);
    bool GetEnt(void* Buffer);
    bool FillIntoStream(os::TStream* aStream);

    bool FatalBreak() const { return fFatalBreak; }
    void SetFatalBreak(bool Value) { fFatalBreak = Value; }
    os::TStream* EntryStream() const { return fEntryStream.get(); }
    const std::string& ArchiveFileName() const { return fArchiveFileName; }

private:
    bool ExtractFromZip();
    bool ReadOldFormat();
    const std::string& TempDir();

    std::string fArchiveFileName;
    os::TMemoryStream* fArchiveStream = nullptr;
    tPakFileMultiReader* fMultiReader = nullptr;
    TPakFileReaderInputSource fInputSource = TPakFileReaderInputSource::undefined;
    std::string fEntryName;
    std::unique_ptr<os::TStream> fEntryStream;
    bool fEntryStreamValid = false;
    int32_t fEntSize = 0;
    bool fIsOpen = false;
    bool fFatalBreak = false;
    std::string fTempDir;
    std::unique_ptr<TQuorAbbreviaUnZip> fOwnUnzipper;
    TQuorAbbreviaUnZip* fUnzipper = nullptr;
};

class tPakFileMultiReader {
public:
    explicit tPakFileMultiReader(os::TStream* anArchiveStream);
    explicit tPakFileMultiReader(const std::string& anArchive);
    ~tPakFileMultiReader();
    tPakFileMultiReader(const tPakFileMultiReader&) = delete;
    tPakFileMultiReader& operator=(const tPakFileMultiReader&) = delete;

    bool FillIntoStream(const std::string& aEntryName, os::TStream* aStream);
    // Fills an open record array (Clear, GetRecSize, GetName, AddEnt) from an entry of records,
    // each behind a 4-byte header (marker 1, record size).
    template <class TRecordArray>
    bool FillIntoVram(const std::string& aEntryName, TRecordArray* aVRAM, bool aAllowSmallerSize);
    bool EntryExists(const std::string& aEntryName);
    const std::string& Archive() const { return fArchive; }
    os::TStream* ArchiveStream() const { return fArchiveStream; }
    int64_t ArchiveSize() const { return fArchiveSize; }
    // The unzipper; none before the first FillIntoStream or EntryExists.
    TQuorAbbreviaUnZip* Unzipper() const { return fUnzipper.get(); }
    // Opens the buffered unzipper with the container password unless it is open.
    void OpenUnzipper();
    void Close();

private:
    // The entry's bytes in a new memory stream, or none when it cannot be extracted.
    std::unique_ptr<os::TMemoryStream> Extract(const std::string& aEntryName);
    [[noreturn]] static void RaiseRecSize(const std::string& Text);

    std::string fArchive;
    os::TStream* fArchiveStream = nullptr;
    std::unique_ptr<TQuorAbbreviaUnZipBuffered> fUnzipper;
    int64_t fArchiveSize = 0;
    std::unique_ptr<THashSet<std::string>> fEntryLookUpDict;
};

class tUpgraderProcessStarter {
public:
    tUpgraderProcessStarter() = default;
    const std::string& ExePath();
    void SetExePath(const std::string& Value) { fExePath = Value; }
    const std::string& Error() const { return fError; }
    const std::vector<std::string>& ConsoleOutput() const { return fConsoleOutput; }

    bool startProcess(const std::string& anArchive, const std::string& aCommand, const std::vector<std::string>& aArgs);
    bool ExtractFragment(const std::string& anArchive, const std::string& aPath, const std::string& anEntry);
    bool ExtractAll(const std::string& anArchive, const std::string& aPath);
    // The argument vector the upgrader receives: archive, command, further arguments.
    static std::vector<std::string> BuildArguments(const std::string& anArchive, const std::string& aCommand,
                                                   const std::vector<std::string>& aArgs);

private:
    std::string fExePath;
    std::string fError;
    std::vector<std::string> fConsoleOutput;
};

template <class TRecordArray>
bool tPakFileMultiReader::FillIntoVram(const std::string& aEntryName, TRecordArray* aVRAM, bool aAllowSmallerSize) {
    if (!aVRAM) throw EArgumentNilException("tPakFileMultiReader.FillIntoVram: aVRAM must valid.");
    aVRAM->Clear();
    auto stream = Extract(aEntryName);
    if (!stream) return false;
    uint8_t head[4] = {};
    auto readHeader = [&] {
        if (stream->Read(head, 4) != 4) return;  // at the end the header keeps its value
    };
    auto marker = [&] { return static_cast<uint16_t>(head[0] | (head[1] << 8)); };
    auto size = [&] { return static_cast<int16_t>(head[2] | (head[3] << 8)); };
    readHeader();
    const uint16_t expected = 1;
    // Sized for the array's records as well, so a record of an array wider than 15000 bytes
    // never copies from beyond the buffer.
    std::vector<uint8_t> buffer(std::max<std::size_t>(15000, static_cast<std::size_t>(aVRAM->GetRecSize())), 0);
    while (stream->Position() < stream->Size() && marker() == expected) {
        const int32_t r = static_cast<int32_t>(aVRAM->GetRecSize());
        const int32_t s = size();
        if (s < 0 || r < s || (r > s && !aAllowSmallerSize))
            RaiseRecSize("Wrong RecSize.(" + std::string(aVRAM->GetName()) + " " + std::to_string(r) +
                         " / file: " + std::to_string(s) + ")");
        if (s > 15000) RaiseRecSize("Recsize too big.(" + std::string(aVRAM->GetName()) + " " + std::to_string(r) + ")");
        if (s > 0) stream->Read(buffer.data(), s);
        readHeader();
        aVRAM->AddEnt(buffer.data());
    }
    return true;
}

}  // namespace quor
