/*
 * Stores article records together with what belongs to them: lists in sub-files, customer
 * overrides, drawings and revision stamps. A write goes from an entry into the main record, then
 * into the sub-files, and last into the customer file; reading builds an entry from the record and
 * hands it the sub-file handlers. Conversions between record layouts run as ConvertStart, one
 * ConvertAltNeu per record, ConvertBeforeSwitch and ConvertEnd, collecting sub-file changes in
 * memory. Those changes are saved as a pending file before the switch, so that the next
 * CheckOldFormats can finish an interrupted step. The registered hooks, the global file pointer
 * and the old-record backup are shared by the whole process, under mutexes.
 */
#include "articles/st_main.kfmImpl.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <mutex>

#include "base/Basics.CodeTables.h"
#include "articles/Kfm.CustKfm.h"
#include "articles/Kfm.Entry.h"
#include "articles/Kfm.Registrations.h"
#include "articles/SurfaceValue.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "base/Basics.h"
#include "database/st_vcs.types.h"
#include "files/FBasics.h"
#include "masterdata/QuorCadZip.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"
#include "files/PATHES.h"
#include "files/quorsystem.h"
#include "masterdata/StammXml.types.h"
#include "masterdata/st_base.keys.h"
#include "masterdata/st_base.sortcopy.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

// ---- registrations ------------------------------------------------------------------------

namespace {

// One mutex guards the registered functions and the global file pointer alike. The pointer is
// borrowed: nothing here deletes the file through it.
struct TKfmHooks {
    std::mutex Lock;
    TKfmCustomerFileKind CustomerFile;
    TKfmEntryFromRecordFunc EntryFromRecord;
    TKfmRecordNumberFunc RecordNumber;
    tFileKfm* GlobalFile = nullptr;
};

// The static inside the function is built on the first call, so a registration made during another
// source file's static initialisation finds a finished object.
TKfmHooks& Hooks() {
    static TKfmHooks hooks;
    return hooks;
}

// Reads one hook, chosen by its member pointer, under the lock and returns a copy. Callers run the
// copy after the lock is released; were it held, a hook that itself registers or asks for the
// global file would block, because std::mutex cannot be locked twice by one thread.
template <class T>
T Copy(T TKfmHooks::*aMember) {
    std::lock_guard<std::mutex> g(Hooks().Lock);
    return Hooks().*aMember;
}

}  // namespace

void RegisterKfmCustomerFileKind(TKfmCustomerFileKind aKind) {
    std::lock_guard<std::mutex> g(Hooks().Lock);
    Hooks().CustomerFile = std::move(aKind);
}

void RegisterKfmEntryFromRecord(TKfmEntryFromRecordFunc aFunc) {
    std::lock_guard<std::mutex> g(Hooks().Lock);
    Hooks().EntryFromRecord = std::move(aFunc);
}

void RegisterKfmRecordNumber(TKfmRecordNumberFunc aFunc) {
    std::lock_guard<std::mutex> g(Hooks().Lock);
    Hooks().RecordNumber = std::move(aFunc);
}

// The registered function decides the display form; without one, the stored key text is converted
// as it is.
std::string KfmRecordNumber(const tStKfm& aRecord) {
    if (auto f = Copy(&TKfmHooks::RecordNumber)) return f(aRecord);
    return StoredTextToString(aRecord.Nummer.View());
}

// Prefers the record the global file holds under this key, so that a registered function sees its
// real fields. With no global file, an empty key or no match, it gets a new record that has just
// the key filled in.
std::string KfmRecordNumber(const std::string& aKey) {
    tStKfm rec = NewKfmRecord();
    rec.Nummer = tStKey(aKey);
    if (tFileKfm* f = GetGlobalKfmFile(); f && !aKey.empty())
        if (tStKfm* found = f->FindEnt(aKey, false)) return KfmRecordNumber(*found);
    return KfmRecordNumber(rec);
}

tFileKfm* GetGlobalKfmFile() { return Copy(&TKfmHooks::GlobalFile); }
// Ownership stays with the caller. The destructor of tFileKfm clears the pointer if it still names
// the file being destroyed, so a registered file may simply be deleted.
void SetGlobalKfmFile(tFileKfm* aFile) {
    std::lock_guard<std::mutex> g(Hooks().Lock);
    Hooks().GlobalFile = aFile;
}

// ---- keys ---------------------------------------------------------------------------------

std::string KfmHashText(std::string_view aNumber) {
    // 41 digits, and 41 * 41 * 41 = 68921 exceeds 65535, so three of them hold any 16-bit value.
    // IsKfmKeyText accepts these characters too. Changing their order or number changes the keys
    // computed for numbers whose records are already stored.
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ[]()+";
    // 64-bit FNV-1a: the byte is mixed in before the multiplication, and the product wraps modulo
    // 2^64, which unsigned arithmetic defines. An empty number yields the starting value.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : aNumber) {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::string out;
    // Cuts the hash into four 16-bit words, lowest first, and writes three digits for each, so the
    // result has 12 characters whatever the length of the input. That is the length up to which
    // GetHash keeps a number unhashed.
    for (int w = 0; w < 4; ++w) {
        uint32_t word = static_cast<uint32_t>((h >> (16 * w)) & 0xFFFF);
        std::string group;
        // The lowest digit comes first. For 100: 100 % 41 = 18 gives 'I', then 2 gives '2', and
        // the padding makes "I20". A word of 0 skips the loop and becomes "000". The zeros stand
        // at the high end, so padding cannot make two different words look alike.
        while (word > 0) {
            group += kDigits[word % 41];
            word /= 41;
        }
        group.resize(3, '0');
        out += group;
    }
    return out;
}

