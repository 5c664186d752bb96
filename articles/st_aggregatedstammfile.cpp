/*
 * Passes each operation on the main file to the files it owns, kept in two lists, one binary and
 * one XML. Most overrides call the base class first and then walk the lists; Close and
 * CreateIfNotExists take the sub-files first. The Try functions and SetLocal stop at the first
 * refusal, while the format conversions visit the remaining files regardless. Some settings and
 * queries concern the binary list only.
 */
#include "articles/st_aggregatedstammfile.h"

#include <algorithm>

#include "files/FBasics.h"
#include "masterdata/StammXml.types.h"

namespace quor {
namespace {

// The directory of a file name with its trailing delimiter, and its name part.
std::string DirPart(const std::string& f) {
    // "a/b.dat" splits into "a/" and "b.dat"; a name without a slash has an empty directory.
    std::size_t p = f.find_last_of('/');
    return p == std::string::npos ? std::string() : f.substr(0, p + 1);
}
std::string NamePart(const std::string& f) {
    std::size_t p = f.find_last_of('/');
    return p == std::string::npos ? f : f.substr(p + 1);
}

}  // namespace

tAggregatedStammFile::tAggregatedStammFile(const std::string& aPath, const std::string& aName, int32_t aRecordSize)
    : tStammFile(aPath, aName, aRecordSize) {}

tAggregatedStammFile::~tAggregatedStammFile() {
    // The base destructor only reaches the base Close: the sub-files are closed here.
    try {
        // Within a destructor this call resolves to this class's Close, even for a derived object.
        // An exception must not leave the destructor, as that would end the program.
        Close();
    } catch (...) {
    }
    // Runs whether or not Close succeeded. The base destructor follows, so the sub-files are gone
    // before the main file is torn down.
    for (tStammFile* f : fFiles) delete f;
    fFiles.clear();
    for (IStammXmlFile* x : fXmlFiles) delete x;
    fXmlFiles.clear();
}

// Neither null nor duplicates are filtered out: the loops call through every entry and the
// destructor deletes every entry, so add each object once.
void tAggregatedStammFile::AddAggregatedFile(tStammFile* aFile) { fFiles.push_back(aFile); }
void tAggregatedStammFile::AddAggregatedXmlFile(IStammXmlFile* aFile) { fXmlFiles.push_back(aFile); }

void tAggregatedStammFile::RemoveAggregatedFile(tStammFile* aFile) {
    auto it = std::find(fFiles.begin(), fFiles.end(), aFile);
    // After this the caller owns the file and must free it; a pointer that is not in the list is
    // ignored.
    if (it != fFiles.end()) fFiles.erase(it);
}

void tAggregatedStammFile::RemoveAggregatedXmlFile(IStammXmlFile* aFile) {
    auto it = std::find(fXmlFiles.begin(), fXmlFiles.end(), aFile);
    if (it != fXmlFiles.end()) fXmlFiles.erase(it);
}

void tAggregatedStammFile::CreateAggregatedFilesIfNotExist() {
    // The results are dropped, so a caller cannot learn from here which files were newly made.
    for (tStammFile* f : fFiles) f->CreateIfNotExists();
    for (IStammXmlFile* x : fXmlFiles) x->createIfNotExists();
}

void tAggregatedStammFile::SetIsVCSActive(bool Value) {
    tStammFile::SetIsVCSActive(Value);
    // Only the binary sub-files get this setting; the same holds for SetInProjectDatabase below.
    for (tStammFile* f : fFiles) f->SetIsVCSActive(Value);
}

void tAggregatedStammFile::SetInProjectDatabase(bool Value) {
    tStammFile::SetInProjectDatabase(Value);
    for (tStammFile* f : fFiles) f->SetInProjectDatabase(Value);
}

void tAggregatedStammFile::SetShadowFileState(TShadowFileState Value) {
    tStammFile::SetShadowFileState(Value);
    for (tStammFile* f : fFiles) f->SetShadowFileState(Value);
    for (IStammXmlFile* x : fXmlFiles) x->SetShadowFileState(Value);
}

bool tAggregatedStammFile::GetIsDowngradeable() {
    // One file is enough: the main file is asked first, then the binary sub-files until one says
    // yes. XML sub-files have no say.
    if (tStammFile::GetIsDowngradeable()) return true;
    return std::any_of(fFiles.begin(), fFiles.end(), [](tStammFile* f) { return f->GetIsDowngradeable(); });
}

void tAggregatedStammFile::CreateRelatedFilesIfNotExist() {
    tStammFile::CreateRelatedFilesIfNotExist();
    CreateAggregatedFilesIfNotExist();
}

void tAggregatedStammFile::ReInit(const std::string& _path) {
    tStammFile::ReInit(_path);
    for (tStammFile* f : fFiles) f->ReInit(_path);
    for (IStammXmlFile* x : fXmlFiles) {
        // The XML file takes the folder part of what it is given: the folder keeps its delimiter.
        std::string dir = GetAggregatedXmlFilePath(_path, x);
        // "data" becomes "data/", since otherwise "data" would be taken for a file name. An empty
        // path stays empty, because a lone "/" would mean the root.
        if (!dir.empty() && dir.back() != '/') dir += '/';
        x->ReInit(dir);
    }
}

bool tAggregatedStammFile::DowngradeFormat(int16_t major, int16_t minor, int16_t release, int16_t build) {
    bool result = tStammFile::DowngradeFormat(major, minor, release, build);
    // The call stands left of the || so that it runs even when result is already true; swapped,
    // the first success would keep later files from being converted.
    for (tStammFile* f : fFiles)
        if (f->GetIsDowngradeable()) result = f->DowngradeFormat(major, minor, release, build) || result;
    return result;
}

bool tAggregatedStammFile::CreatePrevStmfileFormat() {
    bool result = tStammFile::CreatePrevStmfileFormat();
    // The same order of operands as in DowngradeFormat, but every binary sub-file is asked,
    // without a test beforehand.
    for (tStammFile* f : fFiles) result = f->CreatePrevStmfileFormat() || result;
    return result;
}

void tAggregatedStammFile::OpenRW() {
    tStammFile::OpenRW();
    for (tStammFile* f : fFiles) f->OpenRW();
    for (IStammXmlFile* x : fXmlFiles) x->OpenRw();
}

bool tAggregatedStammFile::TryOpenRW() {
    // On false, files opened before the refusing one stay open; nothing is rolled back here.
    if (!tStammFile::TryOpenRW()) return false;
    for (tStammFile* f : fFiles)
        if (!f->TryOpenRW()) return false;
    for (IStammXmlFile* x : fXmlFiles)
        if (!x->TryOpenRW()) return false;
    return true;
}

void tAggregatedStammFile::CreateFile() {
    tStammFile::CreateFile();
    for (tStammFile* f : fFiles) f->CreateFile();
    for (IStammXmlFile* x : fXmlFiles) x->CreateFile();
}

bool tAggregatedStammFile::CreateIfNotExists() {
    // The sub-files exist before the main file is looked at. The result speaks for the main file
    // only.
    CreateAggregatedFilesIfNotExist();
    return tStammFile::CreateIfNotExists();
}

void tAggregatedStammFile::Close() {
    // The reverse of opening: sub-files first, main file last. An exception from one sub-file
    // leaves those after it, and the main file, unclosed by this call.
    for (tStammFile* f : fFiles) f->Close();
    for (IStammXmlFile* x : fXmlFiles) x->Close();
    tStammFile::Close();
}

bool tAggregatedStammFile::SetLocal(ILocalStammFileCache* cache) {
    // As with TryOpenRW, a refusal ends the walk and files already made local stay so until
    // UnLocal.
    if (!tStammFile::SetLocal(cache)) return false;
    for (tStammFile* f : fFiles)
        if (!f->SetLocal(cache)) return false;
    for (IStammXmlFile* x : fXmlFiles)
        if (!x->SetLocal(cache)) return false;
    return true;
}

void tAggregatedStammFile::UnLocal() {
    tStammFile::UnLocal();
    for (tStammFile* f : fFiles) f->UnLocal();
    for (IStammXmlFile* x : fXmlFiles) x->UnLocal();
}

void tAggregatedStammFile::Sort() {
    tStammFile::Sort();
    for (tStammFile* f : fFiles) f->Sort();
    for (IStammXmlFile* x : fXmlFiles) x->Sort();
}

void tAggregatedStammFile::ReAssign(const std::string& _filename) {
    tStammFile::ReAssign(_filename);
    const std::string dir = DirPart(_filename);
    // Each sub-file keeps its own name and moves to the main file's new directory.
    for (tStammFile* f : fFiles) f->ReAssign(JoinPath(dir, f->StammName()));
    for (IStammXmlFile* x : fXmlFiles) {
        const std::string target = JoinPath(dir, NamePart(x->Filename()));
        // An XML file already at its target is left alone, open or closed. Any other is closed
        // before its path changes and is open afterwards, whatever its state was before.
        if (target == x->Filename()) continue;
        x->Close();
        x->ReInit(target);
        x->Open();
    }
}

void tAggregatedStammFile::CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) {
    tStammFile::CopyTo(aDestDir, aCopyErr, aCopyInfo);
    // The same error and info variables go through every copy, and an error does not stop the
    // loop. They are not reset in between, so what the caller sees depends on how each CopyTo
    // treats them.
    for (tStammFile* f : fFiles) f->CopyTo(aDestDir, aCopyErr, aCopyInfo);
    for (IStammXmlFile* x : fXmlFiles) x->CopyTo(aDestDir, aCopyErr, aCopyInfo);
}

