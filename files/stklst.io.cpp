/*
 * Reads single entries out of an archive given as a file, a memory stream or a shared
 * multi-reader. Open measures the archive, tests whether it is a zip, and either unzips the entry
 * into memory or has an external program extract it into a temporary folder; ReadBytes, GetEnt and
 * Eof then work on the resulting entry stream. The multi-reader keeps one unzipper that its
 * readers borrow, so it must stay alive while they extract. Close drops the stream and the
 * temporary folder, after which Open extracts anew.
 */
#include "files/stklst.io.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/Basics.h"
#include "base/System.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "platform/core/Classes.h"
#include "platform/os/ProcessInfo.h"

namespace quor {

namespace {

constexpr const char* kUpgraderName = "NIVEX.PX.ProjectUpgrader.exe";
constexpr int32_t kPackTraceCategory = 42;

// A new GUID written as 32 hexadecimal digits without separators.
std::string NewGuidDigits() {
    uint8_t b[16] = {};
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t k = getrandom(b + got, sizeof b - got, 0);
        // getrandom may deliver fewer bytes than asked or be interrupted, so only a positive
        // result moves the fill position.
        if (k > 0) got += static_cast<std::size_t>(k);
    }
    // Marks the random bytes as a version 4 GUID: the high half of byte 6 becomes 4 (0xB7 turns
    // into 0x47), and the top two bits of byte 8 become 10 (0xFF turns into 0xBF).
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    std::string s;
    char hex[3];
    for (uint8_t x : b) {
        std::snprintf(hex, sizeof hex, "%02X", x);
        s += hex;
    }
    return s;
}

// EntryExists uses this key both to fill its name set and to look a name up. Both sides must keep
// using the same folding, or existing entries would be missed.
std::string EntryKey(const std::string& Name) { return UpperShortStrUtf8Bytes(ShortString(Name).View()); }

}  // namespace

// ---- tPakFileReader ------------------------------------------------------------------------

tPakFileReader::tPakFileReader(const std::string& anArchive, int32_t anEntSize, const std::string& anEntryName)
    : fArchiveFileName(anArchive), fInputSource(TPakFileReaderInputSource::ArcFile), fEntryName(anEntryName),
      fEntSize(anEntSize) {}

// The stream is borrowed, not owned. The archive name is just a label here, used for the unzipper
// and not as a path.
tPakFileReader::tPakFileReader(os::TMemoryStream* anArchiveStream, int32_t anEntSize, const std::string& anEntryName)
    : fArchiveFileName("Memorystream:" + anEntryName), fArchiveStream(anArchiveStream),
      fInputSource(TPakFileReaderInputSource::ArcStream), fEntryName(anEntryName), fEntSize(anEntSize) {}

// A null multi-reader is accepted at this point and gives an empty name part; Open is what rejects
// it.
tPakFileReader::tPakFileReader(tPakFileMultiReader* aMultiReader, int32_t anEntSize, const std::string& anEntryName)
    : fArchiveFileName("Multireader for:" +
                       (aMultiReader ? std::filesystem::path(aMultiReader->Archive()).filename().string() : std::string())),
      fMultiReader(aMultiReader), fInputSource(TPakFileReaderInputSource::Multireader), fEntryName(anEntryName),
      fEntSize(anEntSize) {}

tPakFileReader::~tPakFileReader() {
    Close();
    fEntryStream.reset();
}

