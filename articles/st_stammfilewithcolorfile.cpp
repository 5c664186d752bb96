#include "articles/st_stammfilewithcolorfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "articles/Kfm.Entry.h"
#include "articles/SummedRecord.h"
#include "base/winlog.h"
#include "files/WriterLock.h"
#include "masterdata/MemoryMappedFile.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

namespace quor {

std::function<void(int Step)> EntryDeletionStepHook;

// ---- the record of an entry deletion ------------------------------------------------------
// ".<file>.delete" beside the entry's file: "QENTDEL1", the key, each file's name and the entry's
// bytes it held when the deletion began (the entry's own record last), then a checksum of all
// that. Numbers are 4-byte little-endian, the checksum 8 bytes.

namespace entrydel {
namespace {

constexpr char kDeletionKind[] = "QENTDEL1";

struct TDeletionRecord {
    std::string Key;
    std::vector<std::pair<std::string, std::string>> Parts;  // file name, its bytes of the entry
};

std::string Encode(const TDeletionRecord& r) {
    summedrecord::TWriter out(kDeletionKind);
    out.Text(r.Key);
    out.Number(static_cast<uint32_t>(r.Parts.size()));
    for (const auto& [name, bytes] : r.Parts) {
        out.Text(name);
        out.Text(bytes);
    }
    return out.Finish();
}

// False for anything but a whole record of this kind (empty, cut short, damaged).
bool Decode(const std::string& in, TDeletionRecord& r) {
    summedrecord::TReader at;
    uint32_t count = 0;
    if (!at.Open(in, kDeletionKind) || !at.Text(r.Key) || !at.Number(count)) return false;
    r.Parts.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<std::string, std::string> part;
        if (!at.Text(part.first) || !at.Text(part.second)) return false;
        r.Parts.push_back(std::move(part));
    }
    return at.AtEnd() && !r.Key.empty() && !r.Parts.empty();
}

using summedrecord::LockRecord;
using summedrecord::NameOf;
using summedrecord::SyncFolderOf;
using summedrecord::TFd;

void Step(int n) {
    if (EntryDeletionStepHook) EntryDeletionStepHook(n);
}

}  // namespace
}  // namespace entrydel

std::string tStammFileWithColorFile::DeletionRecordName() {
    const std::string file = os::ResolvePath(CurrentFilename());
    if (file.empty()) return {};
    const auto slash = file.find_last_of('/');
    const std::string folder = file.substr(0, slash + 1), name = file.substr(slash + 1);
    const std::string record = folder + os::HiddenSideName(name, ".delete");
    // A record that earlier versions left under a long name's whole form is still finished.
    const std::string whole = folder + "." + name + ".delete";
    struct stat st {};
    return whole != record && ::lstat(whole.c_str(), &st) == 0 ? whole : record;
}

std::string tStammFileWithColorFile::DeletionLockName() {
    const std::string file = os::ResolvePath(CurrentFilename());
    if (file.empty()) return {};
    const auto slash = file.find_last_of('/');
    return file.substr(0, slash + 1) + os::HiddenSideName(file.substr(slash + 1), ".delete.writer");
}

std::vector<tStammFileWithColorFile::TDeletionPart> tStammFileWithColorFile::DeletionParts(const tStKey& aKey) {
    std::vector<TDeletionPart> parts;
    auto list = [&](auto* h) {
        if (!h || !h->SubEntryFile()) return;
        parts.push_back({entrydel::NameOf(h->SubEntryFile()->CurrentFilename()), [h, aKey] { return h->RecordsOf(aKey); },
                         [h, aKey] { h->DeleteSubEntries(aKey); }, [h, aKey] { h->CheckRoomToDelete(aKey); }});
    };
    list(ColorEntryHandler.get());
    list(DiscountGroupHandler.get());
    return parts;
}

