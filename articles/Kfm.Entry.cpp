/*
 * Implements an article entry around one fixed tStKfm record, with the lists that belong to the
 * article read from their sub-files on first use. SetRecord copies a record and raises the
 * "Deprecated" flags; the list getters call LoadDeprecatedSubEntries, which fills a list whose
 * flag is up and lowers the flag. Customer data comes from a separate override that is looked up
 * once per record and created on the first write. Static functions build number and description
 * texts and find further records through the process-wide article file. InitializeKfmEntries
 * registers the entry with the rest of the program.
 */
#include "articles/Kfm.Entry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "articles/Articles.Services.h"
#include "articles/Kfm.Registrations.h"
#include "articles/Kfm.Rules.h"
#include "articles/Kfm.Text.h"
#include "articles/Kfm.Translation.h"
#include "articles/SurfaceValue.h"
#include "articles/st_main.kfmImpl.h"
#include "base/Basics.CodeTables.h"
#include "base/TextRoutines.h"
#include "masterdata/StammXml.types.h"
#include "masterdata/st_base.keys.h"

namespace quor {
namespace {

// Guards the pointer below, not the object it points to.
std::mutex gGlobalFileLock;
// Not owned. While it is set it takes precedence over the file from GetGlobalKfmFile, so whoever
// sets it has to set it back to null before the object goes away.
IGlobalArticleFile* gGlobalFile = nullptr;

std::string Decode(std::string_view s) { return DecodeFileText(s, true, true); }

// Blank after trimming and collapsing blanks: nothing but blanks.
bool IsBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Decides where the 99-byte time records keep the minutes per metre: at offset 8 for these kinds,
// at offset 12 for the rest. Writing and reading both ask this function, so a kind added here
// changes how existing records are read.
bool IsLengthBasedPartKind(tTeilart t) {
    switch (t) {
    case taIsoProfil: case taProfil: case taSchale: case taSteg: case taDichtung: case taZubehoerMeter:
    case taZubehoerStkZuschnitt: case taKabel: case taVerbinderProfil: case taHilfsprofil: case taHolzprofil:
    case taRiegelstange:
        return true;
    default:
        return false;
    }
}

// Copies bytes instead of casting the pointer, because fields of the packed records can lie at odd
// offsets, such as the float at 59. The caller is responsible for the offset being inside the
// record.
template <class T>
void PutAt(uint8_t* rec, std::size_t off, T v) {
    std::memcpy(rec + off, &v, sizeof v);
}
template <class T>
T GetAt(const uint8_t* rec, std::size_t off) {
    T v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}

// Takes 64 bits so that a 32-bit value arrives whole before it is limited: 40000 becomes 32767 and
// -40000 becomes -32768, where a plain cast would wrap around.
int16_t ClampSmallInt(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// A 1-based list position; ERangeError outside 1..count.
std::size_t ListSlot(int32_t aIndex, int32_t aCount) {
    // Position 1 gives slot 0. With an empty list every position is refused, since nothing lies
    // between 1 and 0.
    if (aIndex < 1 || aIndex > aCount) throw ERangeError("List index out of bounds (" + std::to_string(aIndex) + ")");
    return static_cast<std::size_t>(aIndex - 1);
}

// The keys whose descriptions are being built on this thread: a reference back to one of them
// adds nothing, so profiles that reference each other end.
thread_local std::vector<std::string> tDescriptionPath;

}  // namespace

// The process-wide article file as the entries see it.
class TGlobalKfmFileView : public IGlobalArticleFile {
public:
    // Keeps a reference only, so the file has to outlive the view.
    explicit TGlobalKfmFileView(tFileKfm& aFile) : fFile(aFile) {}
    // The record is copied out, so the caller does not depend on the file's own buffer. When the
    // key is unknown aRecord stays as it was; callers have to look at the result first.
    bool FindKfmRecord(const std::string& aKey, tStKfm& aRecord) override {
        const tStKfm* r = fFile.FindEnt(aKey, false);
        if (r) aRecord = *r;
        return r != nullptr;
    }
    std::string FindEntHash(const std::string& aSupplierKey, const std::string& aNumber) override {
        return fFile.FindEntHash(aSupplierKey, aNumber);
    }
    std::string GetHash(const std::string& aSupplierKey, const std::string& aNumber) override {
        return fFile.GetHash(aSupplierKey, aNumber);
    }
    // Collected anew on each call, so handlers replaced in the file are seen by entries made
    // afterwards.
    TArticleSubEntryHandlers Handlers() override { return ArticleFileHandlers(fFile); }

private:
    tFileKfm& fFile;
};

void SetGlobalArticleFile(IGlobalArticleFile* aFile) {
    std::lock_guard<std::mutex> g(gGlobalFileLock);
    gGlobalFile = aFile;
}

// Answers the file set by SetGlobalArticleFile, else a view of the global tFileKfm, else null. The
// lock is released before the pointer is used, so the caller relies on the file staying alive.
IGlobalArticleFile* GlobalArticleFile() {
    {
        std::lock_guard<std::mutex> g(gGlobalFileLock);
        if (gGlobalFile) return gGlobalFile;
    }
    tFileKfm* file = GetGlobalKfmFile();
    if (!file) return nullptr;
    // One view per thread, re-pointed when the global file changes.
    thread_local std::unique_ptr<TGlobalKfmFileView> view;
    thread_local tFileKfm* viewed = nullptr;
    // The view is rebuilt only when the file's address differs from the last one seen on this
    // thread. A pointer returned earlier on the thread ends with the old view, so it should be
    // fetched again rather than kept.
    if (viewed != file) {
        view = std::make_unique<TGlobalKfmFileView>(*file);
        viewed = file;
    }
    return view.get();
}

// The handlers stay owned by the file and are passed as plain pointers, so an entry made with them
// must not be used after the file is gone.
TArticleSubEntryHandlers ArticleFileHandlers(tFileKfm& f) {
    TArticleSubEntryHandlers h;
    h.Colors = f.ColorEntryHandler.get();
    h.DiscountGroups = f.DiscountGroupHandler.get();
    h.SetArticles = f.SetArticleHandler();
    h.AuxProfileRefs = f.AuxProfileRefHandler.get();
    h.LabourHours = f.LabourHoursHandler.get();
    h.RemarkParts = f.RemarkPartsHandler.get();
    h.SubArticles = f.SubArticlesHandler.get();
    h.PtPaInfo = f.PtPaInfoHandler.get();
    h.BaseBodyReplacements = f.fBaseBodyReplacementHandler.get();
    h.PlaceholderReplacements = f.fPlaceholderReplacementHandler.get();
    // Null when the file has no customer file or one of another class; entries then answer
    // defaults for customer data and ignore writes to it.
    h.CustomerKfmFile = dynamic_cast<TCustomerKfmXMLFile*>(f.CustomerKfmXMLFile());
    return h;
}

namespace {

// The global article file's handlers; without one, those of an article file opened the older way.
TArticleSubEntryHandlers GlobalHandlers() {
    if (auto* file = GlobalArticleFile()) return file->Handlers();
    return OpenArticleFileHandlers();
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

TKfmEntry::TKfmEntry() : TKfmEntry(GlobalHandlers()) {}

// The base takes the colour, discount-group and set-article handlers; InitLists takes the others.
TKfmEntry::TKfmEntry(const TArticleSubEntryHandlers& h)
    : TEntryWithColorListAndSetArticles(h.Colors, h.DiscountGroups, h.SetArticles) {
    // Gives every byte a defined value, including the unused ones, because equals compares the raw
    // bytes of two records.
    std::memset(static_cast<void*>(&fKfmRecord), 0, sizeof fKfmRecord);
    InitLists(h);
}

TKfmEntry::TKfmEntry(const tStKfm& aKfm) : TKfmEntry() { SetRecord(&aKfm); }

// An unknown number, or no open article file, leaves the zeroed record and raises no error. A
// caller that needs to know has to check the entry's number.
TKfmEntry::TKfmEntry(const std::string& aNummer) : TKfmEntry() {
    tStKfm rec;
    if (auto* file = GlobalArticleFile(); file && file->FindKfmRecord(aNummer, rec)) SetRecord(&rec);
}

// The colour entries are shared and can outlive this entry, so their resolver is taken away before
// the entry is gone.
TKfmEntry::~TKfmEntry() {
    for (const auto& e : fColorList.Items()) e->SetResolver(nullptr);
}

// Stores the handlers that the base class does not know. Any of them may be null: the loaders test
// for it and leave the list without file data.
void TKfmEntry::InitLists(const TArticleSubEntryHandlers& h) {
    auxProfileRefHandler = h.AuxProfileRefs;
    labourHoursHandler = h.LabourHours;
    remarkPartsHandler = h.RemarkParts;
    subArticlesHandler = h.SubArticles;
    PtPaInfoHandler = h.PtPaInfo;
    BaseBodyReplacementHandler = h.BaseBodyReplacements;
    PlaceholderReplacementHandler = h.PlaceholderReplacements;
    fCustomerKfmFile = h.CustomerKfmFile;
    // Created here so that the pointer is valid from the start; StampNummerIntoSubEntries and
    // LoadPtPaInfo use it without a check.
    fPtPaInfo = std::make_shared<TKfmPtPaInfo>();
}

// Both limits belong to the allowed range. It has to run before the array access, as the record's
// arrays are indexed straight with the caller's number.
void TKfmEntry::CheckIndex(const char* aName, int32_t aIndex, int32_t aLo, int32_t aHi) {
    if (aIndex < aLo || aIndex > aHi)
        throw ERangeError(std::string(aName) + ": index " + std::to_string(aIndex) + " out of range");
}

// ---- record fields with a rule ---------------------------------------------------------------------

int32_t TKfmEntry::GetOptiStablaengeCount() {
    // Lengths below 0.00001 count as not set, so 6000, 0 and 7000 give 2. The three slots are
    // numbered from 1.
    int32_t n = 0;
    for (int i = 1; i <= 3; ++i)
        if (std::fabs(fKfmRecord.optiStablaenge[i]) >= 1e-5f) ++n;
    return n;
}

std::string TKfmEntry::GetSchale(int32_t aIndex) {
    CheckIndex("Schale", aIndex, 1, 2);
    return fKfmRecord.Schalen[aIndex].Str();
}

void TKfmEntry::SetSchale(int32_t aIndex, const std::string& aKey) {
    CheckIndex("Schale", aIndex, 1, 2);
    fKfmRecord.Schalen[aIndex].Assign(aKey);
}

void TKfmEntry::clearSchalen() { std::memset(static_cast<void*>(&fKfmRecord.Schalen), 0, sizeof fKfmRecord.Schalen); }

// The first two keys lie in Steg, the third and fourth in steg34. Both arrays take the isolator's
// own number, so index 3 is passed to steg34 as 3 and not as 1.
std::string TKfmEntry::GetSteg(int32_t aIndex) {
    CheckIndex("Steg", aIndex, 1, 4);
    return aIndex <= 2 ? fKfmRecord.Steg[aIndex].Str() : fKfmRecord.steg34[aIndex].Str();
}

void TKfmEntry::SetSteg(int32_t aIndex, const std::string& aKey) {
    CheckIndex("Steg", aIndex, 1, 4);
    (aIndex <= 2 ? fKfmRecord.Steg[aIndex] : fKfmRecord.steg34[aIndex]).Assign(aKey);
}

// Both arrays have to be emptied, since the four keys are spread over them.
void TKfmEntry::clearStege() {
    std::memset(static_cast<void*>(&fKfmRecord.Steg), 0, sizeof fKfmRecord.Steg);
    std::memset(static_cast<void*>(&fKfmRecord.steg34), 0, sizeof fKfmRecord.steg34);
}

// Returns a copy of the record's time area. Once LoadLabourHours has moved the times into the
// list, that area is zero and the copy is empty.
tStZeiten TKfmEntry::GetZeiten() {
    tStZeiten z;
    std::memcpy(static_cast<void*>(z.data()), &fKfmRecord.Zeit, sizeof z);
    return z;
}

// Writes the record's area only. The list takes these times over at its next load, so they reach
// it only while fLabourHoursDeprecated is still up.
void TKfmEntry::SetZeiten(const tStZeiten& aValue) {
    std::memcpy(static_cast<void*>(&fKfmRecord.Zeit), aValue.data(), sizeof aValue);
}

// P holds pairs of floats, eight bytes a pair, with A first and B four bytes later. For index 3, A
// starts at byte 16 and B at byte 20.
float TKfmEntry::GetPBZPValueA(int32_t aIndex) {
    CheckIndex("PBZPValueA", aIndex, 1, 8);
    return GetAt<float>(fKfmRecord.PBZP.P, static_cast<std::size_t>(aIndex - 1) * 8);
}
float TKfmEntry::GetPBZPValueB(int32_t aIndex) {
    CheckIndex("PBZPValueB", aIndex, 1, 8);
    return GetAt<float>(fKfmRecord.PBZP.P, static_cast<std::size_t>(aIndex - 1) * 8 + 4);
}
void TKfmEntry::SetPBZPValueA(int32_t aIndex, float aValue) {
    CheckIndex("PBZPValueA", aIndex, 1, 8);
    PutAt(fKfmRecord.PBZP.P, static_cast<std::size_t>(aIndex - 1) * 8, aValue);
}
void TKfmEntry::SetPBZPValueB(int32_t aIndex, float aValue) {
    CheckIndex("PBZPValueB", aIndex, 1, 8);
    PutAt(fKfmRecord.PBZP.P, static_cast<std::size_t>(aIndex - 1) * 8 + 4, aValue);
}

// ---- derived values -------------------------------------------------------------------------------

std::string TKfmEntry::GetSupplierKey() { return ExtractSupplierKey(fKfmRecord.Nummer.View()).substr(0, 3); }

// A stored kind beyond the last known one is read as taBeschlagSet, and the three system kinds are
// folded into taBeschlag. Code that reads fKfmRecord.Teilart directly sees the stored value
// instead.
tTeilart TKfmEntry::GetTeilart() {
    const uint8_t t = std::min<uint8_t>(fKfmRecord.Teilart, taBeschlagSet);
    if (t == taBeschlagFensSys_ || t == taBeschlagTuerSys_ || t == taBeschlagHstSys_) return taBeschlag;
    return static_cast<tTeilart>(t);
}

tKFMArtikelKennzeichnung TKfmEntry::GetArtikelKennzeichnung() {
    // The separate flag wins over the stored marking, whatever that marking says.
    if (fKfmRecord.KeineLagerware) return ak_keineLagerware;
    return ClampEnum<tKFMArtikelKennzeichnung>(fKfmRecord.ArtikelKennzeichnung, ak_reaktivierterArtikel);
}

// Writes both fields together: a KeineLagerware flag left at 1 would hide the new marking in
// GetArtikelKennzeichnung.
void TKfmEntry::SetArtikelKennzeichnung(tKFMArtikelKennzeichnung aValue) {
    fKfmRecord.ArtikelKennzeichnung = aValue;
    fKfmRecord.KeineLagerware = aValue == ak_keineLagerware ? 1 : 0;
}

// The supplier's deletion mark holds unless the customer has reactivated the article. The record
// itself keeps the mark, and the override is looked up only for articles that carry it.
bool TKfmEntry::GetGeloescht() {
    if (!fKfmRecord.geloescht) return false;
    auto o = Override();
    return !(o && o->GetReactivated());
}

// The flag has a meaning for these profile kinds only; for all others it is ignored, even when it
// is set in the record.
bool TKfmEntry::GetKeineOberflResolved() {
    switch (fKfmRecord.Teilart) {
    case taIsoProfil: case taProfil: case taSchale: case taVerbinderProfil: case taHilfsprofil: case taHolzprofil:
    case taRiegelstange:
        return fKfmRecord.keineOberfl != 0;
    default:
        return false;
    }
}

bool TKfmEntry::GetIsPaarResolved() { return fKfmRecord.Teilart == taZubehoerPaar || fKfmRecord.isPaar != 0; }

// Works on a copy, so limiting an out-of-range print kind does not change the stored record.
tKfmArtAusdruck TKfmEntry::GetArtAusdruckResolved() {
    tStKfm r = fKfmRecord;
    r.ArtAusdruck = ClampEnum<tKfmArtAusdruck>(r.ArtAusdruck, kaa_beschlag);
    return GetEffectivePrintKind(r);
}

// Finds the one real profile behind an auxiliary profile. It needs exactly one reference, an open
// article file and a target that is not an auxiliary profile itself. That last condition ends the
// recursion in the callers. aRecord can be filled although the result is false, so it counts only
// after true.
bool TKfmEntry::SingleReferencedRecord(tStKfm& aRecord) {
    if (GetTeilart() != taHilfsprofil || GetKfmReferenceCount() != 1) return false;
    auto* file = GlobalArticleFile();
    if (!file || !file->FindKfmRecord(GetKfmReference(1)->GetKfmReferenceKey().Str(), aRecord)) return false;
    return aRecord.Teilart != taHilfsprofil;
}

// An own value always wins; only one that is practically 0 is replaced by the referenced
// profile's. With 0 here and 62.5 there the result is 62.5. The member pointer lets one method
// serve several float fields.
float TKfmEntry::ResolvedFloat(float tStKfm::*aField) {
    const float v = fKfmRecord.*aField;
    tStKfm ref;
    if (std::fabs(v) < 1e-5f && SingleReferencedRecord(ref)) return ref.*aField;
    return v;
}

float TKfmEntry::GetKleinBResolved() {
    tStKfm ref;
    if (fKfmRecord.kleinB == 0 && SingleReferencedRecord(ref)) {
        // The temporary entry applies the same rule to the referenced record. It stops there,
        // because SingleReferencedRecord has refused auxiliary profiles as targets.
        TKfmEntry other(ref);
        return other.GetKleinBResolved();
    }
    return fKfmRecord.kleinB;
}

bool TKfmEntry::GetKleinBgueltigResolved() {
    tStKfm ref;
    if (!fKfmRecord.kleinBgueltig && SingleReferencedRecord(ref)) {
        TKfmEntry other(ref);
        return other.GetKleinBgueltigResolved();
    }
    return fKfmRecord.kleinBgueltig != 0;
}

// The customer's text replaces the supplier's only while the override flag is on. It is limited to
// 255 through Utf8CutLength; the record's text is returned as stored, not decoded.
std::string TKfmEntry::GetDescription() {
    if (auto o = Override(); o && o->GetOverrideDescription()) {
        std::string d = o->GetDescription();
        return d.substr(0, Utf8CutLength(d, 255));
    }
    return fKfmRecord.BezeichnungLang.Str();
}

// Goes to the override only when one exists with its flag on; otherwise the record is changed.
// Override() is used on purpose instead of OverrideForWrite(), so setting a description does not
// create an override. The override keeps decoded text, the record keeps the bytes as given.
void TKfmEntry::SetDescription(const std::string& aText) {
    if (auto o = Override(); o && o->GetOverrideDescription()) {
        o->SetDescription(DecodeFileText(aText, true, false));
        return;
    }
    fKfmRecord.BezeichnungLang.Assign(aText);
}

// Converts the text for the record field and writes there even while an override is active;
// GetDescription then goes on answering the override.
void TKfmEntry::SetDescriptionText(const std::string& aText) { StoreFieldText(fKfmRecord.BezeichnungLang, aText); }

// For a note article the long remark comes first, and the description is the fallback. An
// auxiliary profile without a text of its own, but with exactly one reference, takes the
// description of the referenced article.
std::string TKfmEntry::GetDescriptionText() {
    if (GetTeilart() == taHinweis) {
        LoadDeprecatedSubEntries(ses_RemarkParts);
        if (!fRemark.empty()) return fRemark;
    }
    std::string text = GetRecordDescription(this, true);
    if (text.empty() && isAuxiliaryProfile() && GetKfmReferenceCount() == 1)
        text = GetRecordDescription(GetKfmReference(1)->GetKfmReferenceKey().Str(), true);
    return text;
}

// Passes the text on to the surface services with an empty colour, so the result does not depend
// on any one colour of the article.
std::string TKfmEntry::GetDescriptionTextResolved() {
    auto services = SurfaceColourServices();
    if (GetTeilart() == taHinweis) {
        LoadDeprecatedSubEntries(ses_RemarkParts);
        if (!fRemark.empty()) return services->DescriptionText(fRemark, t1Oberfl{}, GetSupplierKey());
    }
    return services->DescriptionText(GetRecordDescription(this, true), t1Oberfl{}, GetSupplierKey());
}

std::string TKfmEntry::GetDescriptionTextUntranslated() { return GetRecordDescription(this, false); }

// Short remarks live in the description and long ones in fRemark, so an empty fRemark means that
// the description is the remark.
std::string TKfmEntry::GetRemark() {
    LoadDeprecatedSubEntries(ses_RemarkParts);
    return fRemark.empty() ? Decode(GetDescription()) : fRemark;
}

// A remark of up to 60 bytes is kept as the description; a longer one goes to fRemark, which
// SplitRemarkIntoParts later cuts up. At 60 bytes fRemark is cleared, as an old long remark would
// otherwise win in GetRemark; at 61 the description stays untouched.
void TKfmEntry::SetRemark(const std::string& aText) {
    if (Utf8ByteLength(aText) > 60) {
        fRemark = aText;
    } else {
        SetDescription(aText);
        fRemark.clear();
    }
    // Without this the next access would load the remark from the file over the new one.
    fRemarkPartsDeprecated = false;
}

bool TKfmEntry::GetIsSetArticle() {
    const auto o = GetSetArticleOption();
    return o == tSetArticleOption::CanBeInSet || o == tSetArticleOption::OnlyInSet;
}

bool TKfmEntry::isCoatableArticle() {
    switch (GetTeilart()) {
    case taIsoProfil: case taProfil: case taSchale: case taVerbinderProfil: case taBlech: case taHilfsprofil:
    case taHolzprofil: case taRiegelstange:
        return true;
    default:
        return false;
    }
}

// Looks for the raw byte 0xFC in the undecoded number, so the search has to run on the record's
// bytes and not on displayed text.
bool TKfmEntry::isDummyArticle() {
    return fKfmRecord.IstLeerprofil != 0 || fKfmRecord.Nummer.View().find('\xFC') != std::string_view::npos;
}

bool TKfmEntry::isEconomicArticle() {
    const tTeilart t = GetTeilart();
    return !isDummyArticle() && t != taHinweis && t != taHilfsartikel && t != taHilfsprofil;
}

bool TKfmEntry::canBeOptimized() { return IsArticleOptimizable(fKfmRecord); }

// ---- customer override ------------------------------------------------------------------------------

void TKfmEntry::TryToResolveCustomerData() {
    if (!fCustomerKfmFile || fCustomerSearchState != tCustomerSearchState::notResolved) return;
    fCustomerEntry = fCustomerKfmFile->FindOverride(fKfmRecord.Nummer);
    fCustomerSearchState = tCustomerSearchState::Resolved;
}

// Searches before it creates, so an override from the file is not replaced by an empty one. A new
// override belongs to this entry at first: nothing here adds it to the customer file.
void TKfmEntry::TryToResolveCustomerDataAndCreateIfNotExists() {
    if (!fCustomerKfmFile) return;
    TryToResolveCustomerData();
    if (!fCustomerEntry) {
        auto o = std::make_shared<TCustomerKfmEntry>();
        o->SetKey(fKfmRecord.Nummer);
        fCustomerEntry = o;
        fCustomerSearchState = tCustomerSearchState::Resolved;
    }
    if (!fCustomerEntry)
        throw EAssertionFailed("TryToResolveCustomerDataAndCreateIfNotExists: CustomerEntry is not valid after create.");
}

// For reading: may be null, and the getters then answer their default.
std::shared_ptr<ICustomerKfmEntry> TKfmEntry::Override() {
    TryToResolveCustomerData();
    return fCustomerEntry;
}

// For writing: null only when there is no customer file, and the setters then do nothing. The
// override is created whatever value is written, so even SetInactive(false) makes one.
std::shared_ptr<ICustomerKfmEntry> TKfmEntry::OverrideForWrite() {
    TryToResolveCustomerDataAndCreateIfNotExists();
    return fCustomerKfmFile ? fCustomerEntry : nullptr;
}

std::shared_ptr<ICustomerKfmEntry> TKfmEntry::GetCustomerEntry() { return Override(); }

bool TKfmEntry::GetReactivated() {
    auto o = Override();
    return o && o->GetReactivated();
}

// Keeps the record's marking in step with the override. Switching off sets it to ak_undefiniert
// rather than back to an earlier marking. Without a customer file neither is changed.
void TKfmEntry::SetReactivated(bool aValue) {
    auto o = OverrideForWrite();
    if (!o) return;
    o->SetReactivated(aValue);
    fKfmRecord.ArtikelKennzeichnung = o->GetReactivated() ? ak_reaktivierterArtikel : ak_undefiniert;
}

bool TKfmEntry::GetInactive() {
    auto o = Override();
    return o && o->GetInactive();
}

void TKfmEntry::SetInactive(bool aValue) {
    if (auto o = OverrideForWrite()) o->SetInactive(aValue);
}

float TKfmEntry::GetUsableResidualLength() {
    auto o = Override();
    // The override answers the global default itself while its flag is off.
    return o ? o->GetUsableResidualLength() : KfmDefaultResidualLength();
}

// A fresh override has its residual-length flag off and then stores 0 instead of aValue, so the
// flag has to be set before the length.
void TKfmEntry::SetUsableResidualLength(float aValue) {
    if (auto o = OverrideForWrite()) o->SetUsableResidualLength(aValue);
}

// The override holds 32 bits and this answer 16, so larger values are limited instead of wrapped.
// Without an override the answer is 0.
int16_t TKfmEntry::GetPBZSawing() {
    auto o = Override();
    return o ? ClampSmallInt(o->GetPBZSawing()) : 0;
}
void TKfmEntry::SetPBZSawing(int16_t aValue) {
    if (auto o = OverrideForWrite()) o->SetPBZSawing(aValue);
}
int16_t TKfmEntry::GetPBZMachining() {
    auto o = Override();
    return o ? ClampSmallInt(o->GetPBZMachining()) : 0;
}
void TKfmEntry::SetPBZMachining(int16_t aValue) {
    if (auto o = OverrideForWrite()) o->SetPBZMachining(aValue);
}
tVerarbeitungsOrt TKfmEntry::GetProcessingSite() {
    auto o = Override();
    // The override's value can come from a file, so it is brought into the range of the
    // enumeration before it is used.
    return o ? ClampEnum<tVerarbeitungsOrt>(o->GetProcessingSite(), vo_baustelle) : vo_undefiniert;
}
void TKfmEntry::SetProcessingSite(tVerarbeitungsOrt aValue) {
    if (auto o = OverrideForWrite()) o->SetProcessingSite(aValue);
}
uint8_t TKfmEntry::GetPriceType() {
    auto o = Override();
    // Limited to one byte: 300 gives 255 and -1 gives 0.
    return o ? static_cast<uint8_t>(std::clamp(o->GetPriceType(), 0, 255)) : 0;
}
void TKfmEntry::SetPriceType(uint8_t aValue) {
    if (auto o = OverrideForWrite()) o->SetPriceType(aValue);
}
bool TKfmEntry::GetUseProfileComposite() {
    auto o = Override();
    return o && o->GetUseProfileComposite();
}
void TKfmEntry::SetUseProfileComposite(bool aValue) {
    if (auto o = OverrideForWrite()) o->SetUseProfileComposite(aValue);
}
// Answers at most the first 6 of the stored text, counted by Utf8Left. The setter passes the text
// on uncut.
std::string TKfmEntry::GetProductGroup() {
    auto o = Override();
    if (!o) return {};
    return Utf8Left(o->GetProductGroup(), 6);
}
void TKfmEntry::SetProductGroup(const std::string& aText) {
    if (auto o = OverrideForWrite()) o->SetProductGroup(aText);
}
bool TKfmEntry::GetIgnoreFoil() {
    auto o = Override();
    return o && o->GetIgnoreFoil();
}
void TKfmEntry::SetIgnoreFoil(bool aValue) {
    if (auto o = OverrideForWrite()) o->SetIgnoreFoil(aValue);
}
bool TKfmEntry::GetIgnoreBarLength(int32_t aIndex) {
    // Checked before the override is looked up, so a wrong index raises the error for articles
    // without an override as well.
    CheckIndex("IgnoreBarLength", aIndex, 1, 3);
    auto o = Override();
    return o && o->GetIgnoreBarLength(aIndex);
}
void TKfmEntry::SetIgnoreBarLength(int32_t aIndex, bool aValue) {
    CheckIndex("IgnoreBarLength", aIndex, 1, 3);
    if (auto o = OverrideForWrite()) o->SetIgnoreBarLength(aIndex, aValue);
}
bool TKfmEntry::GetIgnoreInOffer() {
    auto o = Override();
    return o && o->GetIgnoreInOffer();
}
void TKfmEntry::SetIgnoreInOffer(bool aValue) {
    if (auto o = OverrideForWrite()) o->SetIgnoreInOffer(aValue);
}
bool TKfmEntry::GetOverrideDescription() {
    auto o = Override();
    return o && o->GetOverrideDescription();
}
void TKfmEntry::SetOverrideDescription(bool aValue) {
    if (auto o = OverrideForWrite()) o->SetOverrideDescription(aValue);
}

// Looks only and creates nothing. Colour key, colour, composite marking and from-amount together
// identify the entry.
std::shared_ptr<ICustomerColorEntry> TKfmEntry::FindCustomerColorEntry(const std::string& aColorKey,
                                                                       const t1Oberfl& aColor, uint8_t aVerbund,
                                                                       int16_t aFromAmountId) {
    if (!fCustomerKfmFile) return nullptr;
    auto o = Override();
    return o ? o->FindColorEntry(aColorKey, aColor, aVerbund, aFromAmountId) : nullptr;
}

// Searches first so that the same four values do not get a second entry. Null is returned only
// when there is no customer file.
std::shared_ptr<ICustomerColorEntry> TKfmEntry::FindOrCreateCustomerColorEntry(const std::string& aColorKey,
                                                                               const t1Oberfl& aColor,
                                                                               uint8_t aVerbund,
                                                                               int16_t aFromAmountId) {
    auto o = OverrideForWrite();
    if (!o) return nullptr;
    if (auto e = o->FindColorEntry(aColorKey, aColor, aVerbund, aFromAmountId)) return e;
    auto e = std::make_shared<TCustomerKfmColorEntry>();
    e->ColorKey = aColorKey;
    e->Color = aColor;
    e->FromAmountId = aFromAmountId;
    e->ProfileComposite = aVerbund;
    // The new colour entry starts with IsInStock false and so counts as empty until the caller
    // sets it.
    o->GetColorEntries().Add(e);
    return e;
}

// ---- the entry as a whole -----------------------------------------------------------------------------

void TKfmEntry::SetNummer(const std::string& aKey) {
    // The comparison uses converted keys, so two texts that give the same stored key are no
    // change. Stamping is skipped then, which also avoids loading the lists.
    const tStKey newKey(aKey);
    const bool changed = !(newKey == fKfmRecord.Nummer);
    fKfmRecord.Nummer = newKey;
    if (changed) StampNummerIntoSubEntries(newKey.Str());
}

// The sub-entries carry the article key in their own records, so they have to follow a change of
// number. The count getters load a list first if its flag is up.
void TKfmEntry::StampNummerIntoSubEntries(const std::string& aKey) {
    TEntryWithColorListAndSetArticles::StampNummerIntoSubEntries(aKey);
    for (int32_t i = 1; i <= GetKfmReferenceCount(); ++i) GetKfmReference(i)->SetKfmKey(aKey);
    for (int32_t i = 1; i <= GetLabourHourCount(); ++i) GetLabourHour(i)->SetKfmKey(aKey);
    for (int32_t i = 1; i <= GetKfmSubArticleCount(); ++i) GetKfmSubArticle(i)->SetKfmKey(aKey);
    fPtPaInfo->SetKfmKey(aKey);
}

// Takes a pointer to a whole tStKfm. Lists from the previous record stay in memory, but the raised
// flags make the next access replace them, and the customer override is searched again under the
// new number. The own record is set before the base class is called.
void TKfmEntry::SetRecord(const void* rec) {
    std::memcpy(static_cast<void*>(&fKfmRecord), rec, sizeof fKfmRecord);
    fLabourHoursDeprecated = true;
    fRemarkPartsDeprecated = true;
    fPtPaInfoDeprecated = true;
    fBaseBodyReplacementDeprecated = true;
    fPlaceholderReplacementDeprecated = true;
    fCustomerSearchState = tCustomerSearchState::notResolved;
    TEntryWithColorListAndSetArticles::SetRecord(rec);
}

void TKfmEntry::GetRecord(void* rec) { std::memcpy(rec, static_cast<const void*>(&fKfmRecord), sizeof fKfmRecord); }

// Starts from this entry's handlers rather than the global ones, so the copy stays tied to the
// same file. Only the base class needs handlers at construction; assign brings the others and the
// customer file.
std::shared_ptr<IKfmEntry> TKfmEntry::cloneAsKfmEntry() {
    TArticleSubEntryHandlers h;
    h.Colors = colorEntryHandler;
    h.DiscountGroups = additionalDiscountGroupHandler;
    h.SetArticles = SetArticleEntryHandler;
    auto c = std::make_shared<TKfmEntry>(h);
    c->assign(*this);
    return c;
}

// Makes a deep copy: the record first, then clones of the sub-entries, so a later change to one
// entry does not show in the other. Another kind of source is refused before anything changes.
void TKfmEntry::assign(TEntryWithColorList& srcEntry) {
    auto* src = dynamic_cast<TKfmEntry*>(&srcEntry);
    if (!src) throw EInvalidCast();
    // Without this the lists would be cleared before they are copied from.
    if (src == this) return;
    tStKfm rec;
    src->GetRecord(&rec);
    // SetRecord raises all the flags, so it has to come before the lists are filled; afterwards it
    // would mark the copied lists for reloading.
    SetRecord(&rec);
    TEntryWithColorList::assign(*src);
    auxProfileRefHandler = src->auxProfileRefHandler;
    labourHoursHandler = src->labourHoursHandler;
    remarkPartsHandler = src->remarkPartsHandler;
    subArticlesHandler = src->subArticlesHandler;
    PtPaInfoHandler = src->PtPaInfoHandler;
    BaseBodyReplacementHandler = src->BaseBodyReplacementHandler;
    PlaceholderReplacementHandler = src->PlaceholderReplacementHandler;
    // The own list is emptied first, as AddKfmReference appends. It also gives each clone this
    // article's key and numbers the clones anew from 1.
    fAuxProfileRefList.Clear();
    for (int32_t i = 1; i <= src->GetKfmReferenceCount(); ++i)
        AddKfmReference(std::dynamic_pointer_cast<IAuxProfileReference>(src->GetKfmReference(i)->clone()));
    fLabourHourList.Clear();
    for (int32_t i = 1; i <= src->GetLabourHourCount(); ++i)
        AddLabourHour(std::dynamic_pointer_cast<IKfmLabourHour>(src->GetLabourHour(i)->clone()));
    // Needed when the source has no labour hours: no Add call has lowered the flag then, and the
    // next access would load the list from the file.
    fLabourHoursDeprecated = false;
    fSubArticlesList.Clear();
    for (int32_t i = 1; i <= src->GetKfmSubArticleCount(); ++i)
        AddKfmSubArticle(std::dynamic_pointer_cast<IKfmSubArticle>(src->GetKfmSubArticle(i)->clone()));
    fPtPaInfo->assign(src->GetPtPaInfo());
    fPtPaInfoDeprecated = false;
    fBaseBodyReplacementList.Clear();
    for (int32_t i = 1; i <= src->GetBaseBodyReplacementCount(); ++i)
        AddBaseBodyReplacement(std::dynamic_pointer_cast<IKfmBaseBodyReplacement>(src->GetBaseBodyReplacement(i)->clone()));
    fBaseBodyReplacementDeprecated = false;
    ClearPlaceholderReplacements();
    for (int32_t i = 1; i <= src->GetPlaceholderReplacementCount(); ++i)
        AddPlaceholderReplacement(
            std::dynamic_pointer_cast<IKfmPlaceholderReplacement>(src->GetPlaceholderReplacement(i)->clone()));
    fPlaceholderReplacementDeprecated = false;
    fCustomerKfmFile = src->fCustomerKfmFile;
    // Cloned so that editing the copy's customer data leaves the source's alone. Reading the
    // source's lists above has already made it look up its override, so the state copied next
    // matches this pointer.
    fCustomerEntry = src->fCustomerEntry ? std::dynamic_pointer_cast<ICustomerKfmEntry>(src->fCustomerEntry->clone()) : nullptr;
    fCustomerSearchState = src->fCustomerSearchState;
    fRemark = src->GetRemark();
    fRemarkPartsDeprecated = false;
    // The references and sub-articles were added to a colour slot that is now current.
    fColorsDeprecated = src->fColorsDeprecated;
}

void TKfmEntry::Clear() {
    ClearKfmReferenceList();
    TEntryWithColorListAndSetArticles::Clear();
}

// Compares the raw bytes of both records and then the colours. The remark, the labour hours, the
// replacements and the customer override are not looked at.
bool TKfmEntry::equals(IStammEntry& otherEntry) {
    auto* other = dynamic_cast<TKfmEntry*>(&otherEntry);
    if (!other) return false;
    tStKfm a, b;
    GetRecord(&a);
    other->GetRecord(&b);
    if (std::memcmp(&a, &b, sizeof a) != 0) return false;
    return colorsEqual(*other);
}

// Loads just those lists that match aSource and have their flag up, so repeated calls cost little.
// References and sub-articles have no flag of their own: they share fColorsDeprecated with the
// colours. The customer override is looked up whatever source was asked for.
void TKfmEntry::LoadDeprecatedSubEntries(int32_t aSource) {
    TEntryWithColorListAndSetArticles::LoadDeprecatedSubEntries(aSource);
    if (fLabourHoursDeprecated && SourceMatches(aSource, ses_LabourHours)) LoadLabourHours();
    if (fRemarkPartsDeprecated && SourceMatches(aSource, ses_RemarkParts)) LoadRemark();
    if (fPtPaInfoDeprecated && SourceMatches(aSource, ses_PtPaInfo)) LoadPtPaInfo();
    TryToResolveCustomerData();
    if (fBaseBodyReplacementDeprecated && SourceMatches(aSource, ses_BaseBodyReplacements)) LoadBaseBodyReplacements();
    if (fPlaceholderReplacementDeprecated && SourceMatches(aSource, ses_PlaceholderReplacements))
        LoadPlaceholderReplacements();
}

// Auxiliary articles have sub-articles and auxiliary profiles have references in place of colours,
// so for these two kinds the colour list stays empty. Both lists are emptied first, as the kind
// may have changed since the last load.
void TKfmEntry::ReloadColors() {
    fSubArticlesList.Clear();
    fAuxProfileRefList.Clear();
    const tTeilart t = GetTeilart();
    if (t == taHilfsartikel || t == taHilfsprofil) {
        ClearColorList();
        if (t == taHilfsartikel && subArticlesHandler) subArticlesHandler->FillSubEntryList(Self(), fSubArticlesList);
        if (t == taHilfsprofil && auxProfileRefHandler) auxProfileRefHandler->FillSubEntryList(Self(), fAuxProfileRefList);
        // This branch returns without calling the base class, so the flag has to be lowered here.
        fColorsDeprecated = false;
        return;
    }
    TEntryWithColorListAndSetArticles::ReloadColors();
}

// Builds the list from two sources: the ten time slots inside the record, then the labour-hours
// file.
void TKfmEntry::LoadLabourHours() {
    fLabourHourList.Clear();
    for (int i = 1; i <= 10; ++i) {
        const tStZeitRec& z = fKfmRecord.Zeit[i];
        // A time index of 0 marks an unused slot; later slots can still be in use, so the loop
        // goes on.
        if (z.ZeitIndex == 0) continue;
        auto h = AddLabourHour();
        h->SetTimeIndex(z.ZeitIndex);
        h->SetMinutesPerPiece(z.MinStk);
        h->SetMinutesPerMeter(z.MinM);
    }
    // The times now live in the list. Left in the record as well, they would be added a second
    // time by another load. They are kept from here on only if the list is saved.
    std::memset(static_cast<void*>(&fKfmRecord.Zeit), 0, sizeof fKfmRecord.Zeit);
    if (labourHoursHandler) labourHoursHandler->FillSubEntryList(Self(), fLabourHourList);
    fLabourHoursDeprecated = false;
}

// Joins the parts in the order the handler delivers them, without a separator, because
// SplitRemarkIntoParts cuts the text at any place. No parts, or no handler, gives an empty remark,
// and GetRemark then falls back to the description.
void TKfmEntry::LoadRemark() {
    fRemark.clear();
    if (remarkPartsHandler) {
        TKfmRemarkPartsList parts;
        remarkPartsHandler->FillSubEntryList(Self(), parts);
        for (const auto& p : parts.Items()) fRemark += DecodeFileText(p->GetPartContents(), true, false);
    }
    fRemarkPartsDeprecated = false;
}

// Cuts the remark into pieces of at most 50 and numbers them from 0: 120 plain ASCII characters
// give pieces of 50, 50 and 20 with the indexes 0, 1 and 2. The caller owns the list.
std::unique_ptr<TKfmRemarkPartsList> TKfmEntry::SplitRemarkIntoParts() {
    auto list = std::make_unique<TKfmRemarkPartsList>();
    const auto pieces = SplitToUtf8ShortStrings(fRemark, 50);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto p = std::make_shared<TKfmRemarkPart>();
        p->SetKfmKey(fKfmRecord.Nummer.Str());
        p->SetPartIndex(static_cast<int16_t>(i));
        p->SetPartContents(pieces[i].Str());
        list->Add(p);
    }
    return list;
}

// Clears the old content first, as an article without a stored record would otherwise keep that of
// the previous one. Only the first record found is used.
void TKfmEntry::LoadPtPaInfo() {
    fPtPaInfo->clear();
    fPtPaInfo->SetKfmKey(fKfmRecord.Nummer.Str());
    if (PtPaInfoHandler) {
        TKfmPtPaInfoList list;
        PtPaInfoHandler->FillSubEntryList(Self(), list);
        if (list.Count() > 0) fPtPaInfo = list[0];
    }
    fPtPaInfoDeprecated = false;
}

// Empty information gives an empty list, so no blank record is handed to the handler. The key is
// stamped again, since the number may have changed after loading.
std::unique_ptr<TKfmPtPaInfoList> TKfmEntry::PreparePtPaInfoListForHandler() {
    LoadDeprecatedSubEntries(ses_PtPaInfo);
    auto list = std::make_unique<TKfmPtPaInfoList>();
    if (!fPtPaInfo->IsEmpty()) {
        fPtPaInfo->SetKfmKey(fKfmRecord.Nummer.Str());
        list->Add(fPtPaInfo);
    }
    return list;
}

void TKfmEntry::LoadBaseBodyReplacements() {
    fBaseBodyReplacementList.Clear();
    if (BaseBodyReplacementHandler) BaseBodyReplacementHandler->FillSubEntryList(Self(), fBaseBodyReplacementList);
    fBaseBodyReplacementDeprecated = false;
}

// Fills the list and the dictionary that finds a replacement by its ignored placeholder; both are
// emptied together so that they match. Two records with the same placeholder GUID raise
// EListError.
void TKfmEntry::LoadPlaceholderReplacements() {
    fPlaceholderReplacementList.Clear();
    fPlaceholderReplacementDict.clear();
    fPlaceholderReplacementDeprecated = false;
    if (!PlaceholderReplacementHandler) return;
    PlaceholderReplacementHandler->FillSubEntryList(Self(), fPlaceholderReplacementList);
    for (const auto& r : fPlaceholderReplacementList.Items())
        if (!fPlaceholderReplacementDict.emplace(r->GetIgnoredPlaceholderGUID(), r).second)
            throw EListError("Duplicates not allowed");
}

// ---- numbers --------------------------------------------------------------------------------------------

std::string TKfmEntry::GetRecordNumber(const std::string& aKey) {
    std::string result = Decode(aKey);
    if (IsMarkedArticleKey(aKey)) {
        std::string unmarked;
        UnmarkArticleKey(aKey, unmarked);
        std::string r = Decode(unmarked);
        if (!r.empty()) return r;
    }
    tStKfm rec;
    if (!aKey.empty())
        if (auto* file = GlobalArticleFile(); file && file->FindKfmRecord(aKey, rec)) result = GetRecordNumber(rec);
    return result.empty() ? Decode(aKey) : result;
}

// With isUTF8 set and an alias present, the displayed number is made of supplier and alias;
// otherwise it comes from the key. The supplier's rules for leading zeros and for "-000" are
// applied last, to the assembled number.
std::string TKfmEntry::GetRecordNumber(const tStKfm& r) {
    const std::string supplier = ExtractSupplierKey(r.Nummer.View());
    std::string result;
    if (r.isUTF8 && r.NummerAlias.Length() > 0) {
        result = Decode(BuildArticleKeyShort(supplier, r.NummerAlias.View()));
    } else {
        const std::string number = GetArticleNumberPartUpper(Decode(r.Nummer.View()), false, false);
        result = BuildArticleKeyShort(Decode(supplier), number);
    }
    StripLeadingZero(supplier, result, true);
    ReplaceDash000(supplier, result);
    return result;
}

// Follows the same rules as GetRecordNumber but leaves the bytes undecoded, for callers that store
// or compare file text.
std::string TKfmEntry::GetRecordNumberAsShortString(const tStKfm& r) {
    const std::string supplier = ExtractSupplierKey(r.Nummer.View());
    std::string result = (r.isUTF8 && r.NummerAlias.Length() > 0) ? BuildArticleKeyShort(supplier, r.NummerAlias.View())
                                                                  : r.Nummer.Str();
    StripLeadingZero(supplier, result, true);
    ReplaceDash000(supplier, result);
    return result;
}

void TKfmEntry::SetRecordNumber(tStKfm& aKfmRecord, const std::string& aNumber, const std::string& aSupplierKey) {
    SetRecordNumber(aKfmRecord, aNumber, GlobalArticleFile(), aSupplierKey);
}

// Turns an entered number into the record's key. A key that already exists for the number is
// reused, and GetHash makes one only when none is found. An open article file is required, as both
// searches need it.
void TKfmEntry::SetRecordNumber(tStKfm& r, const std::string& aNumber, IGlobalArticleFile* aKfmFile,
                                const std::string& aSupplierKey) {
    std::string supplier = aSupplierKey.substr(0, 3);
    const std::string number = TrimSpaces(aNumber);
    // Without a given supplier the old number's supplier is kept; it has to be read before Nummer
    // is overwritten below.
    if (supplier.empty()) supplier = ExtractSupplierKey(r.Nummer.View());
    if (!aKfmFile) throw EAssertionFailed("SetRecordNumber: no article file is open");
    std::string key = aKfmFile->FindEntHash(supplier, number);
    if (key.empty()) key = aKfmFile->GetHash(supplier, number);
    r.Nummer.Assign(key);
    const std::string part = OemTextToStr(GetArticleNumberPartAnsiShort(r.Nummer.View(), false, false));
    // When the key itself still shows the entered number, no alias is needed. Otherwise the full
    // text goes to the alias and isUTF8 is set, which is the pair of conditions GetRecordNumber
    // tests to show the number again.
    if (StringsEqual(part, number, true)) {
        r.isUTF8 = 0;
        r.NummerAlias.Assign("");
    } else {
        r.isUTF8 = 1;
        StoreFieldText(r.NummerAlias, number);
    }
}

// Without an article file or a matching record the decoded key serves as the description. The
// temporary entry uses the handlers of the file that supplied the record, so its references come
// from the same place.
std::string TKfmEntry::GetRecordDescription(const std::string& aKey, bool aDoTranslate) {
    tStKfm rec;
    auto* file = GlobalArticleFile();
    if (!file || !file->FindKfmRecord(aKey, rec)) return Decode(aKey);
    TKfmEntry entry(file->Handlers());
    entry.SetRecord(&rec);
    return GetRecordDescription(&entry, aDoTranslate);
}

// Takes the first text that is not empty: the description, then the alias, then, for auxiliary
// profiles, the descriptions of the referenced articles joined by commas. With references
// described as "Frame" and "Sash" the result is "Frame, Sash".
std::string TKfmEntry::GetRecordDescription(TKfmEntry* e, bool aDoTranslate) {
    if (!e) return {};
    const std::string key = e->fKfmRecord.Nummer.Str();
    std::string text = e->GetDescription();
    // With isUTF8 set the alias holds the article number and must not be shown as a description.
    if (text.empty() && !e->fKfmRecord.isUTF8) text = e->fKfmRecord.NummerAlias.Str();
    if (text.empty() && e->GetTeilart() == taHilfsprofil &&
        std::find(tDescriptionPath.begin(), tDescriptionPath.end(), key) == tDescriptionPath.end()) {
        // Marks this key as being worked on. If A refers to B and B back to A, building A reaches
        // B, and B then skips A, so the recursion ends.
        tDescriptionPath.push_back(key);
        // Removes the key when the block is left, also by an exception; a key left behind would
        // suppress this article's references on the thread from then on.
        struct Pop {
            ~Pop() { tDescriptionPath.pop_back(); }
        } pop;
        for (int32_t i = 1; i <= e->GetKfmReferenceCount(); ++i) {
            const std::string ref = e->GetKfmReference(i)->GetKfmReferenceKey().Str();
            if (ref.empty()) continue;
            if (std::find(tDescriptionPath.begin(), tDescriptionPath.end(), ref) != tDescriptionPath.end()) continue;
            const std::string d = GetRecordDescription(ref, true);
            if (d.empty()) continue;
            if (!text.empty()) text += ", ";
            text += d;
        }
    }
    if (e->isDummyArticle()) text = SurfaceColourServices()->DescriptionText(text, t1Oberfl{}, e->GetSupplierKey());
    // A customer's own description is not translated, and a blank key has nothing to look a
    // translation up by; both are just decoded.
    if (aDoTranslate && !e->GetOverrideDescription() && !IsBlank(key)) return TranslateArticleDescription(key, text);
    return Decode(text);
}

// Markings outside the two groups give km_undefiniert. GetIsolatorKey relies on this mapping to
// choose between the PT and the PA key.
tKfmMaterial TKfmEntry::GetMaterialForVerbundKennzeichnung(uint8_t v) {
    switch (v) {
    case 1: case 4: case 39: case 41: return km_PTSteg;
    case 2: case 5: case 40: case 42: return km_PASteg;
    default: return km_undefiniert;
    }
}

// Each variable receives a clone of the other's entry, so code that still holds the original
// objects does not notice the swap. A null entry moves across as null.
void TKfmEntry::SwapKfmEntries(std::shared_ptr<IKfmEntry>& kfm1, std::shared_ptr<IKfmEntry>& kfm2) {
    auto a = kfm1 ? kfm1->cloneAsKfmEntry() : nullptr;
    auto b = kfm2 ? kfm2->cloneAsKfmEntry() : nullptr;
    kfm1 = b;
    kfm2 = a;
}

std::string TKfmEntry::getDisplayableNumberWithoutSupplierKey() {
    const std::string shown = getDisplayableNumber();
    return GetArticleNumberPartUpper(shown, true, true);
}

std::string TKfmEntry::getDisplayableNumberWithSupplierName() {
    return GetSupplierDisplayText(fKfmRecord.Nummer.View()) + " " + getDisplayableNumberWithoutSupplierKey();
}

// Shows the references marked for display: the first with its whole key, the following ones with
// the number part only. When none is marked, the article's own number is used, with the supplier's
// name only if there is more than one supplier.
std::string TKfmEntry::getDisplayableNumberEE() {
    std::string result;
    for (int32_t i = 1; i <= GetKfmReferenceCount(); ++i) {
        auto r = GetKfmReference(i);
        if (!r->GetShowNumberInEE()) continue;
        const tStKey k = r->GetKfmReferenceKey();
        if (result.empty()) result = k.Str();
        else result += ", " + GetArticleNumberPartShort(k.View(), true, true);
    }
    if (!result.empty()) return result;
    return ArticleSupplierFacts()->SupplierCount() > 1 ? getDisplayableNumberWithSupplierName()
                                                       : getDisplayableNumberWithoutSupplierKey();
}

// An index outside the colour list, or a colour without a key of its own, gives the article's
// number, so callers may pass 0 for "no colour".
std::string TKfmEntry::getDisplayableNumberForColorIndex(int32_t aColorIndex) {
    if (aColorIndex >= 1 && aColorIndex <= GetColsCount()) {
        const std::string k = GetColorEntry(aColorIndex)->GetColorKey();
        if (!IsBlank(k)) return Decode(k);
    }
    return getDisplayableNumber();
}

std::string TKfmEntry::getDisplayableNumberForColorIndexAsShortString(int32_t aColorIndex) {
    if (aColorIndex >= 1 && aColorIndex <= GetColsCount()) {
        const std::string k = GetColorEntry(aColorIndex)->GetColorKey();
        if (!IsBlank(k)) return k;
    }
    return getDisplayableNumberAsShortString();
}

void TKfmEntry::setDisplayableNumber(const std::string& aValue, const std::string& aSupplierKey) {
    // Copied before SetRecordNumber overwrites it, as the comparison afterwards decides whether
    // the sub-entries need the new key.
    const tStKey old = fKfmRecord.Nummer;
    SetRecordNumber(fKfmRecord, aValue, aSupplierKey.substr(0, 3));
    if (!(old == fKfmRecord.Nummer)) StampNummerIntoSubEntries(fKfmRecord.Nummer.Str());
}

// ---- colours ------------------------------------------------------------------------------------------------

bool TKfmEntry::hasVerbundKennzeichnung() {
    for (int32_t i = 1; i <= GetColsCount(); ++i)
        if (GetColorEntry(i)->GetVerbundKennzeichnung() != 0) return true;
    return false;
}

// Counts the different markings, and 0 counts as one of them: 0, 1, 1 gives 2. An article without
// colours gives 0.
int32_t TKfmEntry::MaterialCount() {
    std::set<uint8_t> kinds;
    for (int32_t i = 1; i <= GetColsCount(); ++i) kinds.insert(GetColorEntry(i)->GetVerbundKennzeichnung());
    return static_cast<int32_t>(kinds.size());
}

bool TKfmEntry::MaterialEqualsVerbundKennzeichung(uint8_t v) {
    return GetMaterialForVerbundKennzeichnung(v) == fKfmRecord.Material;
}

// Finds the colour of the given kind with the highest from-amount that aStk still reaches. With
// from-amounts of 10, 50 and 100, a quantity of 60 picks the entry with 50. Entries without a
// from-amount are skipped, the first of equal ones wins, and 0 means that none fits.
int32_t TKfmEntry::GetColNrForAmount(int16_t aOberflArt, int32_t aStk) {
    int32_t best = 0;
    float bestAmount = 0;
    for (int32_t i = 1; i <= GetColsCount(); ++i) {
        auto e = GetColorEntry(i);
        const float a = e->GetFromAmount();
        if (e->GetColor().art != aOberflArt || a < 1e-5f || a > static_cast<float>(aStk)) continue;
        if (best == 0 || a > bestAmount) {
            best = i;
            bestAmount = a;
        }
    }
    return best;
}

tKFMArtikelKennzeichnung TKfmEntry::getArtikelKennzeichnungForColorIndex(int32_t aColorIndex) {
    if (aColorIndex >= 1 && aColorIndex <= GetColsCount())
        return ClampEnum<tKFMArtikelKennzeichnung>(GetColorEntry(aColorIndex)->GetArtikelKennzeichnung(),
                                                   ak_reaktivierterArtikel);
    return GetArtikelKennzeichnung();
}

// A group set on the colour takes precedence; otherwise the article's PreisKlasse applies.
std::string TKfmEntry::getDiscountgroupKeyForColorIndex(int32_t aColorIndex) {
    if (aColorIndex >= 1 && aColorIndex <= GetColsCount()) {
        std::string k = GetColorEntry(aColorIndex)->GetDiscountGroup();
        if (!k.empty()) return k;
    }
    return fKfmRecord.PreisKlasse.Str();
}

// The result has RecordSize bytes in every case, all zero when there is no key or no price class
// was found.
std::vector<uint8_t> TKfmEntry::getDiscountgroupForColorIndex(int32_t aColorIndex, bool aThrowFatalErrorIfNotFound) {
    std::vector<uint8_t> rec(IArticlePriceClasses::RecordSize, 0);
    const std::string key = getDiscountgroupKeyForColorIndex(aColorIndex);
    if (key.empty()) return rec;
    std::vector<uint8_t> found;
    if (ArticlePriceClasses()->FindPriceClass(key, aThrowFatalErrorIfNotFound, found)) {
        // Copies no more than both buffers hold; a shorter record leaves the rest at zero.
        std::copy_n(found.begin(), std::min(found.size(), rec.size()), rec.begin());
    }
    return rec;
}

// The colour's own bar length wins if it is not 0; aBarLengthIndex matters only for the article's
// lengths. A colour index of 0 or less goes straight to those.
float TKfmEntry::getBarLengthForColorIndex(int32_t aBarLengthIndex, int32_t aColorIndex) {
    if (aColorIndex > 0) {
        const float l = GetColorEntry(aColorIndex)->GetBarLength();
        if (l != 0) return l;
    }
    return GetOptiStablaenge(aBarLengthIndex);
}

// Collects every length that is not exactly 0 in slot order, so a position in the result need not
// equal the slot number.
std::vector<float> TKfmEntry::GetAllBarLengthList() {
    std::vector<float> out;
    for (int i = 1; i <= 3; ++i)
        if (fKfmRecord.optiStablaenge[i] != 0) out.push_back(fKfmRecord.optiStablaenge[i]);
    return out;
}

// All four criteria have to agree in the same colour entry; matches spread over several entries do
// not count.
bool TKfmEntry::hasColorEntryLike(IKfmColorEntry& aEntry) {
    for (int32_t i = 1; i <= GetColsCount(); ++i) {
        auto e = GetColorEntry(i);
        if (e->isSameColorType(aEntry) && e->isSameVerbundKennzeichnung(aEntry) && e->isSameFromAmount(aEntry) &&
            e->isSameGasket(aEntry))
            return true;
    }
    return false;
}

// ---- list operations --------------------------------------------------------------------------------------------

// The four file operations of a list: load the list, then the handler's save, add, sort-in or delete.
#define QUOR_KFM_LIST_FILE_OPS(Name, Source, Handler, List)                                         \
    void TKfmEntry::Save##Name##ToFile() {                                                          \
        LoadDeprecatedSubEntries(Source);                                                           \
        if (Handler) Handler->SaveSubEntries(fKfmRecord.Nummer, List);                              \
    }                                                                                               \
    void TKfmEntry::Add##Name##ToFile() {                                                           \
        LoadDeprecatedSubEntries(Source);                                                           \
        if (Handler) Handler->AddSubEntries(List);                                                  \
    }                                                                                               \
    void TKfmEntry::Sort##Name##IntoFile() {                                                        \
        LoadDeprecatedSubEntries(Source);                                                           \
        if (Handler) Handler->SortInSubEntries(List);                                               \
    }                                                                                               \
    void TKfmEntry::Delete##Name##FromFile() {                                                      \
        if (Handler) Handler->DeleteSubEntries(fKfmRecord.Nummer);                                  \
    }

