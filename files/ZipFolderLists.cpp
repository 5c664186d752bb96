/*
 * Packs listed files into a zip and joins an executable, a zip and a fixed-size trailer into one
 * self-packed program. The archive functions narrow down step by step to CreateZipFromFileLists,
 * which does the adding, the password and the error handling for them. The self-packing half takes
 * a finished zip from disk and appends it unchanged, so the archive has to be complete before it
 * is called. Both halves catch standard exceptions raised by their work and return false instead.
 * No state is kept between calls.
 */
#include "files/ZipFolderLists.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "base/Basics.h"
#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Streams.h"

namespace quor {

namespace {

std::string UpperAscii(std::string s) {
    // The cast to unsigned char matters for bytes from 0x80 up: where char is signed they would
    // reach toupper as negative values, which is undefined.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// True when File may be packed; a null list excludes nothing. For "Data.TMP" and the ending ".tmp"
// both are raised to upper case, and the last 4 of the 8 characters match, so the file is left
// out.
bool PassesExclusions(const std::string& File, const std::vector<std::string>* Exclusions) {
    if (!Exclusions) return true;
    std::string name = UpperAscii(File);
    for (const auto& e : *Exclusions) {
        std::string end = UpperAscii(e);
        // An empty ending would match every name, so it is skipped. The size test keeps the
        // subtraction from wrapping when the ending is longer than the name.
        if (!end.empty() && name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
            return false;
    }
    return true;
}

// The trailer's marker, the 16-byte form of {28C42C90-E15B-4245-9C3A-F946C7335C9F}.
constexpr std::array<uint8_t, 16> kSelfPackMarker = {0x90, 0x2C, 0xC4, 0x28, 0x5B, 0xE1, 0x45, 0x42,
                                                     0x9C, 0x3A, 0xF9, 0x46, 0xC7, 0x33, 0x5C, 0x9F};

// Writes v lowest byte first, whatever the byte order of the machine: 300 (0x12C) becomes 2C 01 00
// 00. The caller provides four writable bytes at p.
void Put32(uint8_t* p, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

bool CreateZipFromFileLists(const std::string& ZipFile, const std::vector<std::string>& RootDirs,
                            const std::vector<std::vector<std::string>>& Files, bool ShowError,
                            TProgressBar* ProgressBar, std::string& Error, bool UsePassword,
                            const std::vector<std::string>* Exclusions, const std::string& Password, int* SystemError) {
    if (SystemError) *SystemError = 0;
    if (RootDirs.size() != Files.size()) ReportFatalError("Count of RootDir and files dont't match.");
    // The smaller count keeps the index valid in both lists, should ReportFatalError return after
    // a mismatch.
    const std::size_t count = std::min(RootDirs.size(), Files.size());
    // Declared outside the try block so that the catch handler can still discard its changes.
    TQuorAbbreviaZip zipper;
    try {
        // The archive is written anew: an earlier zip of that name is not extended.
        if (FilePresent(ZipFile) && !EraseFilePlain(ZipFile))
            throw EZipError("Cannot replace \"" + ZipFile + "\"");
        zipper.SetFileName(ZipFile);
        if (ProgressBar) zipper.SetProgressBar(ProgressBar);
        // With raising switched off, files that fail are gathered and named together after DoZip,
        // instead of the first one ending the run.
        zipper.SetRaiseAddFileError(false);
        for (std::size_t i = 0; i < count; ++i) {
            if (!RootDirs[i].empty()) {
                // A root folder that does not exist is created before its list is added.
                // Exclusions is not consulted on this branch.
                if (!DirPresent(RootDirs[i])) CreateDirPlain(RootDirs[i]);
                zipper.AddFiles(RootDirs[i], Files[i]);
            } else {
                for (const auto& f : Files[i])
                    if (PassesExclusions(f, Exclusions)) zipper.AddFile(f);
            }
        }
        // Password counts only with UsePassword set; an empty one then selects the container
        // password. It has to be set before DoZip.
        if (UsePassword) zipper.SetPassword(Password.empty() ? ZipContainerPassword() : ToSingleByteText(Password));
        zipper.DoZip();
        // The throw below lands in this function's own catch, so a partial archive is reported the
        // same way as any other failure.
        if (!zipper.AddFailures().empty()) {
            std::string list;
            for (const auto& f : zipper.AddFailures()) list += (list.empty() ? "" : "; ") + f;
            EraseFilePlain(ZipFile);  // an archive that lacks listed files is no package
            throw EZipError("Files could not be added to \"" + ZipFile + "\": " + list);
        }
        return true;
    } catch (const std::exception& e) {
        zipper.DiscardChanges();
        Error = e.what();
        // Only EZipError carries a system error number; for other exceptions SystemError keeps the
        // 0 set on entry.
        if (const auto* zipError = dynamic_cast<const EZipError*>(&e); zipError && SystemError)
            *SystemError = zipError->SystemError();
        if (ShowError) ReportFatalError("Fehler beim Erstellen von \"" + ZipFile + "\". (ZIP)", e.what());
        return false;
    }
}

bool CreateZipFromFileList(const std::string& ZipFile, const std::string& BaseDir, const std::vector<std::string>& Files,
                           bool ShowError, TProgressBar* ProgressBar, std::string& Error, bool UsePassword,
                           const std::vector<std::string>* Exclusions, const std::string& Password, int* SystemError) {
    // One root and one list, so the counts always match.
    return CreateZipFromFileLists(ZipFile, {BaseDir}, {Files}, ShowError, ProgressBar, Error, UsePassword, Exclusions,
                                  Password, SystemError);
}

bool CreateZipFromFileArray(const std::string& ZipFile, const std::string& BaseDir, const std::vector<std::string>& Files,
                            bool ShowError, bool UsePassword, const std::vector<std::string>* Exclusions) {
    // Empty names are dropped here, as a fixed-size array may have unused places. The error text
    // stays local: the caller gets only the result and, with ShowError, the report.
    std::vector<std::string> list;
    for (const auto& f : Files)
        if (!f.empty()) list.push_back(f);
    std::string error;
    return CreateZipFromFileList(ZipFile, BaseDir, list, ShowError, nullptr, error, UsePassword, Exclusions, {});
}

bool CreateZipFromFiles(const std::string& ZipFile, const std::string& BaseDir, const std::vector<std::string>& Files,
                        bool ShowError, bool UsePassword) {
    return CreateZipFromFileArray(ZipFile, BaseDir, Files, ShowError, UsePassword, nullptr);
}

bool CreateSelfPackedExe(const std::string& ExeFile, const std::string& ZipFile, const std::string& OutFile,
                         const std::string& Name, int32_t EntryCount) {
    // Only -1 starts counting; any other value goes into the trailer as given. The unzip object
    // ends with its block, before the zip is opened again as a stream.
    if (EntryCount == -1) {
        EntryCount = 0;
        try {
            TQuorAbbreviaUnZip unzip;
            unzip.SetFileName(ZipFile);
            unzip.SetUsePassword(ZipContainerPassword());
            EntryCount = static_cast<int32_t>(unzip.FilesList().size());
        } catch (const std::exception&) {
            EntryCount = 0;
        }
    }
    try {
        os::TFileStream exe(ExeFile, os::fmOpenRead | os::fmShareDenyWrite);
        os::TFileStream zip(ZipFile, os::fmOpenRead | os::fmShareDenyWrite);
        int64_t exeSize = exe.Size();
        // The trailer holds this size as a signed 32-bit number, at most 2147483647. It is also
        // the offset at which the zip's bytes begin.
        if (exeSize > std::numeric_limits<int32_t>::max()) throw EZipError("Executable too large: \"" + ExeFile + "\"");
        // Written beside the output and renamed over it: a full disk leaves no cut program behind.
        return os::WriteFileAtomically(OutFile, [&](os::FileHandle h) {
            os::THandleStream out(h);
            exe.SetPosition(0);
            zip.SetPosition(0);
            out.CopyFrom(exe, 0);
            out.CopyFrom(zip, 0);
            // Zero-filled first, so bytes not set below are written as 0: the unused part of the
            // name and everything from offset 41 to 86.
            std::array<uint8_t, SelfPackTrailerSize> trailer{};
            std::copy(kSelfPackMarker.begin(), kSelfPackMarker.end(), trailer.begin());
            Put32(&trailer[16], static_cast<int32_t>(exeSize));
            // Converted before cutting, so the limit of 12 counts bytes. The name fills at most
            // offsets 21 to 32, just short of the entry count at 33; "Report" stores length 6 at
            // offset 20 and uses 21 to 26.
            std::string shortName = ToSingleByteText(Name).substr(0, 12);
            trailer[20] = static_cast<uint8_t>(shortName.size());
            std::copy(shortName.begin(), shortName.end(), trailer.begin() + 21);
            Put32(&trailer[33], EntryCount);
            Put32(&trailer[37], 123456);
            out.WriteBuffer(trailer.data(), SelfPackTrailerSize);
            return true;
        });
    } catch (const std::exception&) {
        // A source that cannot be opened and an executable that is too large both end here,
        // without a text for the caller.
        return false;
    }
}

bool CreateSelfPackedExeFromZip(const std::string& ExeFile, const std::string& ZipFile, const std::string& OutFile,
                                const std::string& Name) {
    return CreateSelfPackedExe(ExeFile, ZipFile, OutFile, Name, -1);
}

}  // namespace quor