void tStammFileWithColorFile::DeleteEntryWhole(int32_t index) {
    std::string own(static_cast<std::size_t>(RSize), '\0');
    ReadEnt(index, own.data());
    const std::string keyText(GetPrimary(own.data()).View());
    const tStKey key(keyText);
    const std::string name = DeletionRecordName();
    const std::string file = os::ResolvePath(CurrentFilename());
    auto refuse = [&](const std::string& why) {
        throw EStammFileWriteRefused("Cannot delete \"" + keyText + "\" from file \"" + CurrentFilename() + "\": " +
                                     why + ".");
    };
    // One deletion of the file at a time, on every medium: a share that keeps byte-range locks to
    // each workstation would let another take this deletion's record for a left one.
    TWriterLock writer(name, DeletionLockName());
    if (const uint32_t e = writer.Take()) refuse(os::SysErrorMessage(e));
    fDeletionLockHeld = true;
    struct TLetGo {
        bool& held;
        ~TLetGo() { held = false; }
    } letGo{fDeletionLockHeld};
    const auto start = std::chrono::steady_clock::now();
    entrydel::TDeletionRecord record;
    std::vector<TDeletionPart> parts;
    std::vector<const TDeletionPart*> held;
    entrydel::TFd lock;
    for (bool again = false;; again = true) {
        if (again) {
            // Another program's deletion of this file ran meanwhile: the entry is looked up anew.
            if (!FindEntryOfKey(key)) return;
            index = LastEnt();
            ReadEnt(index, own.data());
        }
        // A deletion the file refuses is refused before anything of it changed.
        if (IsVCSActive()) CheckLocked(own.data());
        record = {};
        record.Key = keyText;
        parts = DeletionParts(key);
        // The whole entry or nothing of it: each file's disk must hold its part of the deletion.
        for (const TDeletionPart& p : parts)
            if (p.CheckRoom) p.CheckRoom();
        CheckRoomFor(1, 0);
        held.clear();
        for (const TDeletionPart& p : parts) {
            std::string bytes = p.Now();
            if (bytes.empty()) continue;
            record.Parts.emplace_back(p.Name, std::move(bytes));
            held.push_back(&p);
        }
        if (held.empty()) {
            DeleteEnt(index);  // one file: a change of its own
            return;
        }
        record.Parts.emplace_back(entrydel::NameOf(CurrentFilename()), own);

        // The record is the first write; it stays locked by this program while the deletion runs.
        const std::string bytes = entrydel::Encode(record);
        const int64_t need = (static_cast<int64_t>(bytes.size()) + 4095) / 4096 * 4096 + 4096;
        const int64_t room = sortcopy::RoomBeside(file);
        if (room >= 0 && room < need) refuse(sortcopy::RoomNeededText(need, room));
        entrydel::TFd guarded{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
        if (guarded.fd < 0) refuse("its file cannot be opened: " + std::string(std::strerror(errno)));
        if (summedrecord::WriteHeldRecord(name, guarded.fd, bytes, lock.fd)) break;
        const uint32_t error = os::GetLastError();
        if (error == os::ERROR_FILE_EXISTS) {
            // Another program's deletion: one under way is waited for, one it left is finished.
            if (SettleDeletionRecord(name, true) == TDeletionSettled::None) continue;
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > MappedFileOpenTiming.Timeout)
                refuse("another program's deletion in the file stayed under way for " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) + " s");
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(MappedFileOpenTiming.RetryWait,
                                                                            std::chrono::milliseconds(50)));
            continue;
        }
        const int64_t now = sortcopy::RoomBeside(file);
        if (now >= 0 && now < need) refuse(sortcopy::RoomNeededText(need, now));
        refuse("its deletion record could not be written: " + os::SysErrorMessage(error));
    }
    int step = 1;
    entrydel::Step(step);
    // Records moved since (another program's change of the file) are followed by the key.
    {
        std::string at(own.size(), '\0');
        ReadEnt(index, at.data());
        if (at != own && FindEntryOfKey(key)) index = LastEnt();
    }
    // The entry's own record goes first: a view opened while the deletion stands unfinished (its
    // program ended, the file held by others) finds the entry whole or gone, never without its lists.
    bool begun = false;
    try {
        DeleteEnt(index);
        begun = true;
        entrydel::Step(++step);
        for (const TDeletionPart* p : held) {
            p->Delete();
            entrydel::Step(++step);
        }
    } catch (...) {
        // The entry's own record was refused before its file changed (its disk, a lock): nothing
        // began, and nothing is left for the next open to finish. Else the next open finishes it.
        bool untouched = false;
        try {
            std::string at(own.size(), '\0');
            struct stat change {};
            if (!begun && ::lstat(os::ChangeRecordName(file).c_str(), &change) != 0 && errno == ENOENT) {
                ReadEnt(index, at.data());
                untouched = at == own;
            }
        } catch (...) {
        }
        if (untouched) {
            ::unlink(name.c_str());
            entrydel::SyncFolderOf(name);
        }
        throw;
    }
    ::unlink(name.c_str());
    entrydel::SyncFolderOf(name);
    os::RemoveLeftoverTemporaries(name);
}

