#pragma once
// The per-user autosave file AUTOSAVE.XML: how windows and controls were left and the answers to
// questions the user chose not to see again. Read from and written to a local work copy of this
// program's own; the file in the preference folder is the master and keeps rotating backups.

#include <memory>
#include <string>

#include "xml/quorxmlneu.h"

namespace quor {

class TAutosaveXml {
public:
    explicit TAutosaveXml(const std::string& aPath);  // touches no file
    ~TAutosaveXml();                                  // frees the document without saving
    TAutosaveXml(const TAutosaveXml&) = delete;
    TAutosaveXml& operator=(const TAutosaveXml&) = delete;

    // The root element "AUTOSAVE"; opens the document on first access.
    TQuorXMLNode* DocumentNode();
    TQuorXMLDocument* Document();
    // Writes the document to the local copy through the settings resource provider, then copies
    // a well-formed local copy over the master file. Nothing happens before the first access or
    // when no provider is registered.
    void Save();

    const std::string& RemoteFileName() const { return fRemoteFileName; }
    const std::string& LocalFilename() const { return fLocalFilename; }
    bool Opened() const { return static_cast<bool>(fXml); }

private:
    void Open();
    // The master restored from its newest backup (or what another program put there meanwhile);
    // empty when there is none. aUnread: a backup or the master could not be read.
    std::string RestoreFromBackups(const std::string& aDamaged, bool& aUnread);
    // Loads the well-formed bytes read from the master into the document through a work copy;
    // false when they did not reach the document.
    bool Load(const std::string& aBytes);

    std::unique_ptr<TQuorXMLNeu> fXml;
    std::string fPath;
    std::string fRemoteFileName;
    std::string fLocalFilename;
    bool fRemoteUnread = false;  // the master was not read into the document: it is not written either
};

// The process-wide autosave object, created on first call for JoinPath(GetPathUserPref,
// "AUTOSAVE.XML"); later calls return the same object. User-interface thread only.
TAutosaveXml* GetAutosaveXml();
// Frees it without saving (shutdown).
void FreeAutosaveXml();

}  // namespace quor
