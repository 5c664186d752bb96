#include "masterdata/FileFormatConverter.h"

#include "files/FBasics.h"
#include "masterdata/ConversionRecord.h"
#include "platform/os/AtomicFile.h"

namespace quor {

// Brackets one conversion: the in-progress flag, the file's ConvertStart and ConvertEnd, and
// the renaming switch. A step that raises still ends the conversion (ConvertEnd restores the
// version-control suspension) and clears the flag.
class TFileFormatConverter::TConversionScope {
public:
    TConversionScope(TFileFormatConverter& c, bool rename) : c_(c) {
        c_.fConvertInProgress = true;
        c_.fRenameSourcefile = rename;
        c_.fStmFile->ConvertStart();
    }
    ~TConversionScope() {
        if (!ended_) {
            try {
                c_.fStmFile->ConvertEnd(false);
            } catch (...) {
                // the step's own exception is on its way
            }
        }
        c_.fConvertInProgress = false;
        c_.fRenameSourcefile = true;
    }
    void End(bool ok) {
        ended_ = true;
        c_.fStmFile->ConvertEnd(ok);
    }
    TConversionScope(const TConversionScope&) = delete;
    TConversionScope& operator=(const TConversionScope&) = delete;

private:
    TFileFormatConverter& c_;
    bool ended_ = false;
};

namespace {

class TFileLockScope {
public:
    explicit TFileLockScope(IFileFormatConvertable* f) : f_(f) { f_->LockFile(); }
    ~TFileLockScope() { f_->UnlockFile(); }
    TFileLockScope(const TFileLockScope&) = delete;
    TFileLockScope& operator=(const TFileLockScope&) = delete;

private:
    IFileFormatConvertable* f_;
};

// Whether the file exists in its current format. A stand-in that a killed placement of it left
// (a conversion cut off between taking the name and renaming the finished file) is settled
// first: it is neither the file nor in the way of converting again.
bool PresentSettled(const std::string& aPath) {
    os::FinishPlacing(aPath);
    return FilePresent(aPath);
}

int Compare(int16_t a, int16_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Whether a format bounded by `bound` reads the data of program version v.
bool ReadsVersion(const TFileFormatVersion& bound, const TFileFormatVersion& v) {
    int c = Compare(v.hauptversion, bound.hauptversion);
    if (c == 0 && bound.nebenversion >= 0) c = Compare(v.nebenversion, bound.nebenversion);
    if (c == 0 && bound.Ausgabe >= 0) c = Compare(v.Ausgabe, bound.Ausgabe);
    if (c == 0 && bound.Compilierung >= 0) c = Compare(v.Compilierung, bound.Compilierung);
    return c <= 0;
}

}  // namespace

TFileFormatConverter::TFileFormatConverter(IFileFormatConvertable* aStmFormatConvertable)
    : fStmFile(aStmFormatConvertable) {}

void TFileFormatConverter::AddOldFormat(const std::string& aFilename, int32_t aRsize, const std::string& aRecname,
                                        int16_t aMajor, int16_t aMinor, int16_t aRelease, int16_t aBuild) {
    TFileOldFormat f;
    f.filename = aFilename;
    f.recname = aRecname;
    f.rsize = aRsize;
    f.bisversion = {aMajor, aMinor, aRelease, aBuild};
    fOldFormats.push_back(f);
    fDowngradeable = f.bisversiongesetzt();
}

void TFileFormatConverter::AddOldFormat(const std::string& aFilename, int32_t aRsize, const std::string& aRecname) {
    AddOldFormat(aFilename, aRsize, aRecname, 0, -1, -1, -1);
}

TFileOldFormat TFileFormatConverter::CurrentFormat() {
    TFileOldFormat f;
    f.filename = fStmFile->GetFileNamePart();
    f.rsize = fStmFile->GetCurrentRecordSize();
    f.recname = "CURRENT";
    f.isCurrentVersion = true;
    return f;
}

std::string TFileFormatConverter::PathOf(const std::string& aFilename) { return JoinPath(fStmFile->GetPath(), aFilename); }

int32_t TFileFormatConverter::NewestExistingFormat() {
    if (PresentSettled(PathOf(fStmFile->GetFileNamePart()))) return 0;
    for (int32_t p = GetOldFormatCount(); p >= 1; --p)
        if (FilePresent(PathOf(At(p).filename))) return p;
    return -1;
}

int32_t TFileFormatConverter::PositionOf(const std::string& aFilename) {
    if (aFilename == fStmFile->GetFileNamePart()) return 0;
    for (int32_t p = 1; p <= GetOldFormatCount(); ++p)
        if (At(p).filename == aFilename) return p;
    return -1;
}

void TFileFormatConverter::RequestUpgrade() {
    if (fConvertInProgress || fOldFormats.empty()) return;
    // An older file's move to its backup name that a killed conversion left half way.
    for (const auto& f : fOldFormats) os::FinishPlacing(PathOf(f.filename + "." + f.recname));
    // The last step's record an ended run left: the newest older file is set aside once the new
    // file is there, as that run would have.
    const TFileOldFormat& last = fOldFormats.back();
    TOtherConversion record(PathOf(last.filename), fStmFile->GetFileNamePart(), last.recname);
    if (PresentSettled(PathOf(fStmFile->GetFileNamePart()))) {
        record.Settle();
        return;
    }
    TFileLockScope lock(fStmFile);
    fConvertedFormats.clear();
    const int32_t p = NewestExistingFormat();
    if (p <= 0) return;
    TConversionScope scope(*this, true);
    bool any = false;
    const int32_t count = GetOldFormatCount();
    for (int32_t i = p; i <= count; ++i) {
        const TFileOldFormat from = At(i);
        const TFileOldFormat to = i < count ? At(i + 1) : CurrentFormat();
        // The step into the new file leaves its record before the new file is written: a run
        // ended between placing it and setting the older file aside is finished by the next.
        const bool recorded = i == count && FilePresent(PathOf(from.filename));
        if (recorded && !record.Begin()) {
            record.End();
            break;
        }
        bool converted = false;
        try {
            converted = fStmFile->DoConvertFormat(from, to);
        } catch (...) {
            if (recorded) record.End();
            throw;
        }
        if (recorded) record.End();
        if (converted) {
            fConvertedFormats.push_back(from);
            any = true;
        }
    }
    scope.End(any);
}

bool TFileFormatConverter::Downgrade(int16_t aMajor, int16_t aMinor, int16_t aRelease, int16_t aBuild) {
    if (fConvertInProgress) return false;
    const int32_t e = NewestExistingFormat();
    if (e < 0) return false;
    const int32_t s = e == 0 ? GetOldFormatCount() : e;
    const TFileFormatVersion v{aMajor, aMinor, aRelease, aBuild};
    int32_t t = 0;
    for (int32_t p = s; p >= 1; --p)
        if (At(p).bisversiongesetzt() && ReadsVersion(At(p).bisversion, v)) t = p;
    if (t == 0 || t == e) return false;
    TConversionScope scope(*this, true);
    bool any = false;
    int32_t at = e;
    if (e == 0) {
        any = fStmFile->DoConvertFormat(CurrentFormat(), At(s));
        at = s;
    }
    for (; at > t; --at) any = fStmFile->DoConvertFormat(At(at), At(at - 1)) || any;
    scope.End(any);
    return true;
}

bool TFileFormatConverter::CreatePrevStmfileFormat() {
    if (fOldFormats.empty() || !FilePresent(PathOf(fStmFile->GetFileNamePart()))) return false;
    TConversionScope scope(*this, false);
    bool ok = fStmFile->DoConvertFormat(CurrentFormat(), fOldFormats.back());
    scope.End(ok);
    return true;
}

void TFileFormatConverter::RenameOldFileToBackup(const std::string& sourceFileName, const std::string& sourceRecName) {
    if (!fRenameSourcefile) return;
    // A source that a step moved already must not cost the backup made of it.
    if (!FilePresent(PathOf(sourceFileName))) return;
    const std::string backup = PathOf(sourceFileName + "." + sourceRecName);
    if (FilePresent(backup)) EraseFilePlain(backup);
    RenameFilePlain(PathOf(sourceFileName), backup, false);
}

bool TFileFormatConverter::MustBeUpgraded() {
    if (PresentSettled(PathOf(fStmFile->GetFileNamePart()))) return false;
    if (fOldFormats.empty()) return true;
    for (int32_t p = GetOldFormatCount(); p >= 1; --p)
        if (FilePresent(PathOf(At(p).filename))) return true;
    return false;
}

bool TFileFormatConverter::UpgradeRecord(const std::string& aSourceFilename, void*& aRecordPointer) {
    const int32_t p = aRecordPointer ? PositionOf(aSourceFilename) : -1;
    if (p <= 0) return false;
    bool any = false;
    const int32_t count = GetOldFormatCount();
    for (int32_t i = p; i <= count; ++i) {
        void* converted = nullptr;
        if (fStmFile->ConvertRecord(At(i), i < count ? At(i + 1) : CurrentFormat(), aRecordPointer, converted)) {
            aRecordPointer = converted;
            any = true;
        }
    }
    return any;
}

bool TFileFormatConverter::DowngradeRecord(const std::string& aTargetFilename, void*& aRecordPointer) {
    const int32_t p = aRecordPointer ? PositionOf(aTargetFilename) : -1;
    if (p <= 0) return false;
    bool any = false;
    const int32_t count = GetOldFormatCount();
    for (int32_t k = count; k >= p; --k) {
        void* converted = nullptr;
        const TFileOldFormat from = k == count ? CurrentFormat() : At(k + 1);
        if (fStmFile->ConvertRecord(from, At(k), aRecordPointer, converted)) {
            aRecordPointer = converted;
            any = true;
        }
    }
    return any;
}

}  // namespace quor