// Each use creates the Save, Add, Sort and Delete methods of one list. The first three load the
// list, so an unread one is not written as empty; deleting needs just the article number. Without
// a handler nothing is written. The remark and PT/PA lists are built on the spot, and the
// temporary lives until the handler's call has returned.
QUOR_KFM_LIST_FILE_OPS(KfmReferences, ses_AuxProfileRefs, auxProfileRefHandler, fAuxProfileRefList)
QUOR_KFM_LIST_FILE_OPS(KfmSubArticles, ses_SubArticles, subArticlesHandler, fSubArticlesList)
QUOR_KFM_LIST_FILE_OPS(LabourHours, ses_LabourHours, labourHoursHandler, fLabourHourList)
QUOR_KFM_LIST_FILE_OPS(BaseBodyReplacements, ses_BaseBodyReplacements, BaseBodyReplacementHandler,
                       fBaseBodyReplacementList)
QUOR_KFM_LIST_FILE_OPS(PlaceholderReplacements, ses_PlaceholderReplacements, PlaceholderReplacementHandler,
                       fPlaceholderReplacementList)
QUOR_KFM_LIST_FILE_OPS(RemarkParts, ses_RemarkParts, remarkPartsHandler, (*SplitRemarkIntoParts()))
QUOR_KFM_LIST_FILE_OPS(PtPaInfo, ses_PtPaInfo, PtPaInfoHandler, (*PreparePtPaInfoListForHandler()))
#undef QUOR_KFM_LIST_FILE_OPS