void tAggregatedStammFile::CopyToNet(const std::string& aDestDir) {
    tStammFile::CopyToNet(aDestDir);
    for (tStammFile* f : fFiles) f->CopyToNet(aDestDir);
    for (IStammXmlFile* x : fXmlFiles) x->CopyToNet(aDestDir);
}

void tAggregatedStammFile::Open() {
    tStammFile::Open();
    for (tStammFile* f : fFiles)
        if (!(f->IsOpen() && f->IsRO())) f->Open();
    for (IStammXmlFile* x : fXmlFiles) x->Open();
}

void tAggregatedStammFile::RelatedFilenames(bool aOldFilenamesIncluded, std::vector<std::string>& aFilenames) {
    tStammFile::RelatedFilenames(aOldFilenamesIncluded, aFilenames);
    // All files get the same list to fill. The names of XML sub-files are not asked for.
    for (tStammFile* f : fFiles) f->RelatedFilenames(aOldFilenamesIncluded, aFilenames);
}

bool tAggregatedStammFile::TryOpen() {
    if (!tStammFile::TryOpen()) return false;
    // Unlike Open, this also calls TryOpen on sub-files that are already open read-only.
    for (tStammFile* f : fFiles)
        if (!f->TryOpen()) return false;
    for (IStammXmlFile* x : fXmlFiles)
        if (!x->TryOpen()) return false;
    return true;
}

void tAggregatedStammFile::ClearDictionary(uint32_t Threadid) {
    tStammFile::ClearDictionary(Threadid);
    for (tStammFile* f : fFiles) f->ClearDictionary(Threadid);
}

// A derived class can override this to keep XML files elsewhere. ReInit asks it; ReAssign does not
// and uses the main file's directory.
std::string tAggregatedStammFile::GetAggregatedXmlFilePath(const std::string& aPath, IStammXmlFile*) {
    return aPath;
}

}  // namespace quor