// Extracts at most once per opening: while open, a further call returns the stored result, even a
// failed one, until Close. An exception on the way leaves the reader not open, so the next call
// tries again.
bool tPakFileReader::Open() {
    if (fIsOpen) return fEntryStreamValid;
    int64_t size = 0;
    bool isZip = false;
    std::string fileForName;  // the archive file, for the failure message
    switch (fInputSource) {
    case TPakFileReaderInputSource::ArcFile:
        // A file whose size cannot be read counts as empty and thus ends in a plain false below.
        if (!GetFileSize64Plain(fArchiveFileName, size, false)) size = 0;
        fileForName = fArchiveFileName;
        if (size >= ZipSignatureSize()) isZip = IsZipFile(fArchiveFileName);
        break;
    case TPakFileReaderInputSource::ArcStream:
        size = fArchiveStream ? fArchiveStream->Size() : 0;
        if (size >= ZipSignatureSize()) isZip = IsZipStream(fArchiveStream);
        break;
    case TPakFileReaderInputSource::Multireader:
        if (!fMultiReader) throw EInvalidInputSource("tPakFileReader.Open: invalid input source.");
        // A multi-reader built over a stream has an empty archive name, which is how the two kinds
        // are told apart.
        if (!fMultiReader->Archive().empty()) {
            size = fMultiReader->ArchiveSize();
            fileForName = fMultiReader->Archive();
            if (size >= ZipSignatureSize()) isZip = IsZipFile(fMultiReader->Archive());
        } else {
            size = fMultiReader->ArchiveStream() ? fMultiReader->ArchiveStream()->Size() : 0;
            if (size >= ZipSignatureSize()) isZip = IsZipStream(fMultiReader->ArchiveStream());
        }
        break;
    default:
        throw EInvalidInputSource("tPakFileReader.Open: invalid input source.");
    }
    bool result = false;
    // Data shorter than a zip signature is not extracted at all. Anything longer that is not a zip
    // takes the legacy path, which throws for a multi-reader.
    if (size >= ZipSignatureSize()) result = isZip ? ExtractFromZip() : ReadOldFormat();
    fEntryStreamValid = result;
    if (!result && fFatalBreak) {
        if (!fileForName.empty())
            ReportFatalError("Could not extract entry \"" + fEntryName + "\" archive \"" + fileForName + "\" .");
        else
            ReportFatalError("Could not extract entry \"" + fEntryName + "\" from archive Stream.");
    }
    fIsOpen = true;
    return result;
}

bool tPakFileReader::ExtractFromZip() {
    try {
        if (fInputSource == TPakFileReaderInputSource::Multireader) {
            // The shared unzipper is opened on demand and its pointer fetched again for each
            // extraction, because the multi-reader may have closed and rebuilt it in between.
            fMultiReader->OpenUnzipper();
            fUnzipper = fMultiReader->Unzipper();
        } else if (!fOwnUnzipper) {
            fOwnUnzipper = std::make_unique<TQuorAbbreviaUnZip>();
            if (fInputSource == TPakFileReaderInputSource::ArcFile)
                fOwnUnzipper->SetFileName(fArchiveFileName);
            else
                fOwnUnzipper->LoadFromStream(fArchiveStream, fArchiveFileName);
            fOwnUnzipper->SetUsePassword(ZipContainerPassword());
            fUnzipper = fOwnUnzipper.get();
        }
        auto entry = std::make_unique<os::TMemoryStream>();
        // The entry of that name: "*" and "?" in a name are plain characters, not a mask.
        bool ok = fUnzipper->DoUnZipEntryToStream(fEntryName, entry.get());
        // Unzipping leaves the position behind the written data; without the rewind the first read
        // would already be at the end.
        entry->SetPosition(0);
        fEntryStream = std::move(entry);
        return ok;
    } catch (const EZipError& e) {
        // Zip errors become a logged false, while other exceptions pass on to the caller. The
        // empty stream set below makes Eof true and reads return 0 bytes.
        DebugLog("tPakFileReader.ExtractFromZip: " + std::string(e.what()), kPackTraceCategory);
        if (!fEntryStream) fEntryStream = std::make_unique<os::TMemoryStream>();
        return false;
    }
}

const std::string& tPakFileReader::TempDir() {
    // The name is chosen once per reader, and its random digits keep parallel readers apart. The
    // folder is ensured on each call because Close deletes it but keeps the name.
    if (fTempDir.empty()) fTempDir = JoinPath(GetPathLocTmp(), NewGuidDigits());
    ForceDirPath(fTempDir);
    return fTempDir;
}

bool tPakFileReader::ReadOldFormat() {
    std::string archive;
    switch (fInputSource) {
    case TPakFileReaderInputSource::ArcFile:
        archive = fArchiveFileName;
        // Called for its effect: it sets fTempDir, used below, and creates the folder.
        TempDir();
        break;
    case TPakFileReaderInputSource::ArcStream: {
        archive = JoinPath(TempDir(), NewGuidDigits() + ".ARC");
        // The stream belongs to the caller, so its position is put back after the whole archive
        // has been written out for the external program.
        int64_t pos = fArchiveStream->Position();
        fArchiveStream->SaveToFile(archive);
        fArchiveStream->SetPosition(pos);
        break;
    }
    default:
        throw EInvalidInputSource("tPakFileReader.ReadOldFormat: invalid input source.");
    }
    fEntryStream.reset();
    tUpgraderProcessStarter starter;
    // The result comes from the program's exit code, whereas the entry stream depends on whether
    // the file is there. Users of the stream therefore have to check it separately from the
    // result.
    bool result = starter.ExtractFragment(archive, AddBackslash(fTempDir), fEntryName);
    std::string extracted = JoinPath(fTempDir, fEntryName);
    if (FilePresent(extracted))
        fEntryStream = std::make_unique<os::TFileStream>(extracted, os::fmOpenRead | os::fmShareDenyWrite);
    return result;
}

