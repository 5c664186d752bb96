#pragma once
// The lists of smaller records that belong to an article (colour entries, discount groups, set
// articles, auxiliary-profile references, labour hours ...): the sub-entry object, the in-memory
// list, the sub-entry file base and the handler that loads an article's list from its sub-file
// and writes it back. Every sub-entry record starts with the owning article's key.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "masterdata/st_base.subentryhandlers.types.h"

namespace quor {

// The article entry as far as its sub-entry lists need it.
class IEntryWithColorList : public virtual IInterface {
public:
    static constexpr TGUID IID = "{78F95180-04F5-4CBE-A562-E4AEEF6AAE31}"_guid;
    virtual tStKey GetNummer() = 0;
};

class IEntryWithColorListAndSetArticles : public virtual IEntryWithColorList {
public:
    static constexpr TGUID IID = "{AC6BA4D5-3B6E-4DE8-9181-0C04243C52FC}"_guid;
};

class ISubEntry : public virtual IInterface {
public:
    virtual void SetRecord(const void* rec) = 0;
    virtual void GetRecord(void* rec) = 0;
    virtual std::shared_ptr<ISubEntry> clone() = 0;
    virtual void assign(const std::shared_ptr<ISubEntry>& srcEntry) = 0;
    virtual void clear() = 0;
    virtual bool equals(const std::shared_ptr<ISubEntry>& otherEntry) = 0;
};

class IKFmSubEntry : public virtual ISubEntry {
public:
    virtual tStKey GetKfmKey() = 0;
    virtual void SetKfmKey(const std::string& aKey) = 0;
};

// Holds one record of type TRec, all zero at creation; the article key is its first field.
template <class TRec>
class TKfmSubEntryBase : public TObject, public virtual IKFmSubEntry {
public:
    TKfmSubEntryBase() { std::memset(static_cast<void*>(&fRec), 0, sizeof fRec); }
    void SetRecord(const void* rec) override { std::memcpy(static_cast<void*>(&fRec), rec, sizeof fRec); }
    void GetRecord(void* rec) override { std::memcpy(rec, static_cast<const void*>(&fRec), sizeof fRec); }
    void clear() override { std::memset(static_cast<void*>(&fRec), 0, sizeof fRec); }
    const TRec& Rec() const { return fRec; }
    TRec& Rec() { return fRec; }

protected:
    bool SameBytes(const TKfmSubEntryBase& o) const { return std::memcmp(&fRec, &o.fRec, sizeof fRec) == 0; }
    // A new entry of class TSelf holding a copy of the record.
    template <class TSelf, class... Args>
    std::shared_ptr<ISubEntry> CloneAs(Args&&... args) {
        auto e = std::make_shared<TSelf>(std::forward<Args>(args)...);
        e->SetRecord(&fRec);
        return e;
    }
    TRec fRec;
};

template <class T>
class TSubEntryList {
public:
    using TItem = std::shared_ptr<T>;
    virtual ~TSubEntryList() { fItems.clear(); }
    // Puts the entries into the kind's list order.
    virtual void SortEntries() = 0;

    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const TItem& operator[](int32_t i) const { return fItems.at(static_cast<std::size_t>(i)); }
    void Add(TItem e) { fItems.push_back(std::move(e)); }
    void Delete(int32_t i) { fItems.erase(fItems.begin() + i); }
    void Clear() { fItems.clear(); }
    std::vector<TItem>& Items() { return fItems; }
    const std::vector<TItem>& Items() const { return fItems; }

protected:
    // A stable sort: entries the order finds equal keep their order.
    template <class Less>
    void StableSortBy(Less less) {
        std::stable_sort(fItems.begin(), fItems.end(), less);
    }
    std::vector<TItem> fItems;
};

template <class T>
class TKfmSubEntryList : public TSubEntryList<T> {
public:
    using typename TSubEntryList<T>::TItem;
    virtual TItem CloneEntryForKfmKey(const TItem& entry, const std::string& newKfmKey) {
        auto copy = std::dynamic_pointer_cast<T>(entry->clone());
        copy->SetKfmKey(newKfmKey);
        return copy;
    }
    virtual bool EntriesEqual(const TItem& a, const TItem& b) { return a->equals(b); }
    // A new empty list of the same class.
    virtual std::unique_ptr<TKfmSubEntryList> NewEmpty() const = 0;

