#pragma once
// The framework's only door to zip archives: a zipper and an unzipper over our archive pack
// (platform/zip), and procedures that open archives with the container password.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/System.h"
#include "platform/os/Streams.h"
#include "platform/core/Classes.h"
#include "platform/zip/ZipArchive.h"

namespace quor {

class TProgressBar;

// Moves a progress bar to Position of Max and lets the application handle pending messages. The
// user-interface layer installs it; it is called from the thread that zips (often a pool task),
// so it must marshal to the user-interface thread. Empty: bars are not moved.
using TZipProgressBarMover = std::function<void(TProgressBar* Bar, int32_t Position, int32_t Max)>;
TZipProgressBarMover SetZipProgressBarMover(TZipProgressBarMover Mover);

// The container password of every zip of the framework: a setting whose default is the one fixed
// password of the containers (QUOR_ZIP_CONTAINER_PASSWORD overrides it). Never logged or shown.
std::string ZipContainerPassword();
void SetZipContainerPassword(const std::string& Password);
// A text in the system's single-byte code page (Windows-1252), as passwords and short names are
// stored; characters outside it become "?".
std::string ToSingleByteText(const std::string& Utf8);

// Errors of the archive pack reach callers as this class (the message names the entry or file),
// with the pack's kind of failure, the entry concerned and the system's errno where there is one.
class EZipError : public Exception {
public:
    using Exception::Exception;
    explicit EZipError(const zip::ZipError& e)
        : Exception(e.what()), fKind(e.GetKind()), fEntry(e.Entry()), fSystemError(e.SystemError()) {}
    zip::ZipError::Kind Kind() const { return fKind; }
    const std::string& Entry() const { return fEntry; }
    int SystemError() const { return fSystemError; }

private:
    zip::ZipError::Kind fKind = zip::ZipError::Kind::Io;
    std::string fEntry;
    int fSystemError = 0;
};
// The password does not fit an encrypted entry.
class EZipInvalidPassword : public EZipError {
public:
    using EZipError::EZipError;
};

enum class TAbZipDeflationOption { doInvalid, doNormal, doMaximum, doFast, doSuperFast };

class TZipFileInfo {
public:
    std::string FilePath;
    std::string FileName;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    bool FileSelected = false;
    int32_t FileAge = 0;
    // The part of FileName after the last "\" or ":".
    std::string OnlyFileName() const;
};

using TZipFileInfoList = std::vector<std::unique_ptr<TZipFileInfo>>;

class TQuorZipBase : public TObject {
public:
    TQuorZipBase();
    ~TQuorZipBase() override;

    int32_t Progress() const { return FProgress; }
    int32_t ProgressMax() const { return FProgressMax; }
    os::TStream* FileStream() const { return FFileStream; }
    const std::string& LogFilePath() const { return FLogFilePath; }
    const std::string& BaseDir() const { return FBaseDir; }
    const std::string& FileName() const { return FFileName; }
    const std::string& Password() const { return FPassword; }
    const std::string& Mask() const { return FMask; }
    int32_t SplitSize() const { return FSplitSize; }
    bool Recursive() const { return FRecursiveDirs; }
    TProgressBar* ProgressBar() const { return FProgressbar; }
    bool IsEncrypted() const { return FIsEncrypted; }
    const TZipFileInfoList& FilesList() { return GetFilesList(); }
    const TZipFileInfoList& GetFilesList();

    TNotifyEvent OnProgressChanged;
    TNotifyEvent OnProgressMaxChanged;

    virtual void SetFileName(const std::string& Value) = 0;
    virtual void SetFileStream(os::TStream* Value) = 0;
    virtual void SetPassword(const std::string& Value) = 0;
    virtual void SetMask(const std::string& Value) = 0;
    virtual void SetRecursive(bool Value) = 0;
    virtual void SetSplitSize(int32_t Value) = 0;
    virtual void SetProgressBar(TProgressBar* Value) = 0;
    virtual void SetBaseDir(const std::string& Value);
    virtual void SetLogFilePath(const std::string& Value) = 0;
    virtual void LoadFromStream(os::TStream& Stream, const std::string& Name) = 0;
    virtual void AddFiles(const std::string& RootDir, const std::vector<std::string>& Files) = 0;
    virtual void AddFile(const std::string& FileName) = 0;
    virtual void AddFileFromStream(const std::string& Name, os::TStream& Stream) = 0;
    virtual void DoZip() = 0;
    virtual void RemoveFile(const std::string& FileName) = 0;
    virtual void RemoveAllFiles() = 0;

protected:
    virtual void RefreshFilesList() = 0;
    virtual void DoProgressChanged();
    virtual void DoProgressMaxChanged();
    virtual void SetProgress(int32_t Value);
    virtual void SetProgressMax(int32_t Value);