bool tStammFileWithColorFile::FinishLeftDeletion() {
    if (fFinishingDeletion || ReadOnlyAccess() || IsOpen()) return false;
    const std::string name = DeletionRecordName();
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0) return false;  // nothing left: one look-up
    return SettleDeletionRecord(name, false) == TDeletionSettled::Stays;
}

void tStammFileWithColorFile::FinishLeftDeletionOpen() {
    if (fFinishingDeletion || ReadOnlyAccess() || !IsOpen() || IsRO()) return;
    const std::string name = DeletionRecordName();
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0) return;
    SettleDeletionRecord(name, true);
}

tStammFileWithColorFile::TDeletionSettled tStammFileWithColorFile::SettleDeletionRecord(const std::string& name,
                                                                                        bool aOpen) {
    fFinishingDeletion = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{fFinishingDeletion};
    struct stat st {};
    // Only the holder of the deletions' writer lock takes a record for a left one: a deletion under
    // way on another workstation holds it however that share shows its locks.
    std::optional<TWriterLock> writer;
    if (!fDeletionLockHeld) {
        writer.emplace(name, DeletionLockName());
        if (const uint32_t e = writer->TryTake()) {
            if (e == os::ERROR_LOCKED) DebugLog("Entry deletion record held by another workstation: " + writer->HolderText(), 45);
            return TDeletionSettled::Held;
        }
    }
    entrydel::TFd rec{::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (rec.fd < 0) return errno == ENOENT ? TDeletionSettled::None : TDeletionSettled::Stays;
    if (::fstat(rec.fd, &st) != 0 || !S_ISREG(st.st_mode)) return TDeletionSettled::Stays;
    // Held: a deletion running elsewhere. The name must still lead to the locked record.
    if (!entrydel::LockRecord(rec.fd)) return TDeletionSettled::Held;
    if (!summedrecord::NameLeadsTo(name, rec.fd))
        return TDeletionSettled::None;  // finished and removed meanwhile, or made anew: looked at again
    const std::string bytes = summedrecord::ReadRecord(rec.fd, static_cast<std::size_t>(st.st_size));
    auto setAside = [&](const std::string& why) {
        if (os::SetChangeRecordAside(name)) {
            DebugLog("Entry deletion record set aside (" + why + "): " + name, 45);
            return TDeletionSettled::None;
        }
        DebugLog("Entry deletion record could not be set aside (" + why + "): " + name, 45);
        return TDeletionSettled::Stays;
    };
    entrydel::TDeletionRecord record;
    // Written whole before anything changed: a record that is not whole began nothing.
    if (!entrydel::Decode(bytes, record)) return setAside("empty or damaged");
    const tStKey key(record.Key);
    std::vector<TDeletionPart> parts = DeletionParts(key);
    parts.push_back({entrydel::NameOf(CurrentFilename()),
                     [this, key] {
                         if (!FindEntryOfKey(key)) return std::string();
                         std::string own(static_cast<std::size_t>(RSize), '\0');
                         ReadEnt(LastEnt(), own.data());
                         return own;
                     },
                     [this, key] {
                         if (FindEntryOfKey(key)) DeleteEnt(LastEnt());
                     },
                     nullptr});
    struct Opened {
        tStammFileWithColorFile& f;
        bool own;
        ~Opened() {
            if (!own) return;
            try {
                f.tAggregatedStammFile::Close();
            } catch (...) {
            }
        }
    } opened{*this, !aOpen};
    try {
        if (!aOpen) {
            // Only where nobody holds the file: an open never waits for a record it cannot finish
            // now (the file viewed elsewhere); the first program that can finish it does.
            TOpenWithoutWait now;
            if (!tAggregatedStammFile::TryOpenRW()) return TDeletionSettled::Stays;
        }
        // Each file must hold the entry's bytes the record names, or nothing of it (deleted
        // already); anything else is a file put back since, and nothing is deleted.
        std::vector<const TDeletionPart*> pending;
        for (const auto& [partName, partBytes] : record.Parts) {
            const TDeletionPart* part = nullptr;
            for (const TDeletionPart& p : parts)
                if (p.Name == partName) part = &p;
            if (!part) {
                DebugLog("Entry deletion record names \"" + partName + "\", which this program does not keep: " + name,
                         45);
                return TDeletionSettled::Stays;
            }
            const std::string now = part->Now();
            if (now.empty()) continue;
            if (now != partBytes)
                return setAside("\"" + partName + "\" holds another \"" + record.Key + "\" than the deletion began with");
            pending.push_back(part);
        }
        // The entry's own record first, as a deletion does (see DeleteEntryWhole).
        std::stable_partition(pending.begin(), pending.end(), [&](const TDeletionPart* p) { return p == &parts.back(); });
        int step = 1;
        for (const TDeletionPart* p : pending) {
            p->Delete();
            entrydel::Step(++step);
        }
        ::unlink(name.c_str());
        entrydel::SyncFolderOf(name);
        os::RemoveLeftoverTemporaries(name);
        return TDeletionSettled::None;
    } catch (const std::exception& e) {
        DebugLog("Entry deletion left by an ended program could not be finished (" + std::string(e.what()) + "): " + name,
                 45);
    }
    return TDeletionSettled::Stays;
}

void tStammFileWithColorFile::Open() {
    FinishLeftDeletion();
    tAggregatedStammFile::Open();
}
void tStammFileWithColorFile::OpenRW() {
    const bool stays = FinishLeftDeletion();
    tAggregatedStammFile::OpenRW();
    if (stays) FinishLeftDeletionOpen();
}
bool tStammFileWithColorFile::TryOpen() {
    FinishLeftDeletion();
    return tAggregatedStammFile::TryOpen();
}
bool tStammFileWithColorFile::TryOpenRW() {
    const bool stays = FinishLeftDeletion();
    if (!tAggregatedStammFile::TryOpenRW()) return false;
    if (stays) FinishLeftDeletionOpen();
    return true;
}

tStammFileWithColorFile::tStammFileWithColorFile(const std::string& aPath, const std::string& aName,
                                                 int32_t aRecordSize, bool aWithColorFile)
    : tAggregatedStammFile(aPath, aName, aRecordSize), fSubFilePath(aPath) {
    if (aWithColorFile) CreateColorSubFiles();
}

void tStammFileWithColorFile::CreateColorSubFiles() {
    if (ColorEntryHandler || DiscountGroupHandler) return;
    auto oldFormats = GetColorFileOldFormats();
    auto colours = std::make_unique<tFileKfmColorEntry>(fSubFilePath, oldFormats.get(), GetcolorFileName());
    ColorEntryHandler = std::make_unique<TKfmColorEntryHandler>(colours.get());
    AddAggregatedFile(colours.release());
    auto groups = std::make_unique<tFileKfmDiscountGroup>(fSubFilePath, GetdiscountGroupFileName());
    DiscountGroupHandler = std::make_unique<TKfmDiscountGroupHandler>(groups.get());
    AddAggregatedFile(groups.release());
}

template <class THandler>
void tStammFileWithColorFile::DisposeSubFile(std::unique_ptr<THandler>& aHandler) {
    if (!aHandler) return;
    tFileKfmSubEntry* file = aHandler->SubEntryFile();
    aHandler.reset();
    if (!file) return;
    file->Close();
    RemoveAggregatedFile(file);
    delete file;
}

tStammFileWithColorFile::~tStammFileWithColorFile() {
    DisposeSubFile(ColorEntryHandler);
    DisposeSubFile(DiscountGroupHandler);
}

void tStammFileWithColorFile::SaveColors(TEntryWithColorList& aEntry, TKFMDatachangeStates aChangeStates) {
    if (hasColorFile() &&
        (aChangeStates & (KFMDataChangeBit(KfmWriteAll) | KFMDataChangeBit(KfmColorChanged))) != 0)
        aEntry.SaveColorsToFile();
}
void tStammFileWithColorFile::SortColorsIn(TEntryWithColorList& aEntry) {
    if (hasColorFile()) aEntry.SortColorsInToFile();
}
void tStammFileWithColorFile::AddColors(TEntryWithColorList& aEntry) {
    if (hasColorFile()) aEntry.AddColorsToFile();
}
void tStammFileWithColorFile::SaveDiscountGroups(TEntryWithColorList& aEntry) {
    if (hasDiscountGroupFile()) aEntry.SaveDiscountGroupsToFile();
}
void tStammFileWithColorFile::SortDiscountGroupsIn(TEntryWithColorList& aEntry) {
    if (hasDiscountGroupFile()) aEntry.SortDiscountGroupsIntoFile();
}
void tStammFileWithColorFile::AddDiscountGroups(TEntryWithColorList& aEntry) {
    if (hasDiscountGroupFile()) aEntry.AddDiscountGroupsToFile();
}

TStammFileWithColorAndSetFile::TStammFileWithColorAndSetFile(const std::string& aPath, const std::string& aName,
                                                             int32_t aSize, bool aWithColorFile, bool aWithSetFile)
    : tStammFileWithColorFile(aPath, aName, aSize, aWithColorFile) {
    if (aWithSetFile) CreateSetSubFile();
}

void TStammFileWithColorAndSetFile::CreateSetSubFile() {
    if (fSetArticleHandler) return;
    auto sets = std::make_unique<TFileKfmSetArticle>(fSubFilePath, GetSetFileName());
    fSetArticleHandler = std::make_unique<TKfmSetArticlesHandler>(sets.get());
    AddAggregatedFile(sets.release());
}

TStammFileWithColorAndSetFile::~TStammFileWithColorAndSetFile() { DisposeSubFile(fSetArticleHandler); }

void TStammFileWithColorAndSetFile::SaveSetArticles(TEntryWithColorListAndSetArticles& aEntry) {
    if (HasSetArticleFile()) aEntry.SaveSetArticlesToFile();
}
void TStammFileWithColorAndSetFile::SortInSetArticles(TEntryWithColorListAndSetArticles& aEntry) {
    if (HasSetArticleFile()) aEntry.SortSetArticlesIntoFile();
}
void TStammFileWithColorAndSetFile::AddSetArticles(TEntryWithColorListAndSetArticles& aEntry) {
    if (HasSetArticleFile()) aEntry.AddSetArticlesToFile();
}

TFileKfmSetArticle& TStammFileWithColorAndSetFile::RequireSetArticleFile() {
    if (!fSetArticleHandler || !fSetArticleHandler->SetArticleFile())
        throw Exception("\"" + StammName() + "\" has no set-article file.");
    return *fSetArticleHandler->SetArticleFile();
}

std::shared_ptr<IKfmSetArticle> TStammFileWithColorAndSetFile::ReadKfmSetArticle(const std::string& aArticleKey) {
    return RequireSetArticleFile().FindFirstSetArticle(aArticleKey, false);
}

std::vector<std::string> TStammFileWithColorAndSetFile::ReadAllSetKeysForSetArticle(
    const std::shared_ptr<IKfmSetArticle>& aSetArticle) {
    std::vector<std::string> keys;
    TFileKfmSetArticle& file = RequireSetArticleFile();
    if (aSetArticle) file.FillListWithAllSetKeysForSetArticle(aSetArticle, &keys);
    return keys;
}

std::vector<std::string> TStammFileWithColorAndSetFile::ReadAllSetKeysForSetArticleKey(
    const std::string& aSetArticleKey) {
    std::vector<std::string> keys;
    RequireSetArticleFile().FillListWithAllSetKeysForSetArticleKey(aSetArticleKey, &keys);
    return keys;
}

std::shared_ptr<IKfmSetArticle> TStammFileWithColorAndSetFile::ReadKfmEntryAsSetArticle(TKfmEntry* aEntry) {
    if (!aEntry || aEntry->kfmRecord().Teilart != taZubehoerStk || !aEntry->GetIsSetArticle()) return nullptr;
    return ReadKfmSetArticle(aEntry->GetNummer().Str());
}

}  // namespace quor
