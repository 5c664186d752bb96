/*
 * Serves pictures out of zip archives, among them the foil pictures of lamination colours. The
 * first lookup makes OpenArchive work on a local copy, preferably one shared with other runs,
 * otherwise a private one without a name; stream and unzipper then stay open in the object.
 * FindGraphicMemStream tries entry names in a fixed order, and GetGraphicFromStream chooses the
 * decoding by file extension. The foil functions near the end build an entry name from a
 * lamination record and use the archive held by the colour file they are given, while
 * FindLaminationColor supplies such records.
 */
#include "suppliers/QuorResourceFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "base/Conversions.h"
#include "base/winlog.h"
#include "cad/RalTable.h"
#include "files/BufferedFileStream.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/PATHES.h"
#include "files/ZipUnit.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

namespace quor {
namespace {

// The result includes the dot, so "Frame.BMP" gives ".bmp"; a name without a dot gives an empty
// string.
std::string LowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes above 127 can be.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Rewinds first, so the whole stream is read even if the caller has already moved its position.
std::vector<uint8_t> ReadAll(os::TStream& s) {
    std::vector<uint8_t> bytes(static_cast<size_t>(s.Size()));
    s.SetPosition(0);
    if (!bytes.empty()) s.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

QImage Decode(const std::vector<uint8_t>& bytes, const char* format, const std::string& name) {
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), format))
        throw EInvalidGraphic("Invalid picture: " + name);
    return image;
}

}  // namespace

TArchivePicture::TArchivePicture(std::string aFormat, std::vector<uint8_t> aBytes, QImage aImage)
    : fFormat(std::move(aFormat)), fBytes(std::move(aBytes)), fImage(std::move(aImage)) {}

// Writes the bytes as they were read, without encoding the picture again.
void TArchivePicture::SaveToStream(os::TStream& aStream) const {
    if (!fBytes.empty()) aStream.Write(fBytes.data(), static_cast<int32_t>(fBytes.size()));
}

// Touches no file; the archive is opened by the first lookup.
TQuorResourceFileBase::TQuorResourceFileBase(uint8_t AProg, const std::string& APath, const std::string& aName)
    : fName(aName), FFilename(JoinPath(APath, aName)), FProg(AProg) {}

TQuorResourceFileBase::~TQuorResourceFileBase() = default;

bool TQuorResourceFileBase::GetExist() const { return FilePresent(FFilename); }