void TKfmEntry::AddKfmReference(const std::shared_ptr<IAuxProfileReference>& r) {
    r->SetKfmKey(fKfmRecord.Nummer.Str());
    // Numbered by position from 1, so the third reference added gets 3.
    r->SetSortIndex(static_cast<int16_t>(fAuxProfileRefList.Count() + 1));
    fAuxProfileRefList.Add(r);
    // Declares the list current, as a reload would drop the new reference. The file is not read
    // first: a reference added before any read starts a new list instead of extending the stored
    // one.
    fColorsDeprecated = false;
}

std::shared_ptr<IAuxProfileReference> TKfmEntry::AddKfmReference() {
    auto r = std::make_shared<TAuxProfileReference>();
    AddKfmReference(r);
    return r;
}

// Lowering the flag keeps the list empty; otherwise the next access would fill it from the file
// again. The colours share this flag and count as loaded too.
void TKfmEntry::ClearKfmReferenceList() {
    fAuxProfileRefList.Clear();
    fColorsDeprecated = false;
}

// Loads before the range check, because the count is not known until then. Positions start at 1.
std::shared_ptr<IAuxProfileReference> TKfmEntry::GetKfmReference(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_AuxProfileRefs);
    return fAuxProfileRefList.Items()[ListSlot(aIndex, fAuxProfileRefList.Count())];
}