    int32_t FProgress = 0;
    int32_t FProgressMax = 0;
    os::TStream* FFileStream = nullptr;
    std::string FLogFilePath;
    std::string FBaseDir;
    std::string FFileName;
    std::string FPassword;
    std::string FMask = "*.*";
    int32_t FSplitSize = 0;
    bool FRecursiveDirs = false;
    TProgressBar* FProgressbar = nullptr;
    TZipFileInfoList fFilesList;
    bool FIsEncrypted = false;
    bool fFilesListValid = false;
};

class TQuorAbbreviaZip : public TQuorZipBase {
public:
    TQuorAbbreviaZip();
    // Pending changes of an archive that was not saved are written first; a failure is logged.
    ~TQuorAbbreviaZip() override;

    bool RaiseAddFileError() const { return fRaiseAddFileError; }
    void SetRaiseAddFileError(bool Value) { fRaiseAddFileError = Value; }
    TAbZipDeflationOption DeflationMode() const { return fDeflation; }
    void SetDeflationMode(TAbZipDeflationOption Value);
    // Files that could not be added while RaiseAddFileError is false, with the reason.
    const std::vector<std::string>& AddFailures() const { return fAddFailures; }
    // Forgets the archive and every change not yet written.
    void DiscardChanges();

    void SetFileName(const std::string& Value) override;
    void SetFileStream(os::TStream* Value) override;
    void SetPassword(const std::string& Value) override;
    void SetMask(const std::string& Value) override;
    void SetRecursive(bool Value) override;
    void SetSplitSize(int32_t Value) override;
    void SetProgressBar(TProgressBar* Value) override;
    void SetLogFilePath(const std::string& Value) override;
    void LoadFromStream(os::TStream& Stream, const std::string& Name) override;
    void AddFiles(const std::string& RootDir, const std::vector<std::string>& Files) override;
    void AddFile(const std::string& FileName) override;
    void AddFileFromStream(const std::string& Name, os::TStream& Stream) override;
    void DoZip() override;
    void RemoveFile(const std::string& FileName) override;
    void RemoveAllFiles() override;

protected:
    void RefreshFilesList() override;
    // The pack's archive, for writers that need more of it than this class offers.
    std::unique_ptr<zip::ZipArchive> AbZipper;

private:
    void Hook();
    bool HasArchive() const;

    bool fRaiseAddFileError = true;
    TAbZipDeflationOption fDeflation = TAbZipDeflationOption::doNormal;
    std::shared_ptr<std::string> fMemory;  // the memory copy of LoadFromStream or the file stream's bytes
    std::vector<std::string> fAddFailures;
};

class TQuorUnZipBase : public TObject {
public:
    TQuorUnZipBase();
    ~TQuorUnZipBase() override;

    const std::string& FileName() const { return FFileName; }
    const std::string& Mask() const { return FMask; }
    const std::string& ExclusionMask() const { return FExclusionMask; }
    const std::string& OutputDir() const { return FOutputDir; }
    const std::string& UsePassword() const { return FUsePassword; }
    bool RecreateDirs() const { return FRecreateDirs; }
    int32_t Progress() const { return FProgress; }
    TProgressBar* ProgressBar() const { return FProgressbar; }
    const TZipFileInfoList& FilesList() const { return fFilesList; }

    virtual void SetFileName(const std::string& Value) = 0;
    virtual void SetUsePassword(const std::string& Value) = 0;
    virtual void SetRecreateDirs(bool Value) = 0;
    virtual void SetOutputDir(const std::string& Value) = 0;
    virtual void SetMask(const std::string& Value) = 0;
    virtual void SetExclusionMask(const std::string& Value) = 0;
    virtual void SetProgressBar(TProgressBar* Value) = 0;
    virtual void RefreshFilesList() = 0;
    virtual void SetForceType() = 0;
    virtual void DeleteFile(const std::string& FileName) = 0;
    virtual void LoadFromStream(os::TStream* Stream, const std::string& Name) = 0;
    virtual void DoUnZip() = 0;
    virtual std::unique_ptr<os::TMemoryStream> DoUnZipToStream(const std::string& Mask) = 0;
    virtual bool DoUnZipToStream(const std::string& Mask, os::TStream* Stream) = 0;
    // Extracts the file entry of that name into Stream at its position: the entry of that whole
    // name, else for a name without a folder the first entry whose part after the last folder fits
    // (as the pack compares masks); "/" and "\" alike, letters without regard to case, "*" and "?"
    // plain characters. False when there is none.
    virtual bool DoUnZipEntryToStream(const std::string& EntryName, os::TStream* Stream) = 0;
    virtual bool DoesUncompressedSizeMatch(const std::string& Name, int64_t Size) = 0;

protected:
    std::string FFileName;
    std::string FMask = "*.*";
    std::string FExclusionMask;
    std::string FOutputDir;
    std::string FUsePassword;
    bool FRecreateDirs = true;
    int32_t FProgress = 0;
    TProgressBar* FProgressbar = nullptr;
    TZipFileInfoList fFilesList;
};

class TQuorAbbreviaUnZip : public TQuorUnZipBase {
public:
    TQuorAbbreviaUnZip();
    ~TQuorAbbreviaUnZip() override;

