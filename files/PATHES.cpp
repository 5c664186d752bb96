/*
 * Builds the folders of an installation as text from one stored program folder, read again at each
 * call so that a later SetPathProg takes effect. Most path functions neither create nor check a
 * folder; GetLocalFolder does create its own. Two groups have other sources: the local temporary
 * root comes from the environment, and the numbered company folders from a behaviour resolved in
 * the dependency container. The copy functions at the end keep copies in step with their source or
 * replace a target through a temporary file.
 */
#include "files/PATHES.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "base/Quor.Dependency.Container.h"
#include "files/FBasics.h"
#include "files/PXCompanyBehaviour.Intf.h"
#include "files/PaviDll.LoginScope.h"
#include "platform/os/IniFile.h"

namespace quor {

namespace {

constexpr char Delim = '/';

struct TPathState {
    std::string PathProg;
    bool FallbackReported = false;
};

// Built at the first call, so path functions also work during the static initialisation of other
// units.
TPathState& State() {
    static TPathState state;
    return state;
}

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// HOME wins over the account database. The result is empty when neither names a folder, and
// GetTempRoot relies on that.
std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Resolved at each call and not cached, so a behaviour registered later is found.
std::shared_ptr<IPXCompanyBehaviour> CompanyBehaviour() {
    std::shared_ptr<IPXCompanyBehaviour> behaviour;
    TQuorDIContainer::Instance().Resolve<IPXCompanyBehaviour>(behaviour);
    return behaviour;
}

// Runs call only when a behaviour exists; otherwise the path stays empty. The argument what serves
// only as the label of the log line.
template <class F>
std::string CompanyData(const char* what, int32_t CompanyNr, F call) {
    const std::shared_ptr<IPXCompanyBehaviour> behaviour = CompanyBehaviour();
    std::string path;
    if (!behaviour) {
        DebugLog(std::string(what) + "(" + std::to_string(CompanyNr) + "): no IPXCompanyBehaviour registered", 99);
        return path;
    }
    call(*behaviour, path);
    return path;
}

}  // namespace

std::string NormalizeDirPath(const std::string& Path, bool aAddBackslash) {
    std::string p = TrimSpaces(Path);
    if (!aAddBackslash || p.empty()) return p;
    while (!p.empty() && p.back() == Delim) p.pop_back();
    // The text " /srv/app// " becomes "/srv/app/". The root "/" is stripped to nothing above and
    // gets its delimiter back here.
    return p + Delim;
}

std::string GetPathProg() {
    TPathState& s = State();
    if (s.PathProg.empty()) {
        // Answered every time afresh, never stored: a later SetPathProg counts for every caller.
        if (!s.FallbackReported) {
            // Set so that repeated calls without a folder write one log line, not one each.
            s.FallbackReported = true;
            DebugLog("GetPathProg: no program folder set, answering the current directory", 99);
        }
        return std::string(".") + Delim;
    }
    return NormalizeDirPath(s.PathProg, true);
}

// A blank Path clears the stored folder. GetPathProg then falls back to the current directory
// again and logs this once more.
void SetPathProg(const std::string& Path) {
    State().PathProg = NormalizeDirPath(Path, true);
    State().FallbackReported = false;
}

bool IsPathProgSet() { return !State().PathProg.empty(); }

std::string GetPathDataRoot() { return GetPathProg(); }
// The company is not looked at here or in GetPathProgCompany, so null is allowed and all companies
// share the folders derived from these two.
std::string GetPathDataRootCompany(const TCompany*) { return GetPathProg(); }
std::string GetPathProgCompany(const TCompany*) { return GetPathProg(); }
std::string GetPathKonstant() { return GetPathProg() + "konstant" + Delim; }
std::string GetPathCad() { return GetPathProg() + "cad" + Delim; }
std::string GetPathCadFiles() { return GetPathCad() + "dateien" + Delim; }
std::string GetPathCadFile(int32_t Number) { return GetPathCadFiles() + IntToStrZero(Number, 6) + ".CAD"; }
std::string GetPathStamm() { return GetPathDataRoot() + "stamm" + Delim; }
std::string GetPathStammCompany(const TCompany* Company) { return GetPathDataRootCompany(Company) + "stamm" + Delim; }
std::string GetPathSystemStamm() { return GetPathStamm(); }
std::string GetPathSystemStammCompany(const TCompany* Company) { return GetPathStammCompany(Company); }
std::string GetPathKndStamm(const TCompany* Company) { return GetPathDataRootCompany(Company) + "kndstamm" + Delim; }
std::string GetPathUserData(const TCompany* Company) { return GetPathKndStamm(Company); }
std::string GetPathTmp(const TCompany* Company) { return GetPathProgCompany(Company) + "tmp" + Delim; }
// User 7 gets "tmp/7/" below the program folder.
std::string GetPathUserTmp(int16_t UserNr, const TCompany* Company) {
    return GetPathTmp(Company) + std::to_string(UserNr) + Delim;
}
std::string GetPathPref(const TCompany* Company) { return GetPathDataRootCompany(Company) + "pref" + Delim; }
// Without a readable user number this is "pref/0/", because GetCurrentUserNr then answers 0.
std::string GetPathUserPref() { return GetPathPref() + std::to_string(GetCurrentUserNr(false)) + Delim; }

std::string GetPathCompanyData4(int32_t CompanyNr) {
    return CompanyData("GetPathCompanyData4", CompanyNr,
                       [&](IPXCompanyBehaviour& b, std::string& p) { b.GetCompanyDataPath4(CompanyNr, p); });
}
std::string GetPathCompanyData5(int32_t CompanyNr) {
    return CompanyData("GetPathCompanyData5", CompanyNr,
                       [&](IPXCompanyBehaviour& b, std::string& p) { b.GetCompanyDataPath5(CompanyNr, p); });
}
std::string GetPathCompanyData6(int32_t CompanyNr) {
    return CompanyData("GetPathCompanyData6", CompanyNr,
                       [&](IPXCompanyBehaviour& b, std::string& p) { b.GetCompanyDataPath6(CompanyNr, p); });
}
std::string GetPathCompanyData7(int32_t CompanyNr) {
    return CompanyData("GetPathCompanyData7", CompanyNr,
                       [&](IPXCompanyBehaviour& b, std::string& p) { b.GetCompanyDataPath7(CompanyNr, p); });
}
std::string GetTempRoot() {
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty() || data[0] != Delim) {  // a relative value is not used (XDG rule)
        const std::string home = HomeFolder();
        data = home.empty() ? std::string() : JoinPath(home, ".local/share");
    }
    // Reached only when neither the environment nor the account gives a data folder. The user id
    // keeps the folders of different users apart in the shared temporary directory.
    if (data.empty()) return JoinPath(std::filesystem::temp_directory_path().string(), "DIRAVAZ-" + std::to_string(getuid()));
    return JoinPath(data, "NIVEX");
}