namespace {

// Called after the named steps of the copying, so that tests can act between them; empty unless
// set.
std::function<void(std::string_view)> gCopyStepHook;

void CopyStep(std::string_view step) {
    if (gCopyStepHook) gCopyStepHook(step);
}

// Trouble with the local copy that waiting does not cure: the copy is held by another run, is
// read-only or cannot be written.
bool IsLocalTrouble(uint32_t code) {
    return code == os::ERROR_SHARING_VIOLATION || code == os::ERROR_ACCESS_DENIED || code == os::ERROR_DISK_FULL ||
           code == os::ERROR_HANDLE_DISK_FULL;
}

// Contents are not compared, so a damaged copy with matching time and size counts as current.
// OpenArchive catches that case when the unzipper fails. A missing or unreadable local file counts
// as different.
bool SameTimeAndSize(const std::string& source, const std::string& local) {
    if (!FilePresent(local)) return false;
    int32_t t1 = 0, t2 = 0;
    int64_t s1 = 0, s2 = 0;
    uint32_t error = 0;
    if (!GetFileTimeSize64Plain(local, t2, s2, error, false)) return false;
    GetFileTimeSize64Net(source, t1, s1, false);
    return t1 == t2 && s1 == s2;
}

// Names of own copies: hidden, beside the shared one, made unique by process and count.
std::string OwnCopyPrefix(const std::string& name) { return os::HiddenSideName(name, ".own."); }

// Own copies lose their name as soon as they are open; a name left over is one of a run killed in
// between, or of one that is just now opening its copy and keeps it open either way.
void RemoveLeftOwnCopies(const std::string& folder, const std::string& name) {
    const std::string prefix = OwnCopyPrefix(name), whole = "." + name + ".own.";  // the latter earlier versions' form
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing; it merely ends the loop, as
    // this tidying must not prevent the archive from opening.
    for (auto it = std::filesystem::directory_iterator(os::ResolvePath(folder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.compare(0, prefix.size(), prefix) == 0 || file.compare(0, whole.size(), whole) == 0)
            os::DeleteFile(it->path().string());
    }
}

// Does not return, so callers need no path after it. The system error code travels in the
// exception as well as in the text.
[[noreturn]] void RaiseCopyError(const std::string& archive, const std::string& folder, uint32_t code) {
    throw EInOutError("No local copy of the picture archive " + archive + " could be made in " + folder + ": " +
                          os::SysErrorMessage(code),
                      static_cast<int32_t>(code));
}

}  // namespace

void TQuorResourceFileBase::SetCopyStepHookForTests(std::function<void(std::string_view)> hook) {
    gCopyStepHook = std::move(hook);
}

// Runs under the object's lock and does nothing once a stream is held. A missing archive is no
// error: the members stay empty and the next lookup tries again.
void TQuorResourceFileBase::OpenArchive() {
    Locked([&] {
        if (FStream || !GetExist()) return;
        // Must be set before OpenSharedCopy and MakeOwnCopy, which both take the target path or
        // its folder from this member.
        FLocalFilename = JoinPath(GetPathLocTmp(), fName);
        const std::string folder = ExtractDirPart(FLocalFilename);
        if (!ForceDirPath(folder)) {
            const uint32_t code = os::GetLastError();
            // A failure without an error code is reported as a missing path, so that the exception
            // does not carry the code for success.
            RaiseCopyError(FFilename, folder, code == 0 ? os::ERROR_PATH_NOT_FOUND : code);
        }
        RemoveLeftOwnCopies(folder, fName);
        // The unzipper works on the local stream but is given the archive's own name. The password
        // is set before loading.
        auto open = [&](os::TStream& stream) {
            auto zip = std::make_unique<TQuorAbbreviaUnZip>();
            zip->SetUsePassword(ZipContainerPassword());
            zip->LoadFromStream(&stream, FFilename);
            return zip;
        };
        std::unique_ptr<os::TStream> stream;
        std::unique_ptr<TQuorAbbreviaUnZip> zip;
        // A damaged copy that kept the archive's time and size is copied once more.
        for (bool refresh : {false, true}) {
            stream = OpenSharedCopy(refresh);
            // No stream means that the shared copy cannot be used at all, so a forced refresh is
            // skipped and the private copy is made.
            if (!stream) break;
            try {
                zip = open(*stream);
                break;
            } catch (const std::exception& e) {
                DebugLog("Local copy " + FLocalFilename + " unreadable: " + e.what(), 83);
                // The stream must go before the second pass, since a copy held open cannot be
                // replaced. After a second failure the null stream leads on to the private copy.
                stream.reset();
            }
        }
        if (!stream) {
            // Last resort: an exception from here reaches the caller. The members are still unset
            // then, so a later lookup starts afresh.
            stream = MakeOwnCopy();
            zip = open(*stream);
        }
        // Set only after both steps succeeded. FStream marks the archive as open, so it must not
        // be set without a working unzipper.
        FStream = std::move(stream);
        FZip = std::move(zip);
    });
}

// Returns the shared local copy opened for reading, after copying the archive if it is outdated or
// Refresh is set. Null tells OpenArchive to fall back to a private copy.
std::unique_ptr<os::TStream> TQuorResourceFileBase::OpenSharedCopy(bool Refresh) {
    if (Refresh || !SameTimeAndSize(FFilename, FLocalFilename)) {
        // A copy of a read-only archive is read-only too; it is ours to replace.
        if (FilePresent(FLocalFilename) && IsFileReadOnly(FLocalFilename)) SetFileReadOnly(FLocalFilename, false);
        // One try for the copy's side: another run that reads it keeps it until it ends.
        tNetDialogTriggeringTask runner;
        runner.SetFileNameToBeShownInDlg(FFilename);
        runner.SetOnDoTaskEvent([&]() -> uint32_t {
            if (os::CopyFile(FFilename, FLocalFilename, false)) return 0;
            const uint32_t code = os::GetLastError();
            // Ends the repetition for trouble on the local side, where the private copy is the way
            // out. Other errors, such as those of the network, leave the loop running.
            if (IsLocalTrouble(code)) runner.SetAbortLoop(true);
            return code;
        });
        // Supplies the exception for a timeout, naming both paths and the last error.
        runner.SetOnErrorEvent([this, &runner] {
            return std::make_exception_ptr(EFileTimeOutError(
                "Timeout while trying to copy " + FFilename + " to " + FLocalFilename + ", last error was :" +
                    os::SysErrorMessage(static_cast<uint32_t>(runner.ErrorOfLastRun())),
                static_cast<uint32_t>(runner.ErrorOfLastRun())));
        });
        runner.Execute();
        if (runner.ErrorOfLastRun() != 0) return nullptr;
        CopyStep("shared copy refreshed");
    }
    // Sharing for reading only lets other runs open the same copy but keeps them from overwriting
    // it while it is in use here.
    const os::FileHandle handle =
        os::CreateFile(os::ResolvePath(FLocalFilename), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING);
    if (handle == os::INVALID_HANDLE_VALUE) return nullptr;
    auto stream = std::make_unique<TBufferedFileStream>(handle);
    // Held open it cannot be replaced any more; another run may have replaced it before.
    if (!SameTimeAndSize(FFilename, FLocalFilename)) return nullptr;
    return stream;
}

// Copies the archive into a new file that only this object uses and returns it positioned at its
// start. Any failure throws instead of returning null.
std::unique_ptr<os::TStream> TQuorResourceFileBase::MakeOwnCopy() {
    // Shared by all archives of the process, hence atomic. Process 4711 gets names ending in
    // 4711.0, then 4711.1, so neither threads nor runs with different process numbers collide.
    static std::atomic<unsigned> counter{0};
    const std::string folder = ExtractDirPart(FLocalFilename);
    uint32_t code = 0;
    // Opened before a local file is created, so an unreachable archive fails without leaving
    // anything in the folder.
    const os::FileHandle source = GetReadonlyHandleNet(FFilename, code);
    if (source == os::INVALID_HANDLE_VALUE) RaiseCopyError(FFilename, folder, code);
    // Closes the archive on each way out, including the exceptions below.
    struct Closer {
        os::FileHandle h;
        ~Closer() { os::CloseHandle(h); }
    } closeSource{source};
    os::FileHandle handle = os::INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 8 && handle == os::INVALID_HANDLE_VALUE; ++attempt) {
        const std::string name = JoinPath(folder, OwnCopyPrefix(fName) + std::to_string(::getpid()) + "." +
                                                      std::to_string(counter.fetch_add(1)));
        // CREATE_NEW refuses an existing name instead of overwriting it. Sharing for deletion is
        // what allows the name to be removed below while the handle stays open.
        handle = os::CreateFile(os::ResolvePath(name), os::GENERIC_READ | os::GENERIC_WRITE,
                                os::FILE_SHARE_READ | os::FILE_SHARE_DELETE, os::CREATE_NEW);
        if (handle == os::INVALID_HANDLE_VALUE) {
            code = os::GetLastError();
            // Only a name already taken is worth another try, at most eight in all; a full disk or
            // a missing right would fail the same way again.
            if (code != os::ERROR_FILE_EXISTS && code != os::ERROR_ALREADY_EXISTS) break;
            continue;
        }
        CopyStep("own copy created");
        // Nameless from here on: a run that ends in any way leaves nothing behind.
        os::DeleteFile(name);
        CopyStep("own copy unnamed");
    }
    if (handle == os::INVALID_HANDLE_VALUE) RaiseCopyError(FFilename, folder, code);
    auto out = std::make_unique<TBufferedFileStream>(handle);
    std::vector<uint8_t> buffer(1 << 16);
    int64_t copied = 0;
    // Copies in blocks of 65536 bytes until a read gives none. An archive of 150000 bytes takes
    // reads of 65536, 65536 and 18928, and then the empty one.
    for (;;) {
        uint32_t n = 0;
        if (!os::ReadFile(source, buffer.data(), static_cast<uint32_t>(buffer.size()), n))
            RaiseCopyError(FFilename, folder, os::GetLastError());
        if (n == 0) break;
        uint32_t written = 0;
        if (!os::WriteFile(handle, buffer.data(), n, written) || written != n) {
            code = os::GetLastError();
            // A short write may come without an error code and is then reported as a full disk.
            RaiseCopyError(FFilename, folder, code == 0 ? os::ERROR_DISK_FULL : code);
        }
        copied += n;
    }
    int64_t size = 0;
    // Compares the bytes copied with the archive's size after the last read, so an archive that
    // grew or shrank meanwhile is not accepted as a complete copy.
    if (!os::GetFileSizeEx(source, size) || size != copied) RaiseCopyError(FFilename, folder, os::ERROR_READ_FAULT);
    CopyStep("own copy written");
    // The blocks were written through the bare handle, which left the file position at the end,
    // while the unzipper needs the stream from its start.
    out->SetPosition(0);
    return out;
}