bool tPakFileReader::Close() {
    bool wasOpen = fIsOpen;
    fIsOpen = false;
    // Only an unzipper of its own is released; the one of a multi-reader stays open for the other
    // readers.
    if (fInputSource == TPakFileReaderInputSource::ArcFile || fInputSource == TPakFileReaderInputSource::ArcStream) {
        fOwnUnzipper.reset();
        fUnzipper = nullptr;
    }
    // On the legacy path this stream holds a file inside the temporary folder open, so it has to
    // go before the folder is deleted.
    fEntryStream.reset();
    if (!fTempDir.empty()) {
        std::string error;
        try {
            KillWholeDirSub(fTempDir, error);
        } catch (const std::exception& e) {
            // The destructor runs Close, and an exception leaving a destructor would end the
            // program, so a failed cleanup is just logged.
            DebugLog("tPakFileReader.Close: " + std::string(e.what()), kPackTraceCategory);
        }
    }
    return wasOpen;
}

bool tPakFileReader::Eof() {
    if (!fEntryStream) return true;
    return fEntryStream->Position() >= fEntryStream->Size();
}

// The return value is true even at the end of the entry; callers must judge by Read.
bool tPakFileReader::ReadBytes(void* Buffer, uint16_t Count, int32_t& Read) {
    Read = fEntryStream ? fEntryStream->Read(Buffer, Count) : 0;  // no stream after a failed Open: nothing read
    return true;
}

// Reads one record of fEntSize bytes. With a size of 100 and 40 bytes left, Read is 40 and the
// result false. The size must fit into 16 bits, the width of the count.
bool tPakFileReader::GetEnt(void* Buffer) {
    int32_t read = 0;
    ReadBytes(Buffer, static_cast<uint16_t>(fEntSize), read);
    return read == fEntSize;
}

// Opens the reader when needed. The entry stream's position is restored, so a copy does not
// disturb record reading in progress; on failure the target is emptied.
bool tPakFileReader::FillIntoStream(os::TStream* aStream) {
    Open();
    if (fEntryStreamValid && fEntryStream) {
        int64_t pos = fEntryStream->Position();
        aStream->CopyFrom(*fEntryStream, 0);
        fEntryStream->SetPosition(pos);
    } else {
        aStream->SetSize(0);
    }
    return fEntryStreamValid;
}

// ---- tPakFileMultiReader -------------------------------------------------------------------

tPakFileMultiReader::tPakFileMultiReader(os::TStream* anArchiveStream) : fArchiveStream(anArchiveStream) {
    if (!anArchiveStream) throw EArgumentNilException("tPakFileMultiReader.Create: anArchiveStream must be valid.");
    // The size is taken once here and is not updated if the borrowed stream changes later.
    fArchiveSize = anArchiveStream->Size();
}

tPakFileMultiReader::tPakFileMultiReader(const std::string& anArchive) : fArchive(anArchive) {
    // Size 0 makes FillIntoStream and EntryExists return false without opening an unzipper.
    if (!GetFileSize64Plain(anArchive, fArchiveSize, false)) fArchiveSize = 0;
}

tPakFileMultiReader::~tPakFileMultiReader() {
    Close();
    fEntryLookUpDict.reset();
}

void tPakFileMultiReader::OpenUnzipper() {
    if (fUnzipper) return;
    auto unzip = std::make_unique<TQuorAbbreviaUnZipBuffered>();
    unzip->SetUsePassword(ZipContainerPassword());
    if (fArchiveStream)
        unzip->LoadFromStream(fArchiveStream, "TPakFileMultiReader.InputStream");
    else
        unzip->SetFileName(fArchive);
    // Stored only when password and source are set, so an exception before this leaves no
    // half-prepared unzipper and the next call starts afresh.
    fUnzipper = std::move(unzip);
}