    bool equals(const TKfmSubEntryList* other) {
        if (!other || other->Count() != this->Count()) return false;
        for (int32_t i = 0; i < this->Count(); ++i)
            if (!EntriesEqual((*this)[i], (*other)[i])) return false;
        return true;
    }
    void addList(const TKfmSubEntryList& source, const std::string& newKfmKeyForSubEntries) {
        for (const TItem& e : source.Items()) this->Add(CloneEntryForKfmKey(e, newKfmKeyForSubEntries));
    }
    void assign(const TKfmSubEntryList& source, const std::string& newKfmKeyForSubEntries) {
        if (&source == this) {
            auto copy = NewEmpty();
            copy->addList(source, newKfmKeyForSubEntries);
            this->fItems = std::move(copy->fItems);
            return;
        }
        this->Clear();
        addList(source, newKfmKeyForSubEntries);
    }
    std::unique_ptr<TKfmSubEntryList> clone(const std::string& newKfmKeyForSubEntries) const {
        auto list = NewEmpty();
        list->assign(*this, newKfmKeyForSubEntries);
        return list;
    }
};

// Common base of the sub-entry files of the article file.
class tFileKfmSubEntry : public TSubEntryFile {
public:
    using TSubEntryFile::TSubEntryFile;
    std::string ClassName() const override { return "tFileKfmSubEntry"; }
    // The article key of a raw record.
    virtual tStKey GetKfmKey(const void* rec);
    // The record number before which rec belongs in the sorted file: the first record that sorts
    // behind it (GetSize() + 1 when none does); a halving search.
    int32_t UpperBound(const void* rec);
    // Puts the records (RSize bytes each, in any order) into the sorted file where a stable sort
    // of it would place them (behind records of equal keys, equal ones in their given order), as
    // one change of the file.
    void InsertSorted(const std::vector<uint8_t>& recs);

protected:
    // The search record of FindFirstEnt: all zero, the key in the first field (16 characters).
    std::vector<uint8_t> KeySearchRecord(const std::string& aKfmKey, std::size_t keyOffset = 0);
    // The halving search for the first record of an article.
    void* FindFirstWith(std::vector<uint8_t>& searchRecord, bool setSearchFirst);
    std::vector<uint8_t> fSearchRecord;
};

// A sub-entry file whose records are Rec: the record operations of the record file, typed.
template <class Rec>
class tTypedKfmSubEntryFile : public tFileKfmSubEntry {
public:
    tTypedKfmSubEntryFile(const std::string& aPath, const std::string& aFileName)
        : tFileKfmSubEntry(aPath, aFileName, sizeof(Rec)) {}
    using tFileKfmSubEntry::ReadEnt;
    using tFileKfmSubEntry::SortinEnt;
    using tFileKfmSubEntry::WriteEnt;
    void ReadEnt(int32_t recordNumber, Rec& rec) { tFileKfmSubEntry::ReadEnt(recordNumber, &rec); }
    void WriteEnt(int32_t recordNumber, Rec& rec) { tFileKfmSubEntry::WriteEnt(recordNumber, &rec); }
    int32_t SortinEnt(Rec& rec) { return tFileKfmSubEntry::SortinEnt(&rec); }
};

// Text key order of sub-entry records: article key and the second key compared without regard to
// blanks around them or case; "*" in the search key matches.
int32_t CompareSubEntryKeys(const tStKey& a, const tStKey& b);
// Number order of a second field: 0 in the search record matches anything.
int32_t CompareSubEntryIndex(int64_t a, int64_t b);

// Loads an article's records of one kind into a list and writes the list back.
template <class TSub, class TMain>
class TStammfileSubEntryHandler {
public:
    using TList = TKfmSubEntryList<TSub>;
    TStammfileSubEntryHandler(int32_t aRecordSize, tFileKfmSubEntry* aSubEntryFile)
        : fSubEntryFile(aSubEntryFile), fRecordSize(aRecordSize), fCachedRecord(static_cast<std::size_t>(aRecordSize)) {}
    explicit TStammfileSubEntryHandler(int32_t aRecordSize) : TStammfileSubEntryHandler(aRecordSize, nullptr) {}
    virtual ~TStammfileSubEntryHandler() = default;
    TStammfileSubEntryHandler(const TStammfileSubEntryHandler&) = delete;
    TStammfileSubEntryHandler& operator=(const TStammfileSubEntryHandler&) = delete;

