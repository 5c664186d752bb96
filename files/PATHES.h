#pragma once
// Where the folders and fixed files of an installation lie. Every folder derives from the one
// program folder that SetPathProg stores. Folders end with PathDelim.
#include <cstdint>
#include <string>
#include <vector>

#include "files/pathes.providerif.h"

namespace quor {

class TCompany;

// Trims blanks; with aAddBackslash every trailing PathDelim is removed and exactly one appended.
// An empty text stays empty.
std::string NormalizeDirPath(const std::string& Path, bool aAddBackslash);

// The program folder; "./" (the current directory at the time of each call) while none is stored.
std::string GetPathProg();
void SetPathProg(const std::string& Path);
// Whether SetPathProg has stored a folder.
bool IsPathProgSet();

std::string GetPathDataRoot();
std::string GetPathDataRootCompany(const TCompany* Company);
std::string GetPathProgCompany(const TCompany* Company);
std::string GetPathKonstant();
std::string GetPathCad();
std::string GetPathCadFiles();
std::string GetPathCadFile(int32_t Number);
std::string GetPathStamm();
std::string GetPathStammCompany(const TCompany* Company);
std::string GetPathSystemStamm();
std::string GetPathSystemStammCompany(const TCompany* Company);
std::string GetPathKndStamm(const TCompany* Company = nullptr);
std::string GetPathUserData(const TCompany* Company = nullptr);
std::string GetPathTmp(const TCompany* Company = nullptr);
std::string GetPathUserTmp(int16_t UserNr, const TCompany* Company = nullptr);
std::string GetPathPref(const TCompany* Company = nullptr);
std::string GetPathUserPref();
// Folders of the registered IPXCompanyBehaviour; empty (and a debug-log line) when none is registered.
std::string GetPathCompanyData4(int32_t CompanyNr);
std::string GetPathCompanyData5(int32_t CompanyNr);
std::string GetPathCompanyData6(int32_t CompanyNr);
std::string GetPathCompanyData7(int32_t CompanyNr);

// The framework's local temporary root: "NIVEX" under the user's data folder ($XDG_DATA_HOME,
// else ~/.local/share); no trailing delimiter.
std::string GetTempRoot();
// Base, or GetTempRoot when Base is empty, with every "*" replaced by "_".
std::string GetPathLocTmpRoot(const std::string& Base);
std::string GetPathLocTmp();

// The current user's number (signed-in user or the USERNR value of the user's settings); 0 when
// none can be read.
int32_t GetCurrentUserNr(bool Force);

bool StammMarkerExists();
// Section "TOOL", keys "TITLE" and "FILENAME" of the program folder's SERVICE.INI; true when both
// are not empty.
bool GetServiceTool(std::string& Title, std::string& FileName);

// Local copies: 1 "Language", 2 "STM", 3 "ProjectCenter", 4 "IOE", 5 "TMP", 6 "Projects",
// 7 "Pref"; any other kind has an empty name.
std::string GetLocalFolderKindName(int Kind);
// JoinPath(GetPathLocTmp, kind name); created with all parents.
std::string GetLocalFolder(int Kind);
// Keeps a local copy of FileName in step with it; a missing source deletes the copy.
void MakeLocalFileCopy(const std::string& FileName, int Kind, std::string& LocalName);
void SyncFileCopy(const std::string& Source, const std::string& Target);

// The step numbers CopyFileViaTmpProgress has passed.
struct TCopyStepRecorder {
    std::vector<uint8_t> Steps;
    void Append(uint8_t Step) { Steps.push_back(Step); }
};

// Replaces Target through Target + ".TMP", so that a reader never sees a half-written target.
void CopyFileViaTmp(const std::string& Source, const std::string& Target);
void CopyFileViaTmpProgress(const std::string& Source, const std::string& Target, TCopyStepRecorder* Recorder);

class TPathProvider : public TObject, public IPathProvider {
public:
    void GetPathVorBase(std::string& Path) override;
    void GetPathLocTmpOhne(const std::string& aPath, std::string& Path) override;
};

// Start-up of the unit: registers TPathProvider as the singleton IPathProvider.
void InitializePathes();

}  // namespace quor