// The name set survives, so EntryExists keeps answering from it after Close.
void tPakFileMultiReader::Close() { fUnzipper.reset(); }

// Rewinds the target on success only. Zip errors are not caught here, unlike in
// tPakFileReader::ExtractFromZip.
bool tPakFileMultiReader::FillIntoStream(const std::string& aEntryName, os::TStream* aStream) {
    if (!aStream) throw EArgumentNilException("tPakFileMultiReader.FillIntoStream: aStream must valid.");
    if (fArchiveSize < ZipSignatureSize()) return false;
    OpenUnzipper();
    bool ok = fUnzipper->DoUnZipEntryToStream(aEntryName, aStream);
    if (ok) aStream->SetPosition(0);
    return ok;
}

std::unique_ptr<os::TMemoryStream> tPakFileMultiReader::Extract(const std::string& aEntryName) {
    auto stream = std::make_unique<os::TMemoryStream>();
    if (!FillIntoStream(aEntryName, stream.get())) return nullptr;
    return stream;
}

void tPakFileMultiReader::RaiseRecSize(const std::string& Text) { throw EInvalidOperation(Text); }

// The first call reads the names of the whole archive into a set; later calls just look there.
bool tPakFileMultiReader::EntryExists(const std::string& aEntryName) {
    if (fArchiveSize < ZipSignatureSize()) return false;
    if (!fEntryLookUpDict) {
        OpenUnzipper();
        auto set = std::make_unique<THashSet<std::string>>();
        std::vector<std::string> names;
        std::string error;
        fUnzipper->GetEntryNames(names, error);
        for (const auto& n : names) set->AddOnce(EntryKey(n));
        // Assigned after filling, so an exception while listing cannot leave a partial set that
        // would deny existing entries.
        fEntryLookUpDict = std::move(set);
    }
    return fEntryLookUpDict->Contains(EntryKey(aEntryName));
}

// ---- tUpgraderProcessStarter ---------------------------------------------------------------

const std::string& tUpgraderProcessStarter::ExePath() {
    // Computed only while empty, so a path given through SetExePath takes precedence.
    if (fExePath.empty()) {
        // The folder the program was started from, also once its running file was renamed.
        const std::string self = os::ExecutablePath();
        fExePath = JoinPath(self.empty() ? std::string() : std::filesystem::path(self).parent_path().string(), kUpgraderName);
    }
    return fExePath;
}

std::vector<std::string> tUpgraderProcessStarter::BuildArguments(const std::string& anArchive,
                                                                 const std::string& aCommand,
                                                                 const std::vector<std::string>& aArgs) {
    // The order is positional: extracting entry X of a.pak into T/ yields a.pak, EXTRACT, T/, X.
    std::vector<std::string> args{anArchive, aCommand};
    args.insert(args.end(), aArgs.begin(), aArgs.end());
    return args;
}

bool tUpgraderProcessStarter::startProcess(const std::string& anArchive, const std::string& aCommand,
                                           const std::vector<std::string>& aArgs) {
    try {
        // Each value is its own argument of the vector: no quoting, no shell.
        const auto args = BuildArguments(anArchive, aCommand, aArgs);
        // Cleared so that the captured lines belong to this run alone.
        fConsoleOutput.clear();
        if (!FilePresent(ExePath()))
            throw ENotSupportedException(std::string(kUpgraderName) + " is not available on this system: \"" +
                                         ExePath() + "\" not found");
        int pid = 0;
        uint32_t code = RunProcessCaptured(ExePath(), args, &fConsoleOutput, nullptr, pid);
        // False means that the program ran and returned a nonzero exit code.
        return code == 0;
    } catch (const std::exception& e) {
        fError = e.what();
        ReportFatalError("tUpgraderProcessStarter.startProcess",
                         std::string("Error while calling ") + kUpgraderName + ": " + fError);
        // A missing program or a failed start does not return to the caller. _Exit ends the
        // process at once, without running destructors, so a calling tPakFileReader does not get
        // to its Close.
        std::_Exit(1);
    }
}

bool tUpgraderProcessStarter::ExtractFragment(const std::string& anArchive, const std::string& aPath,
                                              const std::string& anEntry) {
    return startProcess(anArchive, "EXTRACT", {aPath, anEntry});
}

bool tUpgraderProcessStarter::ExtractAll(const std::string& anArchive, const std::string& aPath) {
    return startProcess(anArchive, "EXTRACTALL", {aPath});
}

}  // namespace quor
