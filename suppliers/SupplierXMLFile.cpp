#include "suppliers/SupplierXMLFile.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/Basics.CodeTables.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "database/st_vcs.types.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "masterdata/QuorCadZip.h"
#include "masterdata/st_base.h"
#include "masterdata/st_base.keys.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Streams.h"
#include "platform/os/WinError.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierChecks.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

// Written in full beside the target, flushed to disk and only then given its name, so that
// neither a failed write nor a program that dies half way leaves a cut file; and a file that
// appeared meanwhile (another workstation converted first) is not overwritten. Made in place of
// aOldFile, it takes that file's group and mode, so that every member of a team writes it later.
bool WriteFileBytes(const std::string& aPath, const std::string& aBytes, const std::string& aOldFile) {
    os::TAtomicWriteOptions options;
    options.FailIfExists = true;
    struct stat old {};
    if (::stat(os::ResolvePath(aOldFile).c_str(), &old) == 0 && S_ISREG(old.st_mode)) options.NewFileLike = &old;
    if (os::WriteFileAtomically(aPath, aBytes, options)) return true;
    DebugLog("supplier.xml not written: " + os::SysErrorMessage(os::GetLastError()), 0);
    return false;
}

std::mutex gConversionLock;
TSupplierFileConversion gConversion;

TSupplierFileConversion Conversion() {
    std::lock_guard g(gConversionLock);
    return gConversion;
}

std::mutex gInstanceLock;
std::unique_ptr<TSupplierXMLFile, TStammXmlBaseFile::Deleter> gDefaultInstance;

void Prepare(TSupplierXMLFile& f) {
    f.SetIsSynchronized(true);
    f.SetEnableLastFilterApply(true);
}

}  // namespace

TSupplierXMLFile::TSupplierXMLFile() : TStammXmlBaseFile(JoinPath(GetPathSystemStamm(), "supplier.xml")) { Prepare(*this); }

TSupplierXMLFile::TSupplierXMLFile(const std::string& aPath) : TStammXmlBaseFile(JoinPath(aPath, "supplier.xml")) {
    Prepare(*this);
}

TSupplierXMLFile::TSupplierXMLFile(os::TMemoryStream* aBuffer) : TStammXmlBaseFile(aBuffer) { Prepare(*this); }

TSupplierXMLFile* TSupplierXMLFile::DefaultInstance() {
    std::lock_guard g(gInstanceLock);
    return gDefaultInstance.get();
}

void TSupplierXMLFile::CreateDefaultInstance() { CreateDefaultInstance(GetPathSystemStamm()); }

void TSupplierXMLFile::CreateDefaultInstance(const std::string& aPath) {
    std::lock_guard g(gInstanceLock);
    if (gDefaultInstance) return;
    gDefaultInstance.reset(new TSupplierXMLFile(aPath));
    gDefaultInstance->AfterConstruction();
    TStammfileRegistration::RegisterStammXml(gDefaultInstance.get(), 1);
}

void TSupplierXMLFile::DestroyDefaultInstance() {
    std::lock_guard g(gInstanceLock);
    if (!gDefaultInstance) return;
    DebugLog("TSupplierXMLFile class destructor finalization start", 0);
    TStammfileRegistration::UnRegisterStammXml(gDefaultInstance.get());
    gDefaultInstance.reset();
    DebugLog("TSupplierXMLFile class destructor finalization end", 0);
}

TSupplierFileConversion SetSupplierFileConversion(TSupplierFileConversion aConversion) {
    std::lock_guard g(gConversionLock);
    std::swap(gConversion, aConversion);
    return aConversion;
}

void TSupplierXMLFile::InitFormats() {
    FormatConverter().AddOldFormat("HERST60.DAT", 31963, "tStHersteller60", 7, 1, -1, -1);
    FormatConverter().AddOldFormat("HERST80.DAT", 51031, "tStHersteller", 8, 2, -1, -1);
}