// Tells whether a number may stand in a key as typed. One character outside the set, such as '/',
// '_', '*' or any byte of a non-ASCII character, makes GetHash use the hashed form. Empty text
// passes.
bool IsKfmKeyText(std::string_view aNumber) {
    for (unsigned char c : aNumber) {
        const bool ok = c == ' ' || c == '!' || c == '#' || c == '(' || c == ')' || c == '+' || c == ',' ||
                        c == '-' || c == '.' || (c >= '0' && c <= '9') || c == ';' || c == '=' ||
                        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

namespace {

// The cut to 255 counts bytes after the conversion, 255 being the most a one-byte length can
// express.
std::string OemForm(const std::string& aNumber) {
    std::string oem = StrToOemText(aNumber, true);
    if (oem.size() > 255) oem.resize(255);
    return oem;
}

}  // namespace

namespace {
// Null for a null pointer and also for a registered file of another class. Callers take null to
// mean that the overrides are not in a customer file they can edit directly.
TCustomerKfmXMLFile* AsCustomerFile(IStammXmlFile* aFile) { return dynamic_cast<TCustomerKfmXMLFile*>(aFile); }
}  // namespace

// ---- the conversion step of two formats -----------------------------------------------------

TKfmConversionStep ChooseKfmConversionStep(const tStOldFormat& AltF, const tStOldFormat& NeuF) {
    // The packed-colour converters only between the 1307- and the 707-byte layouts: the other
    // steps of the 1307-byte format are plain copies.
    if (AltF.rsize == 1307 && NeuF.rsize == 707) return TKfmConversionStep::Kfm71_80;
    if (NeuF.rsize == 1307 && AltF.rsize == 707) return TKfmConversionStep::Kfm80_71;
    // Sizes identify the steps up to here. They cannot do so further on, because KFM110.DAT and
    // KFM113.DAT both have 708-byte records.
    if (AltF.rsize == KfmRecordSize90 && NeuF.rsize == 708) return TKfmConversionStep::Upgrade90_110;
    if (AltF.rsize == 708 && NeuF.rsize == KfmRecordSize90) return TKfmConversionStep::Downgrade110_90;
    // These steps leave the record layout to a plain copy and differ in the sub-file that is added
    // or dropped, so the names decide. The comparison is exact, including case, and must match the
    // names given to AddOldFormat. A pair that matches nothing, such as 1193 to 1307 bytes, ends
    // as PlainCopy.
    const std::string a = AltF.filename.Str(), n = NeuF.filename.Str();
    if (a == "KFM110.DAT" && n == "KFM113.DAT") return TKfmConversionStep::AddBaseBodyFile;
    if (a == "KFM113.DAT" && n == "KFM110.DAT") return TKfmConversionStep::DropBaseBodyFile;
    if (a == "KFM113.DAT" && n == "KFM114.DAT") return TKfmConversionStep::AddPlaceholderFile;
    if (a == "KFM114.DAT" && n == "KFM113.DAT") return TKfmConversionStep::DropPlaceholderFile;
    return TKfmConversionStep::PlainCopy;
}

// ---- construction -------------------------------------------------------------------------

tFileKfm::tFileKfm(const std::string& aPath) : tFileKfm(aPath, FileName, false) {}

// Opened as a drawings file, it passes false for both base-class options and skips InitKfmFile. It
// then has none of the sub-files, old formats or customer file set up there, which is why the
// handlers are tested for null throughout.
tFileKfm::tFileKfm(const std::string& aPath, const std::string& aFileName, bool aAsDrawingsFile)
    : TStammFileWithColorAndSetFile(aPath, aFileName, sizeof(tStKfm), !aAsDrawingsFile, !aAsDrawingsFile),
      fAsDrawingsFile(aAsDrawingsFile) {
    if (!aAsDrawingsFile) InitKfmFile(aPath);
}

namespace {
// Creates a sub-file and its handler as a pair. The handler merely borrows the file; the
// destructor fetches the file back from the handler and deletes it through DropSubFile.
template <class TFile, class THandler>
void AddSub(tFileKfm& aOwner, const std::string& aPath, const std::string& aName, std::unique_ptr<THandler>& aHandler) {
    auto file = std::make_unique<TFile>(aPath, aName);
    aHandler = std::make_unique<THandler>(file.get());
    aOwner.AddAggregatedFile(file.release());
}
}  // namespace

void tFileKfm::InitKfmFile(const std::string& aPath) {
    AddSub<tFileAuxProfileReference>(*this, aPath, GetAuxProfileReferenceFileName(), AuxProfileRefHandler);
    AddSub<TFileKfmLabourHour>(*this, aPath, GetLabourHourFileName(), LabourHoursHandler);
    AddSub<tFileKfmRemarkPart>(*this, aPath, GetRemarkPartFileName(), RemarkPartsHandler);
    AddSub<tFileSubArticle>(*this, aPath, GetSubArticleFileName(), SubArticlesHandler);
    AddSub<TFileKfmPtPaInfo>(*this, aPath, GetPtPaInfoFileName(), PtPaInfoHandler);
    AddSub<TFileKfmBaseBodyReplacement>(*this, aPath, GetBaseBodyReplacementFileName(), fBaseBodyReplacementHandler);
    AddSub<TFileKfmPlaceholderReplacement>(*this, aPath, GetPlaceholderReplacementFileName(),
                                           fPlaceholderReplacementHandler);
    // The layouts are listed from oldest to newest. Sizes and names here are what
    // ChooseKfmConversionStep compares, so a change to one side must be made on the other, or a
    // step silently turns into a plain copy.
    AddOldFormat("KFM.DAT", 1143, "tStKfm42", 0, -1, -1, -1);
    AddOldFormat("KFM50.DAT", 1193, "tStKfm51", 0, -1, -1, -1);
    AddOldFormat("KFM60.DAT", 1307, "tStKfm71", 8, 0, 0, 94);
    AddOldFormat("KFM80.DAT", 707, "tStKfm81", 9, 0, 0, 60);
    AddOldFormat("KFM90.DAT", KfmRecordSize90, "tStKfm90", 11, 0, 0, 54);
    AddOldFormat("KFM110.DAT", 708, "tStKfm110", 11, 3, 2, 26);
    AddOldFormat("KFM113.DAT", 708, "tStKfm113", 11, 4, 16, 4);
    // Calls the registered customer-file factory at once. RegisterKfmCustomerFileKind must
    // therefore have run before an article file is constructed, otherwise this file keeps its
    // overrides in memory.
    SetCustomerKfmEnabled(true);
}

// The constructor switches the overrides on, and this takes them off again, deleting the customer
// file object just made. Afterwards OverrideStore returns null.
std::unique_ptr<tFileKfm> tFileKfm::CreateWithoutCostumerKfm(const std::string& aPath) {
    auto f = std::make_unique<tFileKfm>(aPath);
    f->SetCustomerKfmEnabled(false);
    return f;
}

// Closed and taken off the list before it is deleted, so the list of aggregated files is not left
// with a pointer to a destroyed object. Null is allowed.
void tFileKfm::DropSubFile(tFileKfmSubEntry* aFile) {
    if (!aFile) return;
    aFile->Close();
    RemoveAggregatedFile(aFile);
    delete aFile;
}

// Clears the global pointer first, so GetGlobalKfmFile cannot go on returning a destroyed object.
// It then disposes of the seven pairs made in InitKfmFile; a pair added there needs its line here
// as well.
tFileKfm::~tFileKfm() {
    if (GetGlobalKfmFile() == this) SetGlobalKfmFile(nullptr);
    auto dispose = [this](auto& aHandler) {
        if (!aHandler) return;
        // The file pointer is fetched while the handler still exists. The handler goes first
        // because it refers to the file.
        tFileKfmSubEntry* file = aHandler->SubEntryFile();
        aHandler.reset();
        DropSubFile(file);
    };
    dispose(AuxProfileRefHandler);
    dispose(LabourHoursHandler);
    dispose(RemarkPartsHandler);
    dispose(SubArticlesHandler);
    dispose(PtPaInfoHandler);
    dispose(fBaseBodyReplacementHandler);
    dispose(fPlaceholderReplacementHandler);
    SetCustomerKfmEnabled(false);
}

// ---- customer overrides -------------------------------------------------------------------

std::string tFileKfm::CustomerFileFolder(const std::string& aPath) {
    // Both sides get a trailing backslash, so a folder matches with or without one. An article
    // file in the system master folder has its customer file in the customer master folder; in
    // another folder the customer file sits beside it.
    if (StringsEqual(AddBackslash(aPath), AddBackslash(GetPathSystemStamm()), true)) return GetPathKndStamm();
    return aPath;
}

std::string tFileKfm::GetAggregatedXmlFilePath(const std::string& aPath, IStammXmlFile* aXmlFile) {
    // The null test matters: without a customer file fCustomerKfmXMLFile is null too, and a null
    // argument would otherwise count as that file.
    if (aXmlFile && aXmlFile == fCustomerKfmXMLFile) return CustomerFileFolder(aPath);
    return aPath;
}

// Does nothing when the state is unchanged, so repeated calls neither create a second customer
// file nor lose overrides held in memory.
void tFileKfm::SetCustomerKfmEnabled(bool aValue) {
    if (aValue == fCustomerKfmEnabled) return;
    // The store may have been built on the customer file, so it goes before that file is deleted
    // or a new one is made.
    fOverrideStore.reset();
    if (aValue) {
        fCustomerKfmEnabled = true;
        // Without a factory, or if it returns null, the feature still counts as enabled and
        // OverrideStore falls back to a store in memory.
        const auto kind = Copy(&TKfmHooks::CustomerFile);
        if (kind.Create) {
            fCustomerKfmXMLFile = kind.Create(CustomerFileFolder(DecodeFileText(MyPathText(), false, false)));
            if (fCustomerKfmXMLFile) AddAggregatedXmlFile(fCustomerKfmXMLFile);
        }
        return;
    }
    fCustomerKfmEnabled = false;
    if (fCustomerKfmXMLFile) {
        // Off the list first, then deleted, then nulled; AsCustomerFile and OverrideStore both go
        // by this pointer.
        RemoveAggregatedXmlFile(fCustomerKfmXMLFile);
        delete fCustomerKfmXMLFile;
        fCustomerKfmXMLFile = nullptr;
    }
}

// Built on first request and kept. The returned pointer belongs to this object and dies when the
// store is reset, which SetCustomerKfmEnabled does on a change and WriteListsAndOverride does when
// it writes a customer entry. Fetch it anew instead of holding it. Null means the overrides are
// disabled.
IKfmOverrideStore* tFileKfm::OverrideStore() {
    if (!fCustomerKfmEnabled) return nullptr;
    if (!fOverrideStore) {
        const auto kind = Copy(&TKfmHooks::CustomerFile);
        if (fCustomerKfmXMLFile && kind.Store)
            fOverrideStore = kind.Store(fCustomerKfmXMLFile);
        else
            fOverrideStore = std::make_unique<TMemoryKfmOverrideStore>();
    }
    return fOverrideStore.get();
}

// ---- record operations --------------------------------------------------------------------

int32_t tFileKfm::Gleich(const void* v1, const void* v2) {
    const auto* a = static_cast<const tStKfm*>(v1);
    const auto* b = static_cast<const tStKfm*>(v2);
    // Nummer alone decides the order. A search record therefore needs nothing but its key, as in
    // FindEnt, and two records with the same key compare as equal whatever else they contain.
    return CompareKeyWildcardAnsi(a->Nummer.Str(), b->Nummer.Str());
}

std::string tFileKfm::GetEntStr(const void* v) { return KfmRecordNumber(*static_cast<const tStKfm*>(v)); }
std::string tFileKfm::GetPrimaryAlias(const void* v) { return GetEntStr(v); }
ShortString tFileKfm::GetPrimary(const void* v) { return ShortString(static_cast<const tStKfm*>(v)->Nummer.View()); }

// The base class fills the structure first; what follows replaces single values. Number and
// description both show the display form from KfmRecordNumber, which a registered function may
// make different from the stored key.
void tFileKfm::GetEntInfo(const void* v, TStEntInfo& info) {
    tStammFile::GetEntInfo(v, info);
    const auto* r = static_cast<const tStKfm*>(v);
    info.sys.geloescht = r->geloescht;
    const std::string number = KfmRecordNumber(*r);
    info.nummer = ShortString(number);
    info.description = number;
    info.serie = ShortString();
    info.fields = 16712;
}

// One record holds two revision stamps, for the article and for its drawing. fIsVCSCad selects
// which one the revision code sees; UpdateCADREvision turns it on for the length of one update.
bool tFileKfm::GetVCSRec(const void* v, tVCSRec& VCS) {
    const auto* r = static_cast<const tStKfm*>(v);
    VCS = fIsVCSCad ? r->VCScad : r->VCS;
    return true;
}

// Must follow the same switch as GetVCSRec. If the two differed, a drawing's revision would end up
// in the article's stamp.
void tFileKfm::SetVCSRec(void* v, const tVCSRec& VCS) {
    auto* r = static_cast<tStKfm*>(v);
    (fIsVCSCad ? r->VCScad : r->VCS) = VCS;
}

std::string tFileKfm::GetVCSName() { return fIsVCSCad ? std::string(TFileKfmCad::FileName) : tStammFile::GetVCSName(); }

std::string tFileKfm::GetItemName() {
    if (fIsVCSCad) return TranslateText("CAD-Zeichnung ", 5, 47342);
    return TranslateText("Artikel ", 5, 46158);
}

// The base search is told not to raise an error, so that the message can be built here with the
// display number. Without aNotFoundError a missing key gives null.
tStKfm* tFileKfm::FindEnt(const std::string& aKey, bool aNotFoundError) {
    tStKfm search = NewKfmRecord();
    search.Nummer = tStKey(aKey);
    auto* found = static_cast<tStKfm*>(tStammFile::FindEnt(&search, false));
    if (!found && aNotFoundError)
        RaiseFindEntError("Profil \"" + KfmRecordNumber(search) + "\"", search.Nummer.Str());
    return found;
}


namespace {
// The override's values one after the other: equal texts, equal overrides.
std::string OverrideBytes(const TKfmOverride& o) {
    // A length goes before each text, so neighbouring texts cannot run into each other: "AB" and
    // "C" differ from "A" and "BC".
    std::string out;
    auto text = [&](const std::string& t) {
        const uint32_t n = static_cast<uint32_t>(t.size());
        out.append(reinterpret_cast<const char*>(&n), sizeof n);
        out += t;
    };
    // Appends the value's bytes as they lie in memory, which suits plain values only; a type with
    // pointers or padding would make equal overrides differ. A field left out of the sequence
    // below would let two different overrides give the same text.
    auto raw = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    text(o.Key);
    raw(o.Inactive), raw(o.OverrideDescription), text(o.Description), raw(o.UseProfileComposite);
    raw(o.ProfileComposite), raw(o.OverrideUsableResidualLength), raw(o.UsableResidualLength);
    raw(o.IgnoreBarLength), raw(o.IgnoreFoil), raw(o.IgnoreInOffer), raw(o.PBZSawing), raw(o.PBZMachining);
    raw(o.ProcessingSite), text(o.ProductGroup), raw(o.PriceType), raw(o.Reactivated);
    // The number of colours comes before the colours, so lists of different length cannot give the
    // same text.
    raw(static_cast<uint32_t>(o.Colors.size()));
    for (const TKfmOverrideColor& c : o.Colors) {
        text(c.ColorKey);
        raw(c.Color), raw(c.FromAmountId), raw(c.ProfileComposite), raw(c.IsInStock);
    }
    return out;
}
}  // namespace

// Describes what a deletion touches besides the main record. Each part has a file name and
// functions that return what is stored under the key, delete it, and check the disk room
// beforehand. The functions capture raw handler and file pointers, so the parts must not outlive
// this object; the key is captured by value.
std::vector<tStammFileWithColorFile::TDeletionPart> tFileKfm::DeletionParts(const tStKey& aKey) {
    std::vector<TDeletionPart> parts;
    auto list = [&](auto* h) {
        if (!h || !h->SubEntryFile()) return;
        const std::string& path = h->SubEntryFile()->CurrentFilename();
        // Keeps the text after the last separator. With no separator, find_last_of returns npos
        // and npos + 1 wraps to 0, so the whole name is kept.
        parts.push_back({path.substr(path.find_last_of("/\\") + 1), [h, aKey] { return h->RecordsOf(aKey); },
                         [h, aKey] { h->DeleteSubEntries(aKey); }, [h, aKey] { h->CheckRoomToDelete(aKey); }});
    };
    list(ColorEntryHandler.get());
    list(AuxProfileRefHandler.get());
    list(DiscountGroupHandler.get());
    list(LabourHoursHandler.get());
    list(RemarkPartsHandler.get());
    list(SubArticlesHandler.get());
    list(PtPaInfoHandler.get());
    list(fSetArticleHandler.get());
    list(fBaseBodyReplacementHandler.get());
    list(fPlaceholderReplacementHandler.get());
    if (TCustomerKfmXMLFile* cust = AsCustomerFile(fCustomerKfmXMLFile)) {
        // Written out at once: the deletion's record is removed only once every file holds it.
        parts.push_back({TCustomerKfmXMLFile::FileName,
                         [cust, aKey] {
                             // As in WriteListsAndOverride, FilterAllEntries precedes each
                             // FindOverride. No stored override gives an empty text.
                             cust->FilterAllEntries();
                             auto o = cust->FindOverride(aKey);
                             return o ? OverrideBytes(ToKfmOverride(*o)) : std::string();
                         },
                         [cust, aKey] {
                             cust->FilterAllEntries();
                             if (auto o = cust->FindOverride(aKey)) cust->DeleteEnt(o);
                             cust->Flush();
                         },
                         [cust, aKey] {
                             cust->FilterAllEntries();
                             // Nothing to delete needs no room. A name that cannot be resolved or
                             // a file that is not there skips the check as well.
                             if (!cust->FindOverride(aKey)) return;
                             // The file is written anew beside itself.
                             const std::string name = os::ResolvePath(cust->Filename());
                             struct stat st {};
                             if (name.empty() || ::stat(name.c_str(), &st) != 0) return;
                             // Rounds the size up to whole 4096-byte blocks and adds one more. For
                             // 10000 bytes: 3 blocks are 12288, plus 4096 gives 16384.
                             const int64_t need = (static_cast<int64_t>(st.st_size) + 4095) / 4096 * 4096 + 4096;
                             // A negative result is not taken as a shortage; the deletion is
                             // refused only when a known amount is too small. Throwing here, in
                             // the check, leaves the customer file unchanged.
                             const int64_t room = sortcopy::RoomBeside(name);
                             if (room >= 0 && room < need)
                                 throw EStammFileWriteRefused("Cannot change file \"" + cust->Filename() + "\": " +
                                                              sortcopy::RoomNeededText(need, room) + ".");
                         }});
    }
    return parts;
}

// The record is read before it is deleted, because its key is needed afterwards and the index no
// longer leads to it.
void tFileKfm::DeleteStammEntry(int32_t index) {
    tStKfm rec = NewKfmRecord();
    ReadEnt(index, rec);
    DeleteEntryWhole(index);
    // Overrides kept in memory only (no customer file) go with it.
    if (!AsCustomerFile(fCustomerKfmXMLFile))
        if (IKfmOverrideStore* store = OverrideStore()) store->Delete(rec.Nummer.Str());
}

// ---- entries ------------------------------------------------------------------------------

TArticleSubEntryHandlers tFileKfm::SubEntryHandlers() { return ArticleFileHandlers(*this); }

// Callers pass records that are their own locals and return the entry, so SetRecord has to take
// the values during the call and must not keep the pointer.
std::shared_ptr<TKfmEntry> tFileKfm::NewEntry(const tStKfm& aRecord) {
    auto e = std::make_shared<TKfmEntry>(SubEntryHandlers());
    e->SetRecord(&aRecord);
    return e;
}

std::shared_ptr<IStammEntry> tFileKfm::ReadStammEntry(int32_t index) {
    tStKfm r;
    ReadEnt(index, r);
    return NewEntry(r);
}

std::shared_ptr<IKfmEntry> tFileKfm::ReadKfmEntry(int32_t n) {
    tStKfm r;
    ReadEnt(n, r);
    return NewEntry(r);
}

// Fills an entry the caller already has. The handlers are set first, so the entry is tied to this
// file's sub-files by the time it receives the record.
void tFileKfm::ReadAndFillKfmEntry(int32_t n, TKfmEntry& aEntry) {
    tStKfm r;
    ReadEnt(n, r);
    AssignSubEntryHandlers(aEntry);
    aEntry.SetRecord(&r);
}

std::shared_ptr<IKfmEntry> tFileKfm::findStammEntry(const std::string& aKey, bool aFatalErrorIfNotFound) {
    // While a step down to the 1307-byte records runs, the articles come from the file converted from.
    if (fConvertSource) {
        // Looks the key up by its exact text. Where the old file held a key twice, the first
        // record answers, since LoadConvertSource keeps that one. A miss is final: the file being
        // built is not searched instead.
        auto it = fConvertSource->find(aKey);
        if (it == fConvertSource->end()) {
            if (aFatalErrorIfNotFound) RaiseFindEntError("Profil \"" + aKey + "\"", aKey);
            return nullptr;
        }
        return NewEntry(it->second);
    }
    tStKfm* rec = FindEnt(aKey, aFatalErrorIfNotFound);
    return rec ? NewEntry(*rec) : nullptr;
}

bool tFileKfm::findAndFillStammEntry(const std::string& aKey, TKfmEntry& aEntry, bool aFatalErrorIfNotFound) {
    tStKfm* rec = FindEnt(aKey, aFatalErrorIfNotFound);
    if (!rec) return false;
    // Copied before the entry is touched, so filling it does not depend on the file's record
    // staying unchanged behind the pointer.
    const tStKfm copy = *rec;
    AssignSubEntryHandlers(aEntry);
    aEntry.SetRecord(&copy);
    return true;
}

std::shared_ptr<IKfmEntry> tFileKfm::FindNextEntry() {
    tStKfm* rec = FindNextKfmEnt();
    return rec ? NewEntry(*rec) : nullptr;
}

// Reuses the caller's entry object, so whoever else shares that pointer sees its content change
// with each call. At the end the pointer becomes null, which can end the caller's loop.
void tFileKfm::FindAndFillNextEntry(std::shared_ptr<TKfmEntry>& aEntry) {
    tStKfm* rec = FindNextKfmEnt();
    if (!rec) {
        aEntry.reset();
        return;
    }
    const tStKfm copy = *rec;
    if (!aEntry) aEntry = std::make_shared<TKfmEntry>(SubEntryHandlers());
    AssignSubEntryHandlers(*aEntry);
    aEntry->SetRecord(&copy);
}

namespace {
// The interface takes any master-data entry, but the writers below need a TKfmEntry. A null
// pointer fails the cast too and raises the same error.
TKfmEntry& AsKfmEntry(const std::shared_ptr<IStammEntry>& aValue) {
    auto* e = dynamic_cast<TKfmEntry*>(aValue.get());
    if (!e) throw EAssertionFailed("The article file takes article entries only.");
    return *e;
}
}  // namespace

void tFileKfm::WriteStammEntry(int32_t index, const std::shared_ptr<IStammEntry>& value) {
    WriteKfmEntry(index, AsKfmEntry(value));
}
void tFileKfm::AddStammEntry(const std::shared_ptr<IStammEntry>& value) { AddKfmEntry(AsKfmEntry(value)); }
void tFileKfm::SortInStammEntry(const std::shared_ptr<IStammEntry>& value) { SortInKfmEntry(AsKfmEntry(value)); }

void tFileKfm::PrepareEntryForWrite(TKfmEntry& aEntry) {
    // Writing must not lose a list that was never read.
    if (hasColorFile() && hasDiscountGroupFile() && AuxProfileRefHandler) {
        // Loading comes before the handlers are exchanged: an entry read from another file still
        // fetches its lists through that file's handlers and is then written through this one's.
        // The other way round, unread lists would be looked up in the target file.
        aEntry.EnsureSubEntriesAreLoaded();
        AssignSubEntryHandlers(aEntry);
    }
}

// Hands over borrowed pointers, null for what this file does not have. The entry must not use its
// sub-files after this object is destroyed. A sub-file added to this class needs its line here, or
// entries will not reach it.
void tFileKfm::AssignSubEntryHandlers(TKfmEntry& aEntry) {
    aEntry.colorEntryHandler = ColorEntryHandler.get();
    aEntry.additionalDiscountGroupHandler = DiscountGroupHandler.get();
    aEntry.SetArticleEntryHandler = fSetArticleHandler.get();
    aEntry.auxProfileRefHandler = AuxProfileRefHandler.get();
    aEntry.labourHoursHandler = LabourHoursHandler.get();
    aEntry.remarkPartsHandler = RemarkPartsHandler.get();
    aEntry.subArticlesHandler = SubArticlesHandler.get();
    aEntry.PtPaInfoHandler = PtPaInfoHandler.get();
    aEntry.BaseBodyReplacementHandler = fBaseBodyReplacementHandler.get();
    aEntry.PlaceholderReplacementHandler = fPlaceholderReplacementHandler.get();
    aEntry.SetCustomerKfmFile(AsCustomerFile(fCustomerKfmXMLFile));
}

namespace {
// The values must stay below 10, because WriteListsAndOverride takes aHow apart by division by 10.
enum TWriteHow { wSave, wSortIn, wAdd };
}  // namespace

// The main record goes first, then the stamps as they stand in it after the write are copied back
// into the entry, so a second save from the same entry does not carry outdated ones. The sub-files
// and the override follow.
void tFileKfm::WriteKfmEntry(int32_t index, TKfmEntry& aEntry) {
    PrepareEntryForWrite(aEntry);
    tStKfm r;
    aEntry.GetRecord(&r);
    tStammFile::WriteEnt(index, &r);
    aEntry.SetVCSRec(r.VCS);
    aEntry.SetVCSRecCAD(r.VCScad);
    WriteListsAndOverride(aEntry, wSave);
}

void tFileKfm::WriteKfmEntry(int32_t index, TKfmEntry& aEntry, TKFMDatachangeStates aChangeStates) {
    PrepareEntryForWrite(aEntry);
    tStKfm r;
    aEntry.GetRecord(&r);
    if ((aChangeStates & KFMDataChangeBit(KFMDataChanged)) != 0) {
        tStammFile::WriteEnt(index, &r);
    } else {
        // Without a change of the article data: no lock check and no revision update.
        const bool suspended = VCSSuspended;
        // The earlier value is put back on both ways out. Setting it to false instead would end a
        // suspension begun by a caller, and leaving it set after an exception would switch off
        // revisions for later writes.
        VCSSuspended = true;
        try {
            tStammFile::WriteEnt(index, &r);
        } catch (...) {
            VCSSuspended = suspended;
            throw;
        }
        VCSSuspended = suspended;
    }
    // The drawing's stamp goes back to the entry only if the drawing changed; the article's stamp
    // is copied in either case, at the end.
    if ((aChangeStates & KFMDataChangeBit(KFMCadDataChanged)) != 0) aEntry.SetVCSRecCAD(r.VCScad);
    // The colours are written here because only this call knows the change states. Adding 10 to
    // wSave tells the next call to leave them out.
    SaveColors(aEntry, aChangeStates);
    WriteListsAndOverride(aEntry, wSave + 10);
    aEntry.SetVCSRec(r.VCS);
}

// Returns the position at which the record was inserted. The lists need no position, since they
// are stored under the article's key.
int32_t tFileKfm::SortInKfmEntry(TKfmEntry& aEntry) {
    PrepareEntryForWrite(aEntry);
    tStKfm r;
    aEntry.GetRecord(&r);
    const int32_t n = SortinEnt(&r);
    aEntry.SetVCSRec(r.VCS);
    aEntry.SetVCSRecCAD(r.VCScad);
    WriteListsAndOverride(aEntry, wSortIn);
    return n;
}

void tFileKfm::AddKfmEntry(TKfmEntry& aEntry) {
    PrepareEntryForWrite(aEntry);
    tStKfm r;
    aEntry.GetRecord(&r);
    AddEnt(&r);
    aEntry.SetVCSRec(r.VCS);
    aEntry.SetVCSRecCAD(r.VCScad);
    WriteListsAndOverride(aEntry, wAdd);
}

// aHow: wSave, wSortIn or wAdd; wSave + 10: the colours were written by the caller.
void tFileKfm::WriteListsAndOverride(TKfmEntry& e, int aHow) {
    // With wSave + 10 = 10 the colours count as done and 10 % 10 = 0 is wSave again, so the other
    // lists are saved as usual.
    const bool coloursDone = aHow >= 10;
    const int how = aHow % 10;
    if (!coloursDone) {
        if (how == wSave) SaveColors(e, KFMDataChangeBit(KfmWriteAll));
        else if (how == wSortIn) SortColorsIn(e);
        else AddColors(e);
    }
    // Takes one member function per way of writing and calls the one that fits. A list whose
    // handler is missing is passed over, which is how a file without sub-files gets through here.
    auto list = [&](bool has, auto save, auto sortIn, auto add) {
        if (!has) return;
        if (how == wSave) (e.*save)();
        else if (how == wSortIn) (e.*sortIn)();
        else (e.*add)();
    };
    list(AuxProfileRefHandler != nullptr, &TKfmEntry::SaveKfmReferencesToFile, &TKfmEntry::SortKfmReferencesIntoFile,
         &TKfmEntry::AddKfmReferencesToFile);
    if (how == wSave) SaveDiscountGroups(e);
    else if (how == wSortIn) SortDiscountGroupsIn(e);
    else AddDiscountGroups(e);
    list(LabourHoursHandler != nullptr, &TKfmEntry::SaveLabourHoursToFile, &TKfmEntry::SortLabourHoursIntoFile,
         &TKfmEntry::AddLabourHoursToFile);
    list(RemarkPartsHandler != nullptr, &TKfmEntry::SaveRemarkPartsToFile, &TKfmEntry::SortRemarkPartsIntoFile,
         &TKfmEntry::AddRemarkPartsToFile);
    list(SubArticlesHandler != nullptr, &TKfmEntry::SaveKfmSubArticlesToFile, &TKfmEntry::SortKfmSubArticlesIntoFile,
         &TKfmEntry::AddKfmSubArticlesToFile);
    // The PT/PA information is saved in place in all three ways.
    if (PtPaInfoHandler) e.SavePtPaInfoToFile();
    if (how == wSave) SaveSetArticles(e);
    else if (how == wSortIn) SortInSetArticles(e);
    else AddSetArticles(e);
    list(fBaseBodyReplacementHandler != nullptr, &TKfmEntry::SaveBaseBodyReplacementsToFile,
         &TKfmEntry::SortBaseBodyReplacementsIntoFile, &TKfmEntry::AddBaseBodyReplacementsToFile);
    list(fPlaceholderReplacementHandler != nullptr, &TKfmEntry::SavePlaceholderReplacementsToFile,
         &TKfmEntry::SortPlaceholderReplacementsIntoFile, &TKfmEntry::AddPlaceholderReplacementsToFile);

    TCustomerKfmXMLFile* cust = AsCustomerFile(fCustomerKfmXMLFile);
    if (!cust) return;
    auto o = e.GetCustomerEntry();
    // An entry that carries no customer entry leaves a stored override as it is. Removing one
    // takes an entry that is present but empty.
    if (!o) return;
    fOverrideStore.reset();  // its key index no longer matches the file
    if (how == wSortIn) {
        cust->SortInEnt(o);
        return;
    }
    if (how == wAdd) {
        cust->AddEnt(o);
        return;
    }
    // Saving has to reconcile with what is stored. Stored and now empty: deleted. Stored as
    // another object: the values are copied into the stored one. Stored as the same object:
    // written as it is. Not stored: sorted in if it has content, otherwise nothing happens.
    cust->FilterAllEntries();
    auto stored = cust->FindOverride(o->GetKey());
    if (stored) {
        if (o->IsEmpty()) {
            cust->DeleteEnt(stored);
        } else if (stored != o) {
            stored->assign(o);
            cust->WriteEnt(stored);
        } else {
            cust->WriteEnt(stored);
        }
    } else if (!o->IsEmpty()) {
        cust->SortInEnt(o);
    }
}

// ---- keys ---------------------------------------------------------------------------------

std::string tFileKfm::GetHash(const std::string& aSupplierKey, const std::string& aNumber) {
    // The limit counts characters, not bytes, so 12 umlauts still fit. "A-100" is kept as text,
    // while "A/100" is hashed because of the slash, as is anything with 13 or more characters.
    if (Utf8CharCount(aNumber) > 12 || !IsKfmKeyText(aNumber))
        return BuildArticleKeyShort(aSupplierKey, KfmHashText(aNumber));
    return BuildArticleKeyShort(aSupplierKey, OemForm(aNumber));
}

// Lists the forms under which an article may be stored, in order of preference. For a short number
// with permitted characters the first two are the same key, which costs one needless search at
// worst.
std::vector<std::string> tFileKfm::FindEntHashCandidates(const std::string& aSupplierKey, const std::string& aNumber) {
    std::vector<std::string> keys;
    // Tried even for characters that GetHash would not keep, so a short number stored unhashed is
    // found as well.
    if (Utf8CharCount(aNumber) <= 12) keys.push_back(BuildArticleKeyShort(aSupplierKey, OemForm(aNumber)));
    keys.push_back(GetHash(aSupplierKey, aNumber));
    // Here the whole key is measured, supplier part included, and the number goes in without the
    // OEM conversion.
    std::string plain = BuildArticleKeyShort(aSupplierKey, aNumber);
    if (Utf8CharCount(plain) <= 12) keys.push_back(std::move(plain));
    return keys;
}

std::string tFileKfm::FindEntHash(const std::string& aSupplierKey, const std::string& aNumber) {
    // The first candidate found wins, so the order of the list decides if several exist. No match
    // gives an empty text.
    for (const auto& key : FindEntHashCandidates(aSupplierKey, aNumber))
        if (FindEnt(key, false)) return key;
    return {};
}

// ---- drawings -----------------------------------------------------------------------------

std::string tFileKfm::FindCAD(const tStKfm& aRecord) {
    // CADNR tells where the drawing is: 0 means none, a positive value is the number of a drawing
    // file, and -1 means the archive beside the article file. Other negative values give an empty
    // text.
    if (aRecord.CADNR == 0) return {};
    // Comes before the tests of the number, so an auxiliary profile with a drawing gives this
    // marker instead of a path.
    if (aRecord.Teilart == taHilfsprofil) return "#H";
    if (aRecord.CADNR > 0) return GetPathCadFile(aRecord.CADNR);
    if (aRecord.CADNR == -1)
        if (tQuorCadZipFile* archive = GetQuorCadZipFile(false))
            return CadArchiveName() + ";" + archive->GetEntryFileGuid(aRecord.Nummer.Str(), -1);
    return {};
}

// Follows the same meaning of CADNR as FindCAD. A null record, a missing drawing file and a
// missing archive all give null, so callers can pass the result of FindEnt straight in.
std::unique_ptr<os::TMemoryStream> tFileKfm::FindCadStream(const tStKfm* aRecord) {
    if (!aRecord) return nullptr;
    if (aRecord->CADNR > 0) {
        const std::string path = GetPathCadFile(aRecord->CADNR);
        if (!FilePresent(path)) return nullptr;
        auto s = std::make_unique<os::TMemoryStream>();
        s->LoadFromFile(path);
        return s;
    }
    if (aRecord->CADNR == -1)
        if (tQuorCadZipFile* archive = GetQuorCadZipFile(false)) return archive->GetEntryStream(aRecord->Nummer.Str(), -1);
    return nullptr;
}

std::unique_ptr<os::TMemoryStream> tFileKfm::FindCadStream(const std::string& aKey) {
    return FindCadStream(FindEnt(aKey, false));
}

// -1 also stands for a null record, no drawing or no archive. For an archived drawing the time is
// looked up by supplier key and file identifier, the latter fetched through the article key.
int32_t tFileKfm::GetCadFileAge(const tStKfm* aRecord) {
    if (!aRecord) return -1;
    if (aRecord->CADNR > 0) return os::FileAge(GetPathCadFile(aRecord->CADNR));
    if (aRecord->CADNR == -1)
        if (tQuorCadZipFile* archive = GetQuorCadZipFile(false)) {
            const std::string key = aRecord->Nummer.Str();
            return archive->GetFileGuidTimestamp(ExtractSupplierKey(key), archive->GetEntryFileGuid(key, -1));
        }
    return -1;
}

void tFileKfm::ReplaceCadStream(const tStKfm& aRecord, os::TStream& aStream) {
    tStKfm rec = aRecord;
    // Comes before the drawing is touched: if the drawing is locked, the user has been told and
    // nothing is replaced.
    if (!UpdateCADREvision(rec, false)) return;
    if (rec.CADNR > 0) {
        os::TMemoryStream copy;
        // The caller may have left the stream at any position. Its content is gathered in memory
        // before the drawing file is written, so an error while reading the stream leaves the file
        // alone.
        aStream.Seek(0, os::TSeekOrigin::soBeginning);
        copy.LoadFromStream(aStream);
        copy.SaveToFile(GetPathCadFile(rec.CADNR));
    } else if (rec.CADNR == -1) {
        if (tQuorCadZipFile* archive = GetQuorCadZipFile(false)) {
            const std::string key = rec.Nummer.Str();
            // One change under one lock hold and one save: readers see the old drawing or the new.
            archive->Update([&] {
                // The identifier must be read before RemoveEntry takes the entry away. Reusing it
                // keeps the drawing under the same identifier after its content changes; a new one
                // is made only when none existed.
                std::string guid = archive->GetEntryFileGuid(key, -1);
                if (guid.empty()) guid = tQuorCadZipFile::GenerateFileGuid();
                archive->RemoveEntry(key, -1);
                archive->AddEntry(key, -1, guid, &aStream);
            });
            archive->Close();
        }
    }
}

namespace {
bool NamesAnArticle(const ICadSearchInfo& aInfo) {
    return aInfo.searchtype() == tCadSearchRecType::csrst_Kfm ||
           aInfo.searchtype() == tCadSearchRecType::csrst_KfmWithTechData;
}
}  // namespace

std::unique_ptr<os::TMemoryStream> tFileKfm::SearchCadStream(const ICadSearchInfo& aInfo) {
    if (!NamesAnArticle(aInfo)) return nullptr;
    return FindCadStream(FindEnt(aInfo.nummer(), false));
}

void tFileKfm::UpdateCadStream(const ICadSearchInfo& aInfo, os::TStream& aStream) {
    if (!NamesAnArticle(aInfo)) return;
    if (tStKfm* rec = FindEnt(aInfo.nummer(), false)) ReplaceCadStream(tStKfm(*rec), aStream);
}

// Gives the drawing a new revision in aRecord; storing the record is left to the caller. True
// means the drawing may be changed, which is also the answer when revision control is off.
bool tFileKfm::UpdateCADREvision(tStKfm& aRecord, bool aNewRecord) {
    if (!IsVCSModeActive()) return true;
    if (aRecord.VCScad.status == vs_locked) {
        ShowInfoMessage(TranslateText("Die Zeichnung ist durch das VCS gesperrt und kann nicht gespeichert werden!", 5,
                                      17060),
                        0);
        return false;
    }
    const bool mode = fIsVCSCad;
    // Makes GetVCSRec and SetVCSRec work on the drawing's stamp during UpdateRevision. It is
    // restored after an exception too, otherwise later article updates would change the drawing's
    // stamp.
    fIsVCSCad = true;
    try {
        UpdateRevision(&aRecord, aNewRecord);
    } catch (...) {
        fIsVCSCad = mode;
        throw;
    }
    fIsVCSCad = mode;
    return true;
}

bool tFileKfm::UpdateCADREvision(const std::string& aKey, bool aNewRecord) {
    if (!IsVCSModeActive()) return true;
    tStKfm* found = FindEnt(aKey, false);
    if (!found) {
        ReportErrorMessage(TranslateText("VCS-Eintrag nicht gefunden!", 5, 47789));
        return false;
    }
    // The position belongs to the search just made, so it is taken before another call can move
    // it. The write below goes to this position.
    const int32_t n = LastEnt();
    tStKfm copy = *found;
    const bool result = UpdateCADREvision(copy, aNewRecord);
    OpenRW();
    const bool suspended = VCSSuspended;
    // The new revision is already in the copy. Writing it with revision control active would treat
    // the write as a change to the article itself.
    VCSSuspended = true;
    try {
        tStammFile::WriteEnt(n, &copy);
    } catch (...) {
        VCSSuspended = suspended;
        Open();
        throw;
    }
    VCSSuspended = suspended;
    Open();
    return result;
}

std::string tFileKfm::CadArchiveName() {
    // Keeps folder and base name and swaps the extension: KFM113.DAT gives KFM113.QCZ. After a
    // conversion the name follows the new file.
    return std::filesystem::path(CurrentFilename()).replace_extension(".QCZ").string();
}

std::string tFileKfm::FindCAD(const std::string& aNumberText) {
    tStKfm* rec = FindEnt(aNumberText, false);
    return rec ? FindCAD(*rec) : std::string();
}

// ---- shells and webs ----------------------------------------------------------------------

void tFileKfm::CheckHalbschalenAnzahl(tStKfm& r, TKfmPtPaRec* aPtPa) {
    // Makes a count agree with its key: without a key it becomes 0, with a key at least 1. A count
    // of 3 stays 3 if the key is set and falls to 0 if it is not; 0 with a key becomes 1.
    auto fix = [](uint8_t& count, bool keySet) {
        if (!keySet)
            count = 0;
        else if (count < 1)
            count = 1;
    };
    // If the PT/PA data marks the profile as split, the record's own shell and web counts are left
    // untouched; the skins and isolators further down are corrected in either case.
    if (!aPtPa || !aPtPa->SplitDualColoredProfile) {
        fix(r.SchalenAnzahl[1], r.Schalen[1].Length() > 0);
        fix(r.SchalenAnzahl[2], r.Schalen[2].Length() > 0);
        fix(r.SchaleMAnzahl, r.schaleM.Length() > 0);
        fix(r.StegAnzahl[1], r.Steg[1].Length() > 0);
        fix(r.StegAnzahl[2], r.Steg[2].Length() > 0);
        fix(r.StegAnzahl[3], r.steg34[3].Length() > 0);
        fix(r.StegAnzahl[4], r.steg34[4].Length() > 0);
    }
    if (!aPtPa) return;
    for (TSkinInfo* s : {&aPtPa->SkinInside, &aPtPa->SkinOutside, &aPtPa->SkinMiddle}) fix(s->Count, s->KfmKey.Length() > 0);
    for (int i = 0; i < 4; ++i) {
        TIsolatorInfo& iso = aPtPa->Isolators[i];
        // An isolator counts as present with either of its two keys.
        fix(iso.Count, iso.KfmKeyPA.Length() > 0 || iso.KfmKeyPT.Length() > 0);
    }
}

// Corrects copies of the record and the PT/PA data, then writes just the counts back into the
// entry. Nothing reaches the disk here.
void tFileKfm::CheckHalbschalenAnzahl(TKfmEntry& aEntry) {
    tStKfm r = aEntry.kfmRecord();
    auto ptpa = aEntry.GetPtPaInfo();
    TKfmPtPaRec p{};
    if (ptpa) ptpa->GetRecord(&p);
    CheckHalbschalenAnzahl(r, ptpa ? &p : nullptr);
    for (int i = 1; i <= 2; ++i) aEntry.SetSchalenAnzahl(i, r.SchalenAnzahl[i]);
    aEntry.SetSchaleMAnzahl(r.SchaleMAnzahl);
    for (int i = 1; i <= 4; ++i) aEntry.SetStegAnzahl(i, r.StegAnzahl[i]);
    if (!ptpa) return;
    ptpa->GetSkinInside().Count = p.SkinInside.Count;
    ptpa->GetSkinOutside().Count = p.SkinOutside.Count;
    ptpa->GetSkinMiddle().Count = p.SkinMiddle.Count;
    // GetIsolator counts from 1, the record's array from 0.
    for (int i = 1; i <= 4; ++i) ptpa->GetIsolator(i).Count = p.Isolators[i - 1].Count;
}

std::vector<TKfmColorEntryRec> tFileKfm::ReadColorRecords(const std::string& aKey) {
    std::vector<TKfmColorEntryRec> out;
    if (!ColorEntryHandler) return out;
    tFileKfmSubEntry* file = ColorEntryHandler->SubEntryFile();
    if (!file) return out;
    const tStKey key(aKey);
    // Starts at the first colour of the article and stops at the first record with another key.
    // That finds them all only while the colour file is sorted by article key, which
    // FinishSubFileRewrite restores after a rewrite.
    for (void* rec = file->FindFirstEnt(aKey, false); rec; rec = file->FindNextEnt()) {
        TKfmColorEntryRec c;
        std::memcpy(&c, rec, sizeof c);
        if (!(c.kfmKey == key)) break;
        out.push_back(c);
    }
    return out;
}

// Marks the article's colours that the override lists as in stock. It only sets the option bit and
// clears none, and a colour that has it already is passed over, so a second run writes nothing.
void tFileKfm::MarkStockColors(const std::string& aKey, const std::vector<TKfmOverrideColor>& aColors) {
    if (!ColorEntryHandler || !ColorEntryHandler->SubEntryFile()) return;
    tFileKfmSubEntry* file = ColorEntryHandler->SubEntryFile();
    const tStKey key(aKey);
    // Changes are gathered with their positions and written after the loop, so that writing does
    // not disturb the search that FindNextEnt continues.
    std::vector<std::pair<int32_t, TKfmColorEntryRec>> changed;
    for (void* rec = file->FindFirstEnt(aKey, false); rec; rec = file->FindNextEnt()) {
        TKfmColorEntryRec c;
        std::memcpy(&c, rec, sizeof c);
        if (!(c.kfmKey == key)) break;
        if (c.options & kColorOptCustomerStock) continue;
        const bool inStock = std::any_of(aColors.begin(), aColors.end(), [&](const TKfmOverrideColor& o) {
            // Key, surface colour, starting amount and composite mark must all agree, because one
            // colour key can occur in several records that differ in the rest.
            return o.IsInStock && o.ColorKey == c.key.Str() && CompareSurfaceColour(o.Color, c.color) == 0 &&
                   o.FromAmountId == c.fromAmountId && o.ProfileComposite == c.verbundKennzeichnung;
        });
        if (!inStock) continue;
        c.options = static_cast<uint8_t>(c.options | kColorOptCustomerStock);
        changed.emplace_back(file->LastEnt(), c);
    }
    for (auto& [n, c] : changed) file->WriteEnt(n, &c);
}

// ---- conversions --------------------------------------------------------------------------

void tFileKfm::CheckOldFormats() {
    if (!ReadOnlyAccess()) {
        // A sub-file rewrite that failed at the end of a step is tried again before the next step,
        // also by a later program.
        if (fReplacedColors.empty() && fReplacedAuxProfileRefs.empty()) LoadPendingSubFileRewrite();
        // Must come before the base class starts a step, since ConvertStart empties both maps and
        // the waiting replacements would be lost.
        if (!fReplacedColors.empty() || !fReplacedAuxProfileRefs.empty()) {
            FinishSubFileRewrite();
            Close();
        }
        TStammFileWithColorAndSetFile::CheckOldFormats();
        return;
    }
    // The folder is remembered first, because in read-only access the check below may leave this
    // object on a file in another place.
    const std::string dir = MyPathText();
    // Set before the conversion starts, so that no sub-file is opened for writing on the way.
    for (tStammFile* f : GetAggregatedStammFileList()) f->SetReadOnlyAccess(true);
    const std::string before = CurrentFilename();
    TStammFileWithColorAndSetFile::CheckOldFormats();
    // An unchanged name means no converted file took the place of the old one, so sub-files and
    // customer file are already attached correctly.
    if (CurrentFilename() == before) return;
    // The sub-files are tied to the folder remembered above, not to the place of the converted
    // article file.
    for (tStammFile* f : GetAggregatedStammFileList()) f->ReAssign(JoinPath(dir, f->StammName()));
    if (fCustomerKfmXMLFile) {
        fCustomerKfmXMLFile->Close();
        fCustomerKfmXMLFile->ReInit(JoinPath(CustomerFileFolder(dir), ExtractNamePart(fCustomerKfmXMLFile->Filename())));
    }
}

void tFileKfm::ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) {
    TStammFileWithColorAndSetFile::ConvertStart(AltF, NeuF, info);
    // For a source with 1307-byte records the supplier file is pointed at this folder, and its
    // former folder is kept in globPath. ConvertEnd must put it back on success and on failure,
    // since the supplier file is shared.
    if (AltF.rsize == 1307) {
        auto suppliers = SupplierFileLocation();
        globPath = suppliers->GetDirectory();
        suppliers->ReInit(MyPathText());
    }
    for (tFileKfmSubEntry* f : {ColorEntryHandler ? ColorEntryHandler->SubEntryFile() : nullptr,
                                AuxProfileRefHandler ? AuxProfileRefHandler->SubEntryFile() : nullptr,
                                DiscountGroupHandler ? DiscountGroupHandler->SubEntryFile() : nullptr}) {
        if (!f || ReadOnlyAccess()) continue;
        f->CreateIfNotExists();
        // Opened for writing before the first record, because MarkStockColors changes colour
        // records while the conversion runs. A reader without write access leaves the files
        // unopened here.
        f->OpenRW();
    }
    // What a previous step left behind is dropped, so an old converter or old replacements cannot
    // slip into this one.
    fKfmConverter.reset();
    fConvertSource.reset();
    fReplacedColors.clear();
    fReplacedAuxProfileRefs.clear();
    // Goes through findStammEntry, so that the converter sees the articles of the old file once
    // LoadConvertSource has filled the map.
    TFindStammEntryFunc find = [this](const std::string& aKey, bool aFatal) { return findStammEntry(aKey, aFatal); };
    // The file is closed before it is erased, and the object is then set up again on the folder so
    // it stays usable. A file that does not exist is left at that.
    auto dropFile = [this](tFileKfmSubEntry* f) {
        if (!f) return;
        const std::string name = f->GetFileName();
        f->Close();
        if (FilePresent(name)) {
            EraseFilePlain(name);
            f->ReInit(MyPathText());
        }
    };
    // The test that follows relies on the order of the enumeration: each step that adds or drops a
    // sub-file must come from AddBaseBodyFile on, and the record conversions before it.
    TKfmConversionStep step = ChooseKfmConversionStep(AltF, NeuF);
    // Sub-files are neither made nor removed by a reader that must not write.
    if (ReadOnlyAccess() && step >= TKfmConversionStep::AddBaseBodyFile) step = TKfmConversionStep::PlainCopy;
    switch (step) {
        case TKfmConversionStep::Kfm71_80: {
            TKfm1307SubFiles subFiles;
            // The converter's new lists are merely collected here. The sub-files stay unchanged
            // until FinishSubFileRewrite, so a step broken off midway has not altered them.
            subFiles.ReplaceColors = [this](const std::string& aKey, const std::vector<TKfmColorEntryRec>& aRecords) {
                ReplaceColorRecords(aKey, aRecords);
            };
            subFiles.ReplaceAuxProfileRefs = [this](const std::string& aKey,
                                                    const std::vector<TAuxProfileReferenceRec>& aRecords) {
                ReplaceAuxProfileRefRecords(aKey, aRecords);
            };
            fKfmConverter = Kfm1307ConverterFactory()->CreateKfm71_80Converter(find, std::move(subFiles));
            break;
        }
        case TKfmConversionStep::Kfm80_71:
            fKfmConverter = Kfm1307ConverterFactory()->CreateKfm80_71Converter(find);
            // Going down, the converter looks up other articles while their records are being
            // rewritten, so the old file is first read into memory as a whole.
            if (fKfmConverter) LoadConvertSource(AltF.filename.Str(), AltF.rsize);
            break;
        case TKfmConversionStep::Upgrade90_110:
            // A reader that must not touch the installation keeps the overrides in memory and
            // leaves the global settings alone.
            if (ReadOnlyAccess()) fReadOnlyOverrides = std::make_unique<TMemoryKfmOverrideStore>();
            fKfmConverter = std::make_shared<TKfm90_110ConverterUpgrade>(
                find, ReadOnlyAccess() ? fReadOnlyOverrides.get() : OverrideStore(),
                [this](const std::string& aKey) { return ReadColorRecords(aKey); }, !ReadOnlyAccess());
            break;
        case TKfmConversionStep::Downgrade110_90:
            fKfmConverter = std::make_shared<TKfm110_90ConverterDownGrade>(
                find, OverrideStore(), [this](const std::string& aKey, const std::vector<TKfmOverrideColor>& aColors) {
                    MarkStockColors(aKey, aColors);
                });
            break;
        case TKfmConversionStep::AddBaseBodyFile:
            if (fBaseBodyReplacementHandler) fBaseBodyReplacementHandler->SubEntryFile()->CreateIfNotExists();
            break;
        case TKfmConversionStep::DropBaseBodyFile:
            if (fBaseBodyReplacementHandler) dropFile(fBaseBodyReplacementHandler->SubEntryFile());
            break;
        case TKfmConversionStep::AddPlaceholderFile:
            if (fPlaceholderReplacementHandler) fPlaceholderReplacementHandler->SubEntryFile()->CreateIfNotExists();
            break;
        case TKfmConversionStep::DropPlaceholderFile:
            if (fPlaceholderReplacementHandler) dropFile(fPlaceholderReplacementHandler->SubEntryFile());
            break;
        case TKfmConversionStep::PlainCopy: break;
    }
    if (fKfmConverter) fKfmConverter->ConvertStart(AltF, NeuF, info);
}

void tFileKfm::ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu,
                             void*& Info, int32_t indexInFile) {
    // With a converter the base class conversion is bypassed entirely; the converter has to fill
    // the new record itself.
    if (fKfmConverter)
        fKfmConverter->Convert(AltF, NeuF, Alt, Neu, Info, indexInFile);
    else
        TStammFileWithColorAndSetFile::ConvertAltNeu(AltF, NeuF, Alt, Neu, Info, indexInFile);
}