// An empty entry counts as missing, so the search goes on to the next name.
std::unique_ptr<os::TMemoryStream> TQuorResourceFileBase::Lookup(const std::string& entry) {
    auto m = ExtractEntryToMemStream(entry, nullptr, nullptr, FZip.get());
    if (m && m->Size() == 0) m.reset();
    return m;
}

std::unique_ptr<os::TMemoryStream> TQuorResourceFileBase::FindGraphicMemStream(const std::string& Name, int AProg,
                                                                               std::string* foundName) {
    // OpenArchive takes the lock itself and is therefore called before the locked search below.
    // Without an archive there is no unzipper and the lookup gives null.
    OpenArchive();
    if (!FZip) return nullptr;
    return Locked([&]() -> std::unique_ptr<os::TMemoryStream> {
        auto tryName = [&](const std::string& entry) {
            auto m = Lookup(entry);
            if (m && foundName) *foundName = entry;
            return m;
        };
        // A given program number allows exactly one name: 5 and "Frame.bmp" try only
        // "05.Frame.bmp", with neither the common prefixes nor the JPEG name as a substitute.
        if (AProg >= 0) return tryName(IntToStrZero(AProg, 2) + "." + Name);
        auto inOrder = [&](const std::string& n) -> std::unique_ptr<os::TMemoryStream> {
            // With FProg 3, "Frame.bmp" is looked for as "03.Frame.bmp", "00.Frame.bmp" and
            // "01.Frame.bmp"; the first hit wins.
            for (const std::string& prefix : {IntToStrZero(FProg, 2) + ".", std::string("00."), std::string("01.")})
                if (auto m = tryName(prefix + n)) return m;
            return nullptr;
        };
        if (auto m = inOrder(Name)) return m;
        // Only after all prefixes failed for the bitmap name are the same prefixes tried with
        // ".jpg", so a bitmap under any prefix goes before a JPEG.
        if (LowerExtension(Name) == ".bmp") return inOrder(Name.substr(0, Name.size() - 4) + ".jpg");
        return nullptr;
    });
}