bool TSupplierXMLFile::DoConvertFormat(const TFileOldFormat& aFrom, const TFileOldFormat& aTo) {
    const TSupplierFileConversion steps = Conversion();
    const std::string folder = GetPath();
    bool ok = false;
    if (aFrom.recname == "tStHersteller60" && aTo.recname == "tStHersteller") {
        ok = steps.ApplyPreviousUpgrades && steps.ApplyPreviousUpgrades(folder) &&
             FilePresent(JoinPath(folder, "HERST80.DAT"));
    } else if (aFrom.recname == "tStHersteller" && aTo.isCurrentVersion) {
        // A stand-in a killed placement of supplier.xml left is settled first: it is no file.
        auto present = [&] {
            os::FinishPlacing(Filename());
            return FilePresent(Filename());
        };
        if (present() || !steps.ConvertStammFileToXml) return false;
        os::TMemoryStream buffer;
        try {
            auto converted = TStammXmlBaseFile::Make<TSupplierXMLFile>(&buffer);
            converted->CreateFile();  // an empty "Suppliers" document for the converter to fill
            ok = steps.ConvertStammFileToXml(*converted, folder);
            converted->Close();
        } catch (...) {
            // Another program converted first and set the source aside between the look for
            // supplier.xml and the open of the source: what that program made is read instead.
            if (!FilePresent(JoinPath(folder, aFrom.filename)) && present()) return false;
            throw;
        }
        if (ok) {
            std::string bytes(static_cast<std::size_t>(buffer.Size()), '\0');
            buffer.SetPosition(0);
            if (!bytes.empty()) buffer.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
            ok = WriteFileBytes(Filename(), bytes, JoinPath(folder, aFrom.filename));
            if (!ok && present()) {
                // Another program placed supplier.xml first; its move of the older file may have
                // failed while this one still read it. Moved here without replacing anything.
                const std::string source = JoinPath(folder, aFrom.filename), backup = source + "." + aFrom.recname;
                if (FilePresent(source) && !FilePresent(backup)) RenameFilePlain(source, backup, false);
            }
        }
    } else if (aFrom.isCurrentVersion && aTo.recname == "tStHersteller") {
        ok = steps.ConvertXmlToStammFile && steps.ConvertXmlToStammFile(*this);
    }
    if (ok) FormatConverter().RenameOldFileToBackup(aFrom.filename, aFrom.recname);
    return ok;
}

std::string TSupplierXMLFile::GetItemName() { return TranslateText("Hersteller ", 99, 202975); }

ISupplier TSupplierXMLFile::GetSupplier(const std::string& aSupplierKey, bool aFatal) {
    // Blanks go before the cut, so that " abc" finds ABC.
    const std::string key = tStHerstKey(UpperTrimOemAnsi(aSupplierKey)).Str();
    // Decoded as the entries give their keys (0xFC as "#"), so that such a key is found too.
    const std::string text = DecodeFileText(key, true, true);
    return std::dynamic_pointer_cast<TSupplier>(FindEnt(text, aFatal));
}

bool TSupplierXMLFile::hasHardwareSuppliers() {
    const int32_t n = GetSize();
    for (int32_t i = 1; i <= n; ++i)
        if (auto s = std::dynamic_pointer_cast<TSupplier>(ReadEnt(i)); s && s->GetIsHardwareSupplier()) return true;
    return false;
}

std::string TSupplierXMLFile::GetSupplierKeyForDisplay(const std::string& aKey) {
    return DecodeFileText(aKey, true, true);
}

ShortString TSupplierXMLFile::GetSupplierKeyForDisplayAsShortString(const std::string& aKey) {
    return ShortString(GetSupplierKeyForDisplay(aKey));
}

ISupplier TSupplierXMLFile::AddIndependentSupplierIfNotExists(const std::string& aDescription) {
    if (StammMarkerExists() || IsVCSClient()) return nullptr;
    if (auto existing = GetSupplier(std::string(cIndependentSupplierKey), false)) return existing;
    auto s = std::make_shared<TSupplier>();
    s->SetKey(std::string(cIndependentSupplierKey));
    s->SetDescription(aDescription);
    s->SetIsStandalone(true);
    s->SetCadPath("");
    OpenRw();
    SortInEnt(s);
    Close();
    MarkKnownSupplierSetStale();
    return s;
}

std::unique_ptr<os::TMemoryStream> TSupplierXMLFile::FindSystemAttributeCAD(const std::string& aSupplier,
                                                                           int16_t aSystem) {
    tQuorCadZipFile* zip = GetQuorCadZipFile(false);
    if (!zip) return nullptr;
    return zip->GetEntryStream(Utf8Left(aSupplier, 16) + "," + std::to_string(aSystem));
}

void* FindPriceClass(tStammFile& aFile, const std::string& aKey, bool aFatal) {
    std::vector<uint8_t> search(static_cast<std::size_t>(std::max<int32_t>(aFile.GetRSize(), sizeof(tStKey))), 0);
    const tStKey key(aKey);
    std::memcpy(search.data(), &key, sizeof key);
    void* found = aFile.FindEnt(search.data(), false);
    if (!found && aFatal) {
        std::string number = key.Str();
        if (ExtractSupplierKey(number) == cIndependentSupplierKey)
            number = tStKey(BuildArticleKeyShort(cIndependentSupplierDisplayKey,
                                                 GetArticleNumberPartAnsiShort(number, true, true)))
                         .Str();
        aFile.RaiseEntNotFound("Preisklasse \"" + DecodeFileText(number, true, true) + "\"", search.data());
    }
    return found;
}

}  // namespace quor