// The replacement runs over the whole path, including its parent folders, and also over the
// default root.
std::string GetPathLocTmpRoot(const std::string& Base) {
    std::string root = Base.empty() ? GetTempRoot() : Base;
    for (char& c : root)
        if (c == '*') c = '_';
    return root;
}

std::string GetPathLocTmp() { return GetPathLocTmpRoot(std::string()); }

// The last user's number and name are read along with the current number but dropped.
int32_t GetCurrentUserNr(bool Force) {
    int32_t userNr = 0, lastUserNr = 0;
    std::string lastUserName;
    if (!ReadUserRegistryValues(userNr, lastUserNr, lastUserName, Force)) return 0;
    return userNr;
}

// Either marker is enough, and they lie in different folders: one in "stamm", the other in the
// program folder itself.
bool StammMarkerExists() {
    return FilePresent(GetPathStamm() + "STAMM.TXT") || FilePresent(GetPathProg() + "STAMM.INI");
}

bool GetServiceTool(std::string& Title, std::string& FileName) {
    // Cleared first, so that a missing file leaves no old values. When only one key is filled the
    // answer is false, though that one text is still handed out.
    Title.clear();
    FileName.clear();
    const std::string ini = JoinPath(GetPathProg(), "SERVICE.INI");
    if (!FilePresent(ini)) return false;
    const os::TIniFile file(ini);
    Title = file.ReadString("TOOL", "TITLE", "");
    FileName = file.ReadString("TOOL", "FILENAME", "");
    return !Title.empty() && !FileName.empty();
}

