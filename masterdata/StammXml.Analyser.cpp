/*
 * Parses an XML master-data document into lists of entries and turns those lists back into one
 * document. RequestReparse only marks a parse as due; Analyse then checks the file's answers,
 * clears the lists and lets the SAX callbacks fill them. Lists are keyed by the filter object's
 * address; the null key holds the entries of all groups, and a filter's own list shares the same
 * entry objects. Edits made through a filter are carried over to the null list, from which alone
 * GetDocument writes.
 */
#include "masterdata/StammXml.Analyser.h"

#include "base/Exception.h"
#include "xml/XmlText.h"

namespace quor {

namespace {

bool SameName(const std::string& a, const std::string& b) { return xmltext::SameTextAscii(a, b); }

}  // namespace

TStammXmlAnalyser::TStammXmlAnalyser(const std::string& filename, IStammXmlFile* stammXml)
    : TQuorBaseSaxReader(filename), fStammXml(stammXml) {}

TStammXmlAnalyser::TStammXmlAnalyser(os::TStream* stream, IStammXmlFile* stammXml)
    : TQuorBaseSaxReader(stream), fStammXml(stammXml) {}

TStammXmlAnalyser::~TStammXmlAnalyser() = default;

// The old lists stay readable until the next Analyse, which clears them before it parses.
void TStammXmlAnalyser::RequestReparse(os::TStream* aStream, const std::string& aFilename) {
    ClearSource();
    fFileName = aFilename;
    fStream = aStream;
    fNeedsReAnalyse = true;
}

tFilterCacheInfo* TStammXmlAnalyser::ListOf(IFilterSelector* aFilter) {
    auto it = fFilterToEntryListDict.find(aFilter);
    return it == fFilterToEntryListDict.end() ? nullptr : it->second.List.get();
}

// The slot keeps the filter itself as well, so its address cannot be reused by a new filter while
// the list is still stored under it.
tFilterCacheInfo& TStammXmlAnalyser::ListFor(const TFilterSelectorPtr& aFilter) {
    auto& slot = fFilterToEntryListDict[aFilter.get()];
    if (!slot.List) {
        slot.Filter = aFilter;
        slot.List = std::make_unique<tFilterCacheInfo>();
    }
    return *slot.List;
}

void TStammXmlAnalyser::CheckContract() {
    // A trial entry, dropped at once: StartElement later relies on CreateEntry without testing its
    // result before the entry joins the lists.
    if (!fStammXml->CreateEntry()) throw Exception("TStammXmlBaseFile: Fatal bug: Factory method CreateEntry() returned nil");
    fLevels.clear();
    const int32_t count = fStammXml->GetFilterCount();
    for (int32_t i = 0; i < count; ++i) {
        TFilterSelectorPtr f = fStammXml->GetFilterKey(i);
        if (!f) throw Exception("Filter with id \"" + std::to_string(i) + "\" is not assigned.");
        fLevels.push_back(std::move(f));
    }
    fRootName = fStammXml->GetRootElementName();
    if (fRootName.empty()) throw Exception("GetRootElementName() returns an empty string.");
    fPrimaryName = fStammXml->GetPrimaryElementName();
    if (fPrimaryName.empty()) throw Exception("GetPrimaryElementName() returns an empty string.");
    fKeyAttribute = fStammXml->GetPrimaryElementAttributeName();
    if (fKeyAttribute.empty()) throw Exception("GetPrimaryElementAttributeName() returns an empty string.");
}

void TStammXmlAnalyser::Analyse() {
    if (!fNeedsReAnalyse) return;
    fNeedsReAnalyse = false;
    fFilterToEntryListDict.clear();
    fContainsRoot = false;
    fIsInsidePrimaryElement = false;
    fElementInfo.Reset(true);
    // Assumed until the parse has come to its end, so an exception from CheckContract or Parse
    // leaves the mark set.
    fLastParseFailed = true;
    try {
        CheckContract();
        Parse();
    } catch (...) {
        for (auto& [k, v] : fFilterToEntryListDict) v.List->SetRebuildLookup(true);
        fElementInfo.Reset(true);
        throw;
    }
    fLastParseFailed = false;
    fElementInfo.Reset(true);
    for (auto& [k, v] : fFilterToEntryListDict) v.List->SetRebuildLookup(true);
}

// Swaps name and stream for the given bytes, forces a parse through the flag and puts the source
// back on both exits. The plain assignments in restore request no further parse, so the lists just
// built count as current. The bytes parsed become the content on record, for a later comparison
// with the file.
void TStammXmlAnalyser::AnalyseContent(const std::string* aBytes) {
    const std::string name = fFileName;
    os::TStream* const source = fStream;
    os::TMemoryStream content;
    if (aBytes) content.Write(aBytes->data(), static_cast<int32_t>(aBytes->size()));
    fFileName.clear();
    fStream = aBytes ? &content : nullptr;
    fNeedsReAnalyse = true;
    auto restore = [&] {
        fFileName = name;
        fStream = source;
        SetLastFileContent(ContentOf(aBytes != nullptr, aBytes ? *aBytes : std::string()));
    };
    try {
        Analyse();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// Sorts a start tag into root, group level, primary element or content of an entry; outside a
// primary element, tags that fit none of these are skipped. The element before is triggered first,
// because its text has arrived only since its own start tag.
void TStammXmlAnalyser::StartElement(const std::string&, const std::string&, const std::string& qName,
                                     const platform::xml::SaxAttributes& attributes) {
    ++fElemEbene;
    fElementInfo.TriggerIfSet();
    TStammXmlEntryPtr created;
    if (!fIsInsidePrimaryElement) {
        // Just the first element of this name counts as the root; a later one is tested against
        // the levels and the primary name.
        if (!fContainsRoot && SameName(qName, fRootName)) {
            fRootAttributes.Clear();
            for (const auto& a : attributes.items) fRootAttributes.AddOrSetValue(a.qName, a.value);
            fContainsRoot = true;
            return;
        }
        for (const auto& level : fLevels) {
            if (SameName(qName, level->GetElementName())) {
                int idx = level->GetAttributeIndex(attributes);
                if (idx >= 0) level->SetMatch(attributes, idx);
                return;
            }
        }
        // Without the key attribute the element opens no entry and the flag stays off, so its
        // children are tested like outer elements.
        if (!SameName(qName, fPrimaryName) || attributes.IndexFromQName(fKeyAttribute) < 0) return;
        fIsInsidePrimaryElement = true;
        // The new entry joins the lists before the attributes of its element are handed over,
        // which happens at the next trigger. Its key is not settled here, which is why Analyse has
        // the lookups rebuilt at the end.
        created = fStammXml->CreateEntry();
        TFilterSelectorPtr filter = fLevels.empty() ? nullptr : fLevels.back();
        if (fEnableLastFilterApply) fStammXml->ApplyLastFilter(filter, created.get());
        AddFilterEntry(filter, created, false);
    }
    fElementInfo.Reset(false);
    if (created) fElementInfo.Entry = created;
    fElementInfo.QName = qName;
    fElementInfo.Ebene = fElemEbene;
    for (const auto& a : attributes.items) fElementInfo.Attributes.AddOrSetValue(a.qName, a.value);
}

// The last element is triggered before the flag is cleared, so it still belongs to its entry.
// Inside an entry, an element that carries a level's name leaves that level's match alone;
// outside, the end of the level element ends the match.
void TStammXmlAnalyser::EndElement(const std::string&, const std::string&, const std::string& qName) {
    fElementInfo.TriggerIfSet();
    --fElemEbene;
    if (fIsInsidePrimaryElement && SameName(qName, fPrimaryName)) fIsInsidePrimaryElement = false;
    if (fIsInsidePrimaryElement) return;
    for (const auto& level : fLevels) {
        if (SameName(qName, level->GetElementName())) {
            level->ResetMatch();
            return;
        }
    }
}

// SAX may deliver one text in several pieces, hence the appending.
void TStammXmlAnalyser::Characters(const std::string& text) {
    if (fElementInfo.Entry) fElementInfo.Text += text;
}

// ---- entry lists --------------------------------------------------------------------------------

void TStammXmlAnalyser::AddFilterEntry(const TFilterSelectorPtr& aFilter, const TStammXmlEntryPtr& anEntry,
                                       bool aForceInsert) {
    // The null list takes the entry in any case. The filter's list takes it when forced or
    // matched: with filter value "A" and an entry read inside group "B", only the null list gets
    // it.
    ListFor(nullptr).Add(anEntry);
    if (aFilter && (aForceInsert || aFilter->IsMatched())) ListFor(aFilter).Add(anEntry);
}

// aSnr counts from 1, the number in the error text from 0. An entry's position in the null list
// can differ from that in the filter's list, so the removed entry's primary key is used to find it
// there.
bool TStammXmlAnalyser::DeleteFilterEntry(IFilterSelector* aFilter, int32_t aSnr) {
    tFilterCacheInfo* list = ListOf(aFilter);
    if (!list) throw EListError("List index out of bounds (" + std::to_string(aSnr - 1) + ")");
    TStammXmlEntryPtr removed = list->GetSnr(aSnr);
    list->Delete(aSnr);
    if (aFilter) {
        tFilterCacheInfo* all = ListOf(nullptr);
        int32_t n = -1;
        if (all) all->Find(removed->GetPrimary(), n);
        if (!all || n < 1) throw EListError("List index out of bounds (" + std::to_string(n) + ")");
        all->Delete(n);
    }
    return true;
}

// The key of the replaced entry, not that of the new one, leads to the place in the null list:
// when "A" is replaced by "B", the search is for "A".
void TStammXmlAnalyser::WriteFilterEntry(IFilterSelector* aFilter, int32_t aSnr, const TStammXmlEntryPtr& anEntry) {
    tFilterCacheInfo* list = ListOf(aFilter);
    if (!list) throw EListError("List index out of bounds (" + std::to_string(aSnr - 1) + ")");
    std::string oldKey = list->Write(aSnr, anEntry);
    if (aFilter) {
        if (tFilterCacheInfo* all = ListOf(nullptr)) {
            int32_t n = -1;
            if (all->Find(oldKey, n) && n >= 1) all->Write(n, anEntry);
        }
    }
}

// A number past the end gives null, which FindNextEnt takes as the end of the list; numbers below
// 1 must be kept out by the caller.
TStammXmlEntryPtr TStammXmlAnalyser::ReadFilterEntry(IFilterSelector* aFilter, int32_t aSnr) {
    tFilterCacheInfo* list = ListOf(aFilter);
    if (!list || aSnr > list->Count()) return nullptr;
    return list->GetSnr(aSnr);
}

TStammXmlEntryPtr TStammXmlAnalyser::FindFilterEntry(IFilterSelector* aFilter, const std::string& aKeyOrWildcard,
                                                     int32_t& aLastEnt) {
    tFilterCacheInfo* list = ListOf(aFilter);
    return list ? list->Find(aKeyOrWildcard, aLastEnt) : nullptr;
}

// Searches by primary key, not by object, so another object with the same key yields a position
// too.
int32_t TStammXmlAnalyser::GetFilterEntrySnr(IFilterSelector* aFilter, IStammXmlEntry* anEntry) {
    tFilterCacheInfo* list = ListOf(aFilter);
    if (!list || !anEntry) return -1;
    int32_t n = -1;
    return list->Find(anEntry->GetPrimary(), n) ? n : -1;
}

int32_t TStammXmlAnalyser::GetFilterListCount(IFilterSelector* aFilter) {
    tFilterCacheInfo* list = ListOf(aFilter);
    return list ? list->Count() : 0;
}

// The lists are sorted one by one with the file's own comparison, so a filter's list follows the
// same order as the null list.
void TStammXmlAnalyser::SortEntries() {
    auto less = [this](const TStammXmlEntryPtr& a, const TStammXmlEntryPtr& b) {
        return fStammXml->Gleich(a.get(), b.get()) < 0;
    };
    for (auto& [k, v] : fFilterToEntryListDict) v.List->Sort(less);
}

// ---- writing ------------------------------------------------------------------------------------

std::string TStammXmlAnalyser::BuildDocument(int32_t count, std::vector<std::string>& written) {
    // doc carries the root and group tags, entryWriter one entry at a time. A group stays open
    // while the following entries have the same filter values, so entries of one group that lie
    // apart in the list give several group elements with the same value.
    TQuorEventWriter doc, entryWriter;
    std::string out;
    const std::string root = fStammXml->GetRootElementName();
    if (fRootAttributes.Empty()) {
        doc.WriteStartElement(root);
    } else {
        TAttributeNameValueList attrs;
        for (const auto& [n, v] : fRootAttributes) attrs.Add(n, v);
        doc.WriteStartElement(root, attrs);
    }
    auto openLevels = [&](int32_t from) {
        for (int32_t i = from; i < count; ++i) {
            TFilterSelectorPtr f = fStammXml->GetFilterKey(i);
            if (!f) throw Exception("Filter with id \"" + std::to_string(i) + "\" is not assigned.");
            f->WriteStartElement(doc);
            written[static_cast<std::size_t>(i)] = f->GetFilterValue();
        }
    };
    bool first = true;
    if (tFilterCacheInfo* all = ListOf(nullptr)) {
        for (int32_t n = 0; n < all->Count(); ++n) {
            const TStammXmlEntryPtr& entry = all->GetIndex(n);
            // Must come before the comparison below, which reads the filter values that belong to
            // this entry.
            fStammXml->PrepareFiltersForEntry(entry.get());
            if (first) {
                openLevels(0);
                first = false;
            } else {
                // Finds the outermost level that changed, closes from the innermost up to it and
                // opens again downwards. With two levels written as {A, 1}, a next entry {A, 2}
                // closes and opens the inner level only, while {B, 1} does so for both.
                for (int32_t i = 0; i < count; ++i) {
                    TFilterSelectorPtr f = fStammXml->GetFilterKey(i);
                    if (f && f->GetFilterValue() == written[static_cast<std::size_t>(i)]) continue;
                    for (int32_t j = count - 1; j >= i; --j) doc.WriteEndElement(false);
                    openLevels(i);
                    break;
                }
            }
            entryWriter.Clear();
            entryWriter.SetInitialIndentLevel(doc.IndentationLevel());
            entry->WriteElement(entryWriter);
            entryWriter.Flush();
            // Taking the document text completes a pending start tag; what is taken never
            // changes again, so it moves to the output at once.
            out += doc.Buffer();
            doc.ClearBuffer();
            out += entryWriter.Buffer();
            entryWriter.ClearBuffer();
        }
    }
    // The groups still open and the root get no end call here; closing them is left to Flush.
    doc.Flush();
    out += doc.Buffer();

    return out;
}

std::string TStammXmlAnalyser::GetDocument() {
    // Preparing the filters for an entry may exchange the file's filter keys, and that requests a
    // parse. Keys and flag are therefore noted first and put back on both exits.
    const bool parseDue = fNeedsReAnalyse;
    const int32_t count = fStammXml->GetFilterCount();
    std::vector<TFilterSelectorPtr> saved;
    for (int32_t i = 0; i < count; ++i) saved.push_back(fStammXml->GetFilterKey(i));
    std::vector<std::string> written(static_cast<std::size_t>(std::max(count, 0)));

    auto restore = [&] {
        for (int32_t i = 0; i < count; ++i) fStammXml->SetFilterKey(i, saved[static_cast<std::size_t>(i)]);
        // Changing the filters while writing requested a parse; writing must not cause one.
        fNeedsReAnalyse = parseDue;
    };
    std::string out;
    try {
        out = BuildDocument(count, written);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return out;
}

}  // namespace quor