int32_t TKfmEntry::GetKfmReferenceCount() {
    LoadDeprecatedSubEntries(ses_AuxProfileRefs);
    return fAuxProfileRefList.Count();
}

// Replaces the reference as given: the key and the sort index are not stamped as they are on
// adding.
void TKfmEntry::SetKfmReference(int32_t aIndex, const std::shared_ptr<IAuxProfileReference>& r) {
    LoadDeprecatedSubEntries(ses_AuxProfileRefs);
    fAuxProfileRefList.Items()[ListSlot(aIndex, fAuxProfileRefList.Count())] = r;
}

// Requires that the entry was made with a reference handler.
tFileKfmSubEntry* TKfmEntry::GetKfmReferenceFile() { return auxProfileRefHandler->SubEntryFile(); }
// Changes the file inside the handler, so every entry that shares the handler is affected.
void TKfmEntry::SetKfmReferenceFile(tFileKfmSubEntry* aFile) { auxProfileRefHandler->SetSubEntryFile(aFile); }

void TKfmEntry::AddKfmSubArticle(const std::shared_ptr<IKfmSubArticle>& s) {
    s->SetKfmKey(fKfmRecord.Nummer.Str());
    fSubArticlesList.Add(s);
    // Sub-articles are loaded together with the colours, so the shared flag has to be lowered to
    // keep the added one.
    fColorsDeprecated = false;
}

