/*
 * Loads two XML settings files, one global and one per user, into typed records, and writes such
 * records or single groups back. A load goes from the file through a cached document to a list of
 * groups, and each group reads its own element, mostly by an attribute table that serves reading
 * and writing alike. The getters build a record on first use under a barrier and keep it until
 * ResetSettingsCache. A damaged file falls back to its backup and then to defaults, while changes
 * go through ChangeSettingsFile, which edits what the file holds at that moment. Group order
 * matters, because some groups finish or override values that an earlier step has set.
 */
#include "xml/yqxml.h"

#include <span>
#include <type_traits>

#include <algorithm>
#include <filesystem>
#include <utility>

#include <sys/file.h>
#include <sys/stat.h>

#include "base/Basics.Languages.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/SharedFileChange.h"
#include "files/NetDialogTriggeringTask.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"
#include "xml/translation/LanguageTr.h"
#include "xml/XmlText.h"

namespace quor {

// Without a hook, ShowSettingsWarning sends its text to the debug log, so a program with no user
// interface still leaves a trace.
std::function<void(const std::string&)> SettingsWarningMessageHook;
// Filled by InitializeSettingsFiles with GetMaterialDisplay; empty before that call.
std::function<TMaterialDarstellung(int32_t)> MaterialDisplayHook;
// Filled by ReadGlobalSettings, so it is empty until global settings have been read through that
// function once.
std::function<float()> BarcodeRatioProvider;
// The fraction setting in force for the process. ReadUserRoot sets it on each read of user
// settings, and the Formatting group of the global settings takes it as its default when that
// element is absent. Starting at true, it stays true when neither file decides.
std::atomic<bool> FrameworkInchWithFraction{true};

namespace {

constexpr int32_t kLogCategory = 5;

// Everything the settings files share in one process: the parsed documents, the records built from
// them and the barriers that the getters lock. A null document or record means that it has not
// been loaded yet or was dropped by ResetSettingsCache.
struct TSettingsState {
    std::unique_ptr<TXmlResourceBarrier> globalBarrier;
    std::unique_ptr<TXmlResourceBarrier> userBarrier;
    std::unique_ptr<TQuorXMLNeu> globalDocument;
    std::unique_ptr<TQuorXMLNeu> userDocument;
    std::unique_ptr<TTechvorGlbXML> globalRecord;
    std::unique_ptr<TTechvorUserXml> userRecord;
};

// The local static is built at the first call, so the state can be used during start-up whatever
// the order in which other globals are initialised.
TSettingsState& State() {
    static TSettingsState state;
    return state;
}

TXmlResourceBarrier& GlobalBarrier() {
    auto& s = State();
    static std::once_flag once;
    // Both barriers are made in this one step, which is why UserBarrier has to come through here
    // first. The once flag makes concurrent first callers wait until both pointers are set.
    std::call_once(once, [&] {
        if (!s.globalBarrier) s.globalBarrier = std::make_unique<TXmlResourceBarrier>();
        if (!s.userBarrier) s.userBarrier = std::make_unique<TXmlResourceBarrier>();
    });
    return *s.globalBarrier;
}
TXmlResourceBarrier& UserBarrier() {
    // Called for its side effect alone: it makes sure that the user barrier exists before it is
    // dereferenced below.
    GlobalBarrier();
    return *State().userBarrier;
}

// "<name>.XML" → "<name>.xml" + Suffix.
std::string CompanionPath(const std::string& FileName, const std::string& Suffix) {
    // Replaces the extension instead of appending to it, so "YQGLB.XML" with ".bak" becomes
    // "YQGLB.xml.bak", with the extension in lower case. On a file system that tells case apart, a
    // backup has to carry exactly that spelling to be found.
    std::filesystem::path p(FileName);
    p.replace_extension(".xml" + Suffix);
    return p.string();
}

void ShowSettingsWarning(const std::string& Message) {
    if (SettingsWarningMessageHook) SettingsWarningMessageHook(Message);
    else DebugLog(Message, kLogCategory);
}

std::unique_ptr<TQuorXMLNeu> NewSettingsDocument(const std::string& FileName, const std::string& RootName) {
    return TQuorXMLNeu::CreateNew(FileName, RootName, "UTF-16", true);
}

// An unreadable settings file is never fatal: any failure of the load counts as not loaded.
bool LoadInto(TQuorXMLNeu& Doc, const std::string& FileName, const std::string& Bytes) {
    try {
        // Three results count as not loaded: the loader returning false, a document without a root
        // node, and any standard exception. The caller needs just one answer to decide on
        // recovery.
        return Doc.LoadFromFileBytes(FileName, Bytes, true) && Doc.DocumentNode() != nullptr;
    } catch (const std::exception& e) {
        DebugLog("Error loading " + FileName + ": " + e.what(), kLogCategory);
        return false;
    }
}

// The shared work copy is refreshed from what this program read; a failure is only logged, as
// the document is loaded from those bytes, never from what another program put into the copy.
void WriteCopy(const std::string& FileName, const std::string& Bytes) {
    // The error code goes into the log text and nowhere else, so callers go on without knowing
    // whether the copy was written.
    uint32_t error = 0;
    if (!ReplaceFileNet(FileName, Bytes, error))
        DebugLog("Cannot write " + FileName + ": " + os::SysErrorMessage(error), kLogCategory);
}

}  // namespace

std::string SettingsWorkCopyPath(const std::string& FileName) {
    // Just the file name is kept: a path ending in "YQGLB.XML" gives that same name in the local
    // temporary folder.
    return JoinPath(GetPathLocTmp(), std::filesystem::path(FileName).filename().string());
}

// Returns the cached document if there is one; otherwise it reads the file, mirrors the bytes to a
// work copy, parses them and, if that fails, tries the backup and then an empty document.
// CachedDocument owns the result, so the returned pointer and Node stay valid only as long as the
// caller keeps that document. RootName names the root of any new document made on the way.
TQuorXMLNeu* LoadSettingsXmlWithBackup(std::unique_ptr<TQuorXMLNeu>& CachedDocument, const std::string& RootName,
                                       const std::string& FileName, TQuorXMLNode*& Node, const std::string& TagName) {
    // Stays null when TagName is empty or the document has no root, so callers must test it before
    // use.
    Node = nullptr;
    // A cached document is used as it stands: the file is not looked at again, and the tag is only
    // searched for. The first load further down also creates a missing tag, so Node can be null
    // here where the first load would have delivered an element.
    if (CachedDocument) {
        if (!TagName.empty() && CachedDocument->DocumentNode())
            Node = CachedDocument->DocumentNode()->GetElementByTagName(TagName);
        return CachedDocument.get();
    }
    const std::string work = SettingsWorkCopyPath(FileName);
    // The installation is only read here: the error copy lies beside the work copy, and a
    // recovery from the backup fills the work copy only. Several programs may start at once:
    // each one loads what it read itself, whatever the others do to the shared work copy.
    const std::string backup = CompanionPath(FileName, ".bak");
    const std::string errorCopy = CompanionPath(work, ".err");
    const bool exists = FilePresent(FileName);
    std::unique_ptr<TQuorXMLNeu> doc;
    bool loaded = false;
    std::string bytes;
    bool read = false;
    // No file is the normal state of a first start, not a fault: an empty document is made, loaded
    // is set, and no warning is shown.
    if (!exists) {
        // A work copy left by an earlier run would otherwise show settings that the file no longer
        // provides.
        if (FilePresent(work)) EraseFilePlain(work);
        doc = NewSettingsDocument("", RootName);
        loaded = true;
    } else {
        // The folder of the work copy must exist before WriteCopy below and before a later error
        // copy.
        ForceDirPath(std::filesystem::path(work).parent_path().string());
        uint32_t error = 0;
        read = ReadWholeFileNet(FileName, bytes, error);
        doc = NewSettingsDocument("", RootName);
        if (read) {
            // The copy is written before the parse, so it also holds the bytes of a file that then
            // turns out to be damaged. Parsing uses the bytes in memory, so a failed copy does not
            // disturb the load.
            WriteCopy(work, bytes);
            loaded = LoadInto(*doc, work, bytes);
        } else {
            DebugLog("Cannot read " + FileName + ": " + os::SysErrorMessage(error), kLogCategory);
        }
    }
    std::string message;
    if (!loaded) {
        // The damaged bytes are kept for inspection under the work copy's name, for example
        // "YQGLB.xml.err". If the file could not even be read there is nothing to keep, and an
        // older error copy is left alone.
        if (read) WriteCopy(errorCopy, bytes);
        message = "Die Einstellungen in der Datei \"" + work + "\" waren ungültig.\r";
        std::string saved;
        uint32_t error = 0;
        // The backup is looked for beside the settings file itself, not beside the work copy. A
        // failed read leaves its code in error for the log line below.
        if (exists && ReadWholeFileNet(backup, saved, error)) {
            WriteCopy(work, saved);
            doc = NewSettingsDocument(work, RootName);
            // A load that breaks off may leave parts of the tree behind, so the document is thrown
            // away and replaced by an empty one when the backup cannot be parsed either.
            if (!LoadInto(*doc, work, saved)) doc = NewSettingsDocument(work, RootName);
            message += "Aus diesem Grund wurde die letzte Sicherung geladen!";
        } else {
            // Logged only when the backup is there but cannot be read; a backup that does not
            // exist is no event worth a line.
            if (exists && FilePresent(backup))
                DebugLog("Cannot read " + backup + ": " + os::SysErrorMessage(error), kLogCategory);
            doc = NewSettingsDocument(work, RootName);
            message += "Die Standardeinstellungen wurden wiederhergestellt.";
        }
    }
    // The warning appears once per load. The recovered document is cached below, so later calls
    // return it without warning again.
    if (!message.empty()) ShowSettingsWarning(message);
    doc->SetEncoding("UTF-16");
    // Unlike the cached branch at the top, this creates the element if it is missing. With an
    // empty TagName the document is left as it was read.
    if (!TagName.empty() && doc->DocumentNode()) Node = doc->DocumentNode()->GetElementByTagNameorCreate(TagName);
    CachedDocument = std::move(doc);
    return CachedDocument.get();
}

// An empty FileName means YQGLB.XML in the general preference folder. UsedFileName returns the
// path that was chosen, for callers that want to write to the same file later.
TQuorXMLNeu* OpenGlobalSettingsXml(const std::string& FileName, const std::string& TagName, TQuorXMLNode*& Node,
                                   std::string& UsedFileName, bool& IsNew) {
    UsedFileName = FileName.empty() ? JoinPath(GetPathPref(nullptr), "YQGLB.XML") : FileName;
    // Asked before the load and taken from the disk, so it tells whether the file exists now, even
    // when the document itself comes from the cache.
    IsNew = !FilePresent(UsedFileName);
    return LoadSettingsXmlWithBackup(State().globalDocument, "YQGLB", UsedFileName, Node, TagName);
}

TQuorXMLNeu* OpenUserSettingsXml(const std::string& TagName, TQuorXMLNode*& Node, std::string& UsedFileName) {
    // Without a folder provider the general preference folder is used, so both settings files then
    // lie side by side.
    const std::string folder = UserPrefFolderProvider ? UserPrefFolderProvider() : GetPathPref(nullptr);
    UsedFileName = JoinPath(folder, "YQUSER.XML");
    return LoadSettingsXmlWithBackup(State().userDocument, "YQ", UsedFileName, Node, TagName);
}

// Builds a fresh record from the global document. Called by GetGlobalSettings and
// SetGlobalDefaultResidualLength with the barrier held, because it reads and fills the shared
// document.
void ReadGlobalSettings(std::unique_ptr<TTechvorGlbXML>& Target, const std::string& FileName) {
    TQuorXMLNode* node = nullptr;
    std::string used;
    bool isNew = false;
    TQuorXMLNeu* doc = OpenGlobalSettingsXml(FileName, "", node, used, isNew);
    // The record is filled apart and moved into Target at the end, so an exception during the read
    // leaves the previous record in place.
    auto rec = std::make_unique<TTechvorGlbXML>();
    ReadGlobalSettingsFrom(doc ? doc->DocumentNode() : nullptr, *rec);
    // The ratio is looked up when the provider is called, not now: it therefore follows a later
    // reload, and the first call after a reset loads the settings again.
    BarcodeRatioProvider = [] { return GetGlobalSettings()->ausdrucke.BarcodeRatio; };
    Target = std::move(rec);
}

void ReadUserSettings(std::unique_ptr<TTechvorUserXml>& Target) {
    TQuorXMLNode* node = nullptr;
    std::string used;
    TQuorXMLNeu* doc = OpenUserSettingsXml("", node, used);
    // As with the global record, Target changes only after the whole read has gone through.
    auto rec = std::make_unique<TTechvorUserXml>();
    ReadUserSettingsFrom(doc ? doc->DocumentNode() : nullptr, *rec);
    Target = std::move(rec);
}

// The record belongs to the cache. The pointer must not be kept across ResetSettingsCache, which
// destroys the record it points to; ask again instead.
const TTechvorGlbXML* GetGlobalSettings() {
    auto lock = GlobalBarrier().Lock();
    auto& s = State();
    // Loading under the barrier makes concurrent first callers share one read instead of each
    // parsing the file.
    if (!s.globalRecord) ReadGlobalSettings(s.globalRecord, "");
    return s.globalRecord.get();
}

namespace {

// Writes the one group of the record whose element is Element below Root (groups are told by
// the element they write).
void WriteGlobalGroupTo(TQuorXMLNode& Root, const TTechvorGlbXML& R, const std::string& Element);

}  // namespace

// Hands the current content of the file to Change and writes the result back with backup
// generations. Returns false without writing when an existing file does not parse, when the
// document has no root, or when the shared write fails. The cached document and records are not
// touched, so a caller that wants memory to follow must update it itself, as
// SetGlobalDefaultResidualLength does.
bool ChangeSettingsFile(const std::string& FileName, const std::string& RootName,
                        const std::function<void(TQuorXMLNode& Root)>& Change) {
    // Changed in what the file holds now, under the file's lock (the one road of shared files):
    // what another program or a hand edit put there since this program read its settings stays. A
    // file that cannot be read (damaged, recovered to defaults at start) is never written over.
    TSharedFileWrite how;
    how.Generations = StandardBackupGenerations;
    uint32_t error = 0;
    const bool written = ChangeSharedFile(
        FileName,
        [&](bool exists, const std::string& now, std::string& next) {
            // A missing file starts from this empty document, so Change can also create the file.
            auto doc = NewSettingsDocument("", RootName);
            if (exists && !LoadInto(*doc, FileName, now)) {
                DebugLog(FileName + " holds no readable settings; it is left as it is", kLogCategory);
                return false;
            }
            TQuorXMLNode* root = doc->DocumentNode();
            // Returning false from this callback tells ChangeSharedFile that there is nothing to
            // write.
            if (!root) return false;
            Change(*root);
            next = doc->SerializedBytes(true);
            return true;
        },
        how, error);
    if (!written) DebugLog("Cannot write " + FileName + ": " + os::SysErrorMessage(error), kLogCategory);
    return written;
}

// Changes a single value in the file and then in memory. An empty FileName means the standard
// global file, as in OpenGlobalSettingsXml, and the barrier is held throughout so that no getter
// sees the step between file and record.
bool SetGlobalDefaultResidualLength(float aValue, const std::string& FileName) {
    auto lock = GlobalBarrier().Lock();
    auto& s = State();
    // The record must exist before the write, because the last step stores the new value in it
    // without testing for null.
    if (!s.globalRecord) ReadGlobalSettings(s.globalRecord, FileName);
    const std::string used = FileName.empty() ? JoinPath(GetPathPref(nullptr), "YQGLB.XML") : FileName;
    const bool written = ChangeSettingsFile(used, "YQGLB", [&](TQuorXMLNode& Root) {
        // The usual case: the group exists, so one attribute is replaced and its other attributes
        // stay as another program may have set them.
        if (TQuorXMLNode* group = Root.GetElementByTagName("Audrucke")) {
            group->SetSingAttribute("DefaultResidualLength", aValue, 6);
            return;
        }
        // A missing group reads with defaults of its own: the whole group is written with them.
        TTechvorGlbXML now;
        // Read from the same root that is about to be changed, not from the cached record, so the
        // new group is built from what the file holds now.
        ReadGlobalSettingsFrom(&Root, now);
        now.ausdrucke.DefaultResidualLength = aValue;
        // The value is set in the record first, so the group is written complete and a later read
        // does not mix given values with per-attribute defaults.
        WriteGlobalGroupTo(Root, now, "Audrucke");
    });
    // Memory follows only a successful write; otherwise the program would show a value that is
    // gone after the next start.
    if (written) s.globalRecord->ausdrucke.DefaultResidualLength = aValue;
    return written;
}

// Works like GetGlobalSettings with its own barrier and record: the cache owns the result, and a
// reset ends its life. Loading may also load the global settings, since ReadUserRoot asks them for
// the fraction default when the user has not chosen.
const TTechvorUserXml* GetUserSettings() {
    auto lock = UserBarrier().Lock();
    auto& s = State();
    if (!s.userRecord) ReadUserSettings(s.userRecord);
    return s.userRecord.get();
}

// Creates the barriers early and connects the material hook. No file is read here; that happens at
// the first getter call.
void InitializeSettingsFiles() {
    GlobalBarrier();
    MaterialDisplayHook = GetMaterialDisplay;
}

// Drops documents and records together. Dropping the records alone would rebuild them from the old
// cached documents, so a change on disk would stay unseen. Pointers returned earlier by the
// getters are invalid afterwards.
void ResetSettingsCache() {
    auto g = GlobalBarrier().Lock();
    auto u = UserBarrier().Lock();
    auto& s = State();
    s.globalDocument.reset();
    s.userDocument.reset();
    s.globalRecord.reset();
    s.userRecord.reset();
}

// Maps a numeric material code to one of the display entries of the global settings. Several codes
// can share an entry, for example 31 and 53, or 63 to 66 with 33. The entry is returned by value,
// so the result outlives a reset of the cache.
TMaterialDarstellung GetMaterialDisplay(int32_t Code) {
    int idx = -1;
    switch (Code) {
        case 30: idx = md_Alu; break;
        case 31: case 53: idx = md_Stahl; break;
        case 34: idx = md_Steg; break;
        case 43: case 61: case 62: idx = md_StegPA; break;
        case 32: case 50: case 51: case 52: idx = md_Dichtung; break;
        case 33: case 63: case 64: case 65: case 66: idx = md_Schaum; break;
        case 35: case 54: case 55: case 56: case 57: case 58: case 59: case 60: idx = md_Kunststoff; break;
        case 36: idx = md_Holz; break;
        case 37: idx = md_Versiegelung; break;
        case 38: idx = md_HinterFuellung; break;
        case 39: idx = md_MatBeton; break;
        case 40: idx = md_MatPutz; break;
        default: break;
    }
    // An unknown code gets a default entry and does not cause the settings to be loaded.
    if (idx < 0) return {};
    return GetGlobalSettings()->Materialdarstellung[static_cast<std::size_t>(idx)];
}

// The user's explicit choice wins. Any other stored value, including one outside the enumeration,
// falls through to a flag byte in the global preset record, which is read at that point if it is
// not loaded yet.
bool UserInchDisplay(const TTechvorUserXml& U) {
    switch (U.InchVersion) {
        case TInchVersionEnum::Inch: return true;
        case TInchVersionEnum::mm: return false;
        default: return GetTVorGlbDat()[TVorGlbInchDisplayOffset] != 0;
    }
}

// The same order of precedence as UserInchDisplay, but the fallback is the default in the global
// settings record passed in, so no file is opened here.
bool UserInchWithFraction(const TTechvorUserXml& U, const TTechvorGlbXML& G) {
    switch (U.InchWithFraction) {
        case TInchWithFractionEnum::True: return true;
        case TInchWithFractionEnum::False: return false;
        default: return G.formatting.DefaultInchWithFraction;
    }
}

// Joins this global record with the user's settings, which are loaded on demand.
bool TTechvorGlbXML::InchWithFraction() const { return UserInchWithFraction(*GetUserSettings(), *this); }

}  // namespace quor

// ==== settings groups ===========================================================================

namespace quor {
namespace {

using Node = TQuorXMLNode;

// ---- attribute tables ----
//
// Each settings group is described once by a table of plain entries (name, kind, field, default);
// one routine per kind reads an entry and one writes it back. Entries the kinds cannot say are
// Custom: two plain functions that get the entry itself.

enum class TAttrKind : uint8_t {
    // The kind decides which member of the field union is valid and which attribute call is used.
    // BoolArray, IntArray and TextArray go through the Element function, Byte through its get and
    // set functions, and Custom through two routines of the entry.
    Bool, Int, Int16, Byte, Single, Double, Text, Secret64, Secret, Texts, BoolArray, IntArray, TextArray, Custom
};

// One line of a table: attribute name, kind, target field and default for a record type R. It
// holds only pointers and numbers, so a table can be a compile-time constant. Entries are made by
// the short builder functions below, which set exactly the parts that their kind needs; filling
// one by hand risks a kind that does not match its field.
template <class R>
struct TSettingsAttr {
    using Reader = void (*)(const Node&, R&, const TSettingsAttr&);
    using Writer = void (*)(Node&, const R&, const TSettingsAttr&);
    // Pointers to members of different types share this space. Only the member that matches Kind
    // may be read; reading another one is undefined.
    union TField {
        bool R::*Bool;
        int32_t R::*Int;
        int16_t R::*Int16;
        float R::*Single;
        double R::*Double;
        std::string R::*Text;
        TSettingsSecret R::*Secret;
        TSettingsTexts R::*Texts;
    };