void tFileKfm::ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) {
    TStammFileWithColorAndSetFile::ConvertEnd(AltF, NeuF, info);
    fConvertSource.reset();
    if (fKfmConverter) {
        // Moved out first, so that the member is empty even if the end throws. Normally
        // ConvertBeforeSwitch has already done this and there is nothing left to end here.
        auto converter = std::move(fKfmConverter);
        converter->ConvertEnd(AltF, NeuF, info);
    }
    try {
        FinishSubFileRewrite();
    } catch (...) {
        // The file and the supplier file's folder are left as after a finished step; the
        // replacements wait for the next CheckOldFormats.
        try {
            // An error from closing is swallowed, so that the caller receives the one that made
            // the rewrite fail.
            Close();
        } catch (...) {
        }
        if (AltF.rsize == 1307) SupplierFileLocation()->ReInit(globPath);
        throw;
    }
    Close();
    if (AltF.rsize == 1307) SupplierFileLocation()->ReInit(globPath);
}

void tFileKfm::ConvertBeforeSwitch(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) {
    TStammFileWithColorAndSetFile::ConvertBeforeSwitch(AltF, NeuF, info);
    // The converter's end (the default residual length into the global settings, the overrides
    // into the customer file) is written while the old file is still the source: a program ended
    // on the way begins the step again and works them out anew.
    if (fKfmConverter) {
        // Emptying the member keeps ConvertEnd from ending the same converter a second time.
        auto converter = std::move(fKfmConverter);
        converter->ConvertEnd(AltF, NeuF, info);
    }
    if (ReadOnlyAccess() || (fReplacedColors.empty() && fReplacedAuxProfileRefs.empty())) return;
    // From here on the replacements survive an end of the program. If the new article file takes
    // its name and the sub-files are not yet rewritten, the next CheckOldFormats loads these lists
    // and finishes the work.
    SavePendingSubFileRewrite(NeuF.filename.Str());
}