std::unique_ptr<TGraphic> TQuorResourceFileBase::GetGraphicFromStream(const std::string& aName, os::TStream* aStream) {
    if (!aStream) return nullptr;
    const std::string ext = LowerExtension(aName);
    std::vector<uint8_t> bytes = ReadAll(*aStream);
    if (ext == ".jpg") {
        // A JPEG becomes a plain bitmap and its original bytes are dropped, unlike the formats
        // below, which keep them for SaveToStream.
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Assign(Decode(bytes, "JPG", aName));
        return bitmap;
    }
    if (ext == ".png" || ext == ".bmp" || ext == ".ico") {
        const std::string format = ext.substr(1);
        // Decoding must come before the bytes are moved into the picture. Undecodable data throws
        // EInvalidGraphic and does not give null.
        QImage image = Decode(bytes, format == "png" ? "PNG" : format == "bmp" ? "BMP" : "ICO", aName);
        return std::make_unique<TArchivePicture>(format, std::move(bytes), std::move(image));
    }
    // Any other extension is kept as bytes under the format "metafile" without being decoded, so
    // bad data is not noticed here.
    return std::make_unique<TArchivePicture>("metafile", std::move(bytes));
}

std::unique_ptr<TGraphic> TQuorResourceFileBase::FindGraphic(const std::string& Name, int AProg) {
    std::string found;
    auto m = FindGraphicMemStream(Name, AProg, &found);
    if (!m) return nullptr;
    // A ".bmp" found under its ".jpg" name decodes as JPEG.
    return GetGraphicFromStream(LowerExtension(found) == ".jpg" ? found : Name, m.get());
}

// ---- foil pictures of lamination colours -------------------------------------------------------

TQuorResourceFileFoilsZbp::TQuorResourceFileFoilsZbp(uint8_t aProg, const std::string& aPath)
    : TQuorResourceFileBase(aProg, aPath, "foils.zbp") {}