std::shared_ptr<IKfmSubArticle> TKfmEntry::AddKfmSubArticle() {
    auto s = std::make_shared<TKfmSubArticle>();
    AddKfmSubArticle(s);
    return s;
}

void TKfmEntry::ClearSubArticleList() {
    fSubArticlesList.Clear();
    fColorsDeprecated = false;
}

std::shared_ptr<IKfmSubArticle> TKfmEntry::GetKfmSubArticle(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_SubArticles);
    return fSubArticlesList.Items()[ListSlot(aIndex, fSubArticlesList.Count())];
}

int32_t TKfmEntry::GetKfmSubArticleCount() {
    LoadDeprecatedSubEntries(ses_SubArticles);
    return fSubArticlesList.Count();
}

void TKfmEntry::SetKfmSubArticle(int32_t aIndex, const std::shared_ptr<IKfmSubArticle>& s) {
    LoadDeprecatedSubEntries(ses_SubArticles);
    fSubArticlesList.Items()[ListSlot(aIndex, fSubArticlesList.Count())] = s;
}

tFileKfmSubEntry* TKfmEntry::GetKfmSubArticleFile() { return subArticlesHandler->SubEntryFile(); }
void TKfmEntry::SetKfmSubArticleFile(tFileKfmSubEntry* aFile) { subArticlesHandler->SetSubEntryFile(aFile); }