    void SetFileName(const std::string& Value) override;
    void SetUsePassword(const std::string& Value) override;
    void SetRecreateDirs(bool Value) override;
    void SetOutputDir(const std::string& Value) override;
    void SetMask(const std::string& Value) override;
    void SetExclusionMask(const std::string& Value) override;
    void SetProgressBar(TProgressBar* Value) override;
    void RefreshFilesList() override;
    void SetForceType() override;
    void DeleteFile(const std::string& FileName) override;
    void LoadFromStream(os::TStream* Stream, const std::string& Name) override;
    void DoUnZip() override;
    // Unpacks into the held folder OutputFolder (a new folder of this run), making only new folders
    // and files there and reporting each to Made (zip::ZipArchive::ExtractInto: its path below the
    // folder and a file's size); ShownDir names it in messages. Nothing is made by path.
    void DoUnZipInto(int OutputFolder, const std::string& ShownDir, const zip::MadeSink& Made);
    // Reads the archive from Source (one file held open for a whole run, say), named Name.
    void SetSource(std::unique_ptr<zip::ByteSource> Source, const std::string& Name);
    // The archive as read: its entries are the ones an unpack of this object writes.
    const zip::ZipArchive& Archive() const { return *AbUnZipper; }
    std::unique_ptr<os::TMemoryStream> DoUnZipToStream(const std::string& Mask) override;
    bool DoUnZipToStream(const std::string& Mask, os::TStream* Stream) override;
    bool DoUnZipEntryToStream(const std::string& EntryName, os::TStream* Stream) override;
    bool DoesUncompressedSizeMatch(const std::string& Name, int64_t Size) override;
    // Appends every entry's FileName to List; an error's message goes to ErrorText (else empty).
    void GetEntryNames(std::vector<std::string>& List, std::string& ErrorText);

protected:
    std::unique_ptr<zip::ZipArchive> AbUnZipper;
};

// Reads the archive through a buffered file stream opened for shared reading.
class TQuorAbbreviaUnZipBuffered : public TQuorAbbreviaUnZip {
public:
    TQuorAbbreviaUnZipBuffered();
    ~TQuorAbbreviaUnZipBuffered() override;
    void SetFileName(const std::string& Value) override;

private:
    std::unique_ptr<os::TStream> fBufferedFileStream;
};

// Asked with true when an extracted entry's size does not match the archive's list; answers
// whether to accept it.
using TSizeCheckFunc = std::function<bool(bool)>;

bool IsZipFile(const std::string& FileName);
bool IsZipStream(os::TStream* Stream);
int32_t ZipSignatureSize();

bool UnzipWithPassword(const std::string& ZipFile, const std::string& OutputDir, TProgressBar* ProgressBar = nullptr);
// EntryNames receives every entry's FileName before unpacking; with Masks, one pass per mask.
bool UnzipWithPasswordEx(const std::string& ZipFile, const std::string& OutputDir, TProgressBar* ProgressBar,
                         std::vector<std::string>* EntryNames, const std::string& Mask, bool RecreateDirs,
                         const std::vector<std::string>* Masks);
// Largest entry unpacked into a memory stream (language files, pak entries, resources): a larger
// one is refused with EZipError before anything is unpacked, so that a small hostile zip cannot
// exhaust memory. 256 MiB unless set otherwise.
int64_t MaxZipEntryInMemory();
void SetMaxZipEntryInMemory(int64_t Bytes);

// The entry procedures take an entry's name, never a mask (DoUnZipEntryToStream): a name from a file
// or a user that holds "*" or "?" cannot pick another entry.
bool ExtractEntryIntoStream(const std::string& EntryName, TProgressBar* ProgressBar, os::TStream* ZipStream,
                            os::TStream* Stream, TQuorUnZipBase* Unzipper, const TSizeCheckFunc& SizeCheck);
std::unique_ptr<os::TMemoryStream> ExtractEntryToMemStream(const std::string& EntryName, TProgressBar* ProgressBar,
                                                           os::TStream* ZipStream, TQuorUnZipBase* Unzipper = nullptr);
std::unique_ptr<os::TMemoryStream> UnzipEntryToMemStream(const std::string& ZipFile, const std::string& EntryName,
                                                         TProgressBar* ProgressBar = nullptr,
                                                         const TSizeCheckFunc& SizeCheck = nullptr);
bool UnzipEntryIntoStream(const std::string& ZipFile, const std::string& EntryName, TProgressBar* ProgressBar,
                          os::TStream* Stream, const TSizeCheckFunc& SizeCheck = nullptr);

}  // namespace quor