void tFileKfm::LoadConvertSource(const std::string& aFileName, int32_t aRecordSize) {
    auto source = std::make_unique<std::map<std::string, tStKfm>>();
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(MyPathText() + aFileName, std::ios::binary);
        if (!in) throw Exception("Cannot read " + MyPathText() + aFileName);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t size = static_cast<std::size_t>(aRecordSize);
    std::vector<uint8_t> old(KfmRecordSize90, 0);
    // Walks over whole records and ignores a shorter rest: with 707 bytes per record and 1500
    // bytes, it takes those at 0 and 707 and leaves 86 bytes. A record size of 0 would never
    // advance, hence the test.
    for (std::size_t at = 0; size > 0 && at + size <= bytes.size(); at += size) {
        std::fill(old.begin(), old.end(), uint8_t{0});
        // The buffer is zeroed for each record, so a shorter layout leaves zeros at its end and
        // not bytes of the record before. A longer one is cut to the buffer.
        std::memcpy(old.data(), bytes.data() + at, std::min<std::size_t>(size, old.size()));
        tStKfm rec = NewKfmRecord();
        CopyKfm90To708(old.data(), reinterpret_cast<uint8_t*>(&rec));
        source->emplace(rec.Nummer.Str(), rec);
    }
    // Handed over once complete. findStammEntry switches to the map as soon as this pointer is
    // set, and a read error before this point leaves it unset.
    fConvertSource = std::move(source);
}