namespace {
// Not owned: whoever registers a colour file must keep it alive while it is registered or in use.
// The atomic protects only the exchange of the pointer.
std::atomic<ILaminationColorFile*> gLaminationColorFile{nullptr};

TQuorResourceFileFoilsZbp& FoilArchiveOf(ILaminationColorFile& aFile) {
    // The archive is made on first use and kept in the colour file's slot, so later lookups reuse
    // the open copy. Its program number 0 makes "00." the first prefix tried, followed by "01.".
    auto& slot = aFile.FoilArchive();
    if (!slot) slot = std::make_unique<TQuorResourceFileFoilsZbp>(0, GetPathKonstant());
    return *slot;
}
}  // namespace

// Returns the file registered before, so that a caller can put it back.
ILaminationColorFile* SetLaminationColorFile(ILaminationColorFile* aFile) { return gLaminationColorFile.exchange(aFile); }
ILaminationColorFile* LaminationColorFile() { return gLaminationColorFile.load(); }

// A key text of "12" gives "Foil.12.png", which the archive search then finds as "00.Foil.12.png"
// or "01.Foil.12.png".
std::string BuildFoilImageName(ILaminationColorFile& aFile, const tStLaminationColor& aRecord) {
    return "Foil." + aFile.PrimaryKeyText(aRecord) + ".png";
}

std::string GetFoilImageName(ILaminationColorFile& aFile, const tStLaminationColor& aRecord) {
    // Number 0 means that there is no foil; the picture functions below keep the same rule and
    // return null.
    return aRecord.Number == 0 ? std::string() : BuildFoilImageName(aFile, aRecord);
}

std::unique_ptr<TGraphic> GetFoilGraphic(ILaminationColorFile& aFile, const tStLaminationColor& aRecord) {
    if (aRecord.Number == 0) return nullptr;
    return FoilArchiveOf(aFile).FindGraphic(BuildFoilImageName(aFile, aRecord), -1);
}

std::unique_ptr<os::TMemoryStream> GetFoilGraphicMemStream(ILaminationColorFile& aFile,
                                                           const tStLaminationColor& aRecord) {
    if (aRecord.Number == 0) return nullptr;
    return FoilArchiveOf(aFile).FindGraphicMemStream(BuildFoilImageName(aFile, aRecord), -1);
}

std::unique_ptr<TGraphic> GetFoilGraphicFromStream(ILaminationColorFile& aFile, const tStLaminationColor& aRecord,
                                                   os::TStream* aStream) {
    if (aRecord.Number == 0) return nullptr;
    // Uses the archive object only for decoding; the archive file itself is not opened for this.
    return FoilArchiveOf(aFile).GetGraphicFromStream(BuildFoilImageName(aFile, aRecord), aStream);
}

// Fills a record from the RAL table, so no colour file is needed. Only the fields set below are
// written; the caller passes a cleared record for the rest.
bool FindRalLaminationColor(ILaminationColorFile*, int32_t aNumber, tStLaminationColor& aRecord) {
    tRalEnt entry;
    if (!FindRalEnt(std::to_string(aNumber), entry)) return false;
    aRecord.Number = aNumber;
    aRecord.ColorKind = 2;
    aRecord.RalFlag = 1;
    aRecord.Name.Assign("RAL " + std::to_string(entry.nr));
    aRecord.Color = static_cast<int32_t>(RalEntToColor(entry));
    return true;
}

// Writes aRecord only on success. Without a colour file only RAL numbers can be found.
bool FindLaminationColor(ILaminationColorFile* aFile, int32_t aNumber, bool aIsRal, tStLaminationColor& aRecord) {
    if (aFile) aFile->SetSearchFirst(true);
    tStLaminationColor work{};
    bool found = false;
    if (aIsRal) found = FindRalLaminationColor(aFile, aNumber, work);
    else if (aFile && aNumber >= INT16_MIN && aNumber <= INT16_MAX)
        found = aFile->FindInDictionary(static_cast<int16_t>(aNumber), work);
    if (found) {
        aRecord = work;
        return true;
    }
    // Second chance for positive numbers that the dictionary lacks or cannot hold, such as 40000.
    // RAL numbers are left out, so a missing one does not turn into a file colour of the same
    // number.
    if (aFile && aNumber > 0 && !aIsRal && aFile->FindByNumber(aNumber, work)) {
        aRecord = work;
        return true;
    }
    return false;
}

}  // namespace quor
