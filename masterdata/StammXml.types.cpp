/*
 * Keeps XML master-data entries in memory, with a search by upper-cased key, and holds the
 * attributes, pending element and revision record used while reading and writing them. The entry
 * list is the authority; the key table only leads to 1-based numbers in it. Changes that can shift
 * numbers or keys raise a flag, and the next search by key rebuilds the table. A pending element
 * waits in tElementInfo until TriggerIfSet hands it to its entry. Revision handlers come from one
 * process-wide factory or, when that is empty, from the built-in class.
 */
#include "masterdata/StammXml.types.h"

#include <algorithm>
#include <utility>

#include "base/Conversions.h"
#include "platform/os/PathResolve.h"
#include "xml/QuorXmlSax.h"

namespace quor {

// A pure ASCII key is raised byte by byte, so "ab1" becomes "AB1"; a single byte from 0x80 up
// sends the whole key to os::FoldCase instead.
std::string StammXmlUpperKey(std::string_view key) {
    // Plain char may be signed; without the cast, UTF-8 bytes would be negative and pass as ASCII.
    bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return os::FoldCase(key);
    std::string out(key);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// ---- TXmlAttributeDict --------------------------------------------------------------------------

void TXmlAttributeDict::AddOrSetValue(const std::string& name, const std::string& value) {
    for (auto& item : fItems) {
        if (item.first == name) {
            item.second = value;
            return;
        }
    }
    fItems.emplace_back(name, value);
}

void TXmlAttributeDict::Add(const std::string& name, const std::string& value) {
    if (ContainsKey(name)) throw EListError("Duplicates not allowed");
    fItems.emplace_back(name, value);
}

// Names are compared exactly, case included. When the name is absent, value keeps what the caller
// put there.
bool TXmlAttributeDict::TryGetValue(const std::string& name, std::string& value) const {
    for (const auto& item : fItems) {
        if (item.first == name) {
            value = item.second;
            return true;
        }
    }
    return false;
}

bool TXmlAttributeDict::ContainsKey(const std::string& name) const {
    return std::any_of(fItems.begin(), fItems.end(), [&](const Item& i) { return i.first == name; });
}

// ---- tFilterCacheInfo ---------------------------------------------------------------------------

void tFilterCacheInfo::CheckSnr(int32_t aSnr) const {
    // Numbers run from 1 to Count(), so an empty list rejects every number. The message shows the
    // zero-based index: number 0 reports -1.
    if (aSnr < 1 || aSnr > Count())
        throw EListError("List index out of bounds (" + std::to_string(aSnr - 1) + ")");
}

void tFilterCacheInfo::Add(const TStammXmlEntryPtr& anEntry) {
    fSortedList.push_back(anEntry);
    // Count() already includes the new entry, so it is that entry's number. While a rebuild is
    // pending the table is left alone, because Rebuild reads this entry from the list anyway.
    if (!fRebuildLookup) fLookupDict[StammXmlUpperKey(anEntry->GetPrimary())] = {anEntry, Count()};
}

void tFilterCacheInfo::Delete(int32_t aSnr) {
    CheckSnr(aSnr);
    fSortedList.erase(fSortedList.begin() + (aSnr - 1));
    // The entries behind the gap moved down by one, so their numbers in the table no longer fit.
    fRebuildLookup = true;
}

const TStammXmlEntryPtr& tFilterCacheInfo::GetSnr(int32_t aSnr) const {
    CheckSnr(aSnr);
    return fSortedList[static_cast<std::size_t>(aSnr - 1)];
}

void tFilterCacheInfo::SetSnr(int32_t aSnr, const TStammXmlEntryPtr& anEntry) {
    CheckSnr(aSnr);
    fSortedList[static_cast<std::size_t>(aSnr - 1)] = anEntry;
    // Flags the table without comparing keys; Write does compare them and can often keep it.
    fRebuildLookup = true;
}

const TStammXmlEntryPtr& tFilterCacheInfo::GetIndex(int32_t anIndex) const { return GetSnr(anIndex + 1); }

void tFilterCacheInfo::Rebuild() {
    fLookupDict.clear();
    fLookupDict.reserve(fSortedList.size());
    int32_t n = 0;
    // Later entries overwrite earlier ones: the keys "A", "B", "a" leave "A" at number 3 and "B"
    // at number 2.
    for (const auto& e : fSortedList) fLookupDict[StammXmlUpperKey(e->GetPrimary())] = {e, ++n};
    fRebuildLookup = false;
}

TStammXmlEntryPtr tFilterCacheInfo::Find(const std::string& aPrimary, int32_t& aLastEnt) {
    // The wildcard needs no key table, so a pending rebuild stays pending. Whenever nullptr is
    // returned, aLastEnt is unchanged.
    if (aPrimary == "*") {
        if (fSortedList.empty()) return nullptr;
        aLastEnt = 1;
        return fSortedList.front();
    }
    // Rebuilding only here lets a run of deletions or replacements cost a single pass over the
    // list.
    if (fRebuildLookup) Rebuild();
    auto it = fLookupDict.find(StammXmlUpperKey(aPrimary));
    if (it == fLookupDict.end()) return nullptr;
    aLastEnt = it->second.Snr;
    // The entry now stored at that number: a write under the same key keeps the lookup.
    return fSortedList[static_cast<std::size_t>(it->second.Snr - 1)];
}

std::string tFilterCacheInfo::Write(int32_t alocalSnr, const TStammXmlEntryPtr& anEntry) {
    CheckSnr(alocalSnr);
    auto& slot = fSortedList[static_cast<std::size_t>(alocalSnr - 1)];
    // Copied before the slot is overwritten, since dropping the old entry may free it. Both the
    // old and the new entry must be non-null.
    std::string oldKey = slot->GetPrimary();
    slot = anEntry;
    // Replacing "abc" by "ABC" leaves the upper-cased key and the number as they were, so the
    // table still leads to the right slot.
    if (StammXmlUpperKey(oldKey) != StammXmlUpperKey(anEntry->GetPrimary())) fRebuildLookup = true;
    return oldKey;
}

// ---- tElementInfo -------------------------------------------------------------------------------

void tElementInfo::Reset(bool aResetEntry) {
    QName.clear();
    Ebene = 0;
    Attributes.Clear();
    Text.clear();
    if (aResetEntry) Entry.reset();
}

void tElementInfo::TriggerIfSet() {
    if (!Entry) return;
    // ReadElement receives references to these fields, so they may be cleared only after it
    // returns. Entry is kept, which makes the next trigger deliver an empty element unless new
    // data was set; Reset(true) ends that.
    Entry->ReadElement(QName, Text, Ebene, Attributes);
    Reset(false);
}

// ---- revision element ---------------------------------------------------------------------------

namespace {

// The revision record of one entry as its "VCS" element.
class TVCSStammXmlHandler : public IVCSStammXmlHandler {
public:
    const tVCSRec& Data() const override { return fVCSRecord; }
    void SetData(const tVCSRec& aValue) override { fVCSRecord = aValue; }
    void Assign(const IVCSStammXmlHandler& aSrcValue) override { fVCSRecord = aSrcValue.Data(); }
    bool Read(const std::string& aStrQName, const TXmlAttributeDict& aAttributes) override {
        if (!os::SameNameNoCase(aStrQName, "VCS")) return false;
        // Starts from a fresh record, so missing or empty attributes give default values and not
        // those of an earlier element. An element with another name leaves the record untouched.
        fVCSRecord = tVCSRec{};
        for (auto& [name, value] : aAttributes) {
            if (value.empty()) continue;
            // Only the low byte of the status counts: 257 is stored as 1.
            if (os::SameNameNoCase(name, "STATUS"))
                fVCSRecord.status = static_cast<TVCSStatus>(ValInt(value) & 0xFF);
            else if (os::SameNameNoCase(name, "REVISIONSERVER"))
                fVCSRecord.revisionserver = ValInt(value);
            else if (os::SameNameNoCase(name, "REVISIONLOCAL"))
                fVCSRecord.revisionlocal = ValInt(value);
        }
        return true;
    }
    void Write(TQuorEventWriter& aWriter) override {
        TAttributeNameValueList attrs;
        attrs.Add("STATUS", std::to_string(static_cast<int>(fVCSRecord.status)));
        attrs.Add("REVISIONSERVER", std::to_string(static_cast<int32_t>(fVCSRecord.revisionserver)));
        attrs.Add("REVISIONLOCAL", std::to_string(static_cast<int32_t>(fVCSRecord.revisionlocal)));
        aWriter.WriteEmptyElement("VCS", attrs);
    }

private:
    tVCSRec fVCSRecord;
};

// A function-local static is built on first use, so a factory can be installed even during the
// start-up of other static objects.
TVCSStammXmlHandlerFactory& HandlerFactory() {
    static TVCSStammXmlHandlerFactory factory;
    return factory;
}

}  // namespace

TVCSStammXmlHandlerFactory SetVCSStammXmlHandlerFactory(TVCSStammXmlHandlerFactory aFactory) {
    return std::exchange(HandlerFactory(), std::move(aFactory));
}

std::unique_ptr<IVCSStammXmlHandler> CreateVCSStammXmlHandler() {
    if (HandlerFactory()) return HandlerFactory()();
    return std::make_unique<TVCSStammXmlHandler>();
}

}  // namespace quor