namespace {
// The new content of a sub-file: the records of the replaced articles go, their new records come
// in, and the whole is sorted stably (records of equal order keep theirs). The file is closed.
template <class TRec>
std::string ContentWithReplacements(tFileKfmSubEntry& aFile, const std::map<std::string, std::vector<TRec>>& aReplaced) {
    std::vector<TRec> all;
    const int32_t n = aFile.Exist() ? aFile.GetSize() : 0;
    all.reserve(static_cast<std::size_t>(n));
    // Records are numbered from 1. A sub-file that does not exist counts as empty, so the
    // replacements alone make up the new content.
    for (int32_t i = 1; i <= n; ++i) {
        TRec r;
        aFile.ReadEnt(i, &r);
        tStKey key;
        // Reads the article key from the first bytes of the record, so each record type used here
        // must begin with a tStKey.
        std::memcpy(static_cast<void*>(&key), &r, sizeof key);
        if (!aReplaced.count(key.Str())) all.push_back(r);
    }
    // An article with an empty list gets nothing back here, which is how its records are removed.
    for (const auto& [key, recs] : aReplaced) all.insert(all.end(), recs.begin(), recs.end());
    std::stable_sort(all.begin(), all.end(), [&](const TRec& a, const TRec& b) { return aFile.Gleich(&a, &b) < 0; });
    aFile.Close();
    return std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(TRec));
}