void TKfmEntry::AddLabourHour(const std::shared_ptr<IKfmLabourHour>& h) {
    h->SetKfmKey(fKfmRecord.Nummer.Str());
    fLabourHourList.Add(h);
    // Stops a later load from clearing the list and losing the added entry.
    fLabourHoursDeprecated = false;
}

std::shared_ptr<IKfmLabourHour> TKfmEntry::AddLabourHour() {
    auto h = std::make_shared<TKfmLabourHour>();
    AddLabourHour(h);
    return h;
}

void TKfmEntry::DeleteLabourHour(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_LabourHours);
    // Callers count from 1 while the list deletes by slot from 0; ListSlot converts and refuses a
    // wrong position before anything is removed.
    fLabourHourList.Delete(static_cast<int32_t>(ListSlot(aIndex, fLabourHourList.Count())));
}

// The own hours are cleared before the copying starts, so aFrom has to be a different entry. The
// clones get this article's key.
void TKfmEntry::CloneLabourHours(IKfmEntry& aFrom) {
    clearLabourHours();
    for (int32_t i = 1; i <= aFrom.GetLabourHourCount(); ++i)
        AddLabourHour(std::dynamic_pointer_cast<IKfmLabourHour>(aFrom.GetLabourHour(i)->clone()));
}

