#include "xml/AutosaveXml.h"

#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "xml/QuorXmlSax.h"
#include "xml/FileSettingsResourceProvider.h"

namespace quor {

namespace {

constexpr int32_t kLogCategory = 22;
std::unique_ptr<TAutosaveXml> gAutosaveXml;

bool WellFormed(const std::string& fileName) {
    std::string error;
    return FilePresent(fileName) && TryParseXmlFile(fileName, error);
}

}  // namespace

TAutosaveXml::TAutosaveXml(const std::string& aPath)
    : fPath(aPath),
      fRemoteFileName(JoinPath(ExtractDirPart(aPath), GetLastPathPart(aPath))),
      fLocalFilename(JoinPath(GetPathLocTmp(), GetLastPathPart(aPath))) {}

TAutosaveXml::~TAutosaveXml() = default;

TQuorXMLNode* TAutosaveXml::DocumentNode() {
    Open();
    return fXml->DocumentNode();
}

TQuorXMLDocument* TAutosaveXml::Document() {
    Open();
    return fXml->Document();
}

void TAutosaveXml::Open() {
    if (fXml) return;
    fXml = std::make_unique<TQuorXMLNeu>("", "AUTOSAVE", "UTF-16", nullptr);

    if (!WellFormed(fRemoteFileName)) {
        if (FilePresent(fRemoteFileName)) {
            // Keep the damaged master beside its backups before the newest backup replaces it.
            uint32_t error = 0;
            std::string errorText;
            CopyFilePlain(fRemoteFileName, fRemoteFileName + ".damaged", error, errorText);
            EraseFilePlain(fRemoteFileName);
        }
        RestoreFromBackupFiles(fRemoteFileName);
    }

    uint32_t error = 0;
    std::string errorText;
    ForceDirPath(ExtractDirPart(fLocalFilename));
    if (FilePresent(fRemoteFileName)) CopyFileIfChanged(fRemoteFileName, fLocalFilename, error, errorText);
    else error = 2;
    if (error != 0) EraseFilePlain(fLocalFilename);

    if (WellFormed(fLocalFilename)) {
        std::shared_ptr<ISettingsResourceProvider> provider = ResolveSettingsResourceProvider();
        if (!provider) {
            DebugLog("AUTOSAVE: no settings resource provider registered; " + fLocalFilename + " not read",
                     kLogCategory);
            return;
        }
        std::unique_ptr<os::TStream> stream = provider->OpenStream(fLocalFilename, srmRead);
        if (stream) fXml->LoadFromStream(*stream, true);
        if (!fXml->DocumentNode()) {
            // A document without root cannot serve its users; start again with the root.
            fXml = std::make_unique<TQuorXMLNeu>("", "AUTOSAVE", "UTF-16", nullptr);
        }
    }
}

void TAutosaveXml::Save() {
    if (!fXml) return;
    std::shared_ptr<ISettingsResourceProvider> provider = ResolveSettingsResourceProvider();
    if (!provider) {
        DebugLog("AUTOSAVE: no settings resource provider registered; nothing saved", kLogCategory);
        return;
    }
    try {
        os::TMemoryStream m;
        fXml->SaveToStream(m);
        m.SetPosition(0);
        ForceDirPath(ExtractDirPart(fLocalFilename));
        provider->WriteStreamToFile(fLocalFilename, m);
    } catch (const std::exception& e) {
        // The layout of windows is not worth ending the program for.
        DebugLog("AUTOSAVE: writing " + fLocalFilename + " failed: " + e.what(), kLogCategory);
        return;
    }
if (!WellFormed(fLocalFilename)) return;  // the master and its backups stay as they are
    RotateBackupFiles(fRemoteFileName);
    uint32_t error = 0;
    std::string errorText;
    CopyFileIfChanged(fLocalFilename, fRemoteFileName, error, errorText);
if (error != 0) {
        // The master stays; a copy cut off half-way is caught and replaced from the backups at
        // the next opening.
        DebugLog("AUTOSAVE: copy to " + fRemoteFileName + " failed: " + errorText, kLogCategory);
    }
}

TAutosaveXml* GetAutosaveXml() {
    if (!gAutosaveXml) gAutosaveXml = std::make_unique<TAutosaveXml>(JoinPath(GetPathUserPref(), "AUTOSAVE.XML"));
    return gAutosaveXml.get();
}

void FreeAutosaveXml() { gAutosaveXml.reset(); }

}  // namespace quor