// Each new content is written in full beside its file first; only when every one is written do
// they replace their files, all together, so that a full disk or a file that cannot be replaced
// leaves every file as it was.
void WriteFilesTogether(const std::vector<std::pair<std::string, std::string>>& aContents) {
    std::vector<os::TFileReplacement> written;
    auto fail = [&](const std::string& aName) {
        // Fetched before the cleanup, since deleting the files already written may replace the
        // last error.
        const uint32_t error = os::GetLastError();
        for (const auto& t : written) os::DeleteFile(t.NewFile);
        throw Exception("Cannot write " + aName + ": " + os::SysErrorMessage(error));
    };
    for (const auto& [name, bytes] : aContents) {
        // The name is formed from the target's full name, so the new file lies in the same folder
        // and can take its place without being copied between drives.
        const std::string temp = name + ".$rw";
        // A side file of its file: that file's group and mode.
        struct stat like {};
        os::TAtomicWriteOptions options;
        // If the target does not exist yet, the options stay at their defaults.
        if (::stat(os::ResolvePath(name).c_str(), &like) == 0) options.NewFileLike = &like;
        if (!os::WriteFileAtomically(temp, bytes, options)) fail(name);
        written.push_back({temp, name});
    }
    std::string failed;
    if (!os::ReplaceFilesTogether(written, &failed)) fail(failed);
}
}  // namespace