    virtual std::shared_ptr<TSub> CreateSubEntry(const std::shared_ptr<TMain>& aMainEntry) = 0;
    virtual std::unique_ptr<TList> CreateSubEntryList() = 0;
    virtual tStKey GetRecordKfmKey(const void* rec) {
        tStKey k;
        std::memcpy(static_cast<void*>(&k), rec, sizeof k);
        return k;
    }
    virtual tStKey GetMainEntryKey(const std::shared_ptr<TMain>& aMainEntry) = 0;
    virtual tStKey GetSubEntryKfmKey(const std::shared_ptr<TSub>& entry) { return entry->GetKfmKey(); }

    tFileKfmSubEntry* SubEntryFile() const { return fSubEntryFile; }
    void SetSubEntryFile(tFileKfmSubEntry* aFile) { fSubEntryFile = aFile; }

    // Appends the article's records, in file order, to the list.
    void FillSubEntryList(const std::shared_ptr<TMain>& aMainEntry, TList& aSubEntryList);
    // Makes the article's records in the sub-file equal to the list.
    void SaveSubEntries(const tStKey& aMainKey, TList& aSubEntryList);
    // Appends every entry at the end of the file, unsorted.
    void AddSubEntries(TList& aSubEntryList);
    // Inserts the entries into the sorted file.
    void SortInSubEntries(TList& aSubEntryList);
    void DeleteSubEntries(const tStKey& aMainKey);
    // The article's records as the sub-file holds them, one after the other (empty: none).
    std::string RecordsOf(const tStKey& aMainKey);
    // Raises, naming the room, when the sub-file's disk cannot hold deleting the article's records.
    void CheckRoomToDelete(const tStKey& aMainKey);

protected:
    // How many records from record n on belong to aMainKey.
    int32_t RunLength(int32_t n, const tStKey& aMainKey);

