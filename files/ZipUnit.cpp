/*
 * Steers zip::ZipArchive objects to build, change and unpack zip archives and to read single
 * entries into streams. Pack wraps the archive calls and turns their errors into EZipError or
 * EZipInvalidPassword. The zipper collects changes on an opened archive and writes them in DoZip,
 * rebuilding its file list on demand, while the unzipper fills its list as soon as an archive is
 * opened. The procedures at the end open an archive, apply the container password and extract;
 * some turn errors into a log line and a false or null result. The progress bar mover and the
 * container password are shared by the whole process under one mutex.
 */
#include "files/ZipUnit.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/Basics.CodeTables.h"
#include "base/winlog.h"
#include "files/BufferedFileStream.h"
#include "files/FBasics.h"

namespace quor {

namespace {

// Category given to DebugLog for errors that are logged here instead of reaching the caller.
constexpr int32_t kPackTraceCategory = 42;

// Guards gMover, gPasswordSet and gPassword. It is not recursive, so no callback may run while it
// is held.
std::mutex gSettingsMutex;
TZipProgressBarMover gMover;
// Kept apart from gPassword so that a password deliberately set to empty is not replaced by the
// default.
bool gPasswordSet = false;
std::string gPassword;

void MoveBar(TProgressBar* Bar, int32_t Position, int32_t Max) {
    TZipProgressBarMover mover;
    {
        // The mover is copied under the lock and called after it is released; a mover that itself
        // asks for the password or installs another mover would otherwise deadlock.
        std::lock_guard<std::mutex> lock(gSettingsMutex);
        mover = gMover;
    }
    if (Bar && mover) mover(Bar, Position, Max);
}

// Runs a call of the pack and turns its errors into the framework's exception.
template <class F>
auto Pack(F&& f) -> decltype(f()) {
    // The handler for the wrong password must stand first, since the general one would also take
    // that error and callers could no longer tell it apart. Exceptions of other types pass through
    // unchanged.
    try {
        return f();
    } catch (const zip::ZipInvalidPassword& e) {
        throw EZipInvalidPassword(e);
    } catch (const zip::ZipError& e) {
        throw EZipError(e);
    }
}

}  // namespace

std::string ToSingleByteText(const std::string& Utf8) {
    std::string out;
    for (std::size_t i = 0; i < Utf8.size();) {
        // Utf8NextCodePoint moves i past the character it read; the loop has no step of its own. A
        // character of two bytes such as "é" therefore yields one byte in the result.
        char32_t cp = Utf8NextCodePoint(Utf8, i);
        uint8_t b = '?';
        if (cp < 0x80) b = static_cast<uint8_t>(cp);
        else if (!CodePointToAnsiByte(cp, b)) b = '?';
        out.push_back(static_cast<char>(b));
    }
    return out;
}

namespace {

std::string Backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::string Slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Compares byte by byte through toupper, so lengths must be equal and case folding follows the C
// locale. The casts matter because toupper is undefined for negative char values, which bytes from
// 0x80 up can be.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Copies the stream from its start, whatever its position was, and leaves it behind the last byte
// read. The result is shared so that an archive can hold on to it after the caller has gone.
std::shared_ptr<std::string> ReadWholeStream(os::TStream& Stream) {
    auto bytes = std::make_shared<std::string>();
    Stream.SetPosition(0);
    int64_t size = Stream.Size();
    bytes->resize(static_cast<std::size_t>(std::max<int64_t>(size, 0)));
    std::size_t done = 0;
    while (done < bytes->size()) {
        // Read counts in int32_t, so one request is capped at 1 GiB; a stream of 2.5 GiB takes at
        // least three rounds.
        int32_t want = static_cast<int32_t>(std::min<std::size_t>(bytes->size() - done, 1 << 30));
        int32_t got = Stream.Read(bytes->data() + done, want);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Cuts the buffer to what really arrived, so a stream that ends early leaves no zero bytes at
    // the end.
    bytes->resize(done);
    return bytes;
}

// The archive bytes of a caller's stream, read where the pack asks; the stream stays the caller's.
class StreamSource : public zip::ByteSource {
public:
    // The size is taken once here, with a negative one counted as 0; later growth of the stream is
    // not noticed.
    explicit StreamSource(os::TStream& s) : s_(s), size_(static_cast<std::uint64_t>(std::max<int64_t>(s.Size(), 0))) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        // Seek and read must be one step, or two readers would move each other's position. Only
        // reads through this object are covered, not the owner's direct use of the stream.
        std::lock_guard<std::mutex> lock(m_);
        s_.Seek(static_cast<int64_t>(offset), os::TSeekOrigin::soBeginning);
        std::size_t done = 0;
        auto* p = static_cast<char*>(buffer);
        while (done < n) {
            int32_t got = s_.Read(p + done, static_cast<int32_t>(std::min<std::size_t>(n - done, 1 << 30)));
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        // Fewer than n bytes means the stream ended or a read gave nothing; the caller has to
        // compare the count.
        return done;
    }

private:
    // Not owned: the stream has to outlive this source and so the archive opened over it.
    os::TStream& s_;
    std::uint64_t size_;
    mutable std::mutex m_;
};

// The file date of an entry; entries without date and time count as 1 January 1980, 00:00.
int32_t EntryAge(const zip::ZipItem& Item) {
    // The DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below.
    // Year 0, month 1, day 1 give 32 + 1 = 33, which shifted into the upper half is 0x00210000,
    // with time 0 in the lower half.
    if (Item.DosDate == 0 && Item.DosTime == 0) return (((0 << 9) | (1 << 5) | 1) << 16);
    return Item.FileDate();
}

}  // namespace

// The swap hands the former mover back, so a caller can install its own for a while and restore
// the old one afterwards.
TZipProgressBarMover SetZipProgressBarMover(TZipProgressBarMover Mover) {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    std::swap(gMover, Mover);
    return Mover;
}

std::string ZipContainerPassword() {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    // The environment is looked at once, on the first call without a password set before; later
    // changes to the variable have no effect. An empty variable counts as absent.
    if (!gPasswordSet) {
        const char* env = std::getenv("QUOR_ZIP_CONTAINER_PASSWORD");
        gPassword = env && *env ? env : "merlkov";
        gPasswordSet = true;
    }
    return gPassword;
}

void SetZipContainerPassword(const std::string& Password) {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gPassword = Password;
    // Keeps the next ZipContainerPassword call from overwriting this value with the environment's
    // or the default.
    gPasswordSet = true;
}

std::string TZipFileInfo::OnlyFileName() const {
    auto p = FileName.find_last_of("\\:");
    // "dir\a.txt" gives "a.txt" and "C:a.txt" gives "a.txt"; "/" does not separate here, so
    // "dir/a.txt" comes back whole.
    return p == std::string::npos ? FileName : FileName.substr(p + 1);
}

// ---- zipper --------------------------------------------------------------------------------

TQuorZipBase::TQuorZipBase() = default;
TQuorZipBase::~TQuorZipBase() = default;

// Refreshes first, so the list reflects changes made since the last call. The entries are owned by
// the list and die at the next rebuild, so don't keep pointers to them across a change.
const TZipFileInfoList& TQuorZipBase::GetFilesList() {
    RefreshFilesList();
    return fFilesList;
}

void TQuorZipBase::SetBaseDir(const std::string& Value) { FBaseDir = Value; }

void TQuorZipBase::DoProgressChanged() {
    if (OnProgressChanged) OnProgressChanged(this);
}

void TQuorZipBase::DoProgressMaxChanged() {
    if (OnProgressMaxChanged) OnProgressMaxChanged(this);
}

void TQuorZipBase::SetProgress(int32_t Value) {
    // Repeated values raise no event. The field is stored before the event, so a handler reading
    // Progress() sees the new value.
    if (Value == FProgress) return;
    FProgress = Value;
    DoProgressChanged();
}

void TQuorZipBase::SetProgressMax(int32_t Value) {
    if (Value == FProgressMax) return;
    FProgressMax = Value;
    DoProgressMaxChanged();
}

TQuorAbbreviaZip::TQuorAbbreviaZip() : AbZipper(std::make_unique<zip::ZipArchive>()) {
    // Starting options for added files; SetRecursive later overwrites all four of them.
    auto& store = AbZipper->Store();
    store.StripDrive = true;
    store.RemoveDots = true;
    store.Replace = true;
    store.Recurse = false;
    Hook();
}

TQuorAbbreviaZip::~TQuorAbbreviaZip() {
    // An archive closed by DiscardChanges is not open any more and skips the save; that is the way
    // to drop changes before destruction.
    if (AbZipper->IsOpen() && AbZipper->HasPendingChanges()) {
        try {
            // Exceptions must not leave a destructor, as that would end the program, hence the
            // handler. DoZip may write to the stream given to SetFileStream, so that stream must
            // still exist here.
            DoZip();
        } catch (const std::exception& e) {
            DebugLog(std::string("TQuorAbbreviaZip.Destroy: ") + e.what(), kPackTraceCategory);
        }
    }
    AbZipper->Close();
}

void TQuorAbbreviaZip::Hook() {
    // The callbacks hold this object's address, which works because the archive belongs to the
    // object. Percent runs against the maximum of 100 that DoZip sets.
    AbZipper->OnProgress = [this](int Percent) {
        SetProgress(Percent);
        MoveBar(FProgressbar, Percent, 100);
    };
    AbZipper->OnItemFailure = [this](const std::string& Item, zip::ProcessType Type, const std::string& Reason) {
        // Only failed additions raise, and only while the flag is on. Other kinds of failure, and
        // additions with the flag off, are collected as "item: reason"; the collection is not
        // emptied between runs.
        if (fRaiseAddFileError && Type == zip::ProcessType::Add) throw Exception("Error adding file: " + Item);
        fAddFailures.push_back(Item + ": " + Reason);
    };
}

bool TQuorAbbreviaZip::HasArchive() const { return AbZipper->IsOpen(); }

void TQuorAbbreviaZip::SetDeflationMode(TAbZipDeflationOption Value) {
    fDeflation = Value;
    // Maps the option to a deflate level from 1 (fastest) to 9 (smallest); doNormal and doInvalid
    // both end at 6.
    switch (Value) {
    case TAbZipDeflationOption::doMaximum: AbZipper->SetCompressionLevel(9); break;
    case TAbZipDeflationOption::doFast: AbZipper->SetCompressionLevel(3); break;
    case TAbZipDeflationOption::doSuperFast: AbZipper->SetCompressionLevel(1); break;
    default: AbZipper->SetCompressionLevel(6); break;
    }
}

void TQuorAbbreviaZip::DiscardChanges() {
    AbZipper->Close();
    fFilesListValid = false;
}

void TQuorAbbreviaZip::SetFileName(const std::string& Value) {
    if (Value.empty()) return;
    FFileName = Value;
    // Memory and stream of an earlier SetFileStream are dropped, or DoZip would go on writing to
    // that stream.
    fMemory.reset();
    FFileStream = nullptr;
    Pack([&] { AbZipper->OpenFile(Value); });
    fFilesListValid = false;
}

// The archive works on a copy in fMemory; the stream itself changes only when DoZip writes back.
// The caller keeps ownership and must keep the stream alive until then. Null only ends the
// write-back and leaves the open archive as it is.
void TQuorAbbreviaZip::SetFileStream(os::TStream* Value) {
    FFileStream = Value;
    if (Value) {
        fMemory = ReadWholeStream(*Value);
        Pack([&] { AbZipper->OpenMemory(fMemory, "Stream"); });
    }
    fFilesListValid = false;
}

void TQuorAbbreviaZip::SetPassword(const std::string& Value) {
    if (Value.empty()) {
        FIsEncrypted = false;
        return;
    }
    FPassword = Value;
    AbZipper->SetPassword(Value);
    FIsEncrypted = true;
}

void TQuorAbbreviaZip::SetMask(const std::string& Value) {
    // An empty value keeps the current mask, so FMask is not emptied this way; AddFile builds on
    // that.
    if (!Value.empty()) FMask = Value;
}

void TQuorAbbreviaZip::SetRecursive(bool Value) {
    FRecursiveDirs = Value;
    auto& store = AbZipper->Store();
    store.StripDrive = Value;
    store.RemoveDots = Value;
    store.Recurse = Value;
    // Replace goes off for either value, unlike after construction, and the other three options
    // follow Value. Passing false is therefore not a return to the constructor's settings.
    store.Replace = false;
}

void TQuorAbbreviaZip::SetSplitSize(int32_t Value) {
    FSplitSize = Value;
    AbZipper->SetSpanningThreshold(Value);
}

void TQuorAbbreviaZip::SetProgressBar(TProgressBar* Value) {
    if (!Value) return;
    FProgressbar = Value;
    // A newly given bar starts at 0; null is ignored and keeps the bar set before.
    MoveBar(Value, 0, 100);
}

void TQuorAbbreviaZip::SetLogFilePath(const std::string& Value) {
    FLogFilePath = Value;
    AbZipper->SetLogFile(Value);
}

void TQuorAbbreviaZip::LoadFromStream(os::TStream& Stream, const std::string& Name) {
    fMemory = ReadWholeStream(Stream);
    // Without a file stream DoZip saves into fMemory only, so the caller's stream is read here and
    // not written later.
    FFileStream = nullptr;
    Pack([&] { AbZipper->OpenMemory(fMemory, Name); });
    fFilesListValid = false;
}

void TQuorAbbreviaZip::AddFiles(const std::string& RootDir, const std::vector<std::string>& Files) {
    if (!HasArchive() || AbZipper->ArchiveName().empty()) return;
    std::string root = AddBackslash(RootDir);
    // Stays set after the call, which lets RemoveFile accept the same full paths; AddFile clears
    // it again.
    AbZipper->SetBaseDirectory(root);
    for (const auto& line : Files) {
        // With the root "C:\data\" the line "C:\data\sub\a.txt" becomes "sub\a.txt". The
        // comparison heeds case, and a line outside the root is passed on as it stands.
        std::string name = line.compare(0, root.size(), root) == 0 ? line.substr(root.size()) : line;
        Pack([&] { AbZipper->AddFiles(name); });
    }
    fFilesListValid = false;
}

void TQuorAbbreviaZip::AddFile(const std::string& FileName) {
    auto cut = FileName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? FileName : FileName.substr(cut + 1);
    // A base directory set by the caller wins over the folder in FileName, of which only the last
    // part is then used. Without one, "C:\data\a.txt" is split into its folder and "a.txt".
    std::string folder = !FBaseDir.empty() ? FBaseDir : ExtractDirPart(FileName);
    std::string remembered = FMask;
    // The file name travels as the mask. For a path ending in a separator the name is empty,
    // SetMask ignores it and the mask in force is added from that folder.
    SetMask(name);
    AbZipper->SetBaseDirectory(folder);
    try {
        Pack([&] { AbZipper->AddFiles(FMask); });
    } catch (...) {
        AbZipper->SetBaseDirectory({});
        FMask = remembered;
        throw;
    }
    AbZipper->SetBaseDirectory({});
    FMask = remembered;
    fFilesListValid = false;
}

void TQuorAbbreviaZip::AddFileFromStream(const std::string& Name, os::TStream& Stream) {
    if (!HasArchive()) return;
    // Reads the whole stream now, so the caller may free or change it before DoZip.
    auto bytes = ReadWholeStream(Stream);
    Pack([&] { AbZipper->AddFromStream(Name, bytes); });
    fFilesListValid = false;
}

void TQuorAbbreviaZip::DoZip() {
    // Set before saving so that handlers know the range when the first percentage arrives.
    SetProgressMax(100);
    if (!HasArchive()) return;
    Pack([&] { AbZipper->Save(); });
    // Both are set only after SetFileStream, as SetFileName and LoadFromStream clear FFileStream.
    if (FFileStream && fMemory) {
        FFileStream->SetPosition(0);
        // Emptied before writing: if 1000 bytes shrink to 900, the last 100 old ones would
        // otherwise remain behind the new archive.
        FFileStream->SetSize(0);
        FFileStream->WriteBuffer(fMemory->data(), static_cast<int64_t>(fMemory->size()));
    }
    fFilesListValid = false;
}

void TQuorAbbreviaZip::RemoveFile(const std::string& FileName) {
    if (!HasArchive()) return;
    std::string name = FileName;
    std::string base = AbZipper->BaseDirectory().string();
    // Entries are stored relative to the base directory, so its prefix is taken off: base
    // "C:\data\" turns "C:\data\a.txt" into "a.txt".
    if (!base.empty() && name.compare(0, base.size(), base) == 0) name = name.substr(base.size());
    // DeleteFiles works with masks, so "*" and "?" in the name can hit several entries. Nothing is
    // saved here; DoZip or the destructor does that.
    Pack([&] { AbZipper->DeleteFiles(name); });
    fFilesListValid = false;
}

void TQuorAbbreviaZip::RemoveAllFiles() {
    if (AbZipper->IsOpen()) {
        Pack([&] {
            AbZipper->DeleteFiles("*.*");
            // Saved at once, unlike RemoveFile, which leaves the change pending.
            AbZipper->Save();
        });
    }
    fFilesListValid = false;
}

void TQuorAbbreviaZip::RefreshFilesList() {
    // Each method that opens or changes the archive must clear this flag, or callers go on seeing
    // the old list.
    if (fFilesListValid) return;
    fFilesList.clear();
    for (const auto& item : AbZipper->Items()) {
        auto info = std::make_unique<TZipFileInfo>();
        info->FileName = item.StoredName;
        // For a file waiting to be added this is its source folder on disk, otherwise the folder
        // from the entry's name.
        info->FilePath = item.State == zip::ItemState::AddFromFile ? item.DiskPath.parent_path().string() : item.DiskFolder();
        info->CompressedSize = static_cast<int64_t>(item.CompressedSize);
        info->UncompressedSize = static_cast<int64_t>(item.UncompressedSize);
        info->FileSelected = false;
        // Only entries already in the archive have a date to show; pending ones report 0.
        info->FileAge = item.State == zip::ItemState::InArchive ? EntryAge(item) : 0;
        fFilesList.push_back(std::move(info));
    }
    fFilesListValid = true;
}

// ---- unzipper ------------------------------------------------------------------------------

TQuorUnZipBase::TQuorUnZipBase() = default;
TQuorUnZipBase::~TQuorUnZipBase() = default;

TQuorAbbreviaUnZip::TQuorAbbreviaUnZip() : AbUnZipper(std::make_unique<zip::ZipArchive>()) {
    AbUnZipper->OnProgress = [this](int Percent) {
        // Stored directly: the unzipper has no progress events, only the value and the bar.
        FProgress = Percent;
        MoveBar(FProgressbar, Percent, 100);
    };
    SetForceType();
    // Passes the default on to the archive's own options, so it must come after the archive is
    // made. Virtual calls in a constructor reach this class's version, not a derived one.
    SetRecreateDirs(true);
}

TQuorAbbreviaUnZip::~TQuorAbbreviaUnZip() { AbUnZipper->Close(); }

void TQuorAbbreviaUnZip::SetForceType() {
    // The pack reads zip archives only; nothing to choose.
}

void TQuorAbbreviaUnZip::SetFileName(const std::string& Value) {
    if (Value.empty()) return;
    FFileName = Value;
    Pack([&] { AbUnZipper->OpenSource(zip::OpenFileSource(Value), Value); });
    // FilesList() of the unzipper is a plain getter, so the list has to be filled on each opening.
    RefreshFilesList();
}

void TQuorAbbreviaUnZip::SetSource(std::unique_ptr<zip::ByteSource> Source, const std::string& Name) {
    if (!Source) return;
    FFileName = Name;
    // Ownership of the source passes to the archive; the caller's pointer is empty afterwards.
    Pack([&] { AbUnZipper->OpenSource(std::move(Source), Name); });
    RefreshFilesList();
}

void TQuorAbbreviaUnZip::LoadFromStream(os::TStream* Stream, const std::string& Name) {
    if (!Stream) return;
    // Nothing is copied, unlike in the zipper: the stream is read while entries are unpacked and
    // must stay alive until the archive is closed or opened anew. FFileName is left alone, which
    // matters to DeleteFile.
    Pack([&] { AbUnZipper->OpenSource(std::make_unique<StreamSource>(*Stream), Name); });
    RefreshFilesList();
}

void TQuorAbbreviaUnZip::SetUsePassword(const std::string& Value) {
    FUsePassword = Value;
    // FUsePassword keeps the text as given; the archive receives the single-byte form, in which
    // encrypted entries expect it.
    AbUnZipper->SetPassword(ToSingleByteText(Value));
}

void TQuorAbbreviaUnZip::SetRecreateDirs(bool Value) {
    FRecreateDirs = Value;
    AbUnZipper->Extraction().CreateDirs = true;
    // Only RestorePath carries the caller's choice; creating folders is allowed either way.
    AbUnZipper->Extraction().RestorePath = Value;
}

void TQuorAbbreviaUnZip::SetOutputDir(const std::string& Value) {
    if (Value.empty()) return;
    // The folder is made right here, even if nothing is unpacked later.
    if (!DirPresent(Value)) ForceDirPath(Value);
    FOutputDir = Value;
    AbUnZipper->SetBaseDirectory(Value);
}

void TQuorAbbreviaUnZip::SetMask(const std::string& Value) {
    if (!Value.empty()) FMask = Value;
}

void TQuorAbbreviaUnZip::SetExclusionMask(const std::string& Value) { FExclusionMask = Value; }

void TQuorAbbreviaUnZip::SetProgressBar(TProgressBar* Value) {
    if (Value) FProgressbar = Value;
}

void TQuorAbbreviaUnZip::RefreshFilesList() {
    // Rebuilt without a validity check, so every call ends the life of the entries handed out
    // before.
    fFilesList.clear();
    for (const auto& item : AbUnZipper->Items()) {
        auto info = std::make_unique<TZipFileInfo>();
        info->FileName = item.DiskFileName();
        info->FilePath = item.DiskFolder();
        info->FileSelected = true;
        info->CompressedSize = static_cast<int64_t>(item.CompressedSize);
        info->UncompressedSize = static_cast<int64_t>(item.UncompressedSize);
        info->FileAge = EntryAge(item);
        fFilesList.push_back(std::move(info));
    }
}

void TQuorAbbreviaUnZip::DeleteFile(const std::string& FileName) {
    if (!AbUnZipper->IsOpen()) return;
    // FFileName is empty when the archive came only through LoadFromStream, and then there is no
    // file to rewrite.
    if (FFileName.empty()) throw EZipError("Entries can only be deleted from an archive file");
    Pack([&] {
        // This object's archive is opened for reading only, so a second one on the same file does
        // the change.
        zip::ZipArchive writable;
        writable.OpenFile(FFileName);
        if (writable.DeleteFiles(FileName) > 0) writable.Save();
        // Saving moves the entries within the file, so the archive is read afresh before the list
        // is rebuilt.
        AbUnZipper->OpenSource(zip::OpenFileSource(FFileName), FFileName);
    });
    RefreshFilesList();
}

void TQuorAbbreviaUnZip::DoUnZip() {
    if (!AbUnZipper->IsOpen()) return;
    if (FOutputDir.empty()) throw EZipError("No output folder set for \"" + FFileName + "\"");
    Pack([&] { AbUnZipper->Extract(FOutputDir, FMask, FExclusionMask); });
}

void TQuorAbbreviaUnZip::DoUnZipInto(int OutputFolder, const std::string& ShownDir, const zip::MadeSink& Made) {
    if (!AbUnZipper->IsOpen()) return;
    Pack([&] { AbUnZipper->ExtractInto(OutputFolder, ShownDir, FMask, FExclusionMask, Made); });
}

namespace {
// 256 << 20 is 268435456 bytes. Atomic, because one thread may change the limit while others
// unpack.
std::atomic<int64_t> gMaxZipEntryInMemory{int64_t(256) << 20};
}  // namespace

int64_t MaxZipEntryInMemory() { return gMaxZipEntryInMemory.load(); }
// Negative values become 0, and then DoUnZipEntryToStream refuses each entry that is not empty for
// a memory stream.
void SetMaxZipEntryInMemory(int64_t Bytes) { gMaxZipEntryInMemory.store(std::max<int64_t>(Bytes, 0)); }

std::unique_ptr<os::TMemoryStream> TQuorAbbreviaUnZip::DoUnZipToStream(const std::string& Mask) {
    std::string mask = Mask.empty() ? "*.*" : Mask;
    if (!AbUnZipper->IsOpen()) return nullptr;
    auto stream = std::make_unique<os::TMemoryStream>();
    try {
        Pack([&] {
            AbUnZipper->ExtractToSink(
                mask,
                [&](const void* Data, std::size_t N) { stream->WriteBuffer(Data, static_cast<int64_t>(N)); },
                static_cast<uint64_t>(MaxZipEntryInMemory()));
        });
    } catch (const EZipInvalidPassword& e) {
        DebugLog(std::string("DoUnZipToStream: ") + e.what(), kPackTraceCategory);
        return nullptr;
    }
    // No match and an empty entry both give null, so callers cannot tell these from a wrong
    // password.
    if (stream->Size() == 0) return nullptr;
    stream->SetPosition(0);
    return stream;
}

bool TQuorAbbreviaUnZip::DoUnZipToStream(const std::string& Mask, os::TStream* Stream) {
    if (!Stream) throw EAssertionFailed("DoUnZipToStream: Stream must be assigned");
    std::string mask = Mask.empty() ? "*.*" : Mask;
    if (!AbUnZipper->IsOpen()) return false;
    // Only a memory stream is bounded; a file stream takes what the disk holds.
    const uint64_t limit = dynamic_cast<os::TMemoryStream*>(Stream) ? static_cast<uint64_t>(MaxZipEntryInMemory())
                                                                      : std::numeric_limits<uint64_t>::max();
    // Here a wrong password leaves as an exception, unlike in the other overload, and the stream
    // is not rewound.
    return Pack([&] {
        return AbUnZipper->ExtractToSink(
            mask, [&](const void* Data, std::size_t N) { Stream->WriteBuffer(Data, static_cast<int64_t>(N)); }, limit);
    });
}

bool TQuorAbbreviaUnZip::DoUnZipEntryToStream(const std::string& EntryName, os::TStream* Stream) {
    if (!Stream) throw EAssertionFailed("DoUnZipEntryToStream: Stream must be assigned");
    if (!AbUnZipper->IsOpen() || EntryName.empty()) return false;
    // The entry of that whole name; else, for a name without a folder, the first entry whose part
    // after the last folder fits, as the pack compares masks.
    const std::string want = Slashes(EntryName);
    const zip::ZipItem* found = nullptr;
    const int index = AbUnZipper->Find(want);
    // A folder entry of that name does not count, so the search below still gets its chance.
    if (index >= 0 && !AbUnZipper->Items()[static_cast<std::size_t>(index)].IsDirectory())
        found = &AbUnZipper->Items()[static_cast<std::size_t>(index)];
    if (!found && want.find('/') == std::string::npos) {
        for (const auto& item : AbUnZipper->Items()) {
            if (item.IsDirectory()) continue;
            const std::string name = Slashes(item.StoredName);
            // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole name is
            // compared. "lang/de.txt" is compared as "de.txt".
            if (SameText(name.substr(name.rfind('/') + 1), want)) {
                found = &item;
                break;
            }
        }
    }
    // False means just that no entry fits; errors while unpacking are thrown.
    if (!found) return false;
    const zip::ZipItem& item = *found;
    // Only a memory stream is bounded; a file stream takes what the disk holds.
    const bool bounded = dynamic_cast<os::TMemoryStream*>(Stream) != nullptr;
    const auto limit = static_cast<uint64_t>(MaxZipEntryInMemory());
    Pack([&] {
        // Checked against the size the archive states, before the first byte reaches the stream.
        // Thrown as the pack's own error so that Pack converts it like the others.
        if (bounded && item.UncompressedSize > limit)
            throw zip::ZipError(zip::ZipError::Kind::Unsafe,
                                "Zip entry \"" + item.StoredName + "\" is too large to unpack into memory (" +
                                    std::to_string(item.UncompressedSize) + " bytes, at most " +
                                    std::to_string(limit) + ")");
        try {
            AbUnZipper->ExtractItem(
                item, [&](const void* Data, std::size_t N) { Stream->WriteBuffer(Data, static_cast<int64_t>(N)); });
        } catch (zip::ZipError& e) {
            // Adds the entry's name to the caught error itself; the bare throw keeps its real
            // type, so Pack still recognises a wrong password.
            e.SetEntry(item.StoredName);
            throw;
        }
    });
    return true;
}

bool TQuorAbbreviaUnZip::DoesUncompressedSizeMatch(const std::string& Name, int64_t Size) {
    // The list spells names with "\"; the name asked for may use "/".
    const std::string want = Backslashes(Name);
    for (const auto& info : fFilesList) {
        if (SameText(info->FileName, want)) return info->UncompressedSize == Size;
    }
    // A name not in the list counts as fitting, so no size question arises. That happens when
    // "de.txt" was found as "lang\de.txt" by its last part.
    return true;
}

void TQuorAbbreviaUnZip::GetEntryNames(std::vector<std::string>& List, std::string& ErrorText) {
    ErrorText.clear();
    try {
        // Names are appended to what List already holds; if memory runs out, those added so far
        // remain.
        for (const auto& info : fFilesList) List.push_back(info->FileName);
    } catch (const std::exception& e) {
        ErrorText = e.what();
    }
}

TQuorAbbreviaUnZipBuffered::TQuorAbbreviaUnZipBuffered() = default;

TQuorAbbreviaUnZipBuffered::~TQuorAbbreviaUnZipBuffered() {
    // The archive reads through the buffered stream, so it closes first. Members of this class are
    // destroyed before those of the base, so without this body the stream would go while the
    // archive still refers to it.
    AbUnZipper->Close();
    fBufferedFileStream.reset();
}

void TQuorAbbreviaUnZipBuffered::SetFileName(const std::string& Value) {
    if (Value.empty()) return;
    // Same order as in the destructor: the archive lets go of the old stream before that is freed.
    AbUnZipper->Close();
    fBufferedFileStream.reset();
    // Set here because LoadFromStream does not store the name.
    FFileName = Value;
    fBufferedFileStream = std::make_unique<TBufferedFileStream>(Value, os::fmOpenRead | os::fmShareDenyNone);
    LoadFromStream(fBufferedFileStream.get(), Value);
    RefreshFilesList();
}

// ---- procedures ----------------------------------------------------------------------------

bool IsZipFile(const std::string& FileName) {
    uint8_t sig[4] = {};
    if (!ReadFileToBuffer(FileName, 4, sig, false)) return false;
    // "PK" 3 4 opens the first entry of a zip. An archive without entries starts with "PK" 5 6 and
    // is answered with false.
    return sig[0] == 0x50 && sig[1] == 0x4B && sig[2] == 0x03 && sig[3] == 0x04;
}

bool IsZipStream(os::TStream* Stream) {
    if (!Stream) return false;
    int64_t pos = Stream->Position();
    Stream->SetPosition(0);
    uint8_t sig[4] = {};
    int32_t got = Stream->Read(sig, 4);
    // The caller's position is restored before the answer is formed, so the check leaves no trace,
    // even on a stream shorter than four bytes.
    Stream->SetPosition(pos);
    return got == 4 && sig[0] == 0x50 && sig[1] == 0x4B && sig[2] == 0x03 && sig[3] == 0x04;
}

int32_t ZipSignatureSize() { return 4; }

bool UnzipWithPasswordEx(const std::string& ZipFile, const std::string& OutputDir, TProgressBar* ProgressBar,
                         std::vector<std::string>* EntryNames, const std::string& Mask, bool RecreateDirs,
                         const std::vector<std::string>* Masks) {
    // Errors end as a log line and false; files unpacked before the failure stay on disk, and
    // names already given to EntryNames stay there.
    try {
        TQuorAbbreviaUnZip unzip;
        if (ProgressBar) unzip.SetProgressBar(ProgressBar);
        unzip.SetFileName(ZipFile);
        unzip.SetOutputDir(OutputDir);
        unzip.SetUsePassword(ZipContainerPassword());
        unzip.SetMask(Mask.empty() ? "*.*" : Mask);
        unzip.SetRecreateDirs(RecreateDirs);
        if (EntryNames)
            for (const auto& info : unzip.FilesList()) EntryNames->push_back(info->FileName);
        // When given, Masks replaces Mask altogether. An empty list unpacks nothing and still
        // returns true.
        if (Masks) {
            for (const auto& m : *Masks) {
                // An empty string is ignored by SetMask, so that pass repeats the mask before it.
                unzip.SetMask(m);
                unzip.DoUnZip();
            }
        } else {
            unzip.DoUnZip();
        }
        return true;
    } catch (const std::exception& e) {
        DebugLog("UnzipWithPassword \"" + ZipFile + "\": " + e.what(), kPackTraceCategory);
        return false;
    }
}

bool UnzipWithPassword(const std::string& ZipFile, const std::string& OutputDir, TProgressBar* ProgressBar) {
    return UnzipWithPasswordEx(ZipFile, OutputDir, ProgressBar, nullptr, "*.*", false, nullptr);
}

bool ExtractEntryIntoStream(const std::string& EntryName, TProgressBar* ProgressBar, os::TStream* ZipStream,
                            os::TStream* Stream, TQuorUnZipBase* Unzipper, const TSizeCheckFunc& SizeCheck) {
    std::unique_ptr<TQuorAbbreviaUnZip> own;
    // A given Unzipper is used with the archive and password it already has, and ZipStream is then
    // not read. Only the one made here gets the container password.
    TQuorUnZipBase* unzip = Unzipper;
    if (!unzip) {
        own = std::make_unique<TQuorAbbreviaUnZip>();
        own->LoadFromStream(ZipStream, EntryName);
        own->SetUsePassword(ZipContainerPassword());
        unzip = own.get();
    }
    if (ProgressBar) unzip->SetProgressBar(ProgressBar);
    unzip->DoUnZipEntryToStream(EntryName, Stream);
    Stream->SetPosition(0);
    // Success is judged by the stream's size, so a missing entry and an empty one both give false.
    // Stream should arrive empty, since bytes already in it count too.
    bool result = Stream->Size() > 0;
    // SizeCheck is asked only on a mismatch; without one the mismatch is accepted.
    if (result && SizeCheck && !unzip->DoesUncompressedSizeMatch(Slashes(EntryName), Stream->Size()))
        result = SizeCheck(true);
    return result;
}

std::unique_ptr<os::TMemoryStream> ExtractEntryToMemStream(const std::string& EntryName, TProgressBar* ProgressBar,
                                                           os::TStream* ZipStream, TQuorUnZipBase* Unzipper) {
    // A zip stream is needed only when no Unzipper brings its own archive.
    if (!Unzipper && (!ZipStream || ZipStream->Size() == 0)) return nullptr;
    auto m = std::make_unique<os::TMemoryStream>();
    bool ok = ExtractEntryIntoStream(EntryName, ProgressBar, ZipStream, m.get(), Unzipper, nullptr);
    if (ok && m->Size() > 0) return m;
    return nullptr;
}

std::unique_ptr<os::TMemoryStream> UnzipEntryToMemStream(const std::string& ZipFile, const std::string& EntryName,
                                                         TProgressBar* ProgressBar, const TSizeCheckFunc& SizeCheck) {
    if (!FilePresent(ZipFile)) return nullptr;
    int64_t size = 0;
    // An empty file is answered without opening it. If its size cannot be read, opening is tried
    // anyway and any error lands in the log.
    if (GetFileSize64Plain(ZipFile, size, false) && size <= 0) return nullptr;
    try {
        TQuorAbbreviaUnZip unzip;
        unzip.SetFileName(ZipFile);
        unzip.SetUsePassword(ZipContainerPassword());
        if (ProgressBar) unzip.SetProgressBar(ProgressBar);
        std::string name = Slashes(EntryName);
        auto m = std::make_unique<os::TMemoryStream>();
        // Null covers a missing entry, an empty one, a size the caller refused and a logged error
        // alike.
        if (!unzip.DoUnZipEntryToStream(name, m.get()) || m->Size() == 0) return nullptr;
        m->SetPosition(0);
        if (SizeCheck && !unzip.DoesUncompressedSizeMatch(name, m->Size()) && !SizeCheck(true)) return nullptr;
        return m;
    } catch (const std::exception& e) {
        DebugLog("UnzipEntryToMemStream \"" + ZipFile + "\": " + e.what(), kPackTraceCategory);
        return nullptr;
    }
}

bool UnzipEntryIntoStream(const std::string& ZipFile, const std::string& EntryName, TProgressBar* ProgressBar,
                          os::TStream* Stream, const TSizeCheckFunc& SizeCheck) {
    if (!Stream) return false;
    // No handler here: errors in opening or unpacking reach the caller, unlike in
    // UnzipEntryToMemStream.
    TQuorAbbreviaUnZip unzip;
    unzip.SetFileName(ZipFile);
    unzip.SetUsePassword(ZipContainerPassword());
    if (ProgressBar) unzip.SetProgressBar(ProgressBar);
    unzip.DoUnZipEntryToStream(EntryName, Stream);
    // Rewound so that the caller can read the entry from the start.
    Stream->SetPosition(0);
    if (SizeCheck && !unzip.DoesUncompressedSizeMatch(Slashes(EntryName), Stream->Size())) return SizeCheck(true);
    return true;
}

}  // namespace quor