// Times can sit in the record as well as in the list, depending on whether the list was loaded, so
// both are emptied.
void TKfmEntry::clearLabourHours() {
    std::memset(static_cast<void*>(&fKfmRecord.Zeit), 0, sizeof fKfmRecord.Zeit);
    fLabourHourList.Clear();
    fLabourHoursDeprecated = false;
}

std::shared_ptr<IKfmLabourHour> TKfmEntry::GetLabourHour(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_LabourHours);
    return fLabourHourList.Items()[ListSlot(aIndex, fLabourHourList.Count())];
}

int32_t TKfmEntry::GetLabourHourCount() {
    LoadDeprecatedSubEntries(ses_LabourHours);
    return fLabourHourList.Count();
}

void TKfmEntry::SetLabourHour(int32_t aIndex, const std::shared_ptr<IKfmLabourHour>& h) {
    LoadDeprecatedSubEntries(ses_LabourHours);
    fLabourHourList.Items()[ListSlot(aIndex, fLabourHourList.Count())] = h;
}

// Gives access to the entry's own list, not a copy: changes made through it belong to the entry
// and are written by the next save.
TKfmLabourHourList& TKfmEntry::LabourHourList() {
    LoadDeprecatedSubEntries(ses_LabourHours);
    return fLabourHourList;
}

// ---- the 99-byte time records -----------------------------------------------------------------------------------

std::unique_ptr<tOpenArray> TKfmEntry::GetLabourHoursAsTStExtZeitOpenArray() {
    auto a = std::make_unique<tOpenArray>(99, "LABOURHOURS");
    FillStExtZeitOpenArray(*a);
    return a;
}

// Writes one 99-byte record per labour hour, replacing what the array held. GetOldLabourHourRec
// supplies the basic fields, and the rest is placed by byte offset.
// SetLabourHoursFromTStExtZeitOpenArray reads the same offsets, so a change here has to be made
// there too.
void TKfmEntry::FillStExtZeitOpenArray(tOpenArray& aZeitArray) {
    aZeitArray.Clear();
    const bool lengthBased = IsLengthBasedPartKind(GetTeilart());
    for (int32_t i = 1; i <= GetLabourHourCount(); ++i) {
        IKfmLabourHour& h = *fLabourHourList[i - 1];
        TKfmOldLabourHourRec old;
        h.GetOldLabourHourRec(old);
        uint8_t* r = reinterpret_cast<uint8_t*>(&old);
        // A count from a file that does not fit the field is clamped.
        PutAt<int16_t>(r, 16, ClampSmallInt(h.GetAnzahl()));
        // Other kinds carry the minutes per metre at offset 12 and 0 at offset 8: a value of 2.5
        // ends up as 0 and 2.5. It overwrites what the basic record had put in both places.
        if (!lengthBased) {
            PutAt<float>(r, 8, 0.0f);
            PutAt<float>(r, 12, h.GetMinutesPerMeter());
        }
        r[18] = h.GetAbQm1000();
        r[19] = h.GetBisQm1000();
        PutAt<float>(r, 20, h.GetAbLaenge());
        PutAt<float>(r, 24, h.GetBisLaenge());
        PutAt<float>(r, 28, h.GetAbHoehe());
        PutAt<float>(r, 32, h.GetBisHoehe());
        PutAt<int16_t>(r, 36, h.GetSubser());
        const TShortString<20> comment = FieldText<20>(h.GetComment());
        // The short string takes a length byte and 20 characters, so it fills the bytes 38 to 58
        // and ends right before the float at 59.
        std::memcpy(r + 38, &comment, sizeof comment);
        PutAt<float>(r, 59, h.GetAbKg());
        PutAt<float>(r, 63, h.GetBisKg());
        PutAt<uint16_t>(r, 67, h.GetAbQm10());
        PutAt<uint16_t>(r, 69, h.GetBisQm10());
        PutAt<int16_t>(r, 71, h.GetProjectVarValue());
        PutAt<int16_t>(r, 73, h.GetProjectVarIndex());
        r[83] = static_cast<uint8_t>(h.GetVerarbeitungsOrt());
        aZeitArray.AddEnt(r);
    }
}

// Replaces all labour hours by those of the array. The record size has to be 99, because the
// buffer and every offset below are made for it.
void TKfmEntry::SetLabourHoursFromTStExtZeitOpenArray(const tOpenArray& aZeitArray) {
    clearLabourHours();
    if (aZeitArray.GetRecSize() != 99) throw EAssertionFailed("SetLabourHoursFromTStExtZeitOpenArray: record size");
    const bool lengthBased = IsLengthBasedPartKind(GetTeilart());
    uint8_t r[99];
    for (int32_t i = 1; i <= aZeitArray.GetSize(); ++i) {
        aZeitArray.GetEnt(i, r);
        auto h = AddLabourHour();
        h->SetTimeIndex(GetAt<int16_t>(r, 2));
        h->SetMinutesPerPiece(GetAt<float>(r, 4));
        h->SetAnzahl(GetAt<int16_t>(r, 16));
        // Picks the offset by the same test as the writing side. For a kind not based on length,
        // offset 12 therefore feeds both this value and the minutes per QM below.
        h->SetMinutesPerMeter(GetAt<float>(r, lengthBased ? 8 : 12));
        h->SetMinutesPerQM(GetAt<float>(r, 12));
        h->SetAbQm1000(r[18]);
        h->SetBisQm1000(r[19]);
        h->SetAbLaenge(GetAt<float>(r, 20));
        h->SetBisLaenge(GetAt<float>(r, 24));
        h->SetAbHoehe(GetAt<float>(r, 28));
        h->SetBisHoehe(GetAt<float>(r, 32));
        h->SetSubser(GetAt<int16_t>(r, 36));
        TShortString<20> comment;
        std::memcpy(static_cast<void*>(&comment), r + 38, sizeof comment);
        h->SetComment(comment.Str());
        h->SetAbKg(GetAt<float>(r, 59));
        h->SetBisKg(GetAt<float>(r, 63));
        h->SetAbQm10(GetAt<uint16_t>(r, 67));
        h->SetBisQm10(GetAt<uint16_t>(r, 69));
        h->SetProjectVarValue(GetAt<int16_t>(r, 71));
        h->SetProjectVarIndex(GetAt<int16_t>(r, 73));
        // The byte comes unchecked from the record, so it is limited to the last known site before
        // it becomes an enumeration value.
        h->SetVerarbeitungsOrt(ClampEnum<tVerarbeitungsOrt>(r[83], vo_baustelle));
    }
}

// ---- PT/PA information ----------------------------------------------------------------------------------------

std::shared_ptr<IKfmPtPaInfo> TKfmEntry::GetPtPaInfo() {
    LoadDeprecatedSubEntries(ses_PtPaInfo);
    return fPtPaInfo;
}

// Chooses the source for the skin and isolator getters: the separate PT/PA information or the
// older record fields. The call also loads that information, which is why the getters may read
// fPtPaInfo directly afterwards.
bool TKfmEntry::PtPaAnswers() { return GetPtPaInfo()->GetSplitDualColoredProfile(); }

