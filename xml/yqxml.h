#pragma once
// The global (YQGLB.XML) and user (YQUSER.XML) settings files: where they lie, opening through a
// local work copy with recovery from the backup or the defaults, the cached documents, and the
// lazily read, locked settings records.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "xml/SyncBarrier.h"
#include "xml/quorxmlneu.h"
#include "xml/yqxml.types.h"

namespace quor {

// The framework's warning box with only an OK button; the forms layer installs it. Without it
// the message goes to the debug log.
extern std::function<void(const std::string& Message)> SettingsWarningMessageHook;
// The material display of the CAD colour routines and the bar-width ratio of the barcode unit.
extern std::function<TMaterialDarstellung(int32_t MaterialCode)> MaterialDisplayHook;
extern std::function<float()> BarcodeRatioProvider;
// The framework-wide inch-fraction flag; True at start, set by the user settings reader (which
// may run on a worker thread), hence atomic.
extern std::atomic<bool> FrameworkInchWithFraction;
// The pattern index of a line pattern code (CAD colour routines); 0 while none is installed.
extern std::function<int32_t(int32_t PatternCode)> LinePatternIndexHook;

std::string SettingsWorkCopyPath(const std::string& FileName);

// Opens a settings file with recovery, or returns the cached document.
TQuorXMLNeu* LoadSettingsXmlWithBackup(std::unique_ptr<TQuorXMLNeu>& CachedDocument, const std::string& RootName,
                                       const std::string& FileName, TQuorXMLNode*& Node, const std::string& TagName);
TQuorXMLNeu* OpenGlobalSettingsXml(const std::string& FileName, const std::string& TagName, TQuorXMLNode*& Node,
                                   std::string& UsedFileName, bool& IsNew);
TQuorXMLNeu* OpenUserSettingsXml(const std::string& TagName, TQuorXMLNode*& Node, std::string& UsedFileName);

// The shared records, read once; callers read through the pointer without a lock.
const TTechvorGlbXML* GetGlobalSettings();
const TTechvorUserXml* GetUserSettings();
// Changes a settings file in what it holds now, through ChangeSharedFile (files/SharedFileChange.h):
// under the file's writer lock the file (its name resolved without regard to case) is read, Change
// is applied to its root element and the file replaced whole; its backup copies turn only once the
// new file is whole. A missing file is made with RootName. A file that cannot be read or is not
// well-formed is left as it is (false).
bool ChangeSettingsFile(const std::string& FileName, const std::string& RootName,
                        const std::function<void(TQuorXMLNode& Root)>& Change);
// Sets the default usable residual length of articles in the global settings file (the default
// one when FileName is empty) through ChangeSettingsFile; every other value stays as the file holds
// it. The shared record takes the value only when the file was written; false leaves record and
// file as they were.
bool SetGlobalDefaultResidualLength(float aValue, const std::string& FileName = "");

// The readers: open the file (the default one when FileName is empty) and build a new record.
void ReadGlobalSettings(std::unique_ptr<TTechvorGlbXML>& Target, const std::string& FileName);
void ReadUserSettings(std::unique_ptr<TTechvorUserXml>& Target);

// A record from a document's root element and back; the same group tables do both.
void ReadGlobalSettingsFrom(TQuorXMLNode* Root, TTechvorGlbXML& R);
void WriteGlobalSettingsTo(TQuorXMLNode& Root, const TTechvorGlbXML& R);
// Global is the installation's record (for the inch-fraction default); null reads it on demand.
void ReadUserSettingsFrom(TQuorXMLNode* Root, TTechvorUserXml& R, const TTechvorGlbXML* Global = nullptr);
void WriteUserSettingsTo(TQuorXMLNode& Root, const TTechvorUserXml& R);

// Queries on the records.
TMaterialDarstellung GetMaterialDisplay(int32_t MaterialCode);
bool AssemblyNamesValid(const TTechvorGlbXML& R, bool aCurtainWall);
bool UserInchDisplay(const TTechvorUserXml& U);
bool UserInchWithFraction(const TTechvorUserXml& U, const TTechvorGlbXML& G);

// Project-centre placement.
struct TPosListTypeInfo {
    int32_t Index = 0;
    bool Left = false;
    bool Disabled = false;
    auto operator<=>(const TPosListTypeInfo&) const = default;
};
using TPosListTypeInfos = std::map<TPosListTypeInfo, uint8_t>;
void ReadProfileListOptions(TQuorXMLNode* ProfileElement, TTechVorListOptArray& ListOptions, bool SecondScreen);
void PlaceListType(int ListType, TPosListTypeInfo& Info, TPosListTypeInfos& Taken, bool SecondScreen);
int32_t DefaultListSortOrder(int ListType, bool SecondScreen);

// Start-up and shutdown of the unit; ResetSettingsCache forgets the documents and records (tests).
void InitializeSettingsFiles();
void ResetSettingsCache();

}  // namespace quor
