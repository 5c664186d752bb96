/*
 * Gives numbered and keyed access to the entries of an XML master file and writes changes back,
 * together with a drawing container beside the file. Reading goes through Analyse, which parses
 * only when a parse is due. Changes alter the parsed lists at once and are also logged in
 * fPending. Flush writes the document, from Close or when a filter key changes; on disk it works
 * under the file's writer lock and replays the log if the content is no longer what was parsed. A
 * file over a memory buffer has no container and is written straight into the buffer.
 */
#include "masterdata/StammXml.h"

#include <algorithm>

#include "base/Basics.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/SharedFileChange.h"
#include "files/quorsystem.h"
#include "masterdata/QuorCadZip.h"
#include "masterdata/st_base.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"
#include "xml/XmlText.h"

namespace quor {

// Unset by default. SaveChanges tests it before the call; WriteDocument does not use it.
std::function<void(const std::string& aFilename)> StammXmlBeforeReplaceHook;

namespace {

std::string NamePart(const std::string& path) {
    auto p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Folder part with its trailing delimiter; empty without one.
std::string DirPart(const std::string& path) {
    auto p = path.find_last_of("/\\");
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// A dot counts as the start of an extension only behind the last delimiter: "a.xml" becomes
// "a.QCZ", while "v1.2/a" keeps its folder and becomes "v1.2/a.QCZ".
std::string WithExt(const std::string& name, const std::string& ext) {
    auto slash = name.find_last_of("/\\");
    auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

// The document as UTF-16LE with a byte-order mark.
std::string EncodeUtf16Le(const std::string& utf8) {
    std::string out;
    // Enough for the whole result: an ASCII byte grows to two bytes, longer UTF-8 sequences do not
    // grow beyond twice their length, and the mark takes two.
    out.reserve(utf8.size() * 2 + 2);
    out += '\xFF';
    out += '\xFE';
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            out += '\0';
            ++i;
            continue;
        }
        // Takes the lead byte with its continuation bytes, since a character can only be converted
        // whole. The bytes C3 A9 become the unit 00E9, written low byte first as E9 00; a
        // character outside the basic plane gives two units.
        std::size_t end = i + 1;
        while (end < n && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
        std::u16string u = Utf8ToUtf16(std::string_view(utf8).substr(i, end - i));
        for (char16_t ch : u) {
            out += static_cast<char>(ch & 0xFF);
            out += static_cast<char>(ch >> 8);
        }
        i = end;
    }
    return out;
}

// The backup copies of an XML master file, newest first, beside its resolved name.
std::vector<std::string> XmlBackupGenerations(const std::string& resolved) {
    return {WithExt(resolved, ".BK1"), WithExt(resolved, ".BK2")};
}

}  // namespace

// ---- tFilterSelector ----------------------------------------------------------------------------

tFilterSelector::tFilterSelector(const std::string& aElementName, const std::string& aAttributeName,
                                 const std::string& aFilterValue)
    : fFilterSelectorValue(aFilterValue), fElementName(aElementName), fAttributeName(aAttributeName) {}

// An empty filter value fits any element, even one without the attribute. Letter case is ignored
// here, whereas IsMatched compares exactly.
bool tFilterSelector::Matches(const platform::xml::SaxAttributes& attributes) {
    if (fFilterSelectorValue.empty()) return true;
    int i = GetAttributeIndex(attributes);
    return i >= 0 && os::SameNameNoCase(attributes.Value(i), fFilterSelectorValue);
}

int tFilterSelector::GetAttributeIndex(const platform::xml::SaxAttributes& attributes) {
    return attributes.IndexFromQName(fAttributeName);
}

bool tFilterSelector::IsMatched() { return fFilterSelectorValue.empty() || fFilterSelectorMatch == fFilterSelectorValue; }

// Remembers the value of the group element being read; IsMatched and BuildFilteredKey use it until
// ResetMatch at the end tag.
void tFilterSelector::SetMatch(const platform::xml::SaxAttributes& attributes, int index) {
    fFilterSelectorMatch = attributes.Value(index);
}

bool tFilterSelector::IsEqual(IFilterSelector* other) {
    return other && other->GetElementName() == fElementName && other->GetAttributeName() == fAttributeName &&
           other->GetFilterValue() == fFilterSelectorValue;
}

void tFilterSelector::WriteStartElement(TQuorEventWriter& writer) {
    // Started afresh because one selector writes a start tag for each group, and the attribute of
    // the group before must not remain in the list.
    fAttributes = TAttributeNameValueList();
    fAttributes.Add(fAttributeName, fFilterSelectorValue);
    writer.WriteStartElement(fElementName, fAttributes);
}

// ---- construction -------------------------------------------------------------------------------

TStammXmlBaseFile::TStammXmlBaseFile(const std::string& filename)
    : fStammFilename(filename),
      fAnalyser(std::make_unique<TStammXmlAnalyser>(filename, this)),
      fStmFormatConverter(std::make_unique<TFileFormatConverter>(this)),
      fIgnoreBackup(true) {
    // The drawing container beside the file, for the file's own kind (asked when first needed).
    fQCZBaseFileHandler =
        std::make_unique<TQCZFileHandler>([this] { return static_cast<int32_t>(GetStammFileType()); });
}

// The buffer is held by plain pointer and not freed here, so it must outlive this object.
TStammXmlBaseFile::TStammXmlBaseFile(os::TMemoryStream* buffer)
    : fAnalyser(std::make_unique<TStammXmlAnalyser>(buffer, this)),
      fStmFormatConverter(std::make_unique<TFileFormatConverter>(this)),
      fBuffer(buffer) {}

TStammXmlBaseFile::~TStammXmlBaseFile() {
    // Too late to write: the subclass part is already destroyed when this runs. Deleter therefore
    // closes the file first, and changes still due at this point are only logged.
    if (fNeedsFlush)
        DebugLog("TStammXmlBaseFile: " + NamePart(Filename()) + " freed with unwritten changes (not closed)", 99);
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->Close();
}

// Kept out of the constructor because the file kind and the formats come from the subclass, which
// is not yet built at that time. EnsureInitialised brings it about on first use.
void TStammXmlBaseFile::AfterConstruction() {
    if (fInitialised) return;
    // Set before the calls below, so that one of them coming back through EnsureInitialised
    // returns at once.
    fInitialised = true;
    if (!fBuffer) {
        GetStammFileType();  // the kind of the archive handler that a subclass installs
        fArchiveName = fStammFilename;
        fMasterArchiveName = NamePart(fStammFilename);
        if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetFileName(QCZName());
    }
    InitFormats();
}

void TStammXmlBaseFile::EnsureInitialised() { AfterConstruction(); }

void TStammXmlBaseFile::BeforeDestruction() {
    if (fIsOpen) Close();
}

// Closes while the object is still whole. As a deleter must not throw, a failed write is reported
// and logged, and the object is freed all the same.
void TStammXmlBaseFile::Deleter::operator()(TStammXmlBaseFile* f) const noexcept {
    if (!f) return;
    try {
        f->BeforeDestruction();
    } catch (const std::exception& e) {
        ReportErrorMessage(std::string("TStammXmlBaseFile: ") + e.what());
        DebugLog(std::string("TStammXmlBaseFile: changes not written: ") + e.what(), 99);
    }
    delete f;
}

// Switching synchronisation off keeps the mutex, so a lock still held on it stays valid.
void TStammXmlBaseFile::SetIsSynchronized(bool Value) {
    fIsSynchronized = Value;
    if (Value && !fCriticalSection) fCriticalSection = std::make_unique<std::recursive_mutex>();
}

// Without synchronisation the returned lock is empty and holds nothing. The mutex is recursive
// because public methods call one another under it, as SortInEnt does with AddEnt and Sort.
std::unique_lock<std::recursive_mutex> TStammXmlBaseFile::Lock() {
    if (fIsSynchronized && fCriticalSection) return std::unique_lock<std::recursive_mutex>(*fCriticalSection);
    return {};
}

// Depends on the mutex alone, not on the flag, so a LockFile is still undone by UnlockFile when
// synchronisation is switched off in between.
void TStammXmlBaseFile::LockFile() {
    if (fCriticalSection) fCriticalSection->lock();
}

void TStammXmlBaseFile::UnlockFile() {
    if (fCriticalSection) fCriticalSection->unlock();
}

// Does not return to its caller; the checks in SortInEnt, WriteEnt and DeleteEnt rely on that and
// go on without a test of their own.
void TStammXmlBaseFile::Fatal(const std::string& aMessage) {
    ReportFatalError(aMessage);
    throw EStammXmlFatal(aMessage);
}

// ---- subclass defaults --------------------------------------------------------------------------

std::string TStammXmlBaseFile::BuildFilteredKey(const TFilterSelectorPtr& filter, const std::string& text) {
    // Uses the value last matched, not the filter value: match "A" and text "12" give "A;12".
    return filter ? filter->GetFilterMatch() + ";" + text : text;
}

// Negative, zero or positive like a comparison; SortEntries takes a negative result as "comes
// before". Both entries must be non-null.
int32_t TStammXmlBaseFile::Gleich(IStammXmlEntry* p1, IStammXmlEntry* p2) {
    return CompareKeyWildcard(p1->GetPrimary(), p2->GetPrimary());
}

// Suspends a process-wide switch and notes its former state for ConvertEnd. There is one place for
// that state, so the two calls must come in pairs and not nested on one object.
void TStammXmlBaseFile::ConvertStart() {
    fIgnoreVcsBeforeConvert = VCSSuspended.load();
    VCSSuspended = true;
}

void TStammXmlBaseFile::ConvertEnd(bool) { VCSSuspended = fIgnoreVcsBeforeConvert; }

// ---- names --------------------------------------------------------------------------------------

std::string TStammXmlBaseFile::GetPath() { return DirPart(Filename()); }
std::string TStammXmlBaseFile::GetFileNamePart() { return NamePart(Filename()); }
// Follows the place the file is used from, so for a local copy it names the container beside that
// copy. Empty for a file over a buffer.
std::string TStammXmlBaseFile::QCZName() { return fArchiveName.empty() ? std::string() : WithExt(fArchiveName, ".QCZ"); }
// Keeps the name given at construction, without a folder. Copies use it so that they are named
// after the home file.
std::string TStammXmlBaseFile::StammnameQCZ() {
    return fMasterArchiveName.empty() ? std::string() : WithExt(fMasterArchiveName, ".QCZ");
}

// ---- parsing --------------------------------------------------------------------------------------

void TStammXmlBaseFile::RequestReparse() { fAnalyser->RequestReparse(fBuffer, Filename()); }

// The last filter is the innermost one and decides which list is read: with two filters it is
// index 1. Null stands for the list of all entries.
IFilterSelector* TStammXmlBaseFile::CurrentFilter() {
    const int32_t count = GetFilterCount();
    return count > 0 ? GetFilterKey(count - 1).get() : nullptr;
}

void TStammXmlBaseFile::Analyse() {
    EnsureInitialised();
    // Lists parsed anew no longer hold the changes not yet written: the write applies them again.
    if (fAnalyser->NeedsReAnalyse() && !fPending.empty()) fPendingOutsideLists = true;
    fAnalyser->Analyse();
}

void TStammXmlBaseFile::AnalyseForChange() {
    Analyse();
    // The lists of a document that could not be read are incomplete: a change would be written
    // over the whole file at Close.
    if (fAnalyser->LastParseFailed())
        throw EStammXmlNotRead("TStammXmlBaseFile: File \"" + NamePart(Filename()) +
                               "\" could not be read and is not changed.");
}

// Flush clears only fNeedsFlush; fChanged stays set for callers until SetChanged resets it.
void TStammXmlBaseFile::MarkChanged() {
    fNeedsFlush = true;
    fChanged = true;
}

void TStammXmlBaseFile::CheckWritable() {
    if (fOpenMode == tOpenMode::ReadOnly) Fatal("TStammXmlBaseFile: File is write protected.");
}

// ---- opening and closing ------------------------------------------------------------------------

void TStammXmlBaseFile::Open() {
    EnsureInitialised();
    // A file open for writing passes this test and becomes read-only. Changes already made stay
    // due, and Flush still writes them because it does not look at the mode.
    if (fIsOpen && fOpenMode == tOpenMode::ReadOnly) return;
    auto lock = Lock();
    fStmFormatConverter->RequestUpgrade();
    fOpenMode = tOpenMode::ReadOnly;
    fIsOpen = true;
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->Open();
}

bool TStammXmlBaseFile::TryOpen() {
    if (fIsOpen && fOpenMode == tOpenMode::ReadOnly) return true;
    try {
        Open();
        return true;
    } catch (...) {
        return false;
    }
}

void TStammXmlBaseFile::OpenRw() {
    EnsureInitialised();
    if (StammFileSwitches.LocalisationWarning && fShadowFileState == TShadowFileState::UsingRemoteFile &&
        FilePresent(Filename()))
        ShowInfoMessage("Stammfile " + fStammFilename + " must be localized.", 1);
    // Changes belong in the home file, so a local copy is given up first. UnLocal opens the home
    // file read-only, so the mode is still to be switched below.
    if (fIsLocal) UnLocal();
    if (fIsOpen && fOpenMode == tOpenMode::ReadWrite) return;
    auto lock = Lock();
    // The backup copies turn with the first write, once the new file is whole.
    if (!fIgnoreBackup && !fBuffer) fBackupDue = true;
    fStmFormatConverter->RequestUpgrade();
    fOpenMode = tOpenMode::ReadWrite;
    fIsOpen = true;
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->Open();
}

bool TStammXmlBaseFile::TryOpenRW() {
    if (fIsOpen && fOpenMode == tOpenMode::ReadWrite) return true;
    try {
        OpenRw();
        return true;
    } catch (...) {
        return false;
    }
}

// Flush comes first: if it throws, the file stays open with its changes. The container's exists
// answer is dropped and a parse requested, so the next use sees what is on disk by then.
void TStammXmlBaseFile::Close() {
    Flush();
    if (fQCZBaseFileHandler) {
        fQCZBaseFileHandler->Close();
        fQCZBaseFileHandler->ResetExists();
    }
    fIsOpen = false;
    RequestReparse();
}

void TStammXmlBaseFile::WriteDocument(const std::string& aUtf8) {
    const std::string bytes = EncodeUtf16Le(aUtf8);
    if (fBuffer) {
        // Emptied first, so that a shorter document leaves no rest of the longer one behind it.
        fBuffer->SetSize(0);
        fBuffer->SetPosition(0);
        fBuffer->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        return;
    }
    TSharedFileWrite how;
    // The copies turn once for each opening for writing, with the first write after it. For
    // "a.xml" they are "a.BK1" and "a.BK2". The flag is cleared only after a successful write, so
    // a failed one leaves them due.
    if (fBackupDue) how.Generations = XmlBackupGenerations;
    uint32_t err = 0;
    if (!WriteWholeSharedFile(Filename(), bytes, how, err))
        throw EInOutError("Cannot write \"" + Filename() + "\": " + os::SysErrorMessage(err), static_cast<int32_t>(err));
    fBackupDue = false;
    // Records what the file now holds, so that the next SaveChanges can tell this program's write
    // from another's.
    fAnalyser->SetLastFileContent(TQuorBaseSaxReader::ContentOf(true, bytes));
}

// Repeats the logged changes in the order they were made, finding entries by the key they had at
// that moment: after "A" was rewritten as "B" and "B" deleted, the replay first finds "A", then
// "B". Only the null list is worked on, because the document is written from it and SaveChanges
// requests a new parse afterwards.
void TStammXmlBaseFile::ReplayChanges() {
    auto snrOf = [this](const std::string& key) {
        int32_t n = -1;
        return fAnalyser->FindFilterEntry(nullptr, key, n) ? n : -1;
    };
    for (const TPendingChange& c : fPending) {
        switch (c.kind) {
            // An entry whose key was already in the lists at AddEnt is added as a further one,
            // just as it was then.
            case TPendingChange::Kind::Add: {
                // Added by another program meanwhile as well: this program's entry takes its place.
                const int32_t n = c.keyWasNew ? snrOf(c.key) : -1;
                if (n >= 1) fAnalyser->WriteFilterEntry(nullptr, n, c.entry);
                else fAnalyser->AddFilterEntry(nullptr, c.entry, true);
                break;
            }
            case TPendingChange::Kind::Write: {
                // Deleted by another program meanwhile: the written entry is kept all the same.
                const int32_t n = snrOf(c.key);
                if (n >= 1) fAnalyser->WriteFilterEntry(nullptr, n, c.entry);
                else fAnalyser->AddFilterEntry(nullptr, c.entry, true);
                break;
            }
            case TPendingChange::Kind::Delete: {
                // An entry that is already gone from the file needs no deletion.
                const int32_t n = snrOf(c.key);
                if (n >= 1) fAnalyser->DeleteFilterEntry(nullptr, n);
                break;
            }
            // Replayed at its place in the order, so entries added after the sort stay behind the
            // sorted ones as before.
            case TPendingChange::Kind::Sort:
                fAnalyser->SortEntries();
                break;
            case TPendingChange::Kind::RootAttribute:
                fAnalyser->RootAttributes().AddOrSetValue(c.key, c.value);
                break;
        }
    }
}

// The one write of the document: under the file's writer lock, over the file as it is now. When
// the file no longer holds what the lists were parsed from (another program wrote it), it is
// parsed again and this program's changes applied to it; else the lists are written as they are.
void TStammXmlBaseFile::SaveChanges() {
    TSharedFileWrite how;
    if (fBackupDue) how.Generations = XmlBackupGenerations;
    how.Written = [](const std::string& f) {
        if (StammXmlBeforeReplaceHook) StammXmlBeforeReplaceHook(f);
    };
    bool reparsed = false;
    TQuorBaseSaxReader::TFileContent written;
    std::exception_ptr failure;
    uint32_t err = 0;
    const bool ok = ChangeSharedFile(
        Filename(),
        [&](bool exists, const std::string& now, std::string& next) {
            // An exception is kept and carried out by hand, so that it does not unwind through
            // ChangeSharedFile; returning false gives up the write.
            try {
                // fPendingOutsideLists covers the case of an unchanged file whose lists were
                // parsed anew after a change: they lack that change, so the log must be replayed
                // even though the content still fits.
                if (fPendingOutsideLists || !fAnalyser->LastFileContent().Holds(exists, now)) {
                    // Set ahead of the parse, so that a failed parse or replay also leads to a new
                    // read at the next access.
                    reparsed = true;
                    fAnalyser->AnalyseContent(exists ? &now : nullptr);
                    ReplayChanges();
                }
                next = EncodeUtf16Le(fAnalyser->GetDocument());
                written = TQuorBaseSaxReader::ContentOf(true, next);
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        },
        how, err);
    // Lists built from another program's file and these changes: the next access reads the file.
    if (reparsed) RequestReparse();
    // Comes before the test of ok, as the exception names the real cause and a general write error
    // would hide it.
    if (failure) std::rethrow_exception(failure);
    if (!ok)
        throw EInOutError("Cannot write \"" + Filename() + "\": " + os::SysErrorMessage(err), static_cast<int32_t>(err));
    // Taken over only once the write has succeeded; after a failure the record still describes the
    // content that was parsed.
    if (!reparsed) fAnalyser->SetLastFileContent(written);
    fBackupDue = false;
}

void TStammXmlBaseFile::Flush() {
    if (!fNeedsFlush) return;
    // Cleared first: the filter changes made while the document is produced must not flush again.
    fNeedsFlush = false;
    try {
        if (fAnalyser->LastParseFailed())
            throw EStammXmlNotRead("TStammXmlBaseFile: File \"" + NamePart(Filename()) +
                                   "\" could not be read and is not written.");
        if (fBuffer) WriteDocument(fAnalyser->GetDocument());
        else SaveChanges();
        // The log is dropped only after a successful write, because a later attempt may have to
        // replay it.
        fPending.clear();
        fPendingOutsideLists = false;
    } catch (...) {
        fNeedsFlush = true;  // nothing was written: the changes stay pending
        throw;
    }
}

bool TStammXmlBaseFile::FileExists() {
    EnsureInitialised();
    auto lock = Lock();
    fStmFormatConverter->RequestUpgrade();
    return FilePresent(Filename());
}

// Replaces a file that is already there with an empty root element carrying the root attributes
// held at this time.
void TStammXmlBaseFile::CreateFile() { WriteRootDocument(false); }

// Returns false only when aOnlyIfMissing is set and the file turned out to exist. A buffer is
// overwritten in either case.
bool TStammXmlBaseFile::WriteRootDocument(bool aOnlyIfMissing) {
    OpenRw();
    auto lock = Lock();
    TQuorEventWriter writer;
    TAttributeNameValueList attrs;
    for (const auto& [n, v] : fAnalyser->RootAttributes()) attrs.Add(n, v);
    writer.WriteStartElement(GetRootElementName(), attrs);
    writer.WriteEndElement(false);
    if (aOnlyIfMissing && !fBuffer) {
        // Made only where no other program made the file meanwhile: its saves stay.
        const std::string bytes = EncodeUtf16Le(writer.Buffer());
        bool found = false;
        uint32_t err = 0;
        const bool made = ChangeSharedFile(
            Filename(),
            [&](bool exists, const std::string&, std::string& next) {
                // The test and the creation happen within one ChangeSharedFile call, so no other
                // program using the same writer lock can make the file in between.
                found = exists;
                if (!exists) next = bytes;
                return !exists;
            },
            {}, err);
        // Tested before made, since an existing file also stops the write and is no error.
        if (found) return false;
        if (!made)
            throw EInOutError("Cannot write \"" + Filename() + "\": " + os::SysErrorMessage(err), static_cast<int32_t>(err));
        fAnalyser->SetLastFileContent(TQuorBaseSaxReader::ContentOf(true, bytes));
    } else {
        WriteDocument(writer.Buffer());
    }
    fChanged = true;
    return true;
}

// True only when this call made the file; false when it exists, when its folder is missing or when
// another program was quicker. The closing call undoes the opening for writing in
// WriteRootDocument.
bool TStammXmlBaseFile::createIfNotExists() {
    if (FileExists()) return false;
    const std::string dir = DirPart(fStammFilename);
    if (!dir.empty() && !DirPresent(dir)) return false;
    const bool made = WriteRootDocument(true);
    Close();
    return made;
}

// ---- reading ------------------------------------------------------------------------------------

int32_t TStammXmlBaseFile::GetSize() {
    auto lock = Lock();
    if (!fIsOpen) Open();
    Analyse();
    // Counts the entries of the innermost filter's list, not of the whole file; without a list the
    // result is 0.
    return fAnalyser->GetFilterListCount(CurrentFilter());
}

// Numbers start at 1. Number 0 raises an error that names index -1, while a number past the end
// gives null.
TStammXmlEntryPtr TStammXmlBaseFile::ReadEnt(int32_t snr) {
    auto lock = Lock();
    if (!fIsOpen) Open();
    Analyse();
    if (snr < 1) throw EListError("List index out of bounds (" + std::to_string(snr - 1) + ")");
    return fAnalyser->ReadFilterEntry(CurrentFilter(), snr);
}

TStammXmlEntryPtr TStammXmlBaseFile::FindEnt(const std::string& aKeyOrWildcard, bool aFatalBreak) {
    TStammXmlEntryPtr found;
    {
        auto lock = Lock();
        if (!fIsOpen) Open();
        Analyse();
        // The search works on a copy, so a miss leaves the position from which FindNextEnt goes
        // on.
        int32_t n = fLastEnt;
        found = fAnalyser->FindFilterEntry(CurrentFilter(), aKeyOrWildcard, n);
        if (found) fLastEnt = n;
    }
    if (!found && aFatalBreak)
        throw Exception("File \"" + NamePart(Filename()) + "\": Entry \"" + aKeyOrWildcard + "\" not found.");
    return found;
}

// Steps by position and does not repeat the last search: after a hit at number 3 it returns number
// 4, whatever its key. At the end it gives null and the position stays.
TStammXmlEntryPtr TStammXmlBaseFile::FindNextEnt() {
    auto lock = Lock();
    Analyse();
    TStammXmlEntryPtr e = fAnalyser->ReadFilterEntry(CurrentFilter(), fLastEnt + 1);
    if (e) ++fLastEnt;
    return e;
}

// Throws in either case; the exception type tells an empty search key from one that was not found.
void TStammXmlBaseFile::RaiseFindEntError(const std::string& aKeyOrWildcard) {
    const std::string name = NamePart(Filename());
    if (aKeyOrWildcard.empty()) throw EStammEntryKeyIsEmptyFatal("File \"" + name + "\": Search Key is empty.");
    throw EStammEntryNotFoundFatal("File \"" + name + "\": Entry \"" + aKeyOrWildcard + "\" not found.");
}

void TStammXmlBaseFile::RaiseFindEntError(const std::string&, const std::string& aKeyOrWildcard) {
    RaiseFindEntError(aKeyOrWildcard);
}

std::string TStammXmlBaseFile::GetRootElementAttribute(const std::string& aName) {
    auto lock = Lock();
    if (!fIsOpen) Open();
    Analyse();
    std::string v;
    fAnalyser->RootAttributes().TryGetValue(aName, v);
    return v;
}

void TStammXmlBaseFile::setRootElementAttribute(const std::string& aName, const std::string& aValue) {
    auto lock = Lock();
    if (!fIsOpen) Open();
    Analyse();
    fAnalyser->RootAttributes().AddOrSetValue(aName, aValue);
    // Logged as well, so that a save over another program's file sets the attribute again.
    fPending.push_back({TPendingChange::Kind::RootAttribute, aName, nullptr, false, aValue});
}

// ---- writing ------------------------------------------------------------------------------------

void TStammXmlBaseFile::AddEnt(const TStammXmlEntryPtr& entry) {
    CheckWritable();
    auto lock = Lock();
    AnalyseForChange();
    // Must be asked before the entry is added, as the search would otherwise find the entry
    // itself. It looks in the list of all entries, where the replay works too.
    const bool keyWasNew = entry && fAnalyser->GetFilterEntrySnr(nullptr, entry.get()) < 1;
    const int32_t count = GetFilterCount();
    // Forced, because no group element is being read now and the last match says nothing about
    // this entry.
    fAnalyser->AddFilterEntry(count > 0 ? GetFilterKey(count - 1) : nullptr, entry, true);
    fPending.push_back({TPendingChange::Kind::Add, entry ? entry->GetPrimary() : std::string(), entry, keyWasNew, {}});
    MarkChanged();
}

// The source file is not used; the same entry object is then held by this file too.
void TStammXmlBaseFile::TransferEnt(const TStammXmlEntryPtr& entry, IStammXmlFile*) { AddEnt(entry); }

void TStammXmlBaseFile::WriteEnt(int32_t snr, const TStammXmlEntryPtr& entry) {
    CheckWritable();
    auto lock = Lock();
    AnalyseForChange();
    // Read before the list is changed, because the replay needs the key under which the file still
    // holds the entry: when "A" is overwritten by "B", the log stores "A".
    const TStammXmlEntryPtr old = snr >= 1 ? fAnalyser->ReadFilterEntry(CurrentFilter(), snr) : nullptr;
    fAnalyser->WriteFilterEntry(CurrentFilter(), snr, entry);
    fPending.push_back({TPendingChange::Kind::Write, old ? old->GetPrimary() : entry->GetPrimary(), entry, false, {}});
    MarkChanged();
}

// Looks the place up by the entry's key, so a replacement object with a different key must go
// through the overload that takes a number.
void TStammXmlBaseFile::WriteEnt(const TStammXmlEntryPtr& entry) {
    auto lock = Lock();
    CheckWritable();
    AnalyseForChange();
    int32_t n = fAnalyser->GetFilterEntrySnr(CurrentFilter(), entry.get());
    if (n < 1) Fatal("TStammXmlBaseFile: Entry \"" + entry->GetPrimaryAlias() + "\" not found during WriteEnt.");
    WriteEnt(n, entry);
}

void TStammXmlBaseFile::DeleteEnt(int32_t snr) {
    CheckWritable();
    auto lock = Lock();
    AnalyseForChange();
    // The key is taken before the entry leaves the list; afterwards the number would point to its
    // successor.
    const TStammXmlEntryPtr old = snr >= 1 ? fAnalyser->ReadFilterEntry(CurrentFilter(), snr) : nullptr;
    fAnalyser->DeleteFilterEntry(CurrentFilter(), snr);
    if (old) fPending.push_back({TPendingChange::Kind::Delete, old->GetPrimary(), nullptr, false, {}});
    MarkChanged();
}

void TStammXmlBaseFile::DeleteEnt(const TStammXmlEntryPtr& entry) {
    auto lock = Lock();
    CheckWritable();
    AnalyseForChange();
    int32_t n = fAnalyser->GetFilterEntrySnr(CurrentFilter(), entry.get());
    if (n < 1) Fatal("TStammXmlBaseFile: Entry \"" + entry->GetPrimaryAlias() + "\" not found during DeleteEnt.");
    DeleteEnt(n);
}

// Sorting moves entries, so the number is looked up only afterwards. It refers to the current
// filter's list and becomes the position from which FindNextEnt continues.
int32_t TStammXmlBaseFile::SortInEnt(const TStammXmlEntryPtr& entry) {
    auto lock = Lock();
    if (!entry) Fatal("TStammXmlBaseFile: Cannot sort in nil entry.");
    AddEnt(entry);
    Sort();
    Analyse();
    fLastEnt = fAnalyser->GetFilterEntrySnr(CurrentFilter(), entry.get());
    return fLastEnt;
}

void TStammXmlBaseFile::Sort() {
    auto lock = Lock();
    const tOpenMode mode = fOpenMode;
    // Sorting is allowed on a file open read-only: it is opened for writing for the moment and the
    // mode is put back below. The new order stays due and goes out with the next Flush.
    if (mode == tOpenMode::ReadOnly) OpenRw();
    AnalyseForChange();
    fAnalyser->SortEntries();
    fPending.push_back({TPendingChange::Kind::Sort, {}, nullptr, false, {}});
    MarkChanged();
    fOpenMode = mode;
    if (mode == tOpenMode::ReadWrite) OpenRw();
}

// ---- filters ------------------------------------------------------------------------------------

TFilterSelectorPtr TStammXmlBaseFile::GetFilterKey(int32_t Index) {
    if (Index < 0 || Index >= static_cast<int32_t>(fFilter.size())) return nullptr;
    return fFilter[static_cast<std::size_t>(Index)];
}

// An index equal to the count appends, a larger or negative one raises EListError. Filters are
// compared as objects, since the analyser keys its lists by them; giving the same object again
// changes nothing here.
void TStammXmlBaseFile::SetFilterKey(int32_t Index, const TFilterSelectorPtr& aFilter) {
    const int32_t count = static_cast<int32_t>(fFilter.size());
    bool changed = false;
    if (Index >= 0 && Index < count) {
        if (fFilter[static_cast<std::size_t>(Index)].get() != aFilter.get()) {
            fFilter[static_cast<std::size_t>(Index)] = aFilter;
            changed = true;
        }
    } else if (Index == count) {
        fFilter.push_back(aFilter);
        changed = true;
    } else {
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    }
    if (!changed) return;
    // Changes are written while the lists built for the old filter still hold them. The position
    // is reset because it counted in the old filter's list.
    Flush();
    RequestReparse();
    fLastEnt = 0;
}

void TStammXmlBaseFile::ResetFilters() {
    // The selectors stay in place; IsMatched accepts any group once the value is empty.
    for (int32_t i = 0; i < GetFilterCount(); ++i)
        if (TFilterSelectorPtr f = GetFilterKey(i)) f->ClearFilterValue();
}

// ---- formats ------------------------------------------------------------------------------------

bool TStammXmlBaseFile::IsDowngradeable() {
    EnsureInitialised();
    auto lock = Lock();
    return fStmFormatConverter->Downgradeable();
}

bool TStammXmlBaseFile::Downgrade(int16_t aMajor, int16_t aMinor, int16_t aRelease, int16_t aBuild) {
    EnsureInitialised();
    auto lock = Lock();
    return fStmFormatConverter->Downgrade(aMajor, aMinor, aRelease, aBuild);
}

bool TStammXmlBaseFile::CreatePrevStmfileFormat() {
    EnsureInitialised();
    auto lock = Lock();
    return fStmFormatConverter->CreatePrevStmfileFormat();
}

// ---- archive ------------------------------------------------------------------------------------

void TStammXmlBaseFile::SetQCZBaseFileHandler(std::unique_ptr<TQCZBaseFileHandler> aHandler) {
    fQCZBaseFileHandler = std::move(aHandler);
    // Before AfterConstruction the archive name is still empty, and that method then passes the
    // name to the handler.
    if (fQCZBaseFileHandler && !fArchiveName.empty()) fQCZBaseFileHandler->SetFileName(QCZName());
}

// A change in the container alone counts as a change of the master file too.
bool TStammXmlBaseFile::GetChanged() { return fChanged || (fQCZBaseFileHandler && fQCZBaseFileHandler->Changed()); }

void TStammXmlBaseFile::SetChanged(bool Value) {
    fChanged = Value;
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetChanged(Value);
}

tQuorCadZipFile* TStammXmlBaseFile::GetQuorCadZipFile(bool aCreateIfNotExists) {
    return fQCZBaseFileHandler ? fQCZBaseFileHandler->GetQuorCadZipFile(aCreateIfNotExists) : nullptr;
}

// The handler answers from its cached exists test; without a handler the disk is asked. A file
// over a buffer has no container name and gives false.
bool TStammXmlBaseFile::QCZExists() {
    if (fQCZBaseFileHandler) return fQCZBaseFileHandler->Exists();
    return !QCZName().empty() && FilePresent(QCZName());
}

void TStammXmlBaseFile::SetQCZExists(bool Value) {
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetExists(Value);
}

// ---- moving, copies and local copies ------------------------------------------------------------

void TStammXmlBaseFile::AssignFilename(const std::string& aFqFilename) {
    if (Filename() == aFqFilename) return;
    // Close writes changes due under the old name, so it must run before the analyser gets the new
    // one.
    Close();
    fAnalyser->SetFilename(aFqFilename);
    fArchiveName = aFqFilename;
    RequestReparse();
    if (fQCZBaseFileHandler) {
        // The handler needs the new name before Open below, which opens the container along with
        // the file. The file is left open read-only.
        fQCZBaseFileHandler->SetFileName(QCZName());
        fQCZBaseFileHandler->ReAssign(aFqFilename);
    }
    Open();
}

// Moves the file to the folder of the given name but keeps its own file name: "new/x.xml" for a
// file "a.xml" leads to "new/a.xml". For a local copy only the home folder changes, and SetLocal
// then compares the copy with the new home file.
void TStammXmlBaseFile::ReInit(const std::string& AFullQualifiedFileName) {
    auto lock = Lock();
    std::string folder = DirPart(AFullQualifiedFileName);
    const std::string own = NamePart(Filename());
    if (fIsLocal) {
        Close();
        if (!folder.empty()) fStammFilename = folder + own;
        SetLocal(nullptr);
        return;
    }
    Close();
    if (!folder.empty())
        fStammFilename = folder + own;
    else
        folder = DirPart(fStammFilename);
    const std::string name = folder + own;
    AssignFilename(name);
    // AssignFilename returns at once when the name is unchanged, so the handler is informed here
    // in any case.
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->ReInit(name);
    fAnalyser->SetFilename(name);
    fArchiveName = name;
}

void TStammXmlBaseFile::UnLocal() {
    // Cleared first, so that ReInit takes the branch back to the home file rather than the one
    // that renews the local copy.
    fIsLocal = false;
    ReInit(fStammFilename);
}

void TStammXmlBaseFile::CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) {
    aCopyInfo.clear();
    const std::string dest = AddBackslash(aDestDir);
    // Copies the file in use, possibly the local copy, under the home file's name. A missing
    // container is no error.
    CopyFilePlain(Filename(), dest + NamePart(fStammFilename), aCopyErr, aCopyInfo);
    const std::string arch = QCZName();
    if (arch.empty() || !FilePresent(arch)) return;
    uint32_t err = 0;
    std::string info;
    CopyFilePlain(arch, dest + StammnameQCZ(), err, info);
    // The first failure is the one reported: a good archive copy must not hide a failed file copy.
    if (aCopyErr == 0) {
        aCopyErr = err;
        aCopyInfo = info;
    }
}

// Reports no error code; an exception from CopyFileNet goes through to the caller, and the
// container is then not copied.
void TStammXmlBaseFile::CopyToNet(const std::string& aDestDir) {
    const std::string dest = AddBackslash(aDestDir);
    CopyFileNet(Filename(), dest + NamePart(fStammFilename));
    const std::string arch = QCZName();
    if (!arch.empty() && FilePresent(arch)) CopyFileNet(arch, dest + StammnameQCZ());
}

namespace {

struct TXmlFileInfo {
    bool Exists = false;
    int32_t Time = 0;
    int64_t Size = 0;
};

TXmlFileInfo InfoOfFile(ILocalStammFileCache* cache, const std::string& folder, const std::string& name) {
    TXmlFileInfo r;
    // With a cache the disk is not asked, so a name missing from the cache counts as a missing
    // file.
    if (cache) {
        TLocalStammFileCacheEntry e;
        if (cache->FindEntry(folder, name, e)) r = {true, e.Time, e.Size};
        return r;
    }
    uint32_t err = 0;
    const std::string full = folder + name;
    // A file whose time and size cannot be read counts as missing, and values filled in halfway
    // are discarded.
    if (FilePresent(full) && GetFileTimeSize64Plain(full, r.Time, r.Size, err, false)) r.Exists = true;
    else r = {};
    return r;
}

// Allows a difference of up to 2: 100 and 102 are equal, 100 and 103 are not. The subtraction is
// done in 64 bits because the distance between two 32-bit values can overflow 32 bits.
bool TimesEqual(int32_t a, int32_t b) { return std::abs(static_cast<int64_t>(a) - b) <= 2; }

}  // namespace

// Switches to a copy in the local folder, renewing it when time or size differ from the home file.
// True means the local copy is in use, false that the file works from its home name.
bool TStammXmlBaseFile::SetLocal(ILocalStammFileCache* cache) {
    auto lock = Lock();
    const std::string local = AddBackslash(GetPathLocTmp());
    const std::string home = DirPart(fStammFilename);
    const std::string xmlName = NamePart(fStammFilename);
    const std::string arcHome = StammnameQCZ().empty() ? WithExt(xmlName, ".QCZ") : StammnameQCZ();
    const std::string arcLocal = WithExt(xmlName, ".qcz");

    TXmlFileInfo lArc = InfoOfFile(cache, local, arcLocal);
    TXmlFileInfo hArc = InfoOfFile(cache, home, arcHome);
    TXmlFileInfo hXml = InfoOfFile(cache, home, xmlName);
    TXmlFileInfo lXml = InfoOfFile(cache, local, xmlName);
    // A container that is gone from home must not live on beside the local copy. Once it is
    // erased, both sides have time 0 and size 0, so the containers count as equal.
    if (lArc.Exists && !hArc.Exists) {
        EraseFilePlain(local + arcLocal);
        lArc = {};
    }
    const bool archivesDiffer = !(TimesEqual(lArc.Time, hArc.Time) && lArc.Size == hArc.Size);
    if (!hXml.Exists) {
        Close();
        fIsLocal = false;
        AssignFilename(fStammFilename);
        return false;
    }
    const std::string localXml = local + xmlName;
    if (lXml.Exists && !archivesDiffer && lXml.Size == hXml.Size && TimesEqual(lXml.Time, hXml.Time)) {
        // A copy in use and up to date is left alone, so its parsed lists stay valid.
        if (!fIsLocal) {
            fIsLocal = true;
            Close();
            AssignFilename(localXml);
        }
        return true;
    }
    // Writes changes due and closes the container before the local files are copied over.
    Close();
    fIsLocal = false;
    try {
        CopyFileNet(fStammFilename, localXml);
        // The XML file is copied even if only the container differs; the container is copied only
        // when it differs itself.
        if (hArc.Exists && archivesDiffer) CopyFileNet(home + arcHome, local + arcLocal);
    } catch (const EFileTimeOutError&) {
        // On a timeout work goes on with the home file. Other exceptions pass to the caller with
        // fIsLocal still false.
        AssignFilename(fStammFilename);
        return false;
    }
    fIsLocal = true;
    // If the local name was in use already, this returns at once and the file stays closed; the
    // reading methods open it when needed.
    AssignFilename(localXml);
    return true;
}

}  // namespace quor