std::string GetLocalFolderKindName(int Kind) {
    static const char* const names[] = {"Language", "STM", "ProjectCenter", "IOE", "TMP", "Projects", "Pref"};
    // Kinds count from 1 and the table from 0: kind 3 reads names[2], "ProjectCenter".
    return Kind >= 1 && Kind <= 7 ? names[Kind - 1] : "";
}

std::string GetLocalFolder(int Kind) {
    const std::string folder = JoinPath(GetPathLocTmp(), GetLocalFolderKindName(Kind));
    ForceDirPath(folder);
    return folder;
}

void MakeLocalFileCopy(const std::string& FileName, int Kind, std::string& LocalName) {
    // Filled before the presence test, so the caller gets the path even when the source is missing
    // and no copy remains.
    LocalName = JoinPath(JoinPath(GetLocalFolder(Kind), ""), GetLastPathPart(FileName));
    ForceDirPath(ExtractDirPart(LocalName));
    if (FilePresent(FileName)) {
        CopyFileNetIfChanged(FileName, LocalName);
    } else if (FilePresent(LocalName)) {
        EraseFileNet(LocalName);
    }
}

// Follows the rule of MakeLocalFileCopy for a target chosen by the caller, but creates the
// target's folder only when there is something to copy. With both files missing nothing happens.
void SyncFileCopy(const std::string& Source, const std::string& Target) {
    if (FilePresent(Source)) {
        ForceDirPath(ExtractDirPart(Target));
        CopyFileNetIfChanged(Source, Target);
    } else if (FilePresent(Target)) {
        EraseFileNet(Target);
    }
}

// The order matters: the source size is taken before the copy, the temporary file is measured
// after it, and the target is replaced last. A copy of 600 bytes from a source of 1000 therefore
// throws while the old target is still untouched.
void CopyFileViaTmpProgress(const std::string& Source, const std::string& Target, TCopyStepRecorder* Recorder) {
    const std::string temp = Target + ".TMP";
    int32_t time = 0;
    int64_t size1 = 0, size2 = 0;
    uint32_t error = 0;
    GetFileTimeSize64Plain(Source, time, size1, error, false);
    CopyFileNet(Source, temp);
    // Step 3 means that the copy is written but not yet checked. Step 4 follows only after the
    // rename, so a size mismatch leaves 3 as the last entry.
    if (Recorder) Recorder->Append(3);
    GetFileTimeSize64Net(temp, time, size2, false);
    if (size2 != size1)
        throw EFileTimeOutError("File " + GetLastPathPart(Source) + " and " + GetLastPathPart(temp) +
                                " have different file sizes : " + std::to_string(size1) + " and " +
                                std::to_string(size2) + ". Aborting");
    // The temporary file lies beside the target, so the rename stays within one folder.
    RenameFileNet(temp, Target, true);
    if (Recorder) Recorder->Append(4);
}

void CopyFileViaTmp(const std::string& Source, const std::string& Target) {
    CopyFileViaTmpProgress(Source, Target, nullptr);
}

void TPathProvider::GetPathVorBase(std::string& Path) { Path = GetPathPref(); }

// An empty aPath gives the framework's own temporary root.
void TPathProvider::GetPathLocTmpOhne(const std::string& aPath, std::string& Path) { Path = GetPathLocTmpRoot(aPath); }

// Has to run before the container is asked for IPathProvider.
void InitializePathes() {
    TraceUnitInitStart("pathes");
    TQuorDIContainer::Instance().RegisterComponent<TPathProvider>().Implements<IPathProvider>().AsSingleton();
    TraceUnitInitEnd();
}

}  // namespace quor