void tFileKfm::ReplaceColorRecords(const std::string& aKey, const std::vector<TKfmColorEntryRec>& aRecords) {
    // A second call for the same article replaces its earlier list; the lists are not joined.
    // Nothing is collected when there is no colour file.
    if (ColorEntryHandler) fReplacedColors[aKey] = aRecords;
}

void tFileKfm::ReplaceAuxProfileRefRecords(const std::string& aKey,
                                           const std::vector<TAuxProfileReferenceRec>& aRecords) {
    if (AuxProfileRefHandler) fReplacedAuxProfileRefs[aKey] = aRecords;
}

void tFileKfm::WriteReplacedSubRecords() {
    std::vector<std::pair<std::string, std::string>> contents;
    auto add = [&](tFileKfmSubEntry* aFile, auto& aReplaced) {
        // A sub-file without replacements is not rewritten. With none for either, the list of
        // contents is empty and the files stay as they are.
        if (!aFile || aReplaced.empty()) return;
        const std::string name = aFile->GetFileName();
        contents.emplace_back(name, ContentWithReplacements(*aFile, aReplaced));
    };
    if (ColorEntryHandler) add(ColorEntryHandler->SubEntryFile(), fReplacedColors);
    if (AuxProfileRefHandler) add(AuxProfileRefHandler->SubEntryFile(), fReplacedAuxProfileRefs);
    // The replacements stay until the files hold them, so that a failed write can be tried again.
    WriteFilesTogether(contents);
    fReplacedColors.clear();
    fReplacedAuxProfileRefs.clear();
}

void tFileKfm::FinishSubFileRewrite() {
    // The order matters: the pending lists are removed after the sub-files hold the new records.
    // If the program ends in between, the marks in the pending file no longer fit the sub-files,
    // and LoadPendingSubFileRewrite sets the lists aside instead of applying them twice.
    WriteReplacedSubRecords();
    if (!ReadOnlyAccess()) {
        const std::string pending = PendingSubFileRewriteName();
        if (FilePresent(pending) && !EraseFilePlain(pending)) throw Exception("Cannot remove " + pending);
    }
    // Only a file out of order is rewritten: a stable sort leaves a sorted file as it is.
    for (tFileKfmSubEntry* f : {ColorEntryHandler ? ColorEntryHandler->SubEntryFile() : nullptr,
                                AuxProfileRefHandler ? AuxProfileRefHandler->SubEntryFile() : nullptr})
        if (f && !f->CheckSort(false)) f->Sort();
}

namespace {
// The pending lists on disk: a header, the step's target file name, what each sub-file held when
// the lists were made (name, presence, size and checksum of its content), then the colour lists
// and the auxiliary-profile lists, each as a count of articles and per article its key and records.
constexpr char cPendingMagic[8] = {'K', 'F', 'M', 'S', 'U', 'B', 'R', '2'};

// Written in the byte order of the running machine, and read back the same way by TPendingReader.
void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutU64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// What a sub-file holds: the lists apply only to the contents they were made from.
struct TSubFileMark {
    std::string Name;
    uint32_t Present = 0;
    uint64_t Size = 0, Sum = 0;
    // Compares name, presence, size and checksum, so a change to any one of them makes the lists
    // inapplicable.
    bool operator==(const TSubFileMark&) const = default;
};

TSubFileMark MarkOf(const std::string& aDir, const std::string& aName) {
    TSubFileMark m;
    m.Name = aName;
    std::ifstream in(os::ResolvePath(JoinPath(aDir, aName)), std::ios::binary);
    // A file that cannot be opened keeps 0 for presence, size and sum. An existing empty file
    // differs from it: Present is 1 and the sum is the starting value.
    if (!in) return m;
    m.Present = 1;
    uint64_t sum = 0xCBF29CE484222325ull;  // FNV-1a over the whole content
    char buf[65536];
    // The last read usually comes up short and fails, but gcount still tells how much arrived, so
    // the tail is included. For 70000 bytes the rounds take 65536 and 4464.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i) sum = (sum ^ static_cast<uint8_t>(buf[i])) * 0x100000001B3ull;
        m.Size += n;
    }
    m.Sum = sum;
    return m;
}
void PutText(std::string& out, const std::string& s) {
    PutU32(out, static_cast<uint32_t>(s.size()));
    out += s;
}
template <class TRec>
void PutLists(std::string& out, const std::map<std::string, std::vector<TRec>>& aLists) {
    PutU32(out, static_cast<uint32_t>(aLists.size()));
    for (const auto& [key, recs] : aLists) {
        PutText(out, key);
        PutU32(out, static_cast<uint32_t>(recs.size()));
        // The records go out as raw memory, so their types must be plain data. The record sizes in
        // the header let the reader refuse lists written with another layout.
        out.append(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(TRec));
    }
}

// Reads the pending file's values in order and throws on anything that reaches past the end. The
// bytes are held by reference, so the string has to live as long as the reader.
class TPendingReader {
public:
    TPendingReader(const std::string& aBytes, const std::string& aName) : bytes_(aBytes), name_(aName) {}
    void Take(void* aTo, std::size_t aSize) {
        // at_ never exceeds the size, so the subtraction cannot wrap. Adding aSize to at_ and
        // comparing the sum could.
        if (aSize > bytes_.size() - at_) throw Exception("Damaged file " + name_);
        std::memcpy(aTo, bytes_.data() + at_, aSize);
        at_ += aSize;
    }
    uint32_t U32() {
        uint32_t v = 0;
        Take(&v, sizeof v);
        return v;
    }
    uint64_t U64() {
        uint64_t v = 0;
        Take(&v, sizeof v);
        return v;
    }
    std::string Text() {
        const uint32_t n = U32();
        // Checked here because substr would quietly return a shorter text when the length goes too
        // far.
        if (n > bytes_.size() - at_) throw Exception("Damaged file " + name_);
        std::string s = bytes_.substr(at_, n);
        at_ += n;
        return s;
    }
    template <class TRec>
    std::map<std::string, std::vector<TRec>> Lists() {
        std::map<std::string, std::vector<TRec>> out;
        for (uint32_t k = U32(); k > 0; --k) {
            std::string key = Text();
            const uint32_t n = U32();
            // Dividing the rest avoids an overflow of n * sizeof(TRec) and stops a damaged count
            // before it can request a huge amount of memory.
            if (n > (bytes_.size() - at_) / sizeof(TRec)) throw Exception("Damaged file " + name_);
            std::vector<TRec> recs(n);
            Take(static_cast<void*>(recs.data()), n * sizeof(TRec));
            out[key] = std::move(recs);
        }
        return out;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    std::string name_;
    std::size_t at_ = 0;
};
}  // namespace

std::string tFileKfm::PendingSubFileRewriteName() { return MyPathText() + "KFMSUBRW.PND"; }