    tFileKfmSubEntry* fSubEntryFile;
    int32_t fRecordSize;
    std::vector<uint8_t> fCachedRecord;
};

template <class TSub>
class TKfmSubEntryHandler : public TStammfileSubEntryHandler<TSub, IEntryWithColorList> {
public:
    using TStammfileSubEntryHandler<TSub, IEntryWithColorList>::TStammfileSubEntryHandler;
    tStKey GetMainEntryKey(const std::shared_ptr<IEntryWithColorList>& aMainEntry) override {
        return aMainEntry ? aMainEntry->GetNummer() : tStKey();
    }
};

// The display summary of a sub-entry record: cleared, then these members.
void FillSubEntryInfo(TStEntInfo& info, std::string_view nummer, int32_t lengthnummer, std::string description,
                      uint16_t fields);
constexpr uint16_t InfoFields(std::initializer_list<int> members) {
    uint16_t f = 0;
    for (int m : members) f = static_cast<uint16_t>(f | (1u << m));
    return f;
}

// The message of a list entry whose key is not the article's.
std::string SubEntryKeyMismatchText(const std::string& aStammName, const tStKey& aMainKey, const tStKey& aEntryKey);
// Raised and caught at once when a handler has no sub-file; answers nothing.
void ReportMissingSubEntryFile(const tStKey& aKey);
// The article keys of two records name the same article (the search's key equality).
bool SameArticleKey(const tStKey& a, const tStKey& b);

// ---- the handler's operations --------------------------------------------------------------

// NoReset set on the sub-file while a handler works in it, and put back as it was.
class TNoResetScope {
public:
    explicit TNoResetScope(tFileKfmSubEntry& File) : fFile(File), fSaved(File.NoReset) { File.NoReset = true; }
    ~TNoResetScope() { fFile.NoReset = fSaved; }
    TNoResetScope(const TNoResetScope&) = delete;
    TNoResetScope& operator=(const TNoResetScope&) = delete;

private:
    tFileKfmSubEntry& fFile;
    const bool fSaved;
};

template <class TSub, class TMain>
void TStammfileSubEntryHandler<TSub, TMain>::FillSubEntryList(const std::shared_ptr<TMain>& aMainEntry,
                                                             TList& aSubEntryList) {
    tStKey key = GetMainEntryKey(aMainEntry);
    if (!fSubEntryFile) {
        ReportMissingSubEntryFile(key);
        return;
    }
    if (key.Length() == 0) return;
    fSubEntryFile->CreateIfNotExists();
    void* rec = fSubEntryFile->FindFirstEnt(key.Str(), false);
    while (rec) {
        auto entry = CreateSubEntry(aMainEntry);
        entry->SetRecord(rec);
        aSubEntryList.Add(entry);
        rec = fSubEntryFile->FindNextEnt();
    }
}

template <class TSub, class TMain>
void TStammfileSubEntryHandler<TSub, TMain>::SaveSubEntries(const tStKey& aMainKey, TList& aSubEntryList) {
    tFileKfmSubEntry& file = *fSubEntryFile;
    aSubEntryList.SortEntries();
    // Every key is checked before anything is written: a wrong entry leaves the file as it was.
    for (const auto& entry : aSubEntryList.Items()) {
        tStKey k = GetSubEntryKfmKey(entry);
        if (!(k == aMainKey)) throw EAssertionFailed(SubEntryKeyMismatchText(file.StammName(), aMainKey, k));
    }
    const TNoResetScope keep(file);

    // The article's records now: a run of neighbours from the first one found.
    const int32_t first = file.FindFirstEnt(aMainKey.Str(), false) ? file.LastEnt() : 0;
    const int32_t had = first > 0 ? RunLength(first, aMainKey) : 0;
    const std::size_t rs = static_cast<std::size_t>(fRecordSize);
    const std::size_t count = static_cast<std::size_t>(aSubEntryList.Count());
    // The run as the list makes it: the list's records in the places of the old ones, then the
    // others each behind the equal ones of the run (where a stable re-sort would put them).
    std::vector<uint8_t> run;
    run.reserve(count * rs);
    const std::size_t kept = std::min(count, static_cast<std::size_t>(had));
    std::vector<std::vector<uint8_t>> added;
    for (std::size_t i = 0; i < count; ++i) {
        aSubEntryList.Items()[i]->GetRecord(fCachedRecord.data());
        if (i < kept)
            run.insert(run.end(), fCachedRecord.begin(), fCachedRecord.end());
        else
            added.push_back(fCachedRecord);
    }
    std::stable_sort(added.begin(), added.end(),
                     [&](const auto& a, const auto& b) { return file.Gleich(a.data(), b.data()) < 0; });
    for (const auto& rec : added) {
        std::size_t at = run.size() / rs;
        while (at > 0 && file.Gleich(rec.data(), run.data() + (at - 1) * rs) < 0) --at;
        run.insert(run.begin() + static_cast<std::ptrdiff_t>(at * rs), rec.begin(), rec.end());
    }
    // The search pages still hold the old records: later searches must not return them.
    if (count > 0) file.ResetPages();
    if (had == 0 && count == 0) return;
    if (had == 0 && (file.IsRO() || !file.IsOpen())) file.OpenRW();
    const int32_t at = had > 0 ? first : file.UpperBound(run.data());
    if (had == static_cast<int32_t>(count)) {
        std::vector<uint8_t> now(rs * count);
        for (int32_t i = 0; i < had; ++i) file.ReadEnt(first + i, now.data() + rs * i);
        if (now == run) return;  // nothing to write
        if (had == 1) {
            file.WriteEnt(first, run.data());  // one record: one write
            return;
        }
    }
    // One change of the file: a program ended on the way leaves the old list or the new one.
    file.ReplaceEnts(at, had, run.data(), static_cast<int32_t>(count));
}

template <class TSub, class TMain>
int32_t TStammfileSubEntryHandler<TSub, TMain>::RunLength(int32_t n, const tStKey& aMainKey) {
    tFileKfmSubEntry& file = *fSubEntryFile;
    const int32_t size = file.GetSize();
    int32_t k = 0;
    while (n + k <= size) {
        file.ReadEnt(n + k, fCachedRecord.data());
        if (!SameArticleKey(GetRecordKfmKey(fCachedRecord.data()), aMainKey)) break;
        ++k;
    }
    return k;
}

template <class TSub, class TMain>
void TStammfileSubEntryHandler<TSub, TMain>::AddSubEntries(TList& aSubEntryList) {
    for (const auto& entry : aSubEntryList.Items()) {
        entry->GetRecord(fCachedRecord.data());
        fSubEntryFile->AddEnt(fCachedRecord.data());
    }
}

template <class TSub, class TMain>
void TStammfileSubEntryHandler<TSub, TMain>::SortInSubEntries(TList& aSubEntryList) {
    if (aSubEntryList.Count() == 0) return;
    if (aSubEntryList.Count() == 1) {
        aSubEntryList[0]->GetRecord(fCachedRecord.data());
        fSubEntryFile->SortinEnt(fCachedRecord.data());
        return;
    }
    // The records go to their sorted places as one change, so that a program ended on the way
    // leaves all of them or none, and never the file out of order; the sort after them puts in
    // order what was appended unsorted before (it moves nothing in a sorted file).
    tFileKfmSubEntry& file = *fSubEntryFile;
    std::vector<uint8_t> recs;
    for (const auto& entry : aSubEntryList.Items()) {
        entry->GetRecord(fCachedRecord.data());
        recs.insert(recs.end(), fCachedRecord.begin(), fCachedRecord.end());
    }
    file.InsertSorted(recs);
    file.SortFile(true);
}

template <class TSub, class TMain>
void TStammfileSubEntryHandler<TSub, TMain>::CheckRoomToDelete(const tStKey& aMainKey) {
    if (!fSubEntryFile) return;
    tFileKfmSubEntry& file = *fSubEntryFile;
    const TNoResetScope keep(file);
    if (!file.FindFirstEnt(aMainKey.Str(), false)) return;
    file.CheckRoomFor(RunLength(file.LastEnt(), aMainKey), 0);
}

template <class TSub, class TMain>
std::string TStammfileSubEntryHandler<TSub, TMain>::RecordsOf(const tStKey& aMainKey) {
    if (!fSubEntryFile) return {};
    tFileKfmSubEntry& file = *fSubEntryFile;
    const TNoResetScope keep(file);
    if (!file.FindFirstEnt(aMainKey.Str(), false)) return {};
    const int32_t first = file.LastEnt();
    const int32_t had = RunLength(first, aMainKey);
    std::string out(static_cast<std::size_t>(had) * static_cast<std::size_t>(fRecordSize), '\0');
    for (int32_t i = 0; i < had; ++i) file.ReadEnt(first + i, out.data() + static_cast<std::size_t>(i) * fRecordSize);
    return out;
}

template <class TSub, class TMain>
void TStammfileSubEntryHandler<TSub, TMain>::DeleteSubEntries(const tStKey& aMainKey) {
    tFileKfmSubEntry& file = *fSubEntryFile;
    const TNoResetScope keep(file);
    if (!file.FindFirstEnt(aMainKey.Str(), false)) return;
    const int32_t first = file.LastEnt();
    const int32_t had = RunLength(first, aMainKey);
    // The whole list at once: a program ended on the way leaves all of it or none.
    if (had > 0) file.ReplaceEnts(first, had, nullptr, 0);
}

}  // namespace quor