// Either source is enough. The record's flag is tested first and saves loading the PT/PA
// information.
bool TKfmEntry::GetSplitDualColoredProfile() {
    if (fKfmRecord.zweifarbigaufteilung) return true;
    return GetPtPaInfo()->GetSplitDualColoredProfile();
}

// The PT/PA information comes first, then the record if it is marked as split, else an empty key.
// The other skin getters follow the same order.
std::string TKfmEntry::GetSkinInsideKey() {
    if (PtPaAnswers()) return fPtPaInfo->GetSkinInside().KfmKey.Str();
    return fKfmRecord.zweifarbigaufteilung ? fKfmRecord.Schalen[1].Str() : std::string();
}
std::string TKfmEntry::GetSkinOutsideKey() {
    if (PtPaAnswers()) return fPtPaInfo->GetSkinOutside().KfmKey.Str();
    return fKfmRecord.zweifarbigaufteilung ? fKfmRecord.Schalen[2].Str() : std::string();
}
std::string TKfmEntry::GetSkinMiddleKey() {
    if (PtPaAnswers()) return fPtPaInfo->GetSkinMiddle().KfmKey.Str();
    return fKfmRecord.zweifarbigaufteilung ? fKfmRecord.schaleM.Str() : std::string();
}
// Side 1 is inside and 2 is outside; any other number, the middle skin included, gives an empty
// key.
std::string TKfmEntry::GetSkinKey(int32_t aSide) {
    return aSide == 1 ? GetSkinInsideKey() : aSide == 2 ? GetSkinOutsideKey() : std::string();
}
int32_t TKfmEntry::GetSkinInsideCount() {
    if (PtPaAnswers()) return fPtPaInfo->GetSkinInside().Count;
    return fKfmRecord.zweifarbigaufteilung ? fKfmRecord.SchalenAnzahl[1] : 0;
}
int32_t TKfmEntry::GetSkinOutsideCount() {
    if (PtPaAnswers()) return fPtPaInfo->GetSkinOutside().Count;
    return fKfmRecord.zweifarbigaufteilung ? fKfmRecord.SchalenAnzahl[2] : 0;
}
int32_t TKfmEntry::GetSkinMiddleCount() {
    if (PtPaAnswers()) return fPtPaInfo->GetSkinMiddle().Count;
    return fKfmRecord.zweifarbigaufteilung ? fKfmRecord.SchaleMAnzahl : 0;
}
int32_t TKfmEntry::GetSkinCount(int32_t aSide) {
    return aSide == 1 ? GetSkinInsideCount() : aSide == 2 ? GetSkinOutsideCount() : 0;
}
// The PT/PA information has five fixed slots, some of which may be blank; the record has a stored
// count.
int32_t TKfmEntry::GetIsolatorCount() {
    if (PtPaAnswers()) return 5;
    return fKfmRecord.zweifarbigaufteilung ? GetStegeCount() : 0;
}
// Only markings that map to km_PTSteg select the PT key; all others, unknown ones included, select
// the PA key. Marking 1 gives PT, while 2 and 0 give PA. The record has a single key per position,
// so there the marking plays no part.
std::string TKfmEntry::GetIsolatorKey(int32_t aIndex, uint8_t aVerbund) {
    if (PtPaAnswers()) {
        const TIsolatorInfo& i = fPtPaInfo->GetIsolator(aIndex);
        return (GetMaterialForVerbundKennzeichnung(aVerbund) == km_PTSteg ? i.KfmKeyPT : i.KfmKeyPA).Str();
    }
    return fKfmRecord.zweifarbigaufteilung ? GetSteg(aIndex) : std::string();
}
int32_t TKfmEntry::GetIsolatorAmount(int32_t aIndex) {
    if (PtPaAnswers()) return fPtPaInfo->GetIsolator(aIndex).Count;
    return fKfmRecord.zweifarbigaufteilung ? GetStegAnzahl(aIndex) : 0;
}

// Looks at the inside and outside skins only. When the PT/PA information applies it decides alone,
// and just for taIsoProfil.
bool TKfmEntry::HasSkins() {
    if (PtPaAnswers()) {
        return fKfmRecord.Teilart == taIsoProfil &&
               (!IsBlank(fPtPaInfo->GetSkinInside().KfmKey.View()) || !IsBlank(fPtPaInfo->GetSkinOutside().KfmKey.View()));
    }
    if (!fKfmRecord.zweifarbigaufteilung) return false;
    return !IsBlank(fKfmRecord.Schalen[1].View()) || !IsBlank(fKfmRecord.Schalen[2].View());
}

// Here the PT/PA information can only confirm: if its five slots are all blank, the four keys of
// the record are still examined, provided the record is marked as split.
bool TKfmEntry::HasIsolators() {
    if (PtPaAnswers() && fKfmRecord.Teilart == taIsoProfil) {
        for (int32_t i = 1; i <= 5; ++i) {
            const TIsolatorInfo& s = fPtPaInfo->GetIsolator(i);
            if (!IsBlank(s.KfmKeyPA.View()) || !IsBlank(s.KfmKeyPT.View())) return true;
        }
    }
    if (!fKfmRecord.zweifarbigaufteilung) return false;
    for (int32_t i = 1; i <= 4; ++i)
        if (!IsBlank(GetSteg(i))) return true;
    return false;
}

// ---- replacements ----------------------------------------------------------------------------------------------

void TKfmEntry::AddBaseBodyReplacement(const std::shared_ptr<IKfmBaseBodyReplacement>& r) {
    r->SetKfmKey(fKfmRecord.Nummer.Str());
    fBaseBodyReplacementList.Add(r);
    // Keeps the added entry from being replaced by a load; the entries stored in the file are not
    // read first.
    fBaseBodyReplacementDeprecated = false;
}

std::shared_ptr<IKfmBaseBodyReplacement> TKfmEntry::AddBaseBodyReplacement() {
    auto r = std::make_shared<TKfmBaseBodyReplacement>();
    AddBaseBodyReplacement(r);
    return r;
}

void TKfmEntry::ClearBaseBodyReplacements() {
    fBaseBodyReplacementList.Clear();
    fBaseBodyReplacementDeprecated = false;
}

std::shared_ptr<IKfmBaseBodyReplacement> TKfmEntry::GetBaseBodyReplacement(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_BaseBodyReplacements);
    return fBaseBodyReplacementList.Items()[ListSlot(aIndex, fBaseBodyReplacementList.Count())];
}

int32_t TKfmEntry::GetBaseBodyReplacementCount() {
    LoadDeprecatedSubEntries(ses_BaseBodyReplacements);
    return fBaseBodyReplacementList.Count();
}

void TKfmEntry::SetBaseBodyReplacement(int32_t aIndex, const std::shared_ptr<IKfmBaseBodyReplacement>& r) {
    LoadDeprecatedSubEntries(ses_BaseBodyReplacements);
    fBaseBodyReplacementList.Items()[ListSlot(aIndex, fBaseBodyReplacementList.Count())] = r;
}

// Returns the first entry for this body, or null. Asking for the count loads the list, so the
// direct access by slot, which starts at 0, finds it filled.
std::shared_ptr<IKfmBaseBodyReplacement> TKfmEntry::GetReplacementForBody(const TGUID& aId) {
    for (int32_t i = 1; i <= GetBaseBodyReplacementCount(); ++i)
        if (fBaseBodyReplacementList[i - 1]->GetIgnoredBaseBody() == aId) return fBaseBodyReplacementList[i - 1];
    return nullptr;
}

// Orders by raw bytes, not by the written form of the GUID. The dictionary needs only a consistent
// order in which equal GUIDs compare as equal.
bool TGuidLess::operator()(const TGUID& a, const TGUID& b) const {
    return std::memcmp(&a, &b, sizeof(TGUID)) < 0;
}

// Each ignored placeholder may have one replacement per article. emplace does not overwrite an
// existing one, so a second raises EListError.
void TKfmEntry::AddPlaceholderReplacement(const std::shared_ptr<IKfmPlaceholderReplacement>& r) {
    r->SetKfmKey(fKfmRecord.Nummer.Str());
    fPlaceholderReplacementList.Add(r);
    fPlaceholderReplacementDeprecated = false;
    if (!fPlaceholderReplacementDict.emplace(r->GetIgnoredPlaceholderGUID(), r).second)
        throw EListError("Duplicates not allowed");
}

std::shared_ptr<IKfmPlaceholderReplacement> TKfmEntry::AddPlaceholderReplacement() {
    auto r = std::make_shared<TKfmPlaceholderReplacement>();
    AddPlaceholderReplacement(r);
    return r;
}

// List and dictionary have to be emptied together: a leftover dictionary key would make adding the
// same placeholder again fail as a duplicate.
void TKfmEntry::ClearPlaceholderReplacements() {
    fPlaceholderReplacementList.Clear();
    fPlaceholderReplacementDict.clear();
    fPlaceholderReplacementDeprecated = false;
}

std::shared_ptr<IKfmPlaceholderReplacement> TKfmEntry::GetPlaceholderReplacement(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_PlaceholderReplacements);
    return fPlaceholderReplacementList.Items()[ListSlot(aIndex, fPlaceholderReplacementList.Count())];
}

int32_t TKfmEntry::GetPlaceholderReplacementCount() {
    LoadDeprecatedSubEntries(ses_PlaceholderReplacements);
    return fPlaceholderReplacementList.Count();
}

void TKfmEntry::SetPlaceholderReplacement(int32_t aIndex, const std::shared_ptr<IKfmPlaceholderReplacement>& r) {
    LoadDeprecatedSubEntries(ses_PlaceholderReplacements);
    fPlaceholderReplacementList.Items()[ListSlot(aIndex, fPlaceholderReplacementList.Count())] = r;
    fPlaceholderReplacementDict[r->GetIgnoredPlaceholderGUID()] = r;
}

// ---- start-up ---------------------------------------------------------------------------------------------

void InitializeKfmEntries() {
    // Lets the article file create entries without knowing this class. The handlers come from the
    // file that owns the record, not from the global one, so sub-entries are read from the
    // matching files. The registration has to run before the first such request.
    RegisterKfmEntryFromRecord([](tFileKfm& aFile, const tStKfm& aRecord) -> std::shared_ptr<IKfmEntry> {
        auto e = std::make_shared<TKfmEntry>(ArticleFileHandlers(aFile));
        e->SetRecord(&aRecord);
        return e;
    });
    RegisterKfmRecordNumber([](const tStKfm& aRecord) { return TKfmEntry::GetRecordNumber(aRecord); });
    RegisterKfmCustomerFileKind(CustomerKfmFileKind());
}

}  // namespace quor