namespace {
std::vector<TSubFileMark> MarksOf(const std::string& aDir, const std::vector<tFileKfmSubEntry*>& aFiles) {
    std::vector<TSubFileMark> marks;
    // The name is stored without its folder and joined with the current one when compared, so the
    // marks still fit if the same folder is reached by another path.
    for (tFileKfmSubEntry* f : aFiles)
        if (f) marks.push_back(MarkOf(aDir, std::filesystem::path(f->GetFileName()).filename().string()));
    return marks;
}
}  // namespace

void tFileKfm::SavePendingSubFileRewrite(const std::string& aStepTarget) {
    // LoadPendingSubFileRewrite reads the values in exactly this sequence. A change of the layout
    // has to be made in both, and a different magic keeps older files from being misread.
    std::string bytes(cPendingMagic, sizeof cPendingMagic);
    PutU32(bytes, sizeof(TKfmColorEntryRec));
    PutU32(bytes, sizeof(TAuxProfileReferenceRec));
    // The name of the file the step produces. Its presence later tells whether the switch took
    // place.
    PutText(bytes, aStepTarget);
    const auto marks =
        MarksOf(MyPathText(), {ColorEntryHandler ? ColorEntryHandler->SubEntryFile() : nullptr,
                               AuxProfileRefHandler ? AuxProfileRefHandler->SubEntryFile() : nullptr});
    PutU32(bytes, static_cast<uint32_t>(marks.size()));
    for (const TSubFileMark& m : marks) {
        PutText(bytes, m.Name);
        PutU32(bytes, m.Present);
        PutU64(bytes, m.Size);
        PutU64(bytes, m.Sum);
    }
    PutLists(bytes, fReplacedColors);
    PutLists(bytes, fReplacedAuxProfileRefs);
    const std::string name = PendingSubFileRewriteName();
    // A side file of the article file: its group and mode.
    struct stat like {};
    os::TAtomicWriteOptions options;
    if (::stat(os::ResolvePath(GetFileName()).c_str(), &like) == 0) options.NewFileLike = &like;
    if (!os::WriteFileAtomically(name, bytes, options))
        throw Exception("Cannot write " + name + ": " + os::SysErrorMessage(os::GetLastError()));
}

void tFileKfm::LoadPendingSubFileRewrite() {
    const std::string name = PendingSubFileRewriteName();
    // The usual case: no step was interrupted, and both maps stay empty.
    if (!FilePresent(name)) return;
    std::string bytes;
    {
        std::ifstream in(os::ResolvePath(name), std::ios::binary);
        if (!in) throw Exception("Cannot read " + name);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The lists take their name complete and flushed: lists that do not read (empty, cut short,
    // damaged) are nobody's work. They are set aside and kept, never applied, and never stop the
    // article file from opening.
    auto setAside = [&](const std::string& why) {
        // Used for damaged lists and for lists that no longer fit. It moves the file away, so the
        // next start does not meet it again; if even that fails, the error goes to the caller.
        DebugLog("Pending sub-file lists set aside (" + why + "): " + name, 45);
        if (!os::SetChangeRecordAside(os::ResolvePath(name)))
            throw Exception("Cannot set aside the damaged file " + name + ": " +
                            os::SysErrorMessage(os::GetLastError()));
    };
    // Everything is read into locals. The members are set at the very end, so each earlier exit
    // leaves the maps as they were and CheckOldFormats goes on without replacements.
    TPendingReader r(bytes, name);
    std::string target;
    std::vector<TSubFileMark> marks;
    std::map<std::string, std::vector<TKfmColorEntryRec>> colours;
    std::map<std::string, std::vector<TAuxProfileReferenceRec>> refs;
    try {
        char magic[sizeof cPendingMagic];
        r.Take(magic, sizeof magic);
        if (std::memcmp(magic, cPendingMagic, sizeof magic) != 0 || r.U32() != sizeof(TKfmColorEntryRec) ||
            r.U32() != sizeof(TAuxProfileReferenceRec))
            throw Exception("Damaged file " + name);
        target = r.Text();
        for (uint32_t k = r.U32(); k > 0; --k) {
            // Bounds the list, so that a damaged count cannot keep the loop going for long.
            if (marks.size() > 16) throw Exception("Damaged file " + name);
            TSubFileMark m;
            m.Name = r.Text();
            m.Present = r.U32();
            m.Size = r.U64();
            m.Sum = r.U64();
            marks.push_back(std::move(m));
        }
        colours = r.Lists<TKfmColorEntryRec>();
        refs = r.Lists<TAuxProfileReferenceRec>();
        // Bytes left over mean that the counts do not describe the file, even if each value could
        // be read.
        if (!r.AtEnd()) throw Exception("Damaged file " + name);
    } catch (const Exception& e) {
        setAside(e.what());
        return;
    }
    // The step's file never took its name: the step runs again and makes the lists anew.
    if (!FilePresent(MyPathText() + target)) {
        // The lists must go before the step is repeated; if they cannot be removed, the error
        // stops the opening.
        if (!EraseFilePlain(name)) throw Exception("Cannot remove " + name);
        return;
    }
    // Lists left from an earlier day, or whose sub-files were switched already, were made from
    // other contents than the sub-files hold now: applied, they would undo later changes.
    for (const TSubFileMark& m : marks)
        if (!(MarkOf(MyPathText(), m.Name) == m)) {
            setAside("made from other contents of " + m.Name);
            return;
        }
    fReplacedColors = std::move(colours);
    fReplacedAuxProfileRefs = std::move(refs);
}

// ---- start-up -----------------------------------------------------------------------------

std::string KfmNumberRuleSupplierKey;

namespace {
bool SupplierHasPriceVariant(std::string_view aSupplierKey, const char* aVariant) {
    // Without a configured supplier key the rule applies to nobody, and otherwise to that one
    // supplier alone.
    if (KfmNumberRuleSupplierKey.empty() || !StringsEqual(aSupplierKey, KfmNumberRuleSupplierKey, true)) return false;
    TArticleSupplierFacts facts;
    // If nothing is known about the supplier, the answer is yes for whichever variant is asked, so
    // both hooks set in InitializeKfmFile then report true.
    if (!ArticleSupplierFacts()->FindSupplier(KfmNumberRuleSupplierKey, facts)) return true;
    return facts.CurrentPriceVariant == aVariant;
}
}  // namespace

void InitializeKfmFile() {
    // The hooks read KfmNumberRuleSupplierKey when they are called, so the key may be set or
    // changed after this has run.
    LeadingZeroSupplierHook = [](std::string_view aKey) { return SupplierHasPriceVariant(aKey, "4"); };
    Dash10SupplierHook = [](std::string_view aKey) { return SupplierHasPriceVariant(aKey, "3"); };
}

// ---- the drawings file --------------------------------------------------------------------

std::unique_ptr<TFileKfmCad> TFileKfmCad::CreateAsKFMCAD(const std::string& aPath) {
    return std::unique_ptr<TFileKfmCad>(new TFileKfmCad(aPath));
}

void TFileKfmCad::ReInitAsKfmCAD() { SetStammName(FileName); }

void TFileKfmCad::GetEntInfo(const void* v, TStEntInfo& info) {
    tFileKfm::GetEntInfo(v, info);
    // Replaces the display number set by the base class with the stored key text, whatever
    // function is registered for record numbers.
    info.description = StoredTextToString(static_cast<const tStKfm*>(v)->Nummer.View());
    info.fields = 16448;
}

bool TFileKfmCad::GetVCSRec(const void* v, tVCSRec& VCS) {
    // Takes the drawing's stamp regardless of fIsVCSCad, as SetVCSRec below does; for this class
    // the drawing is the item under revision control.
    VCS = static_cast<const tStKfm*>(v)->VCScad;
    return true;
}

void TFileKfmCad::SetVCSRec(void* v, const tVCSRec& VCS) { static_cast<tStKfm*>(v)->VCScad = VCS; }

std::string TFileKfmCad::GetItemName() { return TranslateText("CAD-Zeichnung ", 5, 47342); }

// ---- backup of 1307-byte records ----------------------------------------------------------

namespace {
// Raw records of the old layout, shared by the whole process. Position counts from 1 and remembers
// where the last search stopped, so a run through sorted keys does not start over for each one.
struct TOldKfmBackup {
    std::mutex Lock;
    std::vector<std::vector<uint8_t>> Records;
    std::size_t Position = 1;
};
TOldKfmBackup& OldBackup() {
    static TOldKfmBackup b;
    return b;
}
std::string_view BackupKey(const std::vector<uint8_t>& r) {
    if (r.empty()) return {};
    // The first byte is the key's length and the text follows: 3, 'A', 'B', 'C' gives "ABC". A
    // length beyond the record is cut: 200 in an 11-byte record becomes 10. The view points into
    // the record and is valid only while that stays unchanged.
    const std::size_t len = std::min<std::size_t>(r[0], r.size() - 1);
    return {reinterpret_cast<const char*>(r.data() + 1), len};
}
}  // namespace

void SetOldKfmRecordBackup(std::vector<std::vector<uint8_t>> aRecords) {
    std::lock_guard<std::mutex> g(OldBackup().Lock);
    OldBackup().Records = std::move(aRecords);
    // The old position means nothing for the new records, so the search starts at the front.
    OldBackup().Position = 1;
}

bool OldKfmRecordBackupEmpty() {
    std::lock_guard<std::mutex> g(OldBackup().Lock);
    return OldBackup().Records.empty();
}

// Needed before keys are asked from the beginning again, because a search does not look at records
// before the stored position.
void ResetOldKfmRecordBackup() {
    std::lock_guard<std::mutex> g(OldBackup().Lock);
    OldBackup().Position = 1;
}

bool FindOldKfmRecordBackup(const std::string& aKey, std::vector<uint8_t>& aRecord) {
    auto& b = OldBackup();
    std::lock_guard<std::mutex> g(b.Lock);
    // Expects the records in ascending key order and the questions likewise. With keys A, C, D,
    // asking for B stops at C and stores position 2; C is then found at once. Asking for A now
    // fails, since the search begins at C, until the position is reset.
    for (std::size_t i = b.Position; i <= b.Records.size(); ++i) {
        const auto& r = b.Records[i - 1];
        const std::string_view k = BackupKey(r);
        if (StringsEqual(k, aKey, true)) {
            aRecord = r;
            b.Position = i;
            return true;
        }
        // Beyond the place where the key would stand, so it is missing. The position stays on this
        // larger record, which may be the next one asked for. Running off the end of the list
        // leaves the position as it was.
        if (k > std::string_view(aKey)) {
            b.Position = i;
            return false;
        }
    }
    return false;
}

}  // namespace quor