    const char* Name = "";
    TAttrKind Kind = TAttrKind::Custom;
    TField Field{};
    // One number type serves Bool, Int, Byte, Single and Double defaults. A double holds each
    // int32_t and each float exactly, so the cast back in ReadAttr returns the value that was
    // given.
    double Default = 0;
    // Not copied, so it has to be a string literal or something else that lives as long as the
    // table.
    const char* TextDefault = "";
    // From and To are the first and last number in the attribute names, both included. The array
    // index is the number minus Offset.
    int From = 0, To = 0, Offset = 0;
    // Byte: the enumeration's value as an integer. Arrays: the address of element i (an int32_t,
    // bool or std::string by Kind). Made for the one field they serve.
    int32_t (*GetByte)(const R&) = nullptr;
    void (*SetByte)(R&, int32_t) = nullptr;
    void* (*Element)(R&, int) = nullptr;
    // These get the whole entry, so one routine can serve several entries and take its prefix from
    // Name, as the list readers of the statics dialogs do.
    Reader CustomRead = nullptr;
    Writer CustomWrite = nullptr;
};
// Tables are constant arrays: the compiler lays them out as data.
template <class R>
using TSettingsTable = std::span<const TSettingsAttr<R>>;

// Takes a pointer to a data member apart into record type and field type. The general form is
// declared but not defined, so using it with anything else stops the build.
template <class P>
struct TMemberOf;
template <class R, class T>
struct TMemberOf<T R::*> {
    using Record = R;
    using Type = T;
};
// Lets the builders that take the member as a template argument work out the record type, so that
// the table lines do not have to repeat it.
template <auto M>
using RecordOf = typename TMemberOf<decltype(M)>::Record;
template <auto M>
using FieldOf = typename TMemberOf<decltype(M)>::Type;

// The common start of the builders below: name, kind and default. The result is not usable alone,
// since the field or the functions for its kind are still unset.
template <class R>
constexpr TSettingsAttr<R> Attr(const char* n, TAttrKind kind, double def = 0) {
    TSettingsAttr<R> a;
    a.Name = n;
    a.Kind = kind;
    a.Default = def;
    return a;
}

// The default is kept as 0 or 1 and applies when the attribute is absent. Assigning to the union
// makes this member the active one, and it must be the one ReadAttr picks for this kind.
template <class R>
constexpr TSettingsAttr<R> AB(const char* n, bool R::*m, bool def = false) {
    auto a = Attr<R>(n, TAttrKind::Bool, def);
    a.Field.Bool = m;
    return a;
}
// The plain builder for whole numbers; without a third argument an absent attribute reads as 0.
template <class R>
constexpr TSettingsAttr<R> AI(const char* n, int32_t R::*m, int32_t def = 0) {
    auto a = Attr<R>(n, TAttrKind::Int, def);
    a.Field.Int = m;
    return a;
}
// 16-bit values kept as the low 16 bits of the integer read.
template <class R>
constexpr TSettingsAttr<R> AS16(const char* n, int16_t R::*m) {
    // No default can be given for this kind: ReadAttr uses the plain read without one.
    auto a = Attr<R>(n, TAttrKind::Int16);
    a.Field.Int16 = m;
    return a;
}
// One byte, and enumerations stored as read: the low byte of the integer.
template <auto M>
int32_t GetByteOf(const RecordOf<M>& r) {
    // Used when writing; it turns an enumeration or a byte into the integer that goes into the
    // attribute.
    return static_cast<int32_t>(r.*M);
}
template <auto M>
void SetByteOf(RecordOf<M>& r, int32_t v) {
    // The cast to one byte comes first, so 257 is stored as 1 and -1 as 255. The result is not
    // checked against the named values of the enumeration, so code that switches on such a field
    // needs a default branch.
    r.*M = static_cast<FieldOf<M>>(static_cast<uint8_t>(v));
}
template <auto M>
constexpr TSettingsAttr<RecordOf<M>> AE(const char* n, FieldOf<M> def = FieldOf<M>{}) {
    // The member is a template argument because each field needs its own pair of access functions;
    // the addresses of those two instances go into the entry.
    auto a = Attr<RecordOf<M>>(n, TAttrKind::Byte, static_cast<int32_t>(def));
    a.GetByte = &GetByteOf<M>;
    a.SetByte = &SetByteOf<M>;
    return a;
}
template <class R>
constexpr TSettingsAttr<R> AF(const char* n, float R::*m, float def = 0) {
    auto a = Attr<R>(n, TAttrKind::Single, def);
    a.Field.Single = m;
    return a;
}
template <class R>
constexpr TSettingsAttr<R> AD(const char* n, double R::*m, double def = 0) {
    auto a = Attr<R>(n, TAttrKind::Double, def);
    a.Field.Double = m;
    return a;
}
template <class R>
constexpr TSettingsAttr<R> AT(const char* n, std::string R::*m, const char* def = "") {
    // The default text is kept as a pointer, separate from the numeric default.
    auto a = Attr<R>(n, TAttrKind::Text);
    a.Field.Text = m;
    a.TextDefault = def;
    return a;
}
// Secrets stored Base64-encoded, and secrets stored as they are.
template <class R>
constexpr TSettingsAttr<R> ASecret64(const char* n, TSettingsSecret R::*m) {
    // Differs from ASecret only in how the text looks in the file; in memory both are the same
    // secret type.
    auto a = Attr<R>(n, TAttrKind::Secret64);
    a.Field.Secret = m;
    return a;
}
template <class R>
constexpr TSettingsAttr<R> ASecret(const char* n, TSettingsSecret R::*m) {
    auto a = Attr<R>(n, TAttrKind::Secret);
    a.Field.Secret = m;
    return a;
}
// Texts kept by name in a map.
template <class R>
constexpr TSettingsAttr<R> AMap(const char* n, TSettingsTexts R::*m) {
    auto a = Attr<R>(n, TAttrKind::Texts);
    a.Field.Texts = m;
    return a;
}
// Attributes Prefix + i for i from..to, kept in an array at i - offset.
template <auto M>
void* ElementOf(RecordOf<M>& r, int i) {
    // Returns the address without its type; ReadAttr and WriteAttr cast it back according to Kind.
    // The index is not checked, so the range in the table must fit the array.
    return &(r.*M)[static_cast<std::size_t>(i)];
}
template <auto M, class E>
constexpr TSettingsAttr<RecordOf<M>> AArr(TAttrKind kind, const char* prefix, int from, int to, int offset) {
    // Because the address loses its type, a wrong element type would be written through a wrong
    // pointer. This check turns such a table line into a build error.
    static_assert(std::is_same_v<typename FieldOf<M>::value_type, E>, "array element does not fit the kind");
    auto a = Attr<RecordOf<M>>(prefix, kind);
    a.From = from;
    a.To = to;
    a.Offset = offset;
    a.Element = &ElementOf<M>;
    return a;
}
template <auto M>
constexpr TSettingsAttr<RecordOf<M>> ABoolArr(const char* prefix, int from, int to) {
    return AArr<M, bool>(TAttrKind::BoolArray, prefix, from, to, 0);
}
template <auto M>
constexpr TSettingsAttr<RecordOf<M>> AIntArr(const char* prefix, int from, int to, int offset = 0) {
    return AArr<M, int32_t>(TAttrKind::IntArray, prefix, from, to, offset);
}
template <auto M>
constexpr TSettingsAttr<RecordOf<M>> ATextArr(const char* prefix, int from, int to, int offset = 0) {
    return AArr<M, std::string>(TAttrKind::TextArray, prefix, from, to, offset);
}
template <class R>
constexpr TSettingsAttr<R> ACustom(const char* n, typename TSettingsAttr<R>::Reader read,
                                   typename TSettingsAttr<R>::Writer write) {
    // The name serves as a label or prefix; the two routines decide themselves which attributes
    // they touch, and these can be several.
    auto a = Attr<R>(n, TAttrKind::Custom);
    a.CustomRead = read;
    a.CustomWrite = write;
    return a;
}

// Reads one entry into its field. An absent attribute does not leave the field alone: it sets the
// entry's default, or the plain read's own default for kinds without one. Values placed in the
// record beforehand therefore survive only where no table entry covers the field or the group
// element is missing. Texts is the exception and adds nothing when the attribute is absent.
template <class R>
void ReadAttr(const Node& x, const TSettingsAttr<R>& a, R& r) {
    const std::string n = a.Name;
    switch (a.Kind) {
    case TAttrKind::Bool: r.*a.Field.Bool = x.GetBoolAttributeDef(n, a.Default != 0); break;
    case TAttrKind::Int: r.*a.Field.Int = x.GetIntAttributeDef(n, static_cast<int32_t>(a.Default)); break;
    // The cast keeps the low 16 bits: 65537 becomes 1.
    case TAttrKind::Int16: r.*a.Field.Int16 = static_cast<int16_t>(x.GetIntAttribute(n)); break;
    case TAttrKind::Byte: a.SetByte(r, x.GetIntAttributeDef(n, static_cast<int32_t>(a.Default))); break;
    case TAttrKind::Single: r.*a.Field.Single = x.GetSingAttributeDef(n, static_cast<float>(a.Default)); break;
    case TAttrKind::Double: r.*a.Field.Double = x.GetDoubAttributeDef(n, a.Default); break;
    case TAttrKind::Text: r.*a.Field.Text = x.GetTextAttributeDef(n, a.TextDefault); break;
    // The plain text is decoded here and wrapped at once in the secret type, so it is not held in
    // an ordinary field of the record.
    case TAttrKind::Secret64: r.*a.Field.Secret = TSettingsSecret(DecodeBase64(x.GetTextAttribute(n))); break;
    case TAttrKind::Secret: r.*a.Field.Secret = TSettingsSecret(x.GetTextAttribute(n)); break;
    case TAttrKind::Texts: {
        std::string v;
        // The map distinguishes absent from empty: an attribute that exists with an empty text
        // gets an entry, a missing one does not.
        if (x.GetAttribute(n, v)) (r.*a.Field.Texts)[n] = v;
        break;
    }
    case TAttrKind::BoolArray:
    case TAttrKind::IntArray:
    case TAttrKind::TextArray:
        // Both ends are included. "LohnFertigung" with 5 to 15 reads LohnFertigung5 up to
        // LohnFertigung15 into the elements 5 to 15, as the offset is 0.
        for (int i = a.From; i <= a.To; ++i) {
            void* e = a.Element(r, i - a.Offset);
            const std::string name = n + std::to_string(i);
            if (a.Kind == TAttrKind::BoolArray) *static_cast<bool*>(e) = x.GetBoolAttribute(name);
            else if (a.Kind == TAttrKind::IntArray) *static_cast<int32_t*>(e) = x.GetIntAttribute(name);
            else *static_cast<std::string*>(e) = x.GetTextAttribute(name);
        }
        break;
    case TAttrKind::Custom: a.CustomRead(x, r, a); break;
    }
}

// The counterpart of ReadAttr, with the same kinds and names. Values are written even when they
// equal the default, so a file written once no longer depends on the defaults in the tables. The
// one kind that may write nothing is Texts, for a name the map does not hold.
template <class R>
void WriteAttr(Node& x, const TSettingsAttr<R>& a, const R& r) {
    const std::string n = a.Name;
    switch (a.Kind) {
    case TAttrKind::Bool: x.SetBoolAttribute(n, r.*a.Field.Bool); break;
    case TAttrKind::Int: x.SetIntAttribute(n, r.*a.Field.Int); break;
    case TAttrKind::Int16: x.SetIntAttribute(n, r.*a.Field.Int16); break;
    case TAttrKind::Byte: x.SetIntAttribute(n, a.GetByte(r)); break;
    case TAttrKind::Single: x.SetSingAttribute(n, r.*a.Field.Single, 6); break;
    // Doubles are written with a larger digit argument than singles, 12 against 6.
    case TAttrKind::Double: x.SetDoubAttribute(n, r.*a.Field.Double, 12); break;
    case TAttrKind::Text: x.SetTextAttribute(n, r.*a.Field.Text); break;
    // Encodes what ReadAttr decodes; both places must change together or stored secrets can no
    // longer be read.
    case TAttrKind::Secret64: x.SetTextAttribute(n, EncodeBase64((r.*a.Field.Secret).Reveal())); break;
    case TAttrKind::Secret: x.SetTextAttribute(n, (r.*a.Field.Secret).Reveal()); break;
    case TAttrKind::Texts: {
        auto it = (r.*a.Field.Texts).find(n);
        // A missing map entry leaves the attribute out, which keeps absent and empty apart on the
        // next read.
        if (it != (r.*a.Field.Texts).end()) x.SetTextAttribute(n, it->second);
        break;
    }
    case TAttrKind::BoolArray:
    case TAttrKind::IntArray:
    case TAttrKind::TextArray:
        for (int i = a.From; i <= a.To; ++i) {
            // Element only gives the address; nothing is changed through it here.
            const void* e = a.Element(const_cast<R&>(r), i - a.Offset);
            const std::string name = n + std::to_string(i);
            if (a.Kind == TAttrKind::BoolArray) x.SetBoolAttribute(name, *static_cast<const bool*>(e));
            else if (a.Kind == TAttrKind::IntArray) x.SetIntAttribute(name, *static_cast<const int32_t*>(e));
            else x.SetTextAttribute(name, *static_cast<const std::string*>(e));
        }
        break;
    case TAttrKind::Custom: a.CustomWrite(x, r, a); break;
    }
}

// Entries run in table order. That matters for custom entries that look at fields read by earlier
// entries, such as the plan types of the element input group.
template <class R>
void ReadTable(const Node& x, const TSettingsTable<R>& t, R& r) {
    for (const auto& a : t) ReadAttr(x, a, r);
}
template <class R>
void WriteTable(Node& x, const TSettingsTable<R>& t, const R& r) {
    for (const auto& a : t) WriteAttr(x, a, r);
}

// Accepts null and passes it on, so nested lookups can be chained and a missing outer element
// simply gives a missing inner one. It also lets the group readers run on a null root.
Node* Child(Node* x, const std::string& name) { return x ? x->GetElementByTagName(name) : nullptr; }
// Returns a reference, which allows nested calls for an element inside a new element.
Node& AddChild(Node& x, const std::string& name) { return *x.AddChild(name); }

// ---- offer options ----

void ReadOfferOptions(Node* root, TGlbXmlOfferOption& o) {
    // Starts from an empty record, so each return below leaves defined values.
    o = {};
    Node* g = Child(root, "AngebotOptionen");
    // Without the element a few area layouts get fixed starting values; the other fields keep
    // their zero or empty state. An element that exists but has no child gives the empty record
    // without these values.
    if (!g) {
        o.OfferLayoutProfilSystem = 1;
        for (int i : {9, 14, 22}) o.OfferAreaLayout[static_cast<std::size_t>(i)] = 3;
        for (int i : {20, 21, 23}) o.OfferAreaLayout[static_cast<std::size_t>(i)] = 1;
        return;
    }
    Node* x = nullptr;
    // Takes the first child that is an element, whatever its name is, and skips comments and text.
    // Further options after it are ignored.
    for (Node* c : g->Children())
        if (c->NodeType() == TNodeType::Element) {
            x = c;
            break;
        }
    if (!x) return;
    o.Index = x->GetIntAttribute("Index");
    o.OfferLayoutHeadline = x->GetIntAttribute("Format");
    o.OfferGesamtLayout = x->GetIntAttribute("GesamtLayout");
    o.OfferLayoutProfilSystem = x->GetIntAttribute("ProfilSystem");
    o.OfferLayoutOberflaeche = x->GetIntAttribute("Oberflaeche");
    o.OfferLayoutUWert = x->GetIntAttribute("UWert");
    o.LayoutFontName = x->GetTextAttribute("FontName");
    o.LayoutFontColor = x->GetIntAttribute("FontColor");
    o.LayoutFontSize = x->GetDoubAttribute("FontSize");
    // Attribute numbers start at 1 and the array at 0: Rabatt1 goes to element 0 and Rabatt4 to
    // element 3.
    for (int i = 0; i < 4; ++i) o.OfferDiscountLocal[static_cast<std::size_t>(i)] = x->GetBoolAttribute("Rabatt" + std::to_string(i + 1));
    // Each child element describes one area by its Type. Areas that are not listed keep zero, and
    // for a repeated type the last one wins.
    for (Node* c : x->Children()) {
        if (c->NodeType() != TNodeType::Element) continue;
        // The cast turns a negative type into a large one, -1 into 255, so the single test below
        // also rejects negative values.
        const auto t = static_cast<uint8_t>(c->GetIntAttribute("Type"));
        if (t >= 24) continue;  // the arrays hold the area types 0 to 23
        o.OfferAreaPrice[t] = static_cast<uint8_t>(c->GetIntAttribute("Preis"));
        o.OfferAreaLayout[t] = static_cast<uint8_t>(c->GetIntAttribute("Layout"));
        o.OfferAreaDiscount[t] = c->GetIntAttribute("Rabatt");
    }
    // The value is taken over without negation here and in the next line, and the writer does the
    // same. A negation added on one side alone would flip the setting at each load and save.
    o.OfferHideSeries = x->GetBoolAttribute("SerieAnzeigen");
    o.OfferHideMeasures = x->GetBoolAttribute("AbmessungenAnzeigen");
    o.OfferNoSeperateHeadline = static_cast<TGlbXmlOfferOptionHeadlineFormat>(static_cast<uint8_t>(x->GetIntAttribute("UEberschriftAnzeigen")));
    o.OfferHidePosAutoDescription = x->GetBoolAttribute("OfferHidePosAutoDescription");
    o.OfferHidePosDescription = x->GetBoolAttribute("OfferHidePosDescription");
    // The one flag here that counts as true when the attribute is absent.
    o.SplitMaterialAndWageCosts = x->GetBoolAttributeDef("SplitMaterialAndWageCosts", true);
}

void WriteOfferOptions(Node& root, const TGlbXmlOfferOption& o) {
    // The reader takes the first element child without looking at its name, so the options must
    // stay the first child of this element.
    Node& x = AddChild(AddChild(root, "AngebotOptionen"), "Optionen");
    x.SetIntAttribute("Index", o.Index);
    x.SetIntAttribute("Format", o.OfferLayoutHeadline);
    x.SetIntAttribute("GesamtLayout", o.OfferGesamtLayout);
    x.SetIntAttribute("ProfilSystem", o.OfferLayoutProfilSystem);
    x.SetIntAttribute("Oberflaeche", o.OfferLayoutOberflaeche);
    x.SetIntAttribute("UWert", o.OfferLayoutUWert);
    x.SetTextAttribute("FontName", o.LayoutFontName);
    x.SetIntAttribute("FontColor", o.LayoutFontColor);
    x.SetDoubAttribute("FontSize", o.LayoutFontSize);
    for (int i = 0; i < 4; ++i) x.SetBoolAttribute("Rabatt" + std::to_string(i + 1), o.OfferDiscountLocal[static_cast<std::size_t>(i)]);
    // All 24 area types are written, including those that are zero, so the next read does not
    // depend on defaults.
    for (int t = 0; t < 24; ++t) {
        Node& a = AddChild(x, "Bereich");
        a.SetIntAttribute("Type", t);
        a.SetIntAttribute("Preis", o.OfferAreaPrice[static_cast<std::size_t>(t)]);
        a.SetIntAttribute("Layout", o.OfferAreaLayout[static_cast<std::size_t>(t)]);
        a.SetIntAttribute("Rabatt", o.OfferAreaDiscount[static_cast<std::size_t>(t)]);
    }
    x.SetBoolAttribute("SerieAnzeigen", o.OfferHideSeries);
    x.SetBoolAttribute("AbmessungenAnzeigen", o.OfferHideMeasures);
    x.SetIntAttribute("UEberschriftAnzeigen", o.OfferNoSeperateHeadline);
    x.SetBoolAttribute("OfferHidePosAutoDescription", o.OfferHidePosAutoDescription);
    x.SetBoolAttribute("OfferHidePosDescription", o.OfferHidePosDescription);
    x.SetBoolAttribute("SplitMaterialAndWageCosts", o.SplitMaterialAndWageCosts);
}

// ---- order lists: the attribute names each group reads ----

struct TExcelGroupDesc {
    // The description of one order list: which element it has, which record member it fills and
    // which attributes exist. ReadExcelGroup and WriteExcelGroup are driven by it alone, so a new
    // list needs an entry in ExcelGroups and a member, but no code of its own.
    const char* Element;
    TGlbXmlExcelGroup TTechvorGlbXML::*Member;
    // Not each list has these two attributes. Where a flag is false, the attribute is neither read
    // nor written and the field keeps its default.
    bool HasSheet, HasZeilenEinfuegen;
    std::vector<std::string> Extra, Kopf;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> Items;  // attr → field
};

// Most attributes are stored under their own name; this builds the pairs for them so that just the
// renamed ones have to be spelled out.
std::vector<std::pair<std::string, std::string>> Same(std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, std::string>> v;
    for (const char* n : names) v.emplace_back(n, n);
    return v;
}

// Built once, on the first call, and kept until the program ends. TExcelGroup keeps references to
// the entries, so the vector must never be rebuilt or changed afterwards.
const std::vector<TExcelGroupDesc>& ExcelGroups() {
    static const std::vector<TExcelGroupDesc> groups = [] {
        std::vector<std::string> kopfBest = {"Objektname", "Auftragsnr", "Angebotsnr", "Bearbeiter", "MaxArtikel",
                                             "NeuerHerstNeueSeite"};
        auto profil = Same({"OhneHerst", "Anzahl", "Nummer", "Bez", "Oberfl", "Stablaenge", "StablaengeM", "VE",
                            "UsedLen", "Info", "Preis", "Gewicht", "PreisTat", "GewichtTat", "Abw", "Sicht",
                            "GruppeKGVerbund", "GruppeKGBearb", "GruppeKGAufschlag", "GruppeKGVerbundVal",
                            "GruppeKGBearbVal", "GruppeKGAufschlagVal", "Preisklasse", "PreisklasseRab",
                            "PreisklasseMulti", "PreisklasseKGPreis", "PreisStg1", "PreisStg2", "PreisStg3",
                            "PreisStg4", "PreisStg5", "PreisStg6", "PreisStg7", "PreisStg8", "PreisStg9",
                            "PreisStg10", "NummerDatenbank", "Einheit"});
        auto beschlag = Same({"Anzahl", "AnzahlTat", "Einheit", "EinheitTat", "Preis", "PreisTat", "ve", "Nummer",
                              "Bez", "Farbe", "FarbeInfo", "NummerDatenbank", "OhneHerst"});
        // The same columns come in three sets, told apart by the ending: none, M and Stk.
        auto zubehoer = Same({"Anzahl", "AnzahlTat", "Einheit", "EinheitTat", "Preis", "PreisTat", "VE", "Nummer",
                              "Bez", "NummerDatenbank", "AnzahlM", "AnzahlTatM", "PreisM", "PreisTatM", "VEM",
                              "NummerM", "BezM", "NummerDatenbankM", "AnzahlStk", "AnzahlTatStk", "PreisStk",
                              "PreisTatStk", "VEStk", "NummerStk", "BezStk", "NummerDatenbankStk", "OhneHerst"});
        auto dichtra = Same({"Anzahl", "AnzahlTat", "Einheit", "Breite", "Hoehe", "VE", "Preis", "PreisTat", "Nummer",
                             "Bez", "Dicht1", "Dicht2", "PosNr", "FieldNr", "OhneHerst"});
        auto glaskalk = Same({"LfdNr", "FeldNr", "PosNr", "LfdObjekt", "Anzahl", "Staerke", "Gewicht", "Breite",
                              "Hoehe", "NurBez", "NurAufb", "System", "SondI", "SondA", "Info1", "Info2", "SZR1",
                              "SZR2", "Uwert", "Inhalt", "Umlauf", "EPreis", "GPreis", "Info", "Aufschlag"});
        // A renamed pair: the attribute Bez is stored under AufbBez. This list is shared by the
        // glass calculation and by the Glas part of the material order, so the renaming holds for
        // both.
        glaskalk.emplace_back("Bez", "AufbBez");
        auto zuschnitt = Same({"Nummer", "OhneHerst", "Leerzeile", "Bez", "Oberfl", "Stablaenge", "Laenge", "GesLaenge",
                               "Anzahl", "Lage", "Schnitt1", "Schnitt2", "Schnitt2_1", "Schnitt2_2", "PosNr",
                               "Klinkung1", "Klinkung2", "HolzProf", "HolzProfArt", "LfdNrWerk"});
        zuschnitt.emplace_back("HolzMassX", "HolzMassY");
        zuschnitt.emplace_back("HolzMassY", "HolzMassX");
        auto pos = Same({"PosNr", "Stk", "Summe", "GlasPreis", "ElementPreis", "VKArtikelPreis", "Typ"});
        // The texts are stored under the longer lower-case names, so code that looks up the map
        // has to use those and not the attribute names.
        pos.emplace_back("Kurzbeschr", "kurzbeschreibung");
        pos.emplace_back("Genbeschr", "genbeschreibung");
        std::vector<std::string> kopfRechnung = {"Objektname", "Auftragsnr", "Angebotsnr", "Bearbeiter", "Summe",
                                                 "Datum", "Mwst", "MwstPz", "KundeNr"};
        // Adds Kunde1 to Kunde9 to the head fields of the invoice.
        for (int i = 1; i <= 9; ++i) kopfRechnung.push_back("Kunde" + std::to_string(i));
        using G = TTechvorGlbXML;
        // The order here is the order in which GlobalGroups reads and writes the lists. The local
        // lists are copied into each entry, so sharing one list between entries is fine.
        return std::vector<TExcelGroupDesc>{
            {"Profilbestellung", &G::ProfilBest, true, true, {},
             {"Objektname", "Auftragsnr", "Angebotsnr", "Bearbeiter", "Oberfl", "ProOberfl", "MaxProfile"},
             {{"Profil", profil}}},
            {"Glasbestellung", &G::GlasBest, true, true, {"ValuesInMM", "MaxGlasses"},
             {"Objektname", "Auftragsnr", "Angebotsnr", "Bearbeiter", "KundenNr", "KundenName"},
             {{"Glas", Same({"PosNr", "Anzahl", "FeldNr", "AufbauBez", "NurAufbau", "NurBez", "UW", "Bez1", "Bez2",
                             "SonderI", "SonderM", "SonderA", "Breite", "Hoehe", "Staerke", "SZR1", "SZR2", "Inhalt",
                             "Umfang", "Gewicht", "Preis", "Gesamt", "Info"})}}},
            {"Beschlagbestellung", &G::BeschlagBest, true, true, {}, kopfBest, {{"Artikel", beschlag}}},
            {"Zubehoerbestellung", &G::ZubehoerBest, true, true, {}, kopfBest, {{"Artikel", zubehoer}}},
            {"Dichtrahmenbestellung", &G::DichtRaBest, true, true, {}, kopfBest, {{"Artikel", dichtra}}},
            {"Materialbestellung", &G::MaterialBest, false, true, {"GlasInMM", "KeepStartrow"},
             {"Objektname", "Auftragsnr", "Angebotsnr", "Bearbeiter", "Kunde"},
             {{"Zubehoer", zubehoer}, {"Beschlag", beschlag}, {"Profile", profil}, {"DichtRa", dichtra},
              {"Glas", glaskalk}}},
            {"Zuschnittsliste", &G::Zuschnittsliste, true, false, {},
             {"Objektname", "Auftragsnr", "Angebotsnr", "Bearbeiter"}, {{"Zuschnitt", zuschnitt}}},
            {"Glaskalkulation", &G::glaskalk, true, false, {"MassInMM"},
             {"Objektname", "Auftragsnr", "Angebotsnr", "KdNr", "Name1", "Name2", "Bearbeiter", "Gesamtinhalt",
              "Gesamtumlauf", "Gesamtgewicht", "Summe", "Einsetzkosten", "Versiegelung", "Aufschlag", "Gewinn",
              "SummeNetto"},
             {{"Glas", glaskalk}}},
            {"Rechnung", &G::rechnung, true, false, {}, kopfRechnung, {{"Pos", pos}}},
        };
    }();
    return groups;
}

// Fills one order list from its element. Text settings go into maps and only for attributes that
// exist, so a lookup can tell a missing setting from an empty one. Nothing is cleared first: the
// caller passes a fresh record.
void ReadExcelGroup(Node* root, const TExcelGroupDesc& d, TGlbXmlExcelGroup& g) {
    Node* x = Child(Child(root, d.Element), "ExcelAusgabe");
    // Either of the two nested elements missing leaves the list at its defaults.
    if (!x) return;
    g.valid = x->GetBoolAttribute("Anzeigen");
    if (d.HasSheet) g.Sheet = x->GetTextAttribute("Sheet");
    g.Vorlage = x->GetTextAttribute("Vorlage");
    if (d.HasZeilenEinfuegen) g.ZeilenEinfuegen = x->GetBoolAttribute("ZeilenEinfuegen");
    std::string v;
    for (const auto& e : d.Extra)
        if (x->GetAttribute(e, v)) g.Extra[e] = v;
    // The two value-added-tax names are stored under a different spelling, MwSt and MwStPz;
    // WriteExcelGroup turns them back. Changing one place alone would lose the values when saving.
    if (Node* k = Child(x, "Kopf"))
        for (const auto& e : d.Kopf)
            if (k->GetAttribute(e, v)) g.Kopf[e == "Mwst" ? "MwSt" : e == "MwstPz" ? "MwStPz" : e] = v;
    for (const auto& [element, fields] : d.Items)
        if (Node* it = Child(x, element)) {
            // The entry is created as soon as the element exists, even if none of its attributes
            // does. The writer then writes the empty element again, so its presence is kept.
            auto& item = g.Items[element];
            for (const auto& [attr, field] : fields)
                if (it->GetAttribute(attr, v)) item[field] = v;
        }
}

void WriteExcelGroup(Node& root, const TExcelGroupDesc& d, const TGlbXmlExcelGroup& g) {
    Node& x = AddChild(AddChild(root, d.Element), "ExcelAusgabe");
    x.SetBoolAttribute("Anzeigen", g.valid);
    if (d.HasSheet) x.SetTextAttribute("Sheet", g.Sheet);
    x.SetTextAttribute("Vorlage", g.Vorlage);
    if (d.HasZeilenEinfuegen) x.SetBoolAttribute("ZeilenEinfuegen", g.ZeilenEinfuegen);
    // Goes by the map and not by the description: whatever key the map holds is written.
    for (const auto& [k, v] : g.Extra) x.SetTextAttribute(k, v);
    Node& kopf = AddChild(x, "Kopf");
    for (const auto& e : d.Kopf) {
        // The reverse look-up name for the two renamed fields; for the others the field is the
        // attribute name.
        const std::string field = e == "Mwst" ? "MwSt" : e == "MwstPz" ? "MwStPz" : e;
        auto it = g.Kopf.find(field);
        if (it != g.Kopf.end()) kopf.SetTextAttribute(e, it->second);
    }
    // Items follow the order of the description, and an item the record does not have is left out
    // completely.
    for (const auto& [element, fields] : d.Items) {
        auto item = g.Items.find(element);
        if (item == g.Items.end()) continue;
        Node& n = AddChild(x, element);
        for (const auto& [attr, field] : fields) {
            auto it = item->second.find(field);
            if (it != item->second.end()) n.SetTextAttribute(attr, it->second);
        }
    }
}

// ---- calculation ----

const std::vector<std::string>& KalkSheetPlaces() {
    // Attribute names of one calculation sheet that are stored under their own name. ReadKalk
    // takes those that exist; the writer does not need this list, since the map keys are the
    // attribute names.
    static const std::vector<std::string> v = {"Sheet", "Vorlage", "Objektname", "Auftragsnr", "Angebotsnr", "PosNr",
                                               "PosStk", "PosSerie", "PosHerst", "PosHerstBez", "PosBreite",
                                               "PosHoehe", "PosEinh", "PosFlaeche", "PosBeschreibung", "PosLos",
                                               "Bearbeiter", "Auftraggeber"};
    return v;
}
// "Gesamt" attribute → field.
const std::vector<std::pair<std::string, std::string>>& KalkTotals() {
    // The second name of each pair is the key in the map. Reader and writer walk this same list,
    // so a pair added here is covered in both directions.
    static const std::vector<std::pair<std::string, std::string>> v = [] {
        auto s = Same({"Profile", "ProfilVerschnitt", "Zubehoer", "Beschlag", "Bleche", "Daemmung", "KleinMat",
                       "SummeMat", "Geruestkosten", "RuestkostenFarbe", "Reisekosten", "Ausloesung", "SummeLohn",
                       "Paneel", "Versiegelung", "Einsetzkosten", "SummeGlas", "Sonderkosten", "SummeNetto",
                       "SummeKosten", "PreisVKArtikel", "PreisInklVK", "PKName", "PKKG", "PKPreis",
                       "OberflSortName", "OberflSortMenge", "ProfGew", "GlasGew", "GlasFl", "GlasUml", "GlasAnz",
                       "OhneGlasFl", "OhneGlasUml", "OhneGlasAnz", "PaneelFl", "PaneelUml", "PaneelAnz"});
        // These four differ only in upper and lower case between file and map, which matters
        // because map keys are compared exactly.
        s.emplace_back("HolzProfile", "Holzprofile");
        s.emplace_back("Glaseinkauf", "GlasEinkauf");
        s.emplace_back("Elementzukauf", "ElementZukauf");
        s.emplace_back("Kalkpreis", "KalkPreis");
        // Adds the numbered free fields Freie1 to Freie30 under their own names.
        for (int i = 1; i <= 30; ++i) s.emplace_back("Freie" + std::to_string(i), "Freie" + std::to_string(i));
        return s;
    }();
    return v;
}
// "Gesamt" sub-elements with their attributes; the last two kinds are only looked up.
struct TKalkPart {
    std::string Element;
    std::vector<std::pair<std::string, std::string>> Attrs;
    bool CreateOnly;
};
// Describes the sub-elements of the totals: the price parts with qm, kg and sum, the work steps
// with anz, h and sum, and parts without attributes, of which just the existence is kept.
const std::vector<TKalkPart>& KalkParts() {
    static const std::vector<TKalkPart> v = [] {
        std::vector<TKalkPart> p;
        for (const char* e : {"PreisStahl", "PreisOber", "PreisSicht"}) p.push_back({e, Same({"qm", "kg", "sum"}), false});
        std::vector<std::string> work = {"Fertigung"};
        // The first work step has no number, so the names run Fertigung, Fertigung2 up to
        // Fertigung15.
        for (int i = 2; i <= 15; ++i) work.push_back("Fertigung" + std::to_string(i));
        for (const char* e : {"Montage", "Montage2", "Demontage", "AV", "AV2", "AV3", "Abdichtung", "Verbinden",
                              "Folierung", "GeteiltVerb"})
            work.emplace_back(e);
        for (const auto& e : work) p.push_back({e, Same({"anz", "h", "sum"}), false});
        for (const char* e : {"GemeinMat", "GemeinLohn", "GewinnGlas", "GewinnPaneel", "GewinnMat", "GewinnZukauf",
                              "GewinnSonst", "GewinnLohn", "Planung", "ZuschlagSkonto", "Provision"})
            p.push_back({e, {}, true});
        for (const char* e : {"GemeinGlas", "Transport", "Zinsen", "Verwaltung"}) p.push_back({e, {}, true});
        return p;
    }();
    return v;
}

// The span points to a constant array that lives as long as the program, so returning it is cheap
// and stays valid.
TSettingsTable<TGlbXmlKalk> KalkTable() {
    using K = TGlbXmlKalk;
    static constexpr TSettingsAttr<TGlbXmlKalk> t[] = {
        AT("StandardKalkdat", &K::StandardKalkdat), AB("LfdMProfilAnzeigen", &K::LfdMProfilAnzeigen),
        AT("LohnAV2", &K::LohnAV2), AT("LohnAV3", &K::LohnAV3), AB("ShowLohnAV2", &K::ShowLohnAV2),
        AB("ShowLohnAV3", &K::ShowLohnAV3), AB("VorschlagNehmenAV2", &K::VorschlagNehmenAV2),
        AB("VorschlagNehmenAV3", &K::VorschlagNehmenAV3), AB("ZeitOhnePosMultAV2", &K::ZeitOhnePosMultAV2),
        AB("ZeitOhnePosMultAV3", &K::ZeitOhnePosMultAV3),
        AB("AutoUpdateApportionCosts", &K::AutoUpdateApportionCosts, true),
        ABoolArr<&K::LohnInKalkdat>("LohnInKalkdat", 1, 21), ATextArr<&K::LohnFertigung>("LohnFertigung", 5, 15),
        ABoolArr<&K::ZeitOhnePosMult>("ZeitOhnePosMult", 5, 15),
        ABoolArr<&K::ShowLohnFertigung>("ShowLohnFertigung", 5, 15),
        ABoolArr<&K::VorschlagNehmen>("VorschlagNehmenFertigung", 5, 15), AE<&K::UmlageKosten>("Umlagekosten")};
    return t;
}

// Reads the table attributes, then the numbered cost types, then the calculation sheets. Without
// the element the record keeps its defaults, and the later steps, including the one that
// guarantees a sheet, do not run.
void ReadKalk(Node* root, TGlbXmlKalk& k) {
    Node* x = Child(root, "Kalkulation");
    if (!x) return;
    ReadTable(*x, KalkTable(), k);
    int32_t loop = 1;
    for (; loop <= 30; ++loop) {
        // Cost types are numbered from 1 and stored at the same index, so element 0 of the array
        // stays unused. Gaps are allowed: a missing number leaves its entry at the default and the
        // loop goes on.
        Node* c = Child(x, "Kostenart" + std::to_string(loop));
        if (!c) continue;
        auto& ka = k.kostenarten[static_cast<std::size_t>(loop)];
        // The limit counts bytes, not characters, so a text with umlauts holds fewer than 30
        // characters.
        ka.text = CutUtf8Bytes(c->GetTextAttribute("Text"), 30);
        ka.zuord = static_cast<tStKostenArtZuord>(static_cast<uint8_t>(c->GetIntAttribute("Zuordnung")));
        ka.nummer = c->GetIntAttribute("Nummer");
        ka.inkalkdat = c->GetBoolAttribute("inkalkdat");
        // A cost type without a number of its own gets the number of its place: Kostenart7 without
        // Nummer becomes number 7.
        if (ka.nummer == 0) ka.nummer = loop;
    }
    // The list is emptied before the sheets in the file are appended, so a default entry does not
    // end up in front of them.
    k.excel.clear();
    for (Node* e : x->GetElements("ExcelAusgabe")) {
        TGlbXmlKalkSheet s;
        s.bez = e->GetTextAttribute("Bez");
        s.valid = e->GetBoolAttribute("Anzeigen");
        s.IsDefault = e->GetBoolAttribute("IsDefault");
        s.formel = e->GetTextAttribute("Formel");
        s.FragPosZeile = e->GetBoolAttribute("FragPosZeile");
        s.vertikal = e->GetBoolAttribute("vertikal");
        s.auchPos = e->GetIntAttribute("AuchPosweise");
        std::string v;
        // Only attributes that exist enter the map, as in the order lists.
        for (const auto& p : KalkSheetPlaces())
            if (e->GetAttribute(p, v)) s.Places[p] = v;
        if (Node* g = Child(e, "Gesamt")) {
            for (const auto& [a, f] : KalkTotals())
                if (g->GetAttribute(a, v)) s.alle[f] = v;
            for (const auto& part : KalkParts()) {
                Node* p = Child(g, part.Element);
                if (!p) continue;
                // Creating the map entry records that the element exists. For the parts without
                // attributes this empty entry is all that is stored, and WriteKalk recreates the
                // element from it.
                auto& m = s.Parts[part.Element];
                for (const auto& [a, f] : part.Attrs)
                    if (p->GetAttribute(a, v)) m[f] = v;
            }
        }
        k.excel.push_back(std::move(s));
    }
    // Guarantees at least one sheet, so code that takes the first one does not meet an empty list.
    if (k.excel.empty()) k.excel.emplace_back();
    for (auto& s : k.excel) s.index = loop;
}

// Writes the group in the layout ReadKalk expects, and skips what is still at its default or not
// in the maps.
void WriteKalk(Node& root, const TGlbXmlKalk& k) {
    Node& x = AddChild(root, "Kalkulation");
    WriteTable(x, KalkTable(), k);
    for (int i = 1; i <= 30; ++i) {
        const auto& ka = k.kostenarten[static_cast<std::size_t>(i)];
        // An entry equal to a fresh one is left out; the reader gives the same value for a missing
        // element. An entry with any field set is written whole.
        if (ka == TGlbXmlKalkKostenart{}) continue;
        Node& c = AddChild(x, "Kostenart" + std::to_string(i));
        c.SetTextAttribute("Text", ka.text);
        c.SetIntAttribute("Zuordnung", ka.zuord);
        c.SetIntAttribute("Nummer", ka.nummer);
        c.SetBoolAttribute("inkalkdat", ka.inkalkdat);
    }
    for (const auto& s : k.excel) {
        Node& e = AddChild(x, "ExcelAusgabe");
        e.SetTextAttribute("Bez", s.bez);
        e.SetBoolAttribute("Anzeigen", s.valid);
        e.SetBoolAttribute("IsDefault", s.IsDefault);
        e.SetTextAttribute("Formel", s.formel);
        e.SetBoolAttribute("FragPosZeile", s.FragPosZeile);
        e.SetBoolAttribute("vertikal", s.vertikal);
        e.SetIntAttribute("AuchPosweise", s.auchPos);
        for (const auto& [p, v] : s.Places) e.SetTextAttribute(p, v);
        Node& g = AddChild(e, "Gesamt");
        // Goes by the list of totals and not by the map, because the keys in the map may differ
        // from the attribute names, as with KalkPreis for the attribute Kalkpreis.
        for (const auto& [a, f] : KalkTotals()) {
            auto it = s.alle.find(f);
            if (it != s.alle.end()) g.SetTextAttribute(a, it->second);
        }
        for (const auto& [element, m] : s.Parts) {
            Node& p = AddChild(g, element);
            // The map key is used directly as attribute name. That works because the pairs in
            // KalkParts have the same name on both sides; a renamed pair there would need a
            // translation here.
            for (const auto& [f, v] : m) p.SetTextAttribute(f, v);
        }
    }
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// One settings group of a record: plain read and write functions, or a group object for the
// groups that carry data (an element with its attribute table, an order-list description).
template <class Root>
struct TGroupImpl {
    // Implementations are held through a shared pointer to this base. They are constant after
    // construction, so the group lists can be used by several readers at once.
    virtual ~TGroupImpl() = default;
    virtual void Read(Node* root, Root& r) const = 0;
    virtual void Write(Node& root, const Root& r) const = 0;
};

template <class Root>
class TGroup {
public:
    using Reader = void (*)(Node* root, Root&);
    using Writer = void (*)(Node& root, const Root&);
    // For groups without data of their own. Lambdas without captures convert to these function
    // pointers, so a lambda that captures something cannot be used here; anything it needs must be
    // static.
    TGroup(Reader read, Writer write) : fRead(read), fWrite(write) {}
    // For groups that carry data. Copies of the group share the one implementation.
    explicit TGroup(std::shared_ptr<const TGroupImpl<Root>> impl) : fImpl(std::move(impl)) {}
    // Either the implementation or the two functions are set, depending on the constructor used;
    // the implementation is asked first. The root may be null on reading, which the groups treat
    // like a missing element, but not on writing.
    void Read(Node* root, Root& r) const { fImpl ? fImpl->Read(root, r) : fRead(root, r); }
    void Write(Node& root, const Root& r) const { fImpl ? fImpl->Write(root, r) : fWrite(root, r); }

private:
    Reader fRead = nullptr;
    Writer fWrite = nullptr;
    std::shared_ptr<const TGroupImpl<Root>> fImpl;
};

// A group element whose attributes fill one sub-record; Missing runs when the element is absent,
// More reads and writes what the table cannot say (children, lists).
template <class Root, class Sub>
class TSubGroup : public TGroupImpl<Root> {
public:
    using Missing = void (*)(Sub&);
    using MoreReader = void (*)(Node&, Sub&);
    using MoreWriter = void (*)(Node&, const Sub&);
    // The element name and the table are stored as pointer and span, not copied, so both must
    // outlive the group. The tables in this code are static for that reason. The last three
    // functions may be null.
    TSubGroup(const char* element, Sub Root::*m, TSettingsTable<Sub> table, Missing missing, MoreReader moreRead,
              MoreWriter moreWrite)
        : fElement(element), fMember(m), fTable(table), fMissing(missing), fMoreRead(moreRead), fMoreWrite(moreWrite) {}
    void Read(Node* root, Root& r) const override {
        Node* x = Child(root, fElement);
        // Missing sets defaults only for the case that the whole element is absent. When the
        // element exists, the defaults in the table apply instead, and the two sets need not
        // agree: the shutdown timeout is 30 without the element but 0 when just its attribute is
        // missing.
        if (!x) {
            if (fMissing) fMissing(r.*fMember);
            return;
        }
        ReadTable(*x, fTable, r.*fMember);
        // Runs after the table, so it can correct values that the table has just read.
        if (fMoreRead) fMoreRead(*x, r.*fMember);
    }
    // The element is written even if its fields are all at their defaults. From then on the
    // Missing function no longer applies to that file.
    void Write(Node& root, const Root& r) const override {
        Node& x = AddChild(root, fElement);
        WriteTable(x, fTable, r.*fMember);
        if (fMoreWrite) fMoreWrite(x, r.*fMember);
    }

private:
    const char* fElement;
    Sub Root::*fMember;
    TSettingsTable<Sub> fTable;
    Missing fMissing;
    MoreReader fMoreRead;
    MoreWriter fMoreWrite;
};

// Wraps the pieces into a group; record and sub-record types follow from the member pointer unless
// given.
template <class Root, class Sub>
TGroup<Root> Grp(const char* element, Sub Root::*m, TSettingsTable<Sub> table,
                 typename TSubGroup<Root, Sub>::Missing missing = nullptr,
                 typename TSubGroup<Root, Sub>::MoreReader moreRead = nullptr,
                 typename TSubGroup<Root, Sub>::MoreWriter moreWrite = nullptr) {
    return TGroup<Root>(std::make_shared<TSubGroup<Root, Sub>>(element, m, table, missing, moreRead, moreWrite));
}

// Every child element named Item appends one entry read by the table.
template <class E>
void ReadList(Node& x, const char* item, std::vector<E>& list, TSettingsTable<E> table) {
    for (Node* c : x.GetElements(item)) {
        // Each entry starts from a fresh value, so fields outside the table are defined as well.
        // Entries are appended without clearing the list, which relies on the record having been
        // reset before.
        E e{};
        ReadTable(*c, table, e);
        list.push_back(std::move(e));
    }
}
template <class E>
void WriteList(Node& x, const char* item, const std::vector<E>& list, TSettingsTable<E> table) {
    // Keeps the order of the list, so the next read gives the entries back in the same order.
    for (const auto& e : list) WriteTable(AddChild(x, item), table, e);
}

// Station numbers and toolsets that do not fit are left out of the list (logged), so that a bad
// entry never stops the read.
bool FitsStation(const Node& c, int16_t& cncid, int16_t& prio, uint8_t& toolset) {
    // The values are read in full width first; casting at once would turn 65537 into station 1
    // without any sign of trouble.
    const int32_t id = c.GetIntAttribute("cncid"), p = c.GetIntAttribute("prio"), ts = c.GetIntAttribute("toolset");
    if (id < -32768 || id > 32767 || p < -32768 || p > 32767 || ts < 0 || ts > 255) {
        DebugLog("baz: station entry out of range skipped (cncid " + std::to_string(id) + ")", kLogCategory);
        return false;
    }
    // The outputs are assigned only after the range test, so a refused entry leaves the caller's
    // values unchanged.
    cncid = static_cast<int16_t>(id);
    prio = static_cast<int16_t>(p);
    toolset = static_cast<uint8_t>(ts);
    return true;
}

// The position in this array is the material index used in Materialdarstellung. The loops that use
// it skip md_StegPA, which has no element of its own.
const char* const kMaterialElements[12] = {"ALU",          "STAHL",        "STEG",           "",
                                           "DICHTUNG",     "SCHAUM",       "KUNSTSTOFF",     "HOLZ",
                                           "Versiegelung", "HinterFuellung", "MatBeton",     "MatPutz"};
// The position is the index of the layer in the record's cid array. Moving a name would attach
// stored layers to another entry.
const char* const kLayerElements[18] = {"LayerUK",    "LayerProf",  "LayerFasProf", "LayerFasIsol", "LayerFasDruck",
                                        "LayerFasDeckel", "LayerHolz", "LayerDicht", "LayerPaneel", "LayerGlas",
                                        "LayerBemass", "LayerTexte", "LayerWandAn", "LayerZub", "LayerPosPlan",
                                        "LayerPosBem", "LayerPosInfo", "LayerTuerbesch"};

using G = TTechvorGlbXML;

// Declared here because the group list below names both functions, while their tables stand at the
// end.
void ReadGlobalEE(Node* root, TTechvorGlbXML& g);
void WriteGlobalEE(Node& root, const TTechvorGlbXML& g);

// An order list, read by its description.
class TExcelGroup : public TGroupImpl<G> {
public:
    explicit TExcelGroup(const TExcelGroupDesc& d) : fDesc(d) {}
    void Read(Node* root, G& r) const override { ReadExcelGroup(root, fDesc, r.*(fDesc.Member)); }
    void Write(Node& root, const G& r) const override { WriteExcelGroup(root, fDesc, r.*(fDesc.Member)); }

private:
    // A reference into the static vector of ExcelGroups; a description built on the fly would
    // leave it dangling.
    const TExcelGroupDesc& fDesc;
};

// The full list of groups of the global file, in the order in which they are read and written.
// Built once at first use and shared afterwards. A new group is added here and is then covered by
// reading, by writing and by the search in WriteGlobalGroupTo.
const std::vector<TGroup<G>>& GlobalGroups() {
    static const std::vector<TGroup<G>> groups = [] {
        std::vector<TGroup<G>> v;
        v.push_back({[](Node* root, G& r) { ReadOfferOptions(root, r.fOfferOption); },
                     [](Node& root, const G& r) { WriteOfferOptions(root, r.fOfferOption); }});
        // One group object per order list. Iterating by reference matters, because each object
        // keeps a reference to its description.
        for (const auto& d : ExcelGroups()) v.push_back(TGroup<G>(std::make_shared<TExcelGroup>(d)));
        v.push_back({[](Node* root, G& r) { ReadKalk(root, r.kalk); },
                     [](Node& root, const G& r) { WriteKalk(root, r.kalk); }});
        // 3.119 groups in reading order.
        static constexpr TSettingsAttr<TGlbTobit> kTable1[] = {AT("Servername", &TGlbTobit::Servername), AT("Filename", &TGlbTobit::filename)};
        v.push_back(Grp<G, TGlbTobit>("Tobit", &G::tobit,
                                      kTable1));
        {
            using V = TGlbVcs;
            static constexpr TSettingsAttr<TGlbVcsHersteller> kTable2[] = {AT("Master", &TGlbVcsHersteller::master), AT("Hkey", &TGlbVcsHersteller::hkey)};
            // The lambdas read the static table without capturing it, which keeps them convertible
            // to the function pointers that Grp expects.
            auto rd = [](Node& x, V& s) { ReadList<TGlbVcsHersteller>(x, "Hersteller", s.hersteller, kTable2); };
            auto wr = [](Node& x, const V& s) { WriteList<TGlbVcsHersteller>(x, "Hersteller", s.hersteller, kTable2); };
            static constexpr TSettingsAttr<V> kTable3[] = {AT("lastcommit", &V::lastcommit), AT("onlyherst", &V::onlyherst),
                                   AI("SupplierID", &V::SupplierID), AT("SupplierName", &V::SupplierName),
                                   AI("lastupdate", &V::lastupdate), AI("updatecnt", &V::updatecnt),
                                   AI("UserID", &V::UserID), AB("UserExtern", &V::UserExtern), AB("UsesQcz", &V::UsesQcz)};
            // The attributes of the element come from the table, its list of Hersteller children
            // from the two extra functions.
            v.push_back(Grp<G, V>("VCS", &G::vcs,
                                  kTable3,
                                  {}, rd, wr));
        }
        v.push_back({[](Node* root, G& r) {
                         // Cut to three characters, not bytes, so a currency sign of several bytes
                         // is not split. Without the element the field keeps its default.
                         if (Node* x = Child(root, "EURO")) r.EURO = Utf8Left(x->GetTextAttribute("dispname"), 3);
                     },
                     [](Node& root, const G& r) { AddChild(root, "EURO").SetTextAttribute("dispname", r.EURO); }});
        {
            using O = TGlbOpti2D;
            static constexpr TSettingsAttr<O> kTable4[] = {AI("schnittbreite", &O::schnittbreite), AB("drehbar", &O::drehbar, true),
                                   AB("fastopti", &O::fastopti), AF("verwrest", &O::verwrest),
                                   AB("prefervorgstk", &O::PreferVorgStk)};
            // Without the element drehbar has to be set here, because the table with the same
            // default is then never consulted.
            v.push_back(Grp<G, O>("Opti2D", &G::Opti2D,
                                  kTable4,
                                  [](O& o) { o.drehbar = true; }));
        }
        v.push_back({[](Node* root, G& r) {
                         Node* x = Child(root, "Schnittkonstruktion");
                         if (!x) return;
                         // A missing layer element leaves that one layer at its default and does
                         // not end the loop.
                         for (int i = 0; i < 18; ++i)
                             if (Node* l = Child(x, kLayerElements[i])) {
                                 auto& c = r.cid[static_cast<std::size_t>(i)];
                                 c.nr = l->GetIntAttribute("Nr");
                                 c.col = l->GetIntAttribute("Col");
                                 c.bez = l->GetTextAttribute("Bez");
                                 c.bezs = l->GetTextAttribute("BezS");
                             }
                     },
                     [](Node& root, const G& r) {
                         Node& x = AddChild(root, "Schnittkonstruktion");
                         // All 18 layers are written, in the order of the name array.
                         for (int i = 0; i < 18; ++i) {
                             const auto& c = r.cid[static_cast<std::size_t>(i)];
                             Node& l = AddChild(x, kLayerElements[i]);
                             l.SetIntAttribute("Nr", c.nr);
                             l.SetIntAttribute("Col", c.col);
                             l.SetTextAttribute("Bez", c.bez);
                             l.SetTextAttribute("BezS", c.bezs);
                         }
                     }});
        v.push_back({ReadGlobalEE, WriteGlobalEE});
        v.push_back({[](Node* root, G& r) {
                         if (Node* x = Child(root, "Report")) r.ReportOwnAddress = x->GetIntAttribute("OwnAddress");
                     },
                     [](Node& root, const G& r) { AddChild(root, "Report").SetIntAttribute("OwnAddress", r.ReportOwnAddress); }});
        {
            using S = TGlbSSO;
            static constexpr TSettingsAttr<S> kTable5[] = {AI("ssotimeout", &S::ssoShutdownTimeout), AE<&S::ssoShutdownType>("ssoendtype")};
            // The timeout of 30 and the type that never shuts down hold for a file without this
            // element. An existing element takes its values from the table, where an absent
            // timeout is 0.
            v.push_back(Grp<G, S>("SSO", &G::sso,
                                  kTable5,
                                  [](S& s) {
                                      s.ssoShutdownTimeout = 30;
                                      s.ssoShutdownType = sso_never_shutdown;
                                  }));
        }
        {
            using A = TGlbAusdrucke;
            static constexpr TSettingsAttr<A> kTable6[] = {AB("valid", &A::valid), AE<&A::WerkMitRiegelStgBarcode>("WerkMitRiegelStgBarcode"),
                 AE<&A::WerkMitZeiterfassungBarcode>("WerkMitZeiterfassungBarcode"), AE<&A::ProjektPlanIsoGlasBez>("ProjektPlanIsoGlasBez"),
                 AB("WerkMitZeit", &A::WerkMitZeit),
                 AB("WerkMitZeitDetailliert", &A::WerkMitZeitDetailliert),
                 AB("ProjektPlanGlasOhneStk", &A::ProjektPlanGlasOhneStk),
                 AB("ProjektPlanGlasOhneStaerke", &A::ProjektPlanGlasOhneStaerke),
                 AB("ProjektPlanGlasOhneFlaeche", &A::ProjektPlanGlasOhneFlaeche),
                 AB("ProjektPlanGlasOhneAbm", &A::ProjektPlanGlasOhneAbm),
                 AB("ProjektPlanGlasOhneAufbau", &A::ProjektPlanGlasOhneAufbau),
                 AB("AngebotOhneUeberschrift", &A::AngebotOhneUeberschrift),
                 AB("MontMitZeit", &A::MontMitZeit),
                 AB("MitWasserzeichen", &A::MitWasserzeichen),
                 AB("OptiVerschnittNichtSpeichern", &A::OptiVerschnittNichtSpeichern),
                 AB("LagerListeLinienDurch", &A::LagerListeLinienDurch),
                 AB("ShowDirInPrintout", &A::ShowDirInPrintout),
                 AB("NewProcessForPrintoutDisabledByUpdate", &A::NewProcessForPrintoutDisabledByUpdate),
                 AB("PosKurzInfoNichtFuerEinzelPosListe", &A::PosKurzInfoNichtFuerEinzelPosListe),
                 AB("OptiStaebeEinzeln", &A::OptiStaebeEinzeln),
                 AB("OptiEtikettenNachPos", &A::OptiEtikettenNachPos),
                 AB("ArbeitszeitenMitKosten", &A::ArbeitszeitenMitKosten),
                 AB("OptiRahmenFlGetrennt", &A::OptiRahmenFlGetrennt),
                 AB("PosNumerierungWerk", &A::PosNumerierungWerk),
                 AB("FNameAlsPNummer", &A::FNameAlsPNummer),
                 AB("SchnittIVals9045", &A::SchnittIVals9045),
                 AB("MasstabNichtAufAngebot", &A::MasstabNichtAufAngebot),
                 AB("ImmerOhnePosGewicht", &A::ImmerOhnePosGewicht),
                 AB("RestlaengenAufMatAna", &A::RestlaengenAufMatAna),
                 AB("NotPosGewichtAufWerk", &A::NotPosGewichtAufWerk),
                 AB("NotPosGewichtAufMontplan", &A::NotPosGewichtAufMontplan),
                 AB("TabellenAsTabs", &A::TabellenAsTabs),
                 AB("GlasMM", &A::GlasMM),
                 AB("SonderglasAI", &A::SonderglasAI),
                 AB("PosMultiWerk", &A::PosMultiWerk),
                 AB("AusdruckSWIntern", &A::AusdruckSWIntern),
                 AB("AusdruckSWPosPlan", &A::AusdruckSWPosPlan),
                 AB("AusdruckSWAngebot", &A::AusdruckSWAngebot),
                 AB("PapierschachtNichtSetzen", &A::PapierschachtNichtSetzen),
                 AB("WPDontChangePrinterDefaults", &A::WPDontChangePrinterDefaults),
                 AB("WPDefaultPapersizeLetter", &A::WPDefaultPapersizeLetter),
                 AB("ProfBestInRoh", &A::ProfBestInRoh),
                 AB("NewProcessForPrintout", &A::NewProcessForPrintout, true), AT("Wasserzeichen", &A::Wasserzeichen),
                 ACustom<A>("BezRabatte",
                  [](const Node& x, A& a, const TSettingsAttr<A>&) {
                      // One custom entry covers two arrays that belong together: the name and the
                      // surcharge flag of each of four rebates. BezRabatte1 and IstZuschlag1 go to
                      // element 0.
                      for (int i = 0; i < 4; ++i) {
                          a.BezRabatte[static_cast<std::size_t>(i)] = x.GetTextAttribute("BezRabatte" + std::to_string(i + 1));
                          a.IstZuschlag[static_cast<std::size_t>(i)] = x.GetBoolAttribute("IstZuschlag" + std::to_string(i + 1));
                      }
                  },
                  [](Node& x, const A& a, const TSettingsAttr<A>&) {
                      // Must use the same names and the same shift by one as the reader above.
                      for (int i = 0; i < 4; ++i) {
                          x.SetTextAttribute("BezRabatte" + std::to_string(i + 1), a.BezRabatte[static_cast<std::size_t>(i)]);
                          x.SetBoolAttribute("IstZuschlag" + std::to_string(i + 1), a.IstZuschlag[static_cast<std::size_t>(i)]);
                      }
                  }),
                 AB("UhrzeitImSeitenkopf", &A::UhrzeitimSeitenKopf), AE<&A::UWertausgabeUKFormat>("UWertausgabeUKFormat"),
                 AF("DefaultResidualLength", &A::DefaultResidualLength, 1000),
                 AB("OptiBildNurSchematisch", &A::optibildnurschematisch),
                 AB("OptiBildImmerDarstellen", &A::optiBildImmerDarstellen, true),
                 AF("BarcodeRatio", &A::BarcodeRatio, 2.0f), AI("BemassWerk", &A::BemassWerk),
                 AB("BemassWerkGueltig", &A::BemasswerkGueltig)};
            // The element name is spelled this way in the files and also in
            // SetGlobalDefaultResidualLength; the spelling must stay the same in both places.
            v.push_back(Grp<G, A>(
                "Audrucke", &G::ausdrucke,
                kTable6,
                [](A& a) {
                    // Values for a missing element. SetGlobalDefaultResidualLength reads them
                    // through this path before it writes the group for the first time.
                    a.LagerListeLinienDurch = a.OptiVerschnittNichtSpeichern = a.optiBildImmerDarstellen = true;
                    a.DefaultResidualLength = 1000;
                    a.BarcodeRatio = 2.0f;
                }));
        }
        v.push_back({[](Node* root, G& r) {
                         // These two lines belong to the printout record, which an earlier group
                         // has filled, so this group has to stay behind it in the list. They stand
                         // before the test for the element because they are needed even when there
                         // is none.
                         r.ausdrucke.valid = true;
                         // Zero or a negative ratio in the file is replaced by 2, so code that
                         // uses the ratio as a factor or divisor gets a positive number.
                         if (r.ausdrucke.BarcodeRatio <= 0) r.ausdrucke.BarcodeRatio = 2.0f;
                         Node* x = Child(root, "Materialdarstellung");
                         if (!x) return;
                         for (int i = 0; i < 12; ++i) {
                             // This material has no element and keeps its default; the writer
                             // skips it in the same way.
                             if (i == md_StegPA) continue;
                             Node* m = Child(x, kMaterialElements[i]);
                             // A missing material leaves just this entry at its default.
                             if (!m) continue;
                             auto& d = r.Materialdarstellung[static_cast<std::size_t>(i)];
                             d.valid = m->GetBoolAttribute("valid");
                             d.Farbe = m->GetIntAttribute("Farbe");
                             d.Fuellung = m->GetIntAttribute("Fuellung");
                             d.filldist = m->GetSingAttribute("Filldist");
                             d.winkel = m->GetSingAttribute("Winkel");
                         }
                     },
                     [](Node& root, const G& r) {
                         Node& x = AddChild(root, "Materialdarstellung");
                         for (int i = 0; i < 12; ++i) {
                             if (i == md_StegPA) continue;
                             const auto& d = r.Materialdarstellung[static_cast<std::size_t>(i)];
                             Node& m = AddChild(x, kMaterialElements[i]);
                             m.SetBoolAttribute("valid", d.valid);
                             m.SetIntAttribute("Farbe", d.Farbe);
                             m.SetIntAttribute("Fuellung", d.Fuellung);
                             m.SetSingAttribute("Filldist", d.filldist, 6);
                             m.SetSingAttribute("Winkel", d.winkel, 6);
                         }
                     }});
        v.push_back({[](Node* root, G& r) {
                         Node* x = Child(root, "Schnittstellen");
                         if (!x) return;
                         std::string val;
                         for (const char* n : {"TRZ", "MEGACAD", "WINISO2D", "KFMEXPORTXML_DATE", "REBATEKALKEXPORTXML_DATE",
                                               "REBATERABEXPORTXML_DATE", "REBATEKKFMEXPORTXML_DATE",
                                               "GLASSISOEXPORTXML_DATE", "GLASSPANEXPORTXML_DATE", "GLASSNOREXPORTXML_DATE"})
                             if (x->GetAttribute(n, val)) r.schnittstellen.Dates[n] = val;
                         // The address is stored in the InfoServer record although it is read from
                         // this element; the group that reads the FPC list fills another part of
                         // the same record.
                         r.InfoServer.InfoServerUrl = x->GetTextAttribute("INFOSERVERURL");
                     },
                     [](Node& root, const G& r) {
                         Node& x = AddChild(root, "Schnittstellen");
                         // Writes whatever dates the map holds, so dates that were absent when
                         // reading stay absent.
                         for (const auto& [k, val] : r.schnittstellen.Dates) x.SetTextAttribute(k, val);
                         x.SetTextAttribute("INFOSERVERURL", r.InfoServer.InfoServerUrl);
                     }});
        {
            using I = TGlbIft;
            static constexpr TSettingsAttr<I> kTable7[] = {AT("energyLabelLogo", &I::energyLabelLogo), AT("username", &I::username),
                                   AT("ClientId", &I::ClientId), AT("AuthorizedRepresentative", &I::AuthorizedRepresentative),
                                   ASecret64("password", &I::password)};
            // The password entry in this table is Base64 text in the file and plain only inside
            // the secret type.
            v.push_back(Grp<G, I>("ift", &G::ift,
                                  kTable7));
        }
        {
            using X = TGlbXMLArticleExport;
            static constexpr TSettingsAttr<X> kTable8[] = {AT("DIRECTORY", &X::DIRECTORY), AT("NAME", &X::NAME), AB("WITHDRAWINGS", &X::WITHDRAWINGS),
                                   AI("DRAWINGSFORMAT", &X::DRAWINGSFORMAT), AI("DRAWINGSSCALE", &X::DRAWINGSSCALE),
                                   AT("PRINTGUIDELINE", &X::PRINTGUIDELINE), AE<&X::FILTER>("FILTER")};
            v.push_back(Grp<G, X>("XMLArticleExport", &G::XMLArticleExport,
                                  kTable8,
                                  {}, [](Node&, X& x) {
                                      // A scale of 0, whether written that way or absent, becomes
                                      // 1. This runs only if the element exists; otherwise the
                                      // record keeps its own default.
                                      if (x.DRAWINGSSCALE == 0) x.DRAWINGSSCALE = 1;
                                  }));
        }
        {
            using Z = TZarqSettingsOld;
            static constexpr TSettingsAttr<Z> kTable9[] = {AB("Active", &Z::Active), AT("DatabaseServer", &Z::DatabaseServer), AT("DatabaseName", &Z::DatabaseName),
                 AT("FTPUsername", &Z::FTPUsername), ASecret("FTPPassword", &Z::FTPPassword),
                 AT("FTPDomain", &Z::FTPDomain), AT("FTPPath", &Z::FTPPath), AT("EMAILUsername", &Z::EMAILUsername),
                 ASecret("EMAILPassword", &Z::EMAILPassword), AT("EMAILServer", &Z::EMAILServer),
                 AI("EMAILPort", &Z::EMAILPort), AT("EMAILRecipient", &Z::EMAILRecipient),
                 AT("EMAILSenderAddress", &Z::EMAILSenderAddress), AT("EMAILSenderName", &Z::EMAILSenderName),
                 AT("TarvonMarke", &Z::TarvonMarke), AE<&Z::TarvonStaette>("TarvonStaette"),
                 AT("TarvonProjectCode", &Z::TarvonProjectCode), AT("CustomerName", &Z::CustomerName),
                 AT("CustomerID", &Z::CustomerID), AT("ReplyEMail", &Z::ReplyEMail),
                 AI("NextOrderNo", &Z::NextOrderNo, 1), AT("ExportPath", &Z::ExportPath),
                 AB("PartDelivAllowed", &Z::PartDelivAllowed, true), AT("DiscountCodeAvailable", &Z::DiscountCodeAvailable),
                 AB("ShowInstallerField", &Z::ShowInstallerField), AD("LastOrderDate", &Z::LastOrderDate),
                 AI("CurrentOrderCount", &Z::CurrentOrderCount), AB("GrossPriceInPrintout", &Z::GrossPriceInPrintout),
                 AE<&Z::ArticleSortType>("ArticleSortType"), AE<&Z::VisibleSideForLProfiles>("VisibleSideForLProfiles")};
            v.push_back(Grp<G, Z>(
                "Zarq", &G::Zarqold,
                kTable9,
                [](Z& z) { z.TarvonMarke = "FW"; },
                [](Node&, Z& z) {
                    // Runs after the table: a count that is 0 or absent becomes 1. Without the
                    // element neither the table nor this step runs, and only the preset text above
                    // is set.
                    if (z.CurrentOrderCount == 0) z.CurrentOrderCount = 1;
                }));
        }
        v.push_back({[](Node* root, G& r) {
                         if (Node* x = Child(root, "firmenkopf"))
                             for (int i = 1; i <= 5; ++i)
                                 r.firmenkopf[static_cast<std::size_t>(i - 1)] = x->GetIntAttribute("adresse" + std::to_string(i));
                     },
                     [](Node& root, const G& r) {
                         Node& x = AddChild(root, "firmenkopf");
                         for (int i = 1; i <= 5; ++i)
                             x.SetIntAttribute("adresse" + std::to_string(i), r.firmenkopf[static_cast<std::size_t>(i - 1)]);
                     }});
        {
            using D = TGlbXmlDichtungsautomat;
            static constexpr TSettingsAttr<D> kTable10[] = {AE<&D::typ>("typ"), AT("verz", &D::verz), ATextArr<&D::lemuthdichtnr>("lemuthdnr", 0, 8)};
            v.push_back(Grp<G, D>("dichtautomat", &G::dichtautomat,
                                  kTable10));
            using E = TGlbXmlEckPresse;
            static constexpr TSettingsAttr<E> kTable11[] = {AE<&E::typ>("typ"), AT("verz", &E::verz)};
            // Two small groups with their own element; they share the block with the neighbours
            // just to keep the short type names local.
            v.push_back(Grp<G, E>("eckpresse", &G::eckpresse, kTable11));
            using I = TGlbGlasImport;
            // Two arrays run side by side, 0 to 86: the column number and whether that column is
            // used. Both hold 87 entries and must keep the same range.
            static constexpr TSettingsAttr<I> kTable12[] = {AT("Filename", &I::Filename), AI("Art", &I::Art), AIntArr<&I::datacols>("datacol", 0, 86),
                                   ABoolArr<&I::datacolsvalid>("datacolvalid", 0, 86)};
            v.push_back(Grp<G, I>("GlasImport", &G::GlasImport,
                                  kTable12));
        }
        // The group of the machining centres. It has three parts that are read in steps: the
        // camera numbers, the settings and the company standard. Each missing part ends the read
        // at that point, so the later parts keep their state.
        v.push_back({[](Node* root, G& r) {
                         Node* x = Child(root, "baz");
                         if (!x) return;
                         auto& p = r.pbz;
                         // Read before the settings are looked up, so these entries are taken even
                         // if the settings element is missing. Each element child counts, whatever
                         // its name is.
                         if (Node* s = Child(x, "sccamnr"))
                             for (Node* c : s->Children())
                                 if (c->NodeType() == TNodeType::Element)
                                     p.sccamnr.push_back({c->GetTextAttribute("herst"), c->GetTextAttribute("orig"),
                                                          c->GetTextAttribute("nr"), c->GetTextAttribute("bsp")});
                         Node* s = Child(x, "settings");
                         // Without the settings the company standard is not looked at either;
                         // stations and exclusions are emptied explicitly.
                         if (!s) {
                             for (auto& st : p.Stations) st.clear();
                             p.excludes.clear();
                             return;
                         }
                         p.AuchProfOhneBearb = s->GetBoolAttribute("AuchProfOhneBearb");
                         p.AlleGrundprofile = s->GetBoolAttribute("AlleGrundprofile");
                         p.AlleFluegelprofile = s->GetBoolAttribute("AlleFluegelprofile");
                         p.AlleZusatzprofile = s->GetBoolAttribute("AlleZusatzprofile");
                         p.AlleGlasFalzprofile = s->GetBoolAttribute("AlleGlasFalzprofile");
                         p.BPlan_NeueSeite = s->GetBoolAttribute("BPlanNeueSeite");
                         p.SummarizeSameProfiles = s->GetBoolAttribute("SummarizeSameProfiles");
                         p.KommissionFragen = s->GetBoolAttribute("KommissionFragen");
                         p.CncMachiningsMarker = s->GetTextAttribute("CncMachiningsMarker");
                         p.ForceCollision = s->GetBoolAttribute("ForceNotchCollision");
                         p.CircleWorkMapConverted = s->GetBoolAttribute("CircleWorkMapConverted");
                         p.UstdRevisionConverted = s->GetBoolAttribute("UstdRevisionConverted");
                         // Stored as one byte: the low eight bits of the integer in the file.
                         p.BPlanArtSort = static_cast<uint8_t>(s->GetIntAttribute("BPlanArtSort"));
                         p.BPlanArtSort2 = static_cast<uint8_t>(s->GetIntAttribute("BPlanArtSort2"));
                         Node* b = Child(x, "betriebsstandard");
                         // The settings above are kept; just stations and exclusions stay empty.
                         if (!b) return;
                         p.BetriebsstandardValid = b->GetBoolAttribute("valid");
                         if (Node* prio = Child(b, "prio"))
                             for (uint8_t st = 1; st <= 15; ++st) {
                                 std::string tag;
                                 Pbzkl_GetXmlTagname(st, tag);
                                 Node* e = Child(prio, tag);
                                 // A station without an element keeps an empty list; the others
                                 // are still read.
                                 if (!e) continue;
                                 int16_t pos = 0;
                                 for (Node* c : e->Children()) {
                                     if (c->NodeType() != TNodeType::Element) continue;
                                     // Counted before the range check, so a refused entry still
                                     // uses up its position. If the first entry is refused, the
                                     // second one without a priority gets 2 and the order of the
                                     // rest is kept.
                                     ++pos;
                                     TPBZToolsetRec rec;
                                     if (!FitsStation(*c, rec.cncid, rec.prio, rec.toolset)) continue;
                                     // A priority of 0 means none was given and is replaced by the
                                     // position among the element children, counted from 1.
                                     if (rec.prio == 0) rec.prio = pos;
                                     p.Stations[st].push_back(rec);
                                 }
                             }
                         if (Node* ex = Child(b, "excludes"))
                             for (Node* c : ex->Children()) {
                                 if (c->NodeType() != TNodeType::Element) continue;
                                 const int32_t id = c->GetIntAttribute("cncid"), ts = c->GetIntAttribute("cncid_toolset");
                                 // The same limits as for stations, but without a priority, as
                                 // exclusions have no order. Checked before the casts below, which
                                 // would otherwise cut the numbers.
                                 if (id < -32768 || id > 32767 || ts < 0 || ts > 255) {
                                     DebugLog("baz: exclude entry out of range skipped", kLogCategory);
                                     continue;
                                 }
                                 TPBZExclude e;
                                 e.herst = c->GetTextAttribute("herst");
                                 e.cnc.cncid = static_cast<int16_t>(id);
                                 e.cnc.toolset = static_cast<uint8_t>(ts);
                                 p.excludes.push_back(e);
                             }
                     },
                     [](Node& root, const G& r) {
                         const auto& p = r.pbz;
                         Node& x = AddChild(root, "baz");
                         Node& sc = AddChild(x, "sccamnr");
                         // The element name entry is free here, since the reader takes any element
                         // child.
                         for (const auto& e : p.sccamnr) {
                             Node& c = AddChild(sc, "entry");
                             c.SetTextAttribute("herst", e.herst);
                             c.SetTextAttribute("orig", e.orig);
                             c.SetTextAttribute("nr", e.nr);
                             c.SetTextAttribute("bsp", e.bsp);
                         }
                         Node& s = AddChild(x, "settings");
                         s.SetBoolAttribute("AuchProfOhneBearb", p.AuchProfOhneBearb);
                         s.SetBoolAttribute("AlleGrundprofile", p.AlleGrundprofile);
                         s.SetBoolAttribute("AlleFluegelprofile", p.AlleFluegelprofile);
                         s.SetBoolAttribute("AlleZusatzprofile", p.AlleZusatzprofile);
                         s.SetBoolAttribute("AlleGlasFalzprofile", p.AlleGlasFalzprofile);
                         s.SetBoolAttribute("BPlanNeueSeite", p.BPlan_NeueSeite);
                         s.SetBoolAttribute("SummarizeSameProfiles", p.SummarizeSameProfiles);
                         s.SetBoolAttribute("KommissionFragen", p.KommissionFragen);
                         s.SetTextAttribute("CncMachiningsMarker", p.CncMachiningsMarker);
                         s.SetBoolAttribute("ForceNotchCollision", p.ForceCollision);
                         s.SetBoolAttribute("CircleWorkMapConverted", p.CircleWorkMapConverted);
                         s.SetBoolAttribute("UstdRevisionConverted", p.UstdRevisionConverted);
                         s.SetIntAttribute("BPlanArtSort", p.BPlanArtSort);
                         s.SetIntAttribute("BPlanArtSort2", p.BPlanArtSort2);
                         Node& b = AddChild(x, "betriebsstandard");
                         b.SetBoolAttribute("valid", p.BetriebsstandardValid);
                         Node& prio = AddChild(b, "prio");
                         for (uint8_t st = 1; st <= 15; ++st) {
                             std::string tag;
                             Pbzkl_GetXmlTagname(st, tag);
                             // Stations without entries get an empty element, so the file shows
                             // the full set of names.
                             Node& e = AddChild(prio, tag);
                             for (const auto& rec : p.Stations[st]) {
                                 Node& c = AddChild(e, "entry");
                                 c.SetIntAttribute("cncid", rec.cncid);
                                 c.SetIntAttribute("toolset", rec.toolset);
                                 // The priority is written as it stands in the record, including
                                 // those that were derived from the position, so they become fixed
                                 // values after the first save.
                                 c.SetIntAttribute("prio", rec.prio);
                             }
                         }
                         Node& ex = AddChild(b, "excludes");
                         for (const auto& e : p.excludes) {
                             Node& c = AddChild(ex, "entry");
                             c.SetTextAttribute("herst", e.herst);
                             c.SetIntAttribute("cncid", e.cnc.cncid);
                             c.SetIntAttribute("cncid_toolset", e.cnc.toolset);
                         }
                     }});
        v.push_back({[](Node* root, G& r) {
                         // Clears the array even though the record is fresh, so the group gives
                         // the same result when it is read alone.
                         r.APItemTypes.fill(0);
                         if (Node* x = Child(root, "APItemTypes"))
                             for (Node* c : x->GetElements("itemtype")) {
                                 const int32_t t = c->GetIntAttribute("type");
                                 // Types outside 0 to 43 are ignored. If a type appears twice, the
                                 // later value stays.
                                 if (t >= 0 && t < 44) r.APItemTypes[static_cast<std::size_t>(t)] = c->GetIntAttribute("value");
                             }
                     },
                     [](Node& root, const G& r) {
                         Node& x = AddChild(root, "APItemTypes");
                         // Writes all 44 types, zeros included.
                         for (int t = 0; t < 44; ++t) {
                             Node& c = AddChild(x, "itemtype");
                             c.SetIntAttribute("type", t);
                             c.SetIntAttribute("value", r.APItemTypes[static_cast<std::size_t>(t)]);
                         }
                     }});
        {
            using P = TGlbProjectVariable;
            static constexpr TSettingsAttr<P> kTable40[] = {
                AT("OrigText", &P::OrigText), AB("Choice", &P::Choice), AI("Value", &P::Value), AT("Option", &P::Option)};
            // Static, so that the two lambdas can use it without capturing it.
            static constexpr TSettingsTable<P> table = kTable40;
            v.push_back({[](Node* root, G& r) {
                             if (Node* x = Child(root, "ProjectVars"))
                                 for (int i = 1; i <= 10; ++i)
                                     if (Node* c = Child(x, "ProjectVars" + std::to_string(i))) {
                                         P p;
                                         ReadTable(*c, table, p);
                                         if (!p.OrigText.empty()) r.ProjectVars.push_back(p);
                                     }
                             // Entries of this list are appended behind those of the numbered
                             // elements and are kept even with an empty text. The writer produces
                             // just this form, so numbered entries move into the list when the
                             // settings are saved.
                             if (Node* x = Child(root, "ProjectVarsNew"))
                                 for (Node* c : x->GetElements("ProjectVariable")) {
                                     P p;
                                     ReadTable(*c, table, p);
                                     r.ProjectVars.push_back(p);
                                 }
                         },
                         [](Node& root, const G& r) {
                             Node& x = AddChild(root, "ProjectVarsNew");
                             for (const auto& p : r.ProjectVars) WriteTable(AddChild(x, "ProjectVariable"), table, p);
                         }});
        }
        {
            using S = TSaegeXML;
            // The record of one saw is filled by several tables: this one for the attributes of
            // the element itself and others for its nested elements.
            static constexpr TSettingsAttr<S> kTable41[] = {
                AB("Kappschnittuebergeben", &S::Kappschnittuebergeben),
                AB("GrosseKleineWinkelStumpf", &S::GrosseKleineWinkelStumpf),
                AB("AlleUngleich4590Stumpf", &S::AlleUngleich4590Stumpf),
                AF("Ungleich4590LaengerUm", &S::Ungleich4590LaengerUm), AI("AnzahlFaecher", &S::AnzahlFaecher),
                AB("GlasleistenDoppelt", &S::GlasleistenDoppelt), AB("RahmenFlgDoppelt", &S::RahmenFlgDoppelt)};
            static constexpr TSettingsTable<S> table = kTable41;
            static constexpr TSettingsAttr<TSaegeWinkel> kTable42[] = {
                AF("Winkel", &TSaegeWinkel::winkel), AF("LaengerUm", &TSaegeWinkel::LaengerUm)};
            static constexpr TSettingsTable<TSaegeWinkel> winkel = kTable42;
            static constexpr TSettingsAttr<S> kTable43[] = {
                AT("VerzDXF", &S::VerzDXF), AT("VerzSpann", &S::VerzSpann), AT("SpannnlagenDB", &S::SpannnlagenDB)};
            static constexpr TSettingsTable<S> ecut = kTable43;
            static constexpr TSettingsAttr<S> kTable44[] = {
                AT("labellayout", &S::labellayout), AT("pathemf", &S::pathemf), AT("pathbmp", &S::pathbmp),
                AI("sketch", &S::sketch), AI("pixelx", &S::pixelx), AI("pixely", &S::pixely)};
            static constexpr TSettingsTable<S> bjm = kTable44;
            v.push_back({[](Node* root, G& r) {
                             // Saws are numbered from 1 in the file and from 0 in the array. A
                             // missing element leaves that saw at its defaults and does not stop
                             // the others.
                             for (int i = 1; i <= 3; ++i) {
                                 const std::string name = "Saege" + std::to_string(i);
                                 Node* x = Child(root, name);
                                 if (!x) continue;
                                 auto& s = r.Saege[static_cast<std::size_t>(i - 1)];
                                 ReadTable(*x, table, s);
                                 if (Node* w = Child(x, "WinkelUnter")) ReadTable(*w, winkel, s.WinkelUnter);
                                 if (Node* w = Child(x, "WinkelUeber")) ReadTable(*w, winkel, s.WinkelUeber);
                                 // The inner element has the same name as the outer one, Saege1
                                 // within Saege1, and holds the folders and the clamping database.
                                 // The table fills other fields of the same record s.
                                 if (Node* e = Child(x, name)) ReadTable(*e, ecut, s);
                                 if (Node* b = Child(x, "bjm")) ReadTable(*b, bjm, s);
                             }
                         },
                         [](Node& root, const G& r) {
                             for (int i = 1; i <= 3; ++i) {
                                 const std::string name = "Saege" + std::to_string(i);
                                 const auto& s = r.Saege[static_cast<std::size_t>(i - 1)];
                                 // This group writes three elements side by side.
                                 // WriteGlobalGroupTo looks for groups that write exactly one, so
                                 // this group cannot be written through it.
                                 Node& x = AddChild(root, name);
                                 WriteTable(x, table, s);
                                 WriteTable(AddChild(x, "WinkelUnter"), winkel, s.WinkelUnter);
                                 WriteTable(AddChild(x, "WinkelUeber"), winkel, s.WinkelUeber);
                                 WriteTable(AddChild(x, name), ecut, s);
                                 WriteTable(AddChild(x, "bjm"), bjm, s);
                             }
                         }});
        }
        {
            using A = TAlternDatImpSett;
            static constexpr TSettingsAttr<A> kTable13[] = {AI("Nummer", &A::Nummer), AI("BeiFarbe", &A::BeiFarbe), AI("gruppe", &A::gruppe),
                                   AI("AbLaenge", &A::AbLaenge), AI("AltNummer", &A::AltNummer), AI("Oberfl", &A::Oberfl),
                                   AI("SysHerst", &A::SysHerst), AI("HauptnummerSysHerst", &A::HauptnummerSysHerst)};
            v.push_back(Grp<G, A>("ImportAlternDaten", &G::AlternDatenImport,
                                  kTable13));
        }
        v.push_back({[](Node* root, G& r) {
                         // The values are attributes of the root itself, so the null root that
                         // Child would otherwise absorb has to be tested here.
                         if (!root) return;
                         r.companylanguage = root->GetIntAttribute("Companylanguage");
                         r.UseCalcFabUnit = root->GetBoolAttribute("UseCalcFabUnit");
                     },
                     [](Node& root, const G& r) {
                         // Writes attributes only and adds no element. A search for a group by its
                         // element therefore never finds this one.
                         root.SetIntAttribute("Companylanguage", r.companylanguage);
                         root.SetBoolAttribute("UseCalcFabUnit", r.UseCalcFabUnit);
                     }});
        {
            using I = TGlbInetArea;
            using PX = I::TProxy;
            using AC = I::TAccount;
            static constexpr TSettingsAttr<PX> kTable45[] = {
                AI("PROXYPORT", &PX::Port), AB("ACTIVE", &PX::ACTIVE), AT("PROXYBUSERNAME", &PX::Username),
                ASecret64("PASSWORD", &PX::Password), AT("PROXYSERVER", &PX::Server),
                AE<&PX::ConnectionType>("CONNECTIONTYPE")};
            static constexpr TSettingsTable<PX> proxy = kTable45;
            static constexpr TSettingsAttr<AC> kTable46[] = {AT("USERNAME", &AC::USERNAME), ASecret64("PASSWORD", &AC::PASSWORD)};
            static constexpr TSettingsTable<AC> account = kTable46;
            static constexpr TSettingsAttr<I> kTable14[] = {AB("NATKeepAliveEnabled", &I::NATKeepAliveEnabled)};
            v.push_back(Grp<G, I>(
                "Inetarea", &G::InetArea, kTable14, {},
                [](Node& x, I& i) {
                    // Proxy and account are nested elements with tables of their own. Either one
                    // may be missing, and its part of the record then keeps the defaults.
                    if (Node* p = Child(&x, "PROXY")) ReadTable(*p, proxy, i.Proxy);
                    if (Node* a = Child(&x, "ACCOUNT")) ReadTable(*a, account, i.Account);
                },
                [](Node& x, const I& i) {
                    // Both elements are written even when empty.
                    WriteTable(AddChild(x, "PROXY"), proxy, i.Proxy);
                    WriteTable(AddChild(x, "ACCOUNT"), account, i.Account);
                }));
        }
        {
            using A = TGlbActiveDirectoryArea;
            static constexpr TSettingsAttr<A> kTable15[] = {AB("CustomUserSearchEnabled", &A::CustomUserSearchEnabled), AT("LDAPPath", &A::LDAPPath),
                                   AT("UserObjectClass", &A::UserObjectClass),
                                   AT("PreferedIdentificationAttribute", &A::PreferredIdentificationAttribute)};
            v.push_back(Grp<G, A>("ActiveDirectoryArea", &G::ActiveDirectoryArea,
                                  kTable15));
            using C = TGlbXmlConvert;
            static constexpr TSettingsAttr<C> kTable16[] = {AB("glassTransConverted", &C::glassTransConverted), AE<&C::addressdb>("addressdb")};
            v.push_back(Grp<G, C>("Convert", &G::convert,
                                  kTable16));
            using M = TGlbMobile;
            static constexpr TSettingsAttr<TMobileDevice> kTable17[] = {AT("name", &TMobileDevice::name), AT("id", &TMobileDevice::id),
                                                      AE<&TMobileDevice::appType>("appType")};
            auto rd = [](Node& x, M& s) { ReadList<TMobileDevice>(x, "Device", s.devices, kTable17); };
            auto wr = [](Node& x, const M& s) { WriteList<TMobileDevice>(x, "Device", s.devices, kTable17); };
            static constexpr TSettingsAttr<M> kTable18[] = {AT("webserviceUrl", &M::webserviceUrl)};
            // The web address is an attribute; the devices are a list of child elements read by
            // the two extra functions.
            v.push_back(Grp<G, M>("Mobile", &G::mobile, kTable18, {}, rd, wr));
        }
        {
            using L = TDoorfillingLogin;
            static constexpr TSettingsAttr<L> kTable47[] = {
                ASecret("Token", &L::Token), AT("URL", &L::Url), AT("FILEDIRECTORY", &L::FileDirectory),
                AT("ADDITIONAL_INFO", &L::AdditionalInfo)};
            static constexpr TSettingsTable<L> table = kTable47;
            v.push_back({[](Node* root, G& r) {
                             if (Node* x = Child(root, "DoorfillingConfigurator"))
                                 for (Node* c : x->GetElements("Login")) {
                                     const int32_t t = c->GetIntAttribute("type");
                                     // Logins are stored by type, 0 to 10; a type outside that
                                     // range is ignored, as the array has no place for it. For a
                                     // repeated type the later element replaces all fields.
                                     if (t >= 0 && t <= 10) ReadTable(*c, table, r.doorfillingconfigurator[static_cast<std::size_t>(t)]);
                                 }
                         },
                         [](Node& root, const G& r) {
                             Node& x = AddChild(root, "DoorfillingConfigurator");
                             // Each of the 11 types gets a Login element, used or not, with its
                             // type as attribute so that the order in the file does not matter.
                             for (int t = 0; t <= 10; ++t) {
                                 Node& c = AddChild(x, "Login");
                                 c.SetIntAttribute("type", t);
                                 WriteTable(c, table, r.doorfillingconfigurator[static_cast<std::size_t>(t)]);
                             }
                         }});
        }
        v.push_back({[](Node* root, G& r) {
                         Node* x = Child(Child(root, "GlassesConfigurators"), "GlassesConfiguratorType2");
                         if (!x) return;
                         // The number in the element name is also the index in the array; only
                         // this type is stored in the file.
                         auto& s = r.GlassesConfigurators[2];
                         if (Node* l = Child(x, "Login")) s.Key = TSettingsSecret(l->GetTextAttribute("Key"));
                         // Kept as an integer in the file, where anything but 0 counts as true;
                         // the writer puts 0 or 1.
                         if (Node* st = Child(x, "Settings")) s.UseTestEnviroment = st->GetIntAttribute("UseTestEnviroment") != 0;
                     },
                     [](Node& root, const G& r) {
                         Node& x = AddChild(AddChild(root, "GlassesConfigurators"), "GlassesConfiguratorType2");
                         AddChild(x, "Login").SetTextAttribute("Key", r.GlassesConfigurators[2].Key.Reveal());
                         AddChild(x, "Settings").SetIntAttribute("UseTestEnviroment", r.GlassesConfigurators[2].UseTestEnviroment);
                     }});
        {
            using D = TGlbDecisionFinder;
            static constexpr TSettingsAttr<D> kTable19[] = {AT("username", &D::name), ASecret64("password", &D::password), AT("url", &D::URL),
                                   AS16("port", &D::Port)};
            v.push_back(Grp<G, D>("Decisionhelper", &G::decisionfinder,
                                  kTable19));
        }
        {
            using W = TWaremaSettings;
            static constexpr TSettingsAttr<W> kTable48[] = {
                AT("ClientID", &W::ClientID), ASecret("ClientSecret", &W::ClientSecret), AE<&W::Instance>("Instance"),
                AE<&W::Language>("Language")};
            static constexpr TSettingsTable<W> table = kTable48;
            v.push_back({[](Node* root, G& r) {
                             // Each Login found is read into the same record. As the table sets
                             // all of its fields, the last element decides. The writer produces a
                             // single one.
                             if (Node* x = Child(root, "WaremaConfigurator"))
                                 for (Node* c : x->GetElements("Login")) ReadTable(*c, table, r.WaremaConfigurator);
                         },
                         [](Node& root, const G& r) {
                             WriteTable(AddChild(AddChild(root, "WaremaConfigurator"), "Login"), table, r.WaremaConfigurator);
                         }});
        }
        v.push_back({[](Node* root, G& r) {
                         Node* x = Child(root, "Formatting");
                         if (!x) {
                             // Without the element the global default follows the setting that is
                             // in force in the process now. This is how the start value of that
                             // flag reaches the record.
                             r.formatting.DefaultInchWithFraction = FrameworkInchWithFraction;
                             return;
                         }
                         // If Formatting exists without this child, the default of the record
                         // stays; the process-wide flag is not asked then.
                         if (Node* i = Child(x, "InchWithFraction"))
                             r.formatting.DefaultInchWithFraction = i->GetBoolAttribute("Value");
                     },
                     [](Node& root, const G& r) {
                         AddChild(AddChild(root, "Formatting"), "InchWithFraction")
                             .SetBoolAttribute("Value", r.formatting.DefaultInchWithFraction);
                     }});
        {
            using W = TGlbWindowHwSizeLimtCharts;
            static constexpr TSettingsAttr<W> kTable20[] = {AT("RefSystem", &W::RefSystem), AT("RefVent", &W::RefVent)};
            v.push_back(Grp<G, W>("WindowHwSizeLimtCharts", &G::WindowHwSizeLimtCharts,
                                  kTable20));
        }
        v.push_back({[](Node* root, G& r) {
                         Node* x = Child(Child(root, "InfoServer"), "MES-FPC");
                         if (!x) return;
                         // Appends one entry per element. An element with an unreadable identifier
                         // is kept with a zero identifier, so its other data are not lost.
                         for (Node* c : x->GetElements("FPC")) {
                             TInfoServerFpcSerie s;
                             TGUID g{};
                             std::string id = c->GetTextAttribute("FpcSetId");
                             if (!id.empty()) {
                                 // Parse throws on malformed text. Catching it here confines the
                                 // damage to this one field; otherwise a single bad entry would
                                 // stop the read of all settings.
                                 try {
                                     g = TGUID::Parse(id);
                                 } catch (const std::exception&) {
                                     g = {};
                                 }
                             }
                             s.FpcSetId = g;
                             // The limits count characters and keep the keys within 16 and 255.
                             s.SerienKey = Utf8Left(c->GetTextAttribute("SystemKey"), 16);
                             s.RulePackageKey = Utf8Left(c->GetTextAttribute("RulePackage"), 255);
                             s.SubSystemIndex = static_cast<int16_t>(c->GetIntAttribute("SubSystemIndex"));
                             s.RulePackageIndex = static_cast<int16_t>(c->GetIntAttribute("RulePackageIndex"));
                             r.InfoServer.InfoServerFpcSerien.push_back(s);
                         }
                     },
                     [](Node& root, const G& r) {
                         Node& x = AddChild(AddChild(root, "InfoServer"), "MES-FPC");
                         for (const auto& s : r.InfoServer.InfoServerFpcSerien) {
                             Node& c = AddChild(x, "FPC");
                             // The identifier is written in the form of the GUID attribute
                             // routine, so a zero identifier from a failed parse is written as
                             // zeros.
                             c.SetGUIDAttribute("FpcSetId", s.FpcSetId);
                             c.SetTextAttribute("SystemKey", s.SerienKey);
                             c.SetTextAttribute("RulePackage", s.RulePackageKey);
                             c.SetIntAttribute("SubSystemIndex", s.SubSystemIndex);
                             c.SetIntAttribute("RulePackageIndex", s.RulePackageIndex);
                         }
                     }});
        v.push_back({[](Node* root, G& r) {
                         if (Node* x = Child(root, "TempSettings")) r.clearTempDate = x->GetDoubAttribute("lastClearDate");
                     },
                     [](Node& root, const G& r) {
                         // A date kept as a floating-point number, so it is written with 12 digits
                         // to keep the time part.
                         AddChild(root, "TempSettings").SetDoubAttribute("lastClearDate", r.clearTempDate, 12);
                     }});
        return v;
    }();
    return groups;
}

}  // namespace

// Fills the record from a root element; a null root gives the defaults that the groups set for
// missing elements. The record is reset first because several groups append to lists and would
// otherwise double them.
void ReadGlobalSettingsFrom(Node* Root, TTechvorGlbXML& R) {
    R = {};
    for (const auto& g : GlobalGroups()) g.Read(Root, R);
    // Empty text and "_" both mean that no default calculation is chosen. The record holds one
    // marker for both, so callers have a single value to test; WriteGlobalSettingsTo turns it back
    // into empty text.
    if (R.kalk.StandardKalkdat.empty() || R.kalk.StandardKalkdat == "_") R.kalk.StandardKalkdat = "\x01";
}

namespace {
// Finds the group by trying: each group writes into an empty throwaway document, and the one that
// leaves exactly one child with the wanted name is then run on the real root. Groups writing just
// root attributes or several elements do not match. If no group matches, Root stays unchanged.
void WriteGlobalGroupTo(TQuorXMLNode& Root, const TTechvorGlbXML& R, const std::string& Element) {
    for (const auto& g : GlobalGroups()) {
        // A new probe for each group, because the test counts children and earlier output would
        // spoil it.
        auto probe = TQuorXMLNeu::CreateNew("", "YQGLB", "UTF-16", false);
        g.Write(*probe->DocumentNode(), R);
        if (probe->DocumentNode()->ChildCount() == 1 && probe->DocumentNode()->GetElementByTagName(Element))
            g.Write(Root, R);
    }
}
}  // namespace

void WriteGlobalSettingsTo(Node& Root, const TTechvorGlbXML& R) {
    // The reader's stand-in for "no default calculation" is a control character, which XML cannot
    // hold: it is written as the empty text it is read from.
    if (R.kalk.StandardKalkdat == "\x01") {
        // The copy is changed instead of R, since R is the caller's constant record and must keep
        // its marker.
        TTechvorGlbXML copy = R;
        copy.kalk.StandardKalkdat.clear();
        for (const auto& g : GlobalGroups()) g.Write(Root, copy);
        return;
    }
    for (const auto& g : GlobalGroups()) g.Write(Root, R);
}

}  // namespace quor

// ==== user settings ===========================================================================

namespace quor {
namespace {

using U = TTechvorUserXml;

// Defined at the end, next to the statics tables; the group list of the user settings needs it
// earlier.
TGroup<TTechvorUserXml> StatikGroup();

// ---- project centre ----

// Slot of a second-screen section that has no element of its own.
int32_t SecondScreenSlot(int n) {
    // List numbers that are not named return 0. For the lists that PlaceListType handles, 0 is
    // then replaced by a proper index; for the others it stays 0.
    switch (n) {
        case 4: case 5: return 1;
        case 2: case 3: case 15: case 16: case 17: case 19: return 3;
        case 0: case 1: case 7: case 8: return 4;
        case 6: case 12: return 5;
        default: return 0;
    }
}

// Copies the place worked out for a list into its options. Called after PlaceListType, which may
// have moved or disabled the slot.
void TakeSlot(TTechVorPCListOption& o, const TPosListTypeInfo& s) {
    o.Disabled = s.Disabled;
    o.Left = s.Left;
    o.listIndex = s.Index;
}

// Attribute name and default, where "1" means true. The rows stand in the same order as the member
// pointers in PCBool, and kPCBoolCount gives the number of both. A flag has to be added at the
// same position in the two lists, or names and fields drift apart.
const char* const kPCBools[][2] = {
    {"ShowInsertionsSeperate", "0"}, {"ShowAllDimensioning", "1"}, {"StdPosBeschreibung", "1"},
    {"PosOfferText", "0"},           {"PosComments", "0"},         {"UValue", "1"},
    {"CalcPrice", "0"},              {"OfferPrice", "0"},          {"ShowCreatedOn", "1"},
    {"ShowLastChange", "1"},         {"OfferTextsContinuously", "0"}, {"OfferTextWithPrices", "0"},
    {"ShowPosPreview", "1"},         {"ShowNewPosLink", "1"},      {"ShowNewTextPosLink", "1"},
    {"ShowNewMatPosLink", "1"},      {"ShowNewDoorPackLink", "0"}, {"ShowNewBibPosLink", "0"},
    {"ShowNewGridPosLink", "0"},     {"ShowDoorpackagesNo", "0"},  {"OnlyPartialCW", "1"},
    {"ShowSegments", "0"},           {"ShowView", "1"},            {"DontShowArt", "0"},
    {"DontShowSize", "0"},           {"DontShowDescription", "0"}, {"DontShowOberfl", "0"},
    {"DontShowSeries", "0"}};

// Gives the field that belongs to row i of kPCBools. The index is not checked; callers run from 0
// to kPCBoolCount - 1.
bool tTechVorPC::* PCBool(int i) {
    using P = tTechVorPC;
    static bool P::* const m[] = {
        &P::ShowInsertionsSeperate, &P::ShowAllDimensioning, &P::StdPosBeschreibung, &P::PosOfferText,
        &P::PosComments, &P::UValue, &P::CalcPrice, &P::OfferPrice, &P::ShowCreatedOn, &P::ShowLastChange,
        &P::OfferTextsContinuously, &P::OfferTextWithPrices, &P::ShowPosPreview, &P::ShowNewPosLink,
        &P::ShowNewTextPosLink, &P::ShowNewMatPosLink, &P::ShowNewDoorPackLink, &P::ShowNewBibPosLink,
        &P::ShowNewGridPosLink, &P::ShowDoorpackagesNo, &P::OnlyPartialCW, &P::ShowSegments, &P::ShowView,
        &P::DontShowArt, &P::DontShowSize, &P::DontShowDescription, &P::DontShowOberfl, &P::DontShowSeries};
    return m[i];
}
constexpr int kPCBoolCount = 28;

// Fills the project centre part of the user record. There are three cases: no element, which gives
// built-in values and two default profiles; an element with Profile children; and an element
// without them, whose own children are read as the first profile. In each case there are at least
// two profiles afterwards, the second one for the second screen.
void ReadProjectCenter(Node* root, U& u) {
    auto& pc = u.pc;
    Node* x = Child(root, "ProjectCenter");
    if (!x) {
        pc.height = pc.width = 150;
        pc.ScrollSpeed = 15;
        pc.Layout = ll_layout1;
        pc.FixedInfoSide = fs_left;
        u.AlreadyLoggedIn = false;
        // The flags are first switched off and then a fixed set is switched on. This set is
        // separate from the default column in kPCBools, which applies only when the element
        // exists, so a change of one does not change the other.
        for (int i = 0; i < kPCBoolCount; ++i) pc.*PCBool(i) = false;
        for (auto m : {&tTechVorPC::ShowAllDimensioning, &tTechVorPC::StdPosBeschreibung, &tTechVorPC::UValue,
                       &tTechVorPC::ShowCreatedOn, &tTechVorPC::ShowLastChange, &tTechVorPC::ShowPosPreview,
                       &tTechVorPC::ShowNewPosLink, &tTechVorPC::ShowNewTextPosLink, &tTechVorPC::ShowNewMatPosLink,
                       &tTechVorPC::ShowView})
            pc.*m = true;
        // These two fields come from the root element, which was read before the groups; a file
        // without a project centre therefore ends up with both undefined in the record.
        u.InchVersion = TInchVersionEnum::notDefined;
        u.InchWithFraction = TInchWithFractionEnum::notDefined;
        pc.Profiles.assign(2, {});
        // Both default profiles get the same translated name; they differ in their position and in
        // the active flag.
        const std::string standard = TranslateText("Standard", 2, 4049);
        for (int p = 0; p < 2; ++p) {
            auto& prof = pc.Profiles[static_cast<std::size_t>(p)];
            prof.Name = standard;
            prof.Active = (p == 0);
            // The places already used in this profile. Each profile starts with an empty set,
            // because the two screens do not compete for places.
            TPosListTypeInfos taken;
            for (int n = 0; n < PoslistTypeCount; ++n) {
                auto& o = prof.ListOptions[static_cast<std::size_t>(n)];
                TPosListTypeInfo slot;
                // First screen: lists 7 and 14 are off, list 12 sits on the left, and 4, 5 and 12
                // get index 1 while the others get 2. List 6 takes index 2 on the right; list 18
                // asks for the same place and is first offered index 1 on the right.
                if (p == 0) {
                    o.SortOrder = DefaultListSortOrder(n, false);
                    slot.Disabled = (n == 7 || n == 14);
                    slot.Left = (n == 12);
                    slot.Index = (n == 4 || n == 5 || n == 12) ? 1 : 2;
                    PlaceListType(n, slot, taken, false);
                    o.Visible = !(n == 7 || n == 14);
                } else {
                    // Second screen: the index comes from SecondScreenSlot. Lists 6 and 12 both
                    // ask for 5, so 12 moves to 4. List 14 has no slot and gets 2. List 18 also
                    // starts at 2, finds 2 and 4 taken, and ends at 3.
                    o.SortOrder = DefaultListSortOrder(n, true);
                    slot.Index = SecondScreenSlot(n);
                    o.Visible = (n != 14);
                    PlaceListType(n, slot, taken, true);
                }
                // Must come after PlaceListType in both branches, because the slot can still
                // change there.
                TakeSlot(o, slot);
            }
        }
        return;
    }
    // An absent height is 150, and so is one below 1.
    pc.height = x->GetIntAttributeDef("PosPrevHeight", 150);
    if (pc.height < 1) pc.height = 150;
    pc.width = x->GetIntAttributeDef("PosPrevWidth", 150);
    if (pc.width < 1) pc.width = 150;
    // Two different fallbacks: an absent speed gives 15, a speed below 1 gives 12.
    pc.ScrollSpeed = x->GetIntAttributeDef("ScrollSpeed", 15);
    if (pc.ScrollSpeed < 1) pc.ScrollSpeed = 12;
    pc.Ansicht = x->GetIntAttribute("View");
    pc.Layout = static_cast<TListLayout>(static_cast<uint8_t>(x->GetIntAttribute("Layout")));
    pc.FixedInfoSide = static_cast<TFixedSide>(static_cast<uint8_t>(x->GetIntAttribute("FixedInfoSide")));
    // Counts as true when the attribute is absent but the element exists; just a user without the
    // element is taken as not logged in before.
    u.AlreadyLoggedIn = x->GetBoolAttributeDef("AlreadyLoggedIn", true);
    // The first character of the second column is the default, so the column must hold "0" or "1".
    for (int i = 0; i < kPCBoolCount; ++i) pc.*PCBool(i) = x->GetBoolAttributeDef(kPCBools[i][0], kPCBools[i][1][0] == '1');
    // The list is built anew from the file, so nothing set earlier can remain in front of the
    // stored profiles.
    pc.Profiles.clear();
    const auto profiles = x->GetElements("Profile");
    for (int i = 0; i < profiles.Count(); ++i) {
        TProfileRecord p;
        // The position decides about the screen: the second profile is read with the rules of the
        // second screen, any other with those of the first.
        ReadProfileListOptions(profiles[i], p.ListOptions, i == 1);
        p.Name = profiles[i]->GetTextAttribute("Name");
        p.Active = profiles[i]->GetBoolAttribute("Active");
        pc.Profiles.push_back(std::move(p));
    }
    if (pc.Profiles.empty()) {
        TProfileRecord p;
        // Without Profile children the list sections are expected directly below the project
        // centre element, so that element takes the role of the first profile.
        ReadProfileListOptions(x, p.ListOptions, false);
        p.Name = TranslateText("1. Bildschirm Konfiguration", 5, 49322);
        p.Active = true;
        pc.Profiles.push_back(std::move(p));
    }
    // Adds the second-screen profile when there is just one. The null element makes each list
    // count as missing, so the second-screen defaults are used. The profile is not active.
    if (pc.Profiles.size() == 1) {
        TProfileRecord p;
        ReadProfileListOptions(nullptr, p.ListOptions, true);
        p.Name = TranslateText("2. Bildschirm Konfiguration", 5, 49323);
        p.Active = false;
        pc.Profiles.push_back(std::move(p));
    }
}

// Always writes the form with Profile elements, so sections that were read directly below the
// project centre move into a profile on saving.
void WriteProjectCenter(Node& root, const U& u) {
    const auto& pc = u.pc;
    Node& x = AddChild(root, "ProjectCenter");
    x.SetIntAttribute("PosPrevHeight", pc.height);
    x.SetIntAttribute("PosPrevWidth", pc.width);
    x.SetIntAttribute("ScrollSpeed", pc.ScrollSpeed);
    x.SetIntAttribute("View", pc.Ansicht);
    x.SetIntAttribute("Layout", pc.Layout);
    x.SetIntAttribute("FixedInfoSide", pc.FixedInfoSide);
    x.SetBoolAttribute("AlreadyLoggedIn", u.AlreadyLoggedIn);
    for (int i = 0; i < kPCBoolCount; ++i) x.SetBoolAttribute(kPCBools[i][0], pc.*PCBool(i));
    for (const auto& p : pc.Profiles) {
        Node& e = AddChild(x, "Profile");
        e.SetTextAttribute("Name", p.Name);
        e.SetBoolAttribute("Active", p.Active);
        for (int n = 0; n < PoslistTypeCount; ++n) {
            std::string name;
            // The section name is looked up by list number, as in ReadProfileListOptions. All 20
            // list types are written, so the next read finds each section.
            PosListSectionName(n, name);
            const auto& o = p.ListOptions[static_cast<std::size_t>(n)];
            Node& s = AddChild(e, name);
            s.SetIntAttribute("SortOrder", o.SortOrder);
            s.SetBoolAttribute("Left", o.Left);
            // The placed index is stored, not the wanted one. Reading it back places the lists
            // again in the same order.
            s.SetIntAttribute("ListIndex", o.listIndex);
            s.SetBoolAttribute("Visible", o.Visible);
            s.SetBoolAttribute("Disabled", o.Disabled);
        }
    }
}

// Reads the view settings of the project management. A missing element and a bad value have
// different fallbacks: 150 for both sizes and speed 15 without the element, but 200 and 12 when
// the element holds a value below 1 or none.
void ReadProjectManagement(Node* root, tTechVorPV& pv) {
    Node* x = Child(root, "ProjectManagement");
    if (!x) {
        pv.ShowProjectPreview = true;
        pv.DontShowArt = pv.DontShowSize = pv.DontShowDescription = pv.DontShowOberfl = pv.DontShowSeries = false;
        pv.Height = pv.Width = 150;
        pv.ScrollSpeed = 15;
        pv.areas = {0, 1, 2};
        return;
    }
    pv.Ansicht = x->GetIntAttribute("View");
    pv.ShowProjectPreview = x->GetBoolAttributeDef("ShowProjectPreview", true);
    pv.DontShowArt = x->GetBoolAttribute("DontShowArt");
    pv.DontShowSize = x->GetBoolAttribute("DontShowSize");
    pv.DontShowDescription = x->GetBoolAttribute("DontShowDescription");
    pv.DontShowOberfl = x->GetBoolAttribute("DontShowOberfl");
    pv.DontShowSeries = x->GetBoolAttribute("DontShowSeries");
    pv.Height = x->GetIntAttribute("PosPrevHeight");
    if (pv.Height < 1) pv.Height = 200;
    pv.Width = x->GetIntAttribute("PosPrevWidth");
    if (pv.Width < 1) pv.Width = 200;
    pv.ScrollSpeed = x->GetIntAttribute("ScrollSpeed");
    if (pv.ScrollSpeed < 1) pv.ScrollSpeed = 12;
    for (int k = 0; k < 3; ++k) {
        Node* a = Child(x, "Area" + std::to_string(k));
        // A missing area element gives the area its own number as sort order, the same order as
        // the default 0, 1, 2.
        pv.areas[static_cast<std::size_t>(k)] = a ? a->GetIntAttribute("SortOrder") : k;
    }
}

void WriteProjectManagement(Node& root, const tTechVorPV& pv) {
    Node& x = AddChild(root, "ProjectManagement");
    x.SetIntAttribute("View", pv.Ansicht);
    x.SetBoolAttribute("ShowProjectPreview", pv.ShowProjectPreview);
    x.SetBoolAttribute("DontShowArt", pv.DontShowArt);
    x.SetBoolAttribute("DontShowSize", pv.DontShowSize);
    x.SetBoolAttribute("DontShowDescription", pv.DontShowDescription);
    x.SetBoolAttribute("DontShowOberfl", pv.DontShowOberfl);
    x.SetBoolAttribute("DontShowSeries", pv.DontShowSeries);
    x.SetIntAttribute("PosPrevHeight", pv.Height);
    x.SetIntAttribute("PosPrevWidth", pv.Width);
    x.SetIntAttribute("ScrollSpeed", pv.ScrollSpeed);
    // The names Area0 to Area2 count from 0, unlike most numbered names here.
    for (int k = 0; k < 3; ++k) AddChild(x, "Area" + std::to_string(k)).SetIntAttribute("SortOrder", pv.areas[static_cast<std::size_t>(k)]);
}

}  // namespace

// Starting sort order for a list when the user has no project centre settings at all. Lists that
// are not named get -1. ReadProfileListOptions does not use this function: for a single missing
// section it takes the list number itself.
int32_t DefaultListSortOrder(int n, bool SecondScreen) {
    switch (n) {
        case 0: case 5: case 6: return 0;
        case 1: case 4: return 1;
        case 7: return 2;
        case 3: return SecondScreen ? 0 : 2;
        case 12: return SecondScreen ? 0 : 1;
        case 15: return SecondScreen ? 1 : 3;
        case 16: return SecondScreen ? 2 : 4;
        case 2: return SecondScreen ? 3 : 5;
        case 8: return SecondScreen ? 3 : 6;
        default: return -1;
    }
}

// Finds a free place for the four lists that can share an area: 6, 12, 14 and 18. Others return at
// once and are not entered in Taken. If the wanted place is used, fixed alternatives are tried in
// turn; if none is free, the list is disabled. The result depends on the order of calls, so lists
// with lower numbers get their place first.
void PlaceListType(int ListType, TPosListTypeInfo& Info, TPosListTypeInfos& Taken, bool SecondScreen) {
    if (!(ListType == 6 || ListType == 12 || ListType == 14 || ListType == 18) || Info.Disabled) return;
    // No index given: the left side starts at 1 and the right side at 2.
    if (Info.Index == 0) Info.Index = Info.Left ? 1 : 2;
    // The start value picks the row of alternatives. The second screen also has the indexes 4 and
    // 3 to try, the first screen begins with index 1 on the right.
    int k = SecondScreen ? 5 : 3;
    // Each pass sets one alternative and tests it again at the top. The last case disables the
    // list, and k then drops to -1, which ends the loop even if the key still counts as taken.
    while (Taken.count(Info) && k >= 0) {
        switch (k) {
            case 5: Info.Index = 4; Info.Left = false; break;
            case 4: Info.Index = 3; Info.Left = false; break;
            case 3: Info.Index = 1; Info.Left = false; break;
            case 2: Info.Index = 1; Info.Left = true; break;
            case 1: Info.Index = 2; Info.Left = false; break;
            default: Info.Disabled = true; break;
        }
        --k;
    }
    // Only a list that is shown occupies its place; the mapped value has no meaning, just the key
    // counts.
    if (!Info.Disabled) Taken[Info] = 0;
}

// Reads the options of the 20 lists of one profile, or builds them if ProfileElement is null or
// lacks a section. Lists are handled in ascending number and share one set of taken places, so an
// earlier list can push a later one to another place.
void ReadProfileListOptions(Node* ProfileElement, TTechVorListOptArray& ListOptions, bool SecondScreen) {
    TPosListTypeInfos taken;
    for (int n = 0; n < PoslistTypeCount; ++n) {
        auto& o = ListOptions[static_cast<std::size_t>(n)];
        std::string name;
        PosListSectionName(n, name);
        Node* s = Child(ProfileElement, name);
        TPosListTypeInfo slot;
        if (s) {
            o.SortOrder = s->GetIntAttribute("SortOrder");
            // Without the attribute list 4 is on the left and the others are on the right.
            slot.Left = s->GetBoolAttributeDef("Left", n == 4);
            int32_t idx = 0;
            // The stored index counts only if it exists and is above 0; otherwise it follows the
            // side, 1 for left and 2 for right.
            slot.Index = (s->GetIntAttribute("ListIndex", idx) && idx > 0) ? idx : (slot.Left ? 1 : 2);
            // The lists 0, 4 and 8 cannot be hidden: for them the Visible attribute is not even
            // read.
            const bool always = (n == 0 || n == 4 || n == 8);
            bool visible = true;
            const bool hasVisible = !always && s->GetBoolAttribute("Visible", visible);
            o.Visible = always ? true : (hasVisible ? visible : true);
            bool disabled = false;
            // An explicit Disabled wins. Without it a list is disabled exactly when a Visible
            // attribute exists and is false, so a section that has just Visible="false" is both
            // hidden and without a place.
            if (s->GetBoolAttribute("Disabled", disabled)) slot.Disabled = disabled;
            else slot.Disabled = hasVisible ? !visible : false;
            PlaceListType(n, slot, taken, SecondScreen);
        } else if (!SecondScreen) {
            // A section is missing on the first screen: the sort order is the list number, list 14
            // is off, list 12 goes to the left, and 4 and 5 get index 1. List 12 gets index 2
            // here, unlike in a file without any project centre.
            o.SortOrder = n;
            slot.Disabled = (n == 14);
            slot.Left = (n == 12);
            slot.Index = (n == 4 || n == 5) ? 1 : 2;
            PlaceListType(n, slot, taken, false);
            o.Visible = (n != 14);
        } else {
            o.SortOrder = n;
            // A missing section on the second screen is placed like in the default profile, but
            // sorted by its list number.
            slot.Index = SecondScreenSlot(n);
            PlaceListType(n, slot, taken, true);
            o.Visible = (n != 14);
        }
        TakeSlot(o, slot);
    }
}

}  // namespace quor

namespace quor {
namespace {

// Fixes the record type for the user groups, so the lines below name just the sub-record.
template <class Sub>
TGroup<U> UG(const char* element, Sub U::*m, TSettingsTable<Sub> table,
             typename TSubGroup<U, Sub>::Missing missing = nullptr,
             typename TSubGroup<U, Sub>::MoreReader moreRead = nullptr,
             typename TSubGroup<U, Sub>::MoreWriter moreWrite = nullptr) {
    return Grp<U, Sub>(element, m, table, missing, moreRead, moreWrite);
}

// The attributes of the element input group of one user. Children of the element are handled by
// ReadUserEEChildren and WriteUserEEChildren; defaults for a missing element stand in the group
// list.
TSettingsTable<tTechVorUserEE> UserEETable() {
    using E = tTechVorUserEE;
    static constexpr TSettingsAttr<tTechVorUserEE> t[] = {AB("GlEinMitLabels", &E::gleinmitlabels), AB("ShowMatPackdata", &E::ShowMatPackdata),
            AB("ShowUwDialog", &E::ShowUwDialog, true), AB("ShowPriceDialog", &E::ShowPriceDialog, true),
            AB("ShowPriceDialogAfterUpdate", &E::ShowPriceDialogAfterUpdate),
            AE<&E::InfoWindowPosition>("InfoWindowPosition"), AB("ShowMessages", &E::ShowMessages),
            AF("MassSchnitt", &E::MassSchnitt), AB("OnlySelectedProfiles", &E::OnlySelectedProfiles),
            AB("HKotenInM", &E::HKotenInM), AB("OberkanteRiegelTeilhoehen", &E::OberkanteRiegelTeilhoehen),
            AB("ZusprofNotAuto", &E::ZusprofNotAuto), AB("HerstbezNachSerie", &E::HerstbezNachSerie),
            AI("EinfTasteBib", &E::EinfTasteBib), AB("ESGWarnung", &E::ESGWarnung),
            AB("StorefrontSizeWarnung", &E::StorefrontSizeWarnung), AB("quicklib", &E::quicklib),
            AB("showprofilcol", &E::showprofilcol), AB("showvertsection", &E::showvertsection),
            AB("ShowSunShading", &E::ShowSunShading, true), AB("showhorzsection", &E::showhorzsection),
            AB("showsectionGlasAbgerissen", &E::showsectionGlasAbgerissen),
            AB("showsectionWithDim", &E::showsectionWithDim), AB("showglascol", &E::showglascol),
            AB("showglascolored", &E::showglascolored, true), AB("showrulers", &E::showrulers),
            AB("showpaneltoolbars", &E::showpaneltoolbars),
            AT("smubrandschutzplakettelogin", &E::smubrandschutzplakettelogin), AB("showrulers_baz", &E::showrulers_baz),
            AE<&E::MeasureMeAnsA>("MeasureMeAns", eee_aussen), AB("showpaneltoolbars_baz", &E::showpaneltoolbars_baz),
            AI("show3d", &E::show3d), AB("showbiegemoment", &E::showbiegemoment), AB("showbiegelinie", &E::showbiegelinie),
            AB("showquerkraftlinie", &E::showquerkraftlinie), AT("vorschlagposnummer1", &E::vorschlagposnummer1),
            AB("dontshowprofilnr", &E::dontshowprofilnr), AB("dontshowhelplines", &E::dontshowhelplines),
            AB("dontshowinsertiontitles", &E::DontShowInsertionTitles, true),
            AB("dontshowdooropening", &E::dontshowdooropening), AE<&E::VorgabeGlasHand>("VorgabeGlasHand"),
            AB("MassTypeEEMM", &E::EinheitEEMM), AB("verticaldimfrombottom", &E::verticaldimfrombottom),
            AI("VorlageSheet", &E::VorlageSheet), AB("VorlageFestA", &E::VorlageFestA),
            ACustom<E>("EnergyLabel",
             [](const Node& x, E& e, const TSettingsAttr<E>&) { e.iftenergylabel = x.GetBoolAttributeDef("EnergyLabel", ProgramLanguage == lg_Deutsch); },
             [](Node& x, const E& e, const TSettingsAttr<E>&) { x.SetBoolAttribute("EnergyLabel", e.iftenergylabel); }),
            AB("UseMutlipleIOE", &E::UseMutlipleIOE), AF("PosBeschrPt", &E::PosBeschrPt),
            AF("PosBeschrWinkel", &E::PosBeschrWinkel), AD("ueberhoehungbiegelinie", &E::ueberhoehungbiegelinie),
            AD("ueberhoehungbiegemoment", &E::ueberhoehungbiegemoment), AD("ueberhoehungquerkraft", &E::ueberhoehungquerkraft),
            AI("lastfall", &E::lastfall), AI("PosBeschrTxtStyle", &E::PosBeschrTxtStyle),
            AI("PosBeschrTxtOri", &E::PosBeschrTxtOri), AI("PosBeschrAnzeigen", &E::PosBeschrAnzeigen),
            AI("PosBeschrLabelArt", &E::PosBeschrLabelArt), AI("PosTextblAnzeigen", &E::PosTextblAnzeigen),
            AI("PosSchnittAnzeigen", &E::PosSchnittAnzeigen), AI("PosBemassAnzeigen", &E::PosBemassAnzeigen),
            AF("PosBemassAbstandBezugskante", &E::PosBemassAbstandBezugskante), AI("ActiveJobText", &E::ActiveJobText),
            AB("VorgabeNichtVerwenden", &E::VorgabeNichtVerwenden), AB("LichtMassEingabe", &E::LichtMassEingabe),
            AB("AskForHistoryComment", &E::AskForHistoryComment, true), AT("ZusatzHerst", &E::ZusatzHerst, " "),
            AI("ZusatzTeilart", &E::ZusatzTeilart, 1), AB("KabelplanAktiv", &E::KabelplanAktiv),
            AB("NoElectricPlacement", &E::NoElectricPlacement), AB("ShowMountingHoles", &E::ShowMountingHoles),
            AB("IgnoreVentSizeWarning", &E::IgnoreVentSizeWarning, true),
            AF("SectionPosHoriz", &E::SectionPosHoriz, -1000000.0f), AF("SectionPosVert", &E::SectionPosVert, -1000000.0f),
            AI("SectionPanelSize", &E::SectionPanelSize, -200), AB("ShowSectionHint", &E::ShowSectionHint, true),
            AI("SectionHintDelay", &E::SectionHintDelay),
            ACustom<E>("ArticleAttribute",
             [](const Node& x, E& e, const TSettingsAttr<E>&) {
                 // Collects six attributes into one byte, with attribute n in bit n. If 1 and 3
                 // are set, the value is 2 + 8 = 10. Bit 0 is not used. The byte is cleared first
                 // because the loop only ever sets bits.
                 e.HideArticleAttributes = 0;
                 for (int n = 1; n <= 6; ++n)
                     if (x.GetBoolAttribute("ArticleAttribute" + std::to_string(n)))
                         e.HideArticleAttributes = static_cast<uint8_t>(e.HideArticleAttributes | (1u << n));
             },
             [](Node& x, const E& e, const TSettingsAttr<E>&) {
                 // Takes bit n back out for attribute n, so the shift must match the one in the
                 // reader.
                 for (int n = 1; n <= 6; ++n)
                     x.SetBoolAttribute("ArticleAttribute" + std::to_string(n), (e.HideArticleAttributes >> n) & 1u);
             })};
    return t;
}

void ReadUserEEChildren(Node& x, tTechVorUserEE& e) {
    if (Node* b = Child(&x, "Bemassung")) {
        // An absent plan type counts as the frame type. If the Bemassung element itself is
        // missing, the fields keep what the record had.
        e.dimensioning.FensPlan = static_cast<tEEPlanTyp>(static_cast<uint8_t>(b->GetIntAttributeDef("FensPlan", ept_rahmen)));
        e.dimensioning.FasPlan = static_cast<tEEPlanTyp>(static_cast<uint8_t>(b->GetIntAttributeDef("FasPlan", ept_rahmen)));
        e.dimensioning.gueltig = b->GetBoolAttribute("gueltig");
    }
    if (Node* f = Child(&x, "Fertigungsnamen")) {
        e.fertnamen.gueltig = f->GetBoolAttribute("gueltig");
        e.fertnamen.__auto = f->GetBoolAttribute("auto");
        e.fertnamen.gleich = f->GetBoolAttribute("gleich");
        e.fertnamen.gleichobj = f->GetBoolAttribute("gleichobj");
        e.fertnamen.gleichoff = f->GetBoolAttribute("gleichoff");
    }
    // Set before the font element is looked up, so colour and style are defined for an element
    // input group without a StandardFont child. For a missing group the same colour is set in the
    // group list.
    e.defaultFont.Color = 536870911;
    e.defaultFont.Style = 0;
    if (Node* s = Child(&x, "StandardFont")) {
        e.defaultFont.Name = s->GetTextAttribute("Family");
        e.defaultFont.Size = s->GetIntAttribute("Size");
        // With a StandardFont element the colour comes from its attribute, and the value set above
        // no longer counts.
        e.defaultFont.Color = s->GetIntAttribute("Color");
        const char* styles[] = {"StyleBold", "StyleItalic", "StyleUnderline", "StyleStrikeOut"};
        // Four attributes become bits 0 to 3 in the order of the array: bold and underline
        // together give 1 + 4 = 5.
        for (int i = 0; i < 4; ++i)
            if (s->GetBoolAttribute(styles[i])) e.defaultFont.Style = static_cast<uint8_t>(e.defaultFont.Style | (1u << i));
    }
}

// Writes all three child elements, so the next read no longer falls back to defaults. The order of
// the style names must be the same as in the reader, since the position is the bit number.
void WriteUserEEChildren(Node& x, const tTechVorUserEE& e) {
    Node& b = AddChild(x, "Bemassung");
    b.SetIntAttribute("FensPlan", e.dimensioning.FensPlan);
    b.SetIntAttribute("FasPlan", e.dimensioning.FasPlan);
    b.SetBoolAttribute("gueltig", e.dimensioning.gueltig);
    Node& f = AddChild(x, "Fertigungsnamen");
    f.SetBoolAttribute("gueltig", e.fertnamen.gueltig);
    f.SetBoolAttribute("auto", e.fertnamen.__auto);
    f.SetBoolAttribute("gleich", e.fertnamen.gleich);
    f.SetBoolAttribute("gleichobj", e.fertnamen.gleichobj);
    f.SetBoolAttribute("gleichoff", e.fertnamen.gleichoff);
    Node& s = AddChild(x, "StandardFont");
    s.SetTextAttribute("Family", e.defaultFont.Name);
    s.SetIntAttribute("Size", e.defaultFont.Size);
    s.SetIntAttribute("Color", e.defaultFont.Color);
    const char* styles[] = {"StyleBold", "StyleItalic", "StyleUnderline", "StyleStrikeOut"};
    for (int i = 0; i < 4; ++i) s.SetBoolAttribute(styles[i], (e.defaultFont.Style >> i) & 1u);
}

// The groups of the user file in reading and writing order. It works like GlobalGroups, but the
// attributes of the root are not a group here: ReadUserRoot and WriteUserRoot handle them before
// the list runs.
const std::vector<TGroup<U>>& UserGroups() {
    static const std::vector<TGroup<U>> groups = [] {
        std::vector<TGroup<U>> v;
        {
            using I = tTechVorIUpdate;
            static constexpr TSettingsAttr<I> kTable21[] = {AB("Accept", &I::Accept), AB("AutoCheck", &I::AutoCheck), AD("NextCheck", &I::NextCheck),
                               AD("NextActivationCheck", &I::NextActivationCheck)};
            v.push_back(UG<I>("IUpdate", &U::IUpdate,
                              kTable21));
            using B = tTechVorBeschichtung;
            static constexpr TSettingsAttr<B> kTable22[] = {AB("mitProfilSkizze", &B::mitProfilSkizze), AB("immerKomplettprofil", &B::immerKomplettprofil),
                               AB("NeueFarbeNeueSeite", &B::NeueFarbeNeueSeite), AB("letzterStabFixLen", &B::LetzterStabFixLen)};
            v.push_back(UG<B>("Beschichtung", &U::Beschichtung,
                              kTable22));
            static constexpr TSettingsAttr<B> kTable23[] = {AB("mitProfilSkizze", &B::mitProfilSkizze)};
            // Uses the record type of the coating group, but a table with one entry: the other
            // fields of this record are neither read nor saved.
            v.push_back(UG<B>("Verbindungsliste", &U::VerbListe, kTable23));
            using W = tTechVorWerk;
            static constexpr TSettingsAttr<W> kTable24[] = {AE<&W::WerkAHTyp>("WerkAHTyp"), AE<&W::NummernAufPosplan>("NummernAufPosplan"),
                               AE<&W::StabplanAufWerk>("StabplanAufWerk")};
            v.push_back(UG<W>("Werkauftrag", &U::werk,
                              kTable24));
        }
        // Project centre and project management form one group although they are two elements;
        // both readers also run when their element is missing and then set defaults.
        v.push_back({[](Node* root, U& u) {
                         ReadProjectCenter(root, u);
                         ReadProjectManagement(root, u.pv);
                     },
                     [](Node& root, const U& u) {
                         WriteProjectCenter(root, u);
                         WriteProjectManagement(root, u.pv);
                     }});
        {
            using K = tTechVorUserKalk;
            static constexpr TSettingsAttr<K> kTable25[] = {AI("profilbestmitpreis", &K::ProfilBestMitPreis), AI("obermitpreis", &K::OberMitPreis),
                 AS16("AluRahmenMass", &K::AluRahmenMass), AS16("SchwZeigen", &K::SchwZeigen),
                 AS16("AngeLayout", &K::AngeLayout), AS16("uwart", &K::uwart), AB("uwmitverlust", &K::uwmitverlust),
                 AB("posplanmitserie", &K::posplanmitserie), AB("VerbListMitUsedLen", &K::VerbListMitUsedLen),
                 AB("AluRahmenZeichnungEinzeln", &K::AluRahmenZeichnungEinzeln), AB("MatAnaMitGlas", &K::MatAnaMitGlas),
                 AB("MatAnaProLieferant", &K::MatAnaProLieferant), AB("zuschnittohnepos", &K::zuschnittohnepos),
                 AB("MatAnaOhneBenoetigt", &K::MatAnaOhneBenoetigt), AB("ProfilBestMitUsedLen", &K::ProfilBestMitUsedLen),
                 AB("ProfilBestMitSerie", &K::ProfilBestMitSerie), AB("ProfilBestProFarbe", &K::ProfilBestProFarbe, true),
                 AB("LagerBestellenAusblenden", &K::LagerBestellenAusblenden),
                 AB("SeitenwechselNeuesGlas", &K::SeitenwechselNeuesGlas), AB("OhneGlasAusblenden", &K::OhneGlasAusblenden),
                 AB("AuchAlternPos", &K::AuchAlternPos), AB("LvPosAlsKurzbeschr", &K::LvPosAlsKurzbeschr),
                 AB("AngeNurGesamtPreis", &K::AngeNurGesamtPreis), AB("KalkMitZubeOpti", &K::KalkMitZubeOpti),
                 AB("Echtfarben", &K::Echtfarben), AB("OptiMulti", &K::__OptiMulti), AB("posplanmitober", &K::posplanmitober),
                 AB("posplanmitflaeche", &K::posplanmitflaeche), AB("posplanmitsummary", &K::posplanmitsummary),
                 AB("posplanmitumfang", &K::posplanmitumfang), AB("posplanmitrahmen", &K::posplanmitrahmen),
                 AB("posplanglname", &K::posplanglname), AB("posplanglaufbau", &K::posplanglaufbau),
                 AB("posplanNeueSeite", &K::posplanNeueSeite), AE<&K::fPosPlanRoundFraction>("fPosPlanRoundFraction"),
                 AB("AusblendeInfo", &K::AusblendeInfo), AT("deliverydate", &K::DeliveryDate),
                 AI("wppageview", &K::WPPageView),
                 ACustom<K>("projectremark",
                  [](const Node& x, K& k, const TSettingsAttr<K>&) { k.ProjectRemark = Utf8Left(x.GetTextAttribute("projectremark"), 255); },
                  [](Node& x, const K& k, const TSettingsAttr<K>&) { x.SetTextAttribute("projectremark", k.ProjectRemark); }),
                 AS16("pdfoption", &K::PDFOption)};
            // The element has the same name as the calculation group of the global settings, but
            // it lives in the user file and has its own record and table.
            v.push_back(UG<K>(
                "Kalkulation", &U::kalk,
                kTable25));
            using B = tTechVorBestellung;
            static constexpr TSettingsAttr<B> kTable26[] = {AB("mitProfilSkizze", &B::mitProfilSkizze), AB("mitZubehoerSkizze", &B::mitZubehoerSkizze),
                               AB("mitLagerSkizze", &B::mitLagerSkizze), AB("mitBeschlagSkizze", &B::mitBeschlagSkizze)};
            v.push_back(UG<B>("Bestellung", &U::Bestellung,
                              kTable26));
            using Z = tTechVorZeiten;
            static constexpr TSettingsAttr<Z> kTable27[] = {AB("mitKosten", &Z::mitKosten), AE<&Z::SortBy>("sortBy")};
            v.push_back(UG<Z>("Zeiten", &U::Zeiten, kTable27));
            using P = tTechVorPrintPreview;
            static constexpr TSettingsAttr<P> kTable28[] = {AI("LastZoom", &P::LastZoom), AB("ZweiSeiten", &P::ZweiSeiten),
                               ACustom<P>("DontShowThumbs",
                                [](const Node& x, P& p, const TSettingsAttr<P>&) { p.ShowThumbs = !x.GetBoolAttribute("DontShowThumbs"); },
                                [](Node& x, const P& p, const TSettingsAttr<P>&) { x.SetBoolAttribute("DontShowThumbs", !p.ShowThumbs); }),
                               AI("PrinterIndex", &P::printerIndex, -1), AI("PrinterIndexLabels", &P::printerIndexLabels, -1)};
            // Thumbnails are on by default. The file stores the opposite, DontShowThumbs, and the
            // custom entry negates it in both directions, so a missing element needs this explicit
            // true.
            v.push_back(UG<P>("PrintPreview", &U::PrintPreview,
                              kTable28,
                              [](P& p) { p.ShowThumbs = true; }));
            using PR = tTechVorPrint;
            static constexpr TSettingsAttr<PR> kTable29[] = {AB("TitleBlockTransparent", &PR::TitleBlockTransparent)};
            v.push_back(UG<PR>("Print", &U::Print, kTable29));
            using S = tTechVorSendReport;
            static constexpr TSettingsAttr<S> kTable30[] = {ACustom<S>("Typ",
                                [](const Node& x, S& s, const TSettingsAttr<S>&) {
                                    // Uses the form that reports whether the attribute exists: an
                                    // absent type keeps the default of the record instead of
                                    // becoming 0.
                                    int32_t t = 0;
                                    if (x.GetIntAttribute("Typ", t)) s.Typ = static_cast<TQuorSendTyp>(static_cast<uint8_t>(t));
                                },
                                [](Node& x, const S& s, const TSettingsAttr<S>&) { x.SetIntAttribute("Typ", s.Typ); }),
                               AI("Anrede", &S::BestAnrede), AT("BestName", &S::BestName), AT("BestVorname", &S::BestVorname),
                               AT("BestEMail", &S::BestEMail), AB("NotFirstMitBest", &S::NotFirstMitBest),
                               AB("MitBestaetigung", &S::MitBestaetigung)};
            v.push_back(UG<S>("SendReport", &U::SendReport,
                              kTable30,
                              {}, [](Node&, S& s) {
                                  // Until NotFirstMitBest is set, the confirmation is switched on
                                  // whatever the file says. Runs after the table because it needs
                                  // both values.
                                  if (!s.NotFirstMitBest) s.MitBestaetigung = true;
                              }));
            using H = tTechVorHM;
            static constexpr TSettingsAttr<H> kTable31[] = {AB("ObjLibFullExpand", &H::ObjLibFullExpand), AE<&H::PoslisteStyle>("PoslisteStyle"),
                               AI("Ansicht", &H::PoslisteAnsicht), AB("DontShowButtonsConverted", &H::DontShowButtonsConverted),
                               ACustom<H>("count",
                                [](const Node& x, H& h, const TSettingsAttr<H>&) {
                                    int32_t count = x.GetIntAttribute("count");
                                    // The list holds 100 buttons; more are left out.
                                    if (count > 100) {
                                        DebugLog("HM: button count " + std::to_string(count) + " cut to 100", kLogCategory);
                                        count = 100;
                                    }
                                    // The shortened count is stored, so later loops over the list
                                    // stay within the buttons that were read.
                                    h.DontShowButtons.count = count;
                                    // Buttons are numbered from 1 in the file and in the array, so
                                    // the array needs an element at index 100.
                                    for (int n = 1; n <= count; ++n)
                                        h.DontShowButtons.Buttons[static_cast<std::size_t>(n)] = x.GetIntAttribute("Button" + std::to_string(n));
                                },
                                [](Node& x, const H& h, const TSettingsAttr<H>&) {
                                    x.SetIntAttribute("count", h.DontShowButtons.count);
                                    // The second condition protects the array if the count in the
                                    // record was set higher by other code.
                                    for (int n = 1; n <= h.DontShowButtons.count && n <= 100; ++n)
                                        x.SetIntAttribute("Button" + std::to_string(n), h.DontShowButtons.Buttons[static_cast<std::size_t>(n)]);
                                })};
            v.push_back(UG<H>("HM", &U::HM,
                              kTable31));
            using C2 = tTechVorCad2bmp;
            static constexpr TSettingsAttr<C2> kTable32[] = {AT("vorgaben", &C2::Vorgaben)};
            v.push_back(UG<C2>("Cad2Bmp", &U::Cad2bmp, kTable32));
            using C = tTechVorCid;
            static constexpr TSettingsAttr<C> kTable33[] = {AE<&C::UebergabeACAD>("UebergabeACAD"), AT("Blockname", &C::Blockname),
                 AB("Auftragsnummer", &C::Auftragsnummer), AB("Angebotsnummer", &C::Angebotsnummer),
                 AT("bemstilacad", &C::bemstilacad), AT("bemstilacadfile", &C::bemstilacadfile), AB("lfdnr", &C::lfdnr),
                 AB("lfdnrsub", &C::lfdnrsub), AB("ShowAllProfileLabels", &C::ShowAllProfileLabels),
                 AB("DisplayAllViews", &C::DisplayAllViews), AB("lfdnreins", &C::lfdnreins), AB("tverb", &C::tverb),
                 AB("AutoNum", &C::AutoNum), AB("askrotate", &C::askrotate), AI("LastAction", &C::LastAction),
                 AB("askscale", &C::askscale), AB("printglas", &C::printglas), AB("printbeschlag", &C::printbeschlag),
                 AB("printdichtung", &C::printdichtung), AB("bemohnewandan", &C::bemohnewandan),
                 AB("bemohnetuerbesch", &C::bemohnetuerbesch), AB("zusbeschmitartnr", &C::zusbeschmitartnr),
                 AB("bemanprof", &C::bemanprof), AB("ohnetuerbesch", &C::ohnetuerbesch),
                 AB("glasohnestrich", &C::glasohnestrich), AB("griffh", &C::griffh),
                 AB("VerticalSectionPositionRight_ViewDirectionLeft", &C::VerRightViewDirLeft),
                 AB("Show_Insertion_Information_Labels", &C::ShowInsertionInformation),
                 AB("ExportDoorOpeningIndicatorSymbols", &C::ExportDoorOpeningIndicatorSymbols), AF("rotate", &C::rotate),
                 AF("scale", &C::scale), AF("artnrgroesse", &C::artnrgroesse), AF("labelgroesse", &C::labelgroesse),
                 AF("standfloeffnung", &C::StandflOeffnung), AF("AbstandSchnitt", &C::AbstandSchnitt),
                 AB("NotShowFixedGlazing", &C::NotShowFixedGlazing), AF("DimSizeView", &C::DimSizeView)};
            // Settings for the output of sections. Some attribute names are much longer than the
            // fields they fill; the name in the file is the one that must not change.
            v.push_back(UG<C>(
                "Cid", &U::cid,
                kTable33));
            using PP = tTechVorProjektplan;
            static constexpr TSettingsAttr<PP> kTable34[] = {AS16("AusgabeHM", &PP::AusgabeHM), AE<&PP::PlatzierungText>("PlatzierungText"),
                                AB("InsHorCID", &PP::InsHorCID), AB("InsVerCID", &PP::InsVerCID),
                                AB("GlasAbgerissen", &PP::GlasAbgerissen), AB("IgnoreSettingsFromXML", &PP::IgnoreSettingsFromXML)};
            v.push_back(UG<PP>("Projektplan", &U::Projektplan,
                               kTable34));
            using CS = tTechVorCrossSectionPlan;
            static constexpr TSettingsAttr<CS> kTable35[] = {AB("RespectOrientation", &CS::RespectOrientation)};
            v.push_back(UG<CS>("CrossSectionPlan", &U::CrossSectionPlan, kTable35));
            using SK = tTechVorStabkarten;
            static constexpr TSettingsAttr<SK> kTable36[] = {AB("ProfAuswahl", &SK::ProfAuswahl), AB("bearbList", &SK::bearbList), AB("gruppen", &SK::gruppen),
                 AE<&SK::MassArt>("MassArt"), AE<&SK::Ausgabe>("Ausgabe"), AS16("AusgabeHM", &SK::AusgabeHM),
                 AE<&SK::Darstellung>("Darstellung"), AB("Multipage", &SK::Multipage), AB("Index", &SK::Index),
                 AB("AlleSeiten", &SK::AlleSeiten), AB("NurEchteFNamen", &SK::NurEchteFNamen), AB("gleich", &SK::gleich),
                 AB("gleichobj", &SK::gleichobj), AB("gleichoff", &SK::gleichoff), AI("FNamenLabels", &SK::FNamenLabels),
                 AF("textsize", &SK::textsize), AF("labelsize", &SK::labelsize), AF("barcodesize", &SK::barcodesize),
                 AB("FasMitIso", &SK::FasMitIso), AB("FasMitGlasDicht", &SK::FasMitGlasDicht),
                 AB("FasMitMatPaket", &SK::FasMitMatPaket), AB("FasMitTVerb", &SK::FasMitTVerb),
                 AB("FasMitTVerbArtNr", &SK::FasMitTVerbArtNr), AB("FasKomplett", &SK::FasKomplett),
                 AB("abgerissen", &SK::abgerissen), AB("zusammengefasst", &SK::zusammengefasst),
                 AB("ohneachsreferenz", &SK::ohneachsreferenz), AB("noHoleSizes", &SK::noHoleSizes),
                 AB("RiegelLichte", &SK::RiegelLichte), AB("ohnebearb", &SK::ohnebearb), AB("mitbarcode", &SK::mitbarcode),
                 AB("LaengenBemassEinfach", &SK::LaengenBemassEinfach)};
            // Many single switches for the bar cards, all covered by the table; a missing element
            // leaves the record at its defaults.
            v.push_back(UG<SK>(
                "Stabkarten", &U::Stabkarten,
                kTable36));
        }
        v.push_back({[](Node* root, U& u) {
                         auto& w = u.WinIso2D;
                         Node* x = Child(root, "WinIso2D");
                         // Without the element all four graphics are on, the temperatures are -5
                         // outside and 20 inside, and the U value is taken over.
                         if (!x) {
                             w.Graphics.CreateIsothermals = w.Graphics.CreateMaterialfields = true;
                             w.Graphics.CreateTemperaturefields = w.Graphics.CreateHeatflowfields = true;
                             w.Temperatures.Outside = -5;
                             w.Temperatures.Inside = 20;
                             w.UValue.TakeOverUfValue = true;
                             return;
                         }
                         // Each child is optional by itself. If the outer element exists but this
                         // child does not, the fields keep the state of the fresh record and the
                         // values above are not used.
                         if (Node* g = Child(x, "Graphics")) {
                             w.Graphics.CreateIsothermals = g->GetBoolAttribute("CreateIsothermals");
                             w.Graphics.CreateMaterialfields = g->GetBoolAttribute("CreateMaterialfields");
                             w.Graphics.CreateTemperaturefields = g->GetBoolAttribute("CreateTemperaturefields");
                             w.Graphics.CreateHeatflowfields = g->GetBoolAttribute("CreateHeatflowfields");
                         }
                         if (Node* t = Child(x, "Temperatures")) {
                             w.Temperatures.Outside = t->GetIntAttribute("Outside");
                             w.Temperatures.Inside = t->GetIntAttribute("Inside");
                         }
                         if (Node* uv = Child(x, "UValue")) w.UValue.TakeOverUfValue = uv->GetBoolAttribute("TakeOverUfValue");
                     },
                     [](Node& root, const U& u) {
                         const auto& w = u.WinIso2D;
                         Node& x = AddChild(root, "WinIso2D");
                         Node& g = AddChild(x, "Graphics");
                         g.SetBoolAttribute("CreateIsothermals", w.Graphics.CreateIsothermals);
                         g.SetBoolAttribute("CreateMaterialfields", w.Graphics.CreateMaterialfields);
                         g.SetBoolAttribute("CreateTemperaturefields", w.Graphics.CreateTemperaturefields);
                         g.SetBoolAttribute("CreateHeatflowfields", w.Graphics.CreateHeatflowfields);
                         Node& t = AddChild(x, "Temperatures");
                         t.SetIntAttribute("Outside", w.Temperatures.Outside);
                         t.SetIntAttribute("Inside", w.Temperatures.Inside);
                         AddChild(x, "UValue").SetBoolAttribute("TakeOverUfValue", w.UValue.TakeOverUfValue);
                     }});
        {
            using V = tTechVorUserVCS;
            static constexpr TSettingsAttr<V> kTable37[] = {AB("IgnoreDoorPackages", &V::IgnoreDoorPackages),
                               AB("DoorpackagesInPiecelist", &V::DoorpackagesInPiecelist),
                               AB("AllowButtJointIfPossible", &V::AllowButtJointIfPossible)};
            v.push_back(UG<V>("VCS", &U::VCS,
                              kTable37));
            using F = tTechVorFebeschImport;
            static constexpr TSettingsAttr<F> kTable38[] = {AI("typ", &F::typ), AT("fn", &F::fn), AT("fnbesch", &F::fnbesch), AT("herst", &F::herst),
                               AT("waehr", &F::waehr)};
            v.push_back(UG<F>("FebeschImport", &U::febeschimport,
                              kTable38));
            using E = tTechVorUserEE;
            v.push_back(UG<E>("Elementeingabe", &U::ee, UserEETable(),
                              [](E& e) {
                                  // Defaults for a user without this element. Fields that are not
                                  // named keep what ReadUserSettingsFrom has set before, for
                                  // example the section positions at -1000000. The hint delay is
                                  // an exception: it was preset to 0 there and becomes 2 here.
                                  e.MeasureMeAnsA = eee_aussen;
                                  e.IgnoreVentSizeWarning = true;
                                  e.ZusatzTeilart = 1;
                                  e.iftenergylabel = (ProgramLanguage == lg_Deutsch);
                                  e.UseMutlipleIOE = false;
                                  e.ShowUwDialog = true;
                                  e.InfoWindowPosition = TInfoWindowPosition::TopLeft;
                                  e.ShowPriceDialog = true;
                                  e.KabelplanAktiv = e.NoElectricPlacement = false;
                                  e.VorgabeGlasHand = vgh_PreisFlaeche;
                                  e.AskForHistoryComment = false;
                                  e.SectionHintDelay = 2;
                                  e.EinheitEEMM = false;
                                  e.ShowSunShading = e.DontShowInsertionTitles = true;
                                  e.ShowMountingHoles = false;
                                  e.defaultFont.Color = 536870911;
                              },
                              ReadUserEEChildren, WriteUserEEChildren));
        }
        v.push_back({[](Node* root, U& u) {
                         Node* x = Child(root, "ReportOptions");
                         if (!x) return;
                         for (Node* c : x->GetElements("Option")) {
                             // An option without a positive report number cannot be assigned to a
                             // report and is dropped. Sort orders below are taken without such a
                             // test.
                             if (c->GetIntAttribute("ID") <= 0) continue;
                             u.Reports.options.push_back({c->GetIntAttribute("ID"), c->GetIntAttribute("GroupID"),
                                                          c->GetTextAttribute("OptionTag"), c->GetTextAttribute("Value")});
                         }
                         for (Node* c : x->GetElements("SortOrder"))
                             u.Reports.SortOrder.push_back(
                                 {c->GetIntAttribute("ID"), c->GetIntAttribute("Value"), c->GetIntAttribute("Kind")});
                     },
                     [](Node& root, const U& u) {
                         Node& x = AddChild(root, "ReportOptions");
                         for (const auto& o : u.Reports.options) {
                             Node& c = AddChild(x, "Option");
                             c.SetIntAttribute("ID", o.reportid);
                             c.SetIntAttribute("GroupID", o.groupid);
                             c.SetTextAttribute("OptionTag", o.option);
                             c.SetTextAttribute("Value", o.value);
                         }
                         for (const auto& s : u.Reports.SortOrder) {
                             Node& c = AddChild(x, "SortOrder");
                             c.SetIntAttribute("ID", s.ID);
                             c.SetIntAttribute("Value", s.Value);
                             c.SetIntAttribute("Kind", s.Kind);
                         }
                     }});
        // Made by a function because its tables stand further down.
        v.push_back(StatikGroup());
        return v;
    }();
    return groups;
}

// Reads the attributes of the root element and sets the process-wide fraction flag. Global may be
// null; the global settings are then loaded if they are needed.
void ReadUserRoot(Node* root, U& u, const TTechvorGlbXML* global) {
    if (root) {
        u.HasSetAlternativeDefaultSorting = root->GetBoolAttribute("HasDeactivatedV7Reports");
        u.language = root->GetIntAttribute("Language");
        u.stmlanguage = root->GetIntAttribute("StmLanguage");
        u.InchVersion = static_cast<TInchVersionEnum>(static_cast<uint8_t>(root->GetIntAttribute("InchVersion")));
        u.InchWithFraction = static_cast<TInchWithFractionEnum>(static_cast<uint8_t>(root->GetIntAttribute("InchWithFraction")));
    }
    // Reading user settings thus has an effect outside the record: FrameworkInchWithFraction
    // changes. It also runs for a null root, where the undecided state leads to the global
    // default.
    switch (u.InchWithFraction) {
        case TInchWithFractionEnum::True: FrameworkInchWithFraction = true; break;
        case TInchWithFractionEnum::False: FrameworkInchWithFraction = false; break;
        default:
            // The getter is called only if no global record was passed. A caller that already
            // holds one should pass it, which saves a load and uses exactly that record.
            FrameworkInchWithFraction =
                (global ? global : GetGlobalSettings())->formatting.DefaultInchWithFraction;
            break;
    }
    // Set before the test for a root, so a missing file still gives a usable style and font.
    u.colorstyle = cs_2016_white;
    u.controlFont = "MS SANS SERIF";
    if (!root) return;
    u.StmLanguageAutoSet = root->GetBoolAttribute("StmLanguageAutoSet");
    // The default matches the one above for a root that lacks the attribute.
    u.colorstyle = static_cast<TPavilexColorStyle>(static_cast<uint8_t>(root->GetIntAttributeDef("CurrentColorStyle", cs_2016_white)));
    u.controlFont = root->GetTextAttribute("ControlFont");
    // An absent or empty font name falls back to the standard font, so the record never ends up
    // without one.
    if (u.controlFont.empty()) u.controlFont = "MS SANS SERIF";
    u.CEDataTermsOfUseAcceptedState = static_cast<TCETermsOfUseState>(static_cast<uint8_t>(root->GetIntAttribute("CEDataTermsOfUseAcceptedState")));
    u.SendAnonymousCrashData = static_cast<TAnonymousCrashDataState>(static_cast<uint8_t>(root->GetIntAttribute("SendAnonymousCrashData")));
}

// Writes just attributes on the root itself; the elements follow from the group list. The names
// must match ReadUserRoot, also where name and field differ, as with HasDeactivatedV7Reports.
void WriteUserRoot(Node& root, const U& u) {
    root.SetBoolAttribute("HasDeactivatedV7Reports", u.HasSetAlternativeDefaultSorting);
    root.SetIntAttribute("Language", u.language);
    root.SetIntAttribute("StmLanguage", u.stmlanguage);
    root.SetIntAttribute("InchVersion", static_cast<int32_t>(u.InchVersion));
    root.SetIntAttribute("InchWithFraction", static_cast<int32_t>(u.InchWithFraction));
    root.SetBoolAttribute("StmLanguageAutoSet", u.StmLanguageAutoSet);
    root.SetIntAttribute("CurrentColorStyle", u.colorstyle);
    root.SetTextAttribute("ControlFont", u.controlFont);
    root.SetIntAttribute("CEDataTermsOfUseAcceptedState", static_cast<int32_t>(u.CEDataTermsOfUseAcceptedState));
    root.SetIntAttribute("SendAnonymousCrashData", static_cast<int32_t>(u.SendAnonymousCrashData));
}

}  // namespace

// Resets the record, sets starting values that differ from zero, then reads root and groups. The
// starting values matter when a group element is missing; if it exists, the defaults in its table
// replace them.
void ReadUserSettingsFrom(Node* Root, TTechvorUserXml& R, const TTechvorGlbXML* Global) {
    R = {};
    R.ee.SectionPosHoriz = R.ee.SectionPosVert = -1000000.0f;
    R.ee.SectionPanelSize = -200;
    R.ee.ShowSectionHint = true;
    R.ee.SectionHintDelay = 0;
    // -1 stands for no printer chosen, because 0 is a valid index. The table of the preview group
    // uses the same default.
    R.PrintPreview.printerIndex = R.PrintPreview.printerIndexLabels = -1;
    // Holds only if the Print element is missing. With the element, an absent attribute reads as
    // false by the table.
    R.Print.TitleBlockTransparent = true;
    // Must run before the groups: the project centre group overrides two of the root values when
    // its element is missing.
    ReadUserRoot(Root, R, Global);
    for (const auto& g : UserGroups()) g.Read(Root, R);
}

// Writes root attributes first and then the elements, the same order as reading.
void WriteUserSettingsTo(Node& Root, const TTechvorUserXml& R) {
    WriteUserRoot(Root, R);
    for (const auto& g : UserGroups()) g.Write(Root, R);
}

}  // namespace quor

// ==== element input (global) and statics (user) =================================================

namespace quor {

// Turns a line pattern code into an index. Supplied by the program part that knows the patterns;
// it may stay empty.
std::function<int32_t(int32_t)> LinePatternIndexHook;

namespace {

// Without the hook the default is index 0. The hook is asked at each read, so it has to be set
// before the settings are loaded for its answer to count.
int32_t LinePatternDefault(int32_t code) { return LinePatternIndexHook ? LinePatternIndexHook(code) : 0; }

// The attributes of the global element input group. The order is not free: FasplanAchse and
// FensPlanFalz stand before the custom entry FensPlan, because that entry looks at the two fields
// they fill.
TSettingsTable<TGlbEE> GlobalEETable() {
    using E = TGlbEE;
    static constexpr TSettingsAttr<TGlbEE> t[] = {
        AB("valid", &E::valid), AE<&E::bemstyle>("BemStyle"), AB("ManuellIDForLE", &E::ManuellIDForLE),
        AB("ProcessingPoints", &E::ProcessingPoints),
        ACustom<E>("CEData", [](const Node& x, E& e, const TSettingsAttr<E>&) { e.cedata = x.GetBoolAttributeDef("CEData", ProgramLanguage != lg_Amerikanisch); },
         [](Node& x, const E& e, const TSettingsAttr<E>&) { x.SetBoolAttribute("CEData", e.cedata); }),
        AB("AskHeightBeforeWidth", &E::AskHeightBeforeWidth),
        AB("InsertionRecommondation", &E::iftInsertionRecommondation, true), AB("BemDurch", &E::BemDurch),
        AB("SymboleGross", &E::SymboleGross), AB("SymboleAufGriff", &E::SymboleAufGriff),
        ACustom<E>("SymbolLinePattern",
         [](const Node& x, E& e, const TSettingsAttr<E>&) {
             // An absent pattern takes its default from the hook: one code for the two directions
             // towards the viewer and another for the two directions away.
             e.SymbolLinePatternInsideTowards = x.GetIntAttributeDef("SymbolLinePatternInsideTowards", LinePatternDefault(-1));
             e.SymbolLinePatternOutsideTowards = x.GetIntAttributeDef("SymbolLinePatternOutsideTowards", LinePatternDefault(-1));
             e.SymbolLinePatternInsideAway = x.GetIntAttributeDef("SymbolLinePatternInsideAway", LinePatternDefault(16777215));
             e.SymbolLinePatternOutsideAway = x.GetIntAttributeDef("SymbolLinePatternOutsideAway", LinePatternDefault(16777215));
         },
         [](Node& x, const E& e, const TSettingsAttr<E>&) {
             x.SetIntAttribute("SymbolLinePatternInsideTowards", e.SymbolLinePatternInsideTowards);
             x.SetIntAttribute("SymbolLinePatternOutsideTowards", e.SymbolLinePatternOutsideTowards);
             x.SetIntAttribute("SymbolLinePatternInsideAway", e.SymbolLinePatternInsideAway);
             x.SetIntAttribute("SymbolLinePatternOutsideAway", e.SymbolLinePatternOutsideAway);
         }),
        AB("MountingHoles", &E::MountingHoles), AB("FasplanAchse", &E::FasplanAchseAlt),
        AB("FensPlanFalz", &E::FensPlanFalzAlt),
        ACustom<E>("FensPlan",
         [](const Node& x, E& e, const TSettingsAttr<E>&) {
             // Reads the plan type as one byte. If it is undefined, it is derived from the flag
             // FensPlanFalzAlt read just before: the rebate type if the flag is set, otherwise the
             // frame type.
             e._FensPlan = static_cast<tEEPlanTyp>(static_cast<uint8_t>(x.GetIntAttribute("FensPlan")));
             if (e._FensPlan == ept_undef) e._FensPlan = e.FensPlanFalzAlt ? ept_maxfalz : ept_rahmen;
             e._FasPlan = static_cast<tEEPlanTyp>(static_cast<uint8_t>(x.GetIntAttribute("FasPlan")));
             // The same step for the curtain wall plan, with the axis type if its flag is set.
             if (e._FasPlan == ept_undef) e._FasPlan = e.FasplanAchseAlt ? ept_achse : ept_rahmen;
         },
         [](Node& x, const E& e, const TSettingsAttr<E>&) {
             // The derived type is written as a definite value, so after the first save the flags
             // no longer decide.
             x.SetIntAttribute("FensPlan", e._FensPlan);
             x.SetIntAttribute("FasPlan", e._FasPlan);
         }),
        AE<&E::PosBemassung>("PosBemassung"), AB("PosBemassungAnPos", &E::PosBemassungAnPos),
        AF("PosBemassungAbstand", &E::PosBemassungAbstand), AB("FasAchseAchse", &E::FasAchseAchse),
        AF("KupierenAb", &E::KupierenAb), AF("TuerGriffH", &E::TuerGriffH), AI("BemSchrUnten", &E::BemSchrUnten),
        AB("BemVspBezug", &E::BemVspBezug), AB("BemNachkommaStd", &E::BemNachkommaStd),
        AB("BemMetrischImperial", &E::BemMetrischImperial), AB("BeiRasImmerFest", &E::BeiRasImmerFest),
        AB("VKArtikelZeigen", &E::VKArtikelZeigen), AB("FuellungenFarbig", &E::FuellungenFarbig, true),
        AB("FasOhneHK", &E::FasOhneHK), AB("PfostenTeilKeineLinie", &E::PfostenTeilKeineLinie),
        AB("KeineGlasPaneelHand", &E::KeineGlasPaneelHand), AB("inchdimasfractions", &E::inchdimasfractions),
        AB("showinchsymbol", &E::showinchsymbol), AI("MaxDivisor", &E::MaxDivisor),
        AB("FasRiegelNichtZusammenfassen", &E::FasRiegelNichtZusammenfassen), AE<&E::GlasObjektId>("glasobjektid"),
        AI("glasstellen", &E::GlasStellen), AT("BezLos", &E::BezLos),
        ACustom<E>("Jobtext",
         [](const Node& x, E& e, const TSettingsAttr<E>&) {
             // Five job texts have a name, but only numbers 2 to 5 have a Valid flag. The first
             // one has a flag of opposite meaning, Jobtext1NotValid, with its own table entry. The
             // arrays are indexed by the number itself, so element 0 is unused.
             for (int n = 1; n <= 5; ++n) e.JobtextBez[static_cast<std::size_t>(n)] = x.GetTextAttribute("Jobtext" + std::to_string(n) + "Bez");
             for (int n = 2; n <= 5; ++n) e.JobtextValid[static_cast<std::size_t>(n)] = x.GetBoolAttribute("Jobtext" + std::to_string(n) + "Valid");
         },
         [](Node& x, const E& e, const TSettingsAttr<E>&) {
             // The same two ranges as in the reader.
             for (int n = 1; n <= 5; ++n) x.SetTextAttribute("Jobtext" + std::to_string(n) + "Bez", e.JobtextBez[static_cast<std::size_t>(n)]);
             for (int n = 2; n <= 5; ++n) x.SetBoolAttribute("Jobtext" + std::to_string(n) + "Valid", e.JobtextValid[static_cast<std::size_t>(n)]);
         }),
        AB("Jobtext1NotValid", &E::Jobtext1NotValid), AT("ExtensionFD", &E::ExtensionFD),
        AT("ExtensionDLO", &E::ExtensionDLO), AT("ExtensionVD", &E::ExtensionVD), AT("ExtensionDO", &E::ExtensionDO),
        AE<&E::FestfeldEinfaedelung>("FestfeldEinfaedelung"), AF("OeffnungsWinkelFuerLDM", &E::OeffnungsWinkelFuerLDM),
        AF("BeschlaegeMitTiefeUnterNichtBeruecksichtigen", &E::BeschlaegeMitTiefeUnterNichtBeruecksichtigen),
        AF("BeschlagPos_Rahmenbreite", &E::BeschlagPos_Rahmenbreite),
        AF("BeschlagPos_Fluegelbreite", &E::BeschlagPos_Fluegelbreite),
        AF("BeschlagPos_Fluegelueberschlag", &E::BeschlagPos_Fluegelueberschlag),
        AF("BeschlagPos_Klotzung", &E::BeschlagPos_Klotzung), AF("BeschlagPos_Glasdicke", &E::BeschlagPos_Glasdicke),
        AS16("ZeitBisSicher", &E::Zeit_bis_Sicher), AE<&E::GlasdarstellungOhneGlasMitGL>("GlasdarstellungOhneGlasMitGL"),
        AB("GlassDisplayWithoutGradient", &E::GlassDisplayWithoutGradient),
        AB("GlassDisplayGradientDisabledByUpdate", &E::GlassDisplayGradientDisabledByUpdate),
        ABoolArr<&E::VerarbeitungsorteVisible>("VerarbeitungsortWerkstatt", 2, 5),
        ATextArr<&E::VerarbeitungsortNamen>("VerarbeitungsortName", 0, 5),
        ABoolArr<&E::VerarbeitungsortWerkstattZweiKlotzbrueckenProSeite>("VerarbeitungsortWerkstattZweiKlotzbrueckenProSeite", 1, 5),
        AB("EPLWizardUsesWPF", &E::EPLWizardUsesWPF)};
    return t;
}

// Name patterns for assemblies. The three arrays run from 1 to 10 with the number as index, which
// is why the loops at the end of this code also start at 1.
TSettingsTable<TAssemblyNameConfiguration> FertNamenTable() {
    using F = TAssemblyNameConfiguration;
    static constexpr TSettingsAttr<TAssemblyNameConfiguration> t[] = {AB("auto", &F::__auto), AB("gleich", &F::__gleich), AB("gleichobj", &F::__gleichobj),
            AB("gleichoff", &F::__gleichoff), AT("trenneroff", &F::trenneroff), AI("anzahloff", &F::anzahloff),
            AT("fens", &F::fens), AT("fenswaag", &F::fenswaag), AT("fensschr", &F::fensschr), AT("fensfl", &F::fensfl),
            ATextArr<&F::fasschr>("fasschr", 1, 10), ATextArr<&F::faspf>("faspf", 1, 10), ATextArr<&F::fasri>("fasri", 1, 10)};
    return t;
}

// Reads the global element input, or sets defaults if the element is missing. Some of these depend
// on the program language and on the line pattern hook, so both must be set before the settings
// are loaded.
void ReadGlobalEE(Node* root, TTechvorGlbXML& g) {
    auto& e = g.ee;
    Node* x = Child(root, "Elementeingabe");
    if (!x) {
        // On by default except for the American language version; the table entry CEData uses the
        // same rule for an absent attribute.
        e.cedata = ProgramLanguage != lg_Amerikanisch;
        e.AskHeightBeforeWidth = false;
        e.iftInsertionRecommondation = true;
        e.FasAchseAchse = e.SymboleGross = e.SymboleAufGriff = e.BemDurch = e.FuellungenFarbig = true;
        e.Zeit_bis_Sicher = 1;
        // The same two codes as in the custom entry of the table, so a missing element and missing
        // attributes give the same patterns.
        e.SymbolLinePatternInsideTowards = e.SymbolLinePatternOutsideTowards = LinePatternDefault(-1);
        e.SymbolLinePatternInsideAway = e.SymbolLinePatternOutsideAway = LinePatternDefault(16777215);
        e.MountingHoles = false;
    } else {
        const TSettingsTable<TGlbEE> table = GlobalEETable();
        const TSettingsTable<TAssemblyNameConfiguration> names = FertNamenTable();
        ReadTable(*x, table, e);
        // The assembly names are a nested element; without it they keep the defaults of the
        // record.
        if (Node* f = Child(x, "Fertigungsnamen")) ReadTable(*f, names, e.FertNamen);
    }
    // Set in both cases, so a valid attribute with the value false in the file has no effect.
    e.valid = true;
}

// Writes the group and, inside it, the assembly names, in the layout ReadGlobalEE expects.
void WriteGlobalEE(Node& root, const TTechvorGlbXML& g) {
    Node& x = AddChild(root, "Elementeingabe");
    WriteTable(x, GlobalEETable(), g.ee);
    WriteTable(AddChild(x, "Fertigungsnamen"), FertNamenTable(), g.ee.FertNamen);
}

// The glass dialogue of the statics. There are no defaults in this table, so absent values read as
// 0 or false.
TSettingsTable<tTechVorStatik::TGlasdialog> GlasdialogTable() {
    using G = tTechVorStatik::TGlasdialog;
    static constexpr TSettingsAttr<tTechVorStatik::TGlasdialog> t[] = {AD("abstand", &G::abstand), AD("hoehe", &G::hoehe), AD("glasbreite", &G::glasbreite),
            AD("glashoehe", &G::glashoehe), AI("einfachglas", &G::einfachglas), AB("langeseite", &G::langeseite),
            AI("glasart1", &G::glasart1), AD("dicke1", &G::dicke1), AI("glasarti", &G::glasarti), AD("dickei", &G::dickei),
            AI("glasartm", &G::glasartm), AD("dickem", &G::dickem), AI("glasarta", &G::glasarta), AD("dickea", &G::dickea),
            AD("szr", &G::szr), AD("szr2", &G::szr2)};
    return t;
}

// A list length from the file; a negative one reads as an empty list.
int32_t ListLength(const Node& x, const std::string& name) {
    const int32_t n = x.GetIntAttribute(name);
    if (n < 0) {
        DebugLog("Statik: negative " + name + " read as 0", kLogCategory);
        return 0;
    }
    // The upper limit bounds the memory a wrong length can claim, since the callers create the
    // list in this size at once. A length of 250000 is read as 100000.
    return std::min(n, 100000);
}

// Calls set(index, value) for each attribute named prefix + index (decimal, as written) with an
// index below length. Only the attributes the element has are visited: a huge length whose
// entries are absent costs nothing, and absent entries keep their zero.
template <class F>
void ForEachListValue(const Node& x, const std::string& prefix, std::size_t length, F&& set) {
    // Walks over the attributes that exist instead of building names from 0 to length - 1. The
    // order in the file does not matter, because each name carries its index.
    for (auto a = x.XMLNode().FirstAttribute(); a; a = a.NextSibling()) {
        const std::string name = a.Name();
        // A name that is just the prefix has no index and is skipped. The prefix is compared
        // without regard to case, the digits after it are checked separately.
        if (name.size() <= prefix.size() || !xmltext::SameTextAscii(name.substr(0, prefix.size()), prefix)) continue;
        const std::string digits = name.substr(prefix.size());
        // Accepts plain decimal numbers as the writer makes them: "0" and "12" pass, "012" and
        // "1a" do not. At most nine digits keep the conversion below from overflowing.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() > 1 && digits[0] == '0'))
            continue;
        const auto i = static_cast<std::size_t>(std::stoul(digits));
        // The index is tested against the length before set is called, so the callbacks can use it
        // without a test of their own.
        if (i < length) set(i, x.GetDoubAttribute(name));
    }
}

// A list of bearing fields: its length and three values per entry, named after the prefix.
template <auto M>
void ReadMftList(const Node& x, tTechVorStatikDialog& d, const TSettingsAttr<tTechVorStatikDialog>& e) {
    // The entry name is the prefix, so one function serves the left and the right list. For
    // mftglasl the attributes are mftglaslanz, mftglasly0_0, mftglasly1_0, mftglaslbr_0 and so on.
    const std::string prefix = e.Name;
    auto& v = d.*M;
    // The list gets its full length with zero entries first; the three passes then fill in what
    // the file holds. The length has to be known before, as it is the limit for the indexes.
    v.assign(static_cast<std::size_t>(ListLength(x, prefix + "anz")), {});
    ForEachListValue(x, prefix + "y0_", v.size(), [&](std::size_t i, double value) { v[i].y0 = value; });
    ForEachListValue(x, prefix + "y1_", v.size(), [&](std::size_t i, double value) { v[i].y1 = value; });
    ForEachListValue(x, prefix + "br_", v.size(), [&](std::size_t i, double value) { v[i].br = value; });
}
template <auto M>
void WriteMftList(Node& x, const tTechVorStatikDialog& d, const TSettingsAttr<tTechVorStatikDialog>& e) {
    const std::string prefix = e.Name;
    const auto& v = d.*M;
    // The length is written apart from the values. Without it the reader would create an empty
    // list and ignore the values.
    x.SetIntAttribute(prefix + "anz", static_cast<int32_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string s = std::to_string(i);
        // Plain decimal index without leading zeros, the only form that ForEachListValue accepts.
        x.SetDoubAttribute(prefix + "y0_" + s, v[i].y0, 12);
        x.SetDoubAttribute(prefix + "y1_" + s, v[i].y1, 12);
        x.SetDoubAttribute(prefix + "br_" + s, v[i].br, 12);
    }
}
template <auto M>
constexpr TSettingsAttr<tTechVorStatikDialog> MftList(const char* prefix) {
    // Binds the member at compile time, so the entry stays a constant with two plain function
    // pointers.
    return ACustom<tTechVorStatikDialog>(prefix, &ReadMftList<M>, &WriteMftList<M>);
}

// One statics dialogue; the same table is used for both dialogues of a user. The lists at the end
// are custom entries, because their length is not fixed.
TSettingsTable<tTechVorStatikDialog> StatikDialogTable() {
    using D = tTechVorStatikDialog;
    static constexpr TSettingsAttr<tTechVorStatikDialog> t[] = {AB("isprofile", &D::isprofile), AE<&D::ixprofile>("ixprofile"), AE<&D::ixeinschub>("ixeinschub"),
            AE<&D::emodulfreimat>("emodulfreimat"), AE<&D::emodulmat>("emodulmat"), AD("freiix", &D::freiix),
            AD("freiwx", &D::freiwx), AD("freiiy", &D::freiiy), AD("emodulfrei", &D::emodulfrei),
            AD("glasdicke", &D::glasdicke), AD("riegelgewicht", &D::riegelgewicht), AD("klotzabstand", &D::klotzabstand),
            AD("abstand", &D::abstand), AD("hoehe", &D::hoehe), AD("laenge", &D::laenge), AD("feld1", &D::feld1),
            AD("feld2", &D::feld2), AB("ElementArtFas", &D::ElementArtFas), AB("langeseite", &D::langeseite),
            AI("traegertyp", &D::traegertyp), AD("mftlaenge", &D::mftlaenge), MftList<&D::mftglasl>("mftglasl"),
            MftList<&D::mftglasr>("mftglasr"),
            ACustom<D>("mftlager",
             [](const Node& x, D& d, const TSettingsAttr<D>&) {
                 // The same scheme as in the bearing lists, but with one number per entry. The
                 // prefix "mftlager_" ends in an underscore, so the length attribute mftlageranz
                 // is not mistaken for a value.
                 d.mftlager.assign(static_cast<std::size_t>(ListLength(x, "mftlageranz")), 0.0);
                 ForEachListValue(x, "mftlager_", d.mftlager.size(), [&](std::size_t i, double value) { d.mftlager[i] = value; });
             },
             [](Node& x, const D& d, const TSettingsAttr<D>&) {
                 x.SetIntAttribute("mftlageranz", static_cast<int32_t>(d.mftlager.size()));
                 for (std::size_t i = 0; i < d.mftlager.size(); ++i) x.SetDoubAttribute("mftlager_" + std::to_string(i), d.mftlager[i], 12);
             })};
    return t;
}

TGroup<TTechvorUserXml> StatikGroup() {
    using S = tTechVorStatik;
    // Static, because the lambdas below may not capture anything if they are to convert to the
    // function pointers of the group.
    static const TSettingsTable<S::TGlasdialog> glas = GlasdialogTable();
    static const TSettingsTable<tTechVorStatikDialog> dialog = StatikDialogTable();
    static constexpr TSettingsAttr<S> kTable39[] = {AB("ohnequerkraft", &S::ohnequerkraft), AB("ohneprofilstatik", &S::ohneprofilstatik),
         AB("ohneglasstatik", &S::ohneglasstatik), AB("ohnebiegemoment", &S::ohnebiegemoment),
         AB("ohneauflager", &S::ohneauflager), AB("ohneverschiebung", &S::ohneverschiebung),
         AB("ohneWinddetails", &S::ohneWinddetails), AB("etadetails", &S::etadetails)};
    return Grp<TTechvorUserXml, S>(
        "Statik", &TTechvorUserXml::statik,
        kTable39,
        {},
        [](Node& x, S& s) {
            if (Node* g = Child(&x, "glasdialog")) ReadTable(*g, glas, s.glasdialog);
            // Two dialogues, named dialog0 and dialog1. A missing one keeps its defaults, and the
            // other is still read.
            for (int i = 0; i < 2; ++i)
                if (Node* d = Child(&x, "dialog" + std::to_string(i))) ReadTable(*d, dialog, s.dialog[static_cast<std::size_t>(i)]);
        },
        [](Node& x, const S& s) {
            WriteTable(AddChild(x, "glasdialog"), glas, s.glasdialog);
            // Both dialogues are written, including their lists with the current lengths.
            for (int i = 0; i < 2; ++i) WriteTable(AddChild(x, "dialog" + std::to_string(i)), dialog, s.dialog[static_cast<std::size_t>(i)]);
        });
}

}  // namespace

// Tells whether one of the tested name patterns contains the position variable. The text is
// changed to upper case first, so "%pos" is found like "%POS".
bool TAssemblyNameConfiguration::HasNameZuordwithPosVariable() const {
    auto has = [](const std::string& s) { return xmltext::UpperAscii(s).find("%POS") != std::string::npos; };
    // The arrays are filled from 1 to 10, so element 0 is not looked at.
    for (int i = 1; i <= 10; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (has(fasschr[k]) || has(faspf[k]) || has(fasri[k])) return true;
    }
    return has(fenswaag) || has(fensschr) || has(fensfl);
}

// Tells whether any name pattern is set for the kind of element asked for: the ten numbered ones
// for a curtain wall, the four window patterns otherwise. One non-empty text is enough; the
// contents are not checked.
bool AssemblyNamesValid(const TTechvorGlbXML& R, bool aCurtainWall) {
    const auto& f = R.ee.FertNamen;
    if (aCurtainWall) {
        for (int i = 1; i <= 10; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (!f.fasschr[k].empty() || !f.faspf[k].empty() || !f.fasri[k].empty()) return true;
        }
        return false;
    }
    return !f.fens.empty() || !f.fenswaag.empty() || !f.fensschr.empty() || !f.fensfl.empty();
}

}  // namespace quor
