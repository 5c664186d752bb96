#include "migration/PaviUser.QuorNetz.Sessions.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/Basics.CodeTables.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/FCB.h"
#include "files/PATHES.h"
#include "files/multicompany.types.h"
#include "masterdata/st_ext.h"
#include "platform/os/PathResolve.h"

namespace quor {
namespace {

std::unique_ptr<tObjectFCB> gNetFile;

std::optional<std::filesystem::file_time_type> WriteTime(const std::string& path) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(os::ResolvePath(path), ec);
    if (ec) return std::nullopt;
    return t;
}

}  // namespace

tObjectFCB* NetFile() { return gNetFile.get(); }

void CreateNetFile() {
    gNetFile = std::make_unique<tObjectFCB>(JoinPath(GetPathTmp(), NetzFileName), true, NetzRecordSize);
}

void ReleaseNetFile() { gNetFile.reset(); }

bool ReinitNetfile(const std::string& directory) {
    DebugLog("ReinitNetfile: " + directory, 43);
    if (!gNetFile) return false;
    gNetFile->Close();
    gNetFile->ReAssign(JoinPath(directory, NetzFileName));
    gNetFile->SetShowErrors(false);
    const bool ok = gNetFile->Open();
    if (ok) gNetFile->Close();
    gNetFile->SetShowErrors(true);
    return ok;
}

std::string TickFileName(const tNetz& entry, bool probe) {
    return GetPathUserTmp(entry.User) + (probe ? "TICK2_" : "TICK_") + std::to_string(entry.ProcessId) + ".TMP";
}

bool IsSessionAlive(const tNetz& entry) {
    DebugLog("UserIsActive: " + std::to_string(entry.User), 43);
    const std::string tick = TickFileName(entry, false);
    const auto tickTime = WriteTime(tick);
    if (!tickTime) return false;
    const std::string probe = TickFileName(entry, true);
    {
        std::ofstream out(os::ResolvePath(probe), std::ios::binary | std::ios::trunc);
        out.put('\0');
        out.close();
        if (!out) return true;
    }
    const auto probeTime = WriteTime(probe);
    std::error_code ec;
    std::filesystem::remove(os::ResolvePath(probe), ec);
    if (!probeTime) return false;
    const auto diff = *probeTime > *tickTime ? *probeTime - *tickTime : *tickTime - *probeTime;
    const bool alive = diff < std::chrono::minutes(3);
    DebugLog(std::string("UserIsActive: ") + (alive ? "JA  " : "NEIN"), 43);
    return alive;
}

void ReadSessions(std::vector<TNetzSession>& list, const TCompany* company) {
    if (!gNetFile || !gNetFile->Exists()) return;
    gNetFile->SetRO(true);
    if (!gNetFile->Open()) return;
    const int32_t count = gNetFile->GetSize();
    for (int32_t i = 1; i <= count; ++i) {
        TNetzSession s{};
        if (gNetFile->ReadEnt(i, &s.Entry)) {
            s.Company = company;
            list.push_back(s);
        }
    }
    gNetFile->Close();
}

std::vector<TNetzSession> ReadAllSessions(const TCompany* company) {
    std::vector<TNetzSession> list;
    if (company) ReinitNetfile(GetPathTmp(company));
    if (company || !TMultiCompanyData::isMultiCompany()) {
        ReadSessions(list, company);
    } else {
        const auto& companies = TMultiCompanyData::Companies();
        for (int i = 0; i < companies.Count(); ++i) {
            ReinitNetfile(GetPathTmp(companies[i]));
            ReadSessions(list, companies[i]);
        }
    }
    if (company || TMultiCompanyData::isMultiCompany()) ReinitNetfile(GetPathTmp(nullptr));
    return list;
}

std::string GetUserNameOfNumber(int16_t userNr) {
    const std::string folder = GetPathKndStamm();
    try {
        // Read-only: the installation being packed is never converted, backed up or written.
        tFileUser users(folder);
        users.SetReadOnlyAccess(true);
        if (!users.Exist() && !FilePresent(JoinPath(folder, "USER.DAT"))) return {};
        users.Open();
        std::string name;
        const int32_t count = users.GetSize();
        tStUser u;
        for (int32_t i = 1; i <= count; ++i) {
            users.ReadEnt(i, u);
            if (u.nummer == userNr) {
                name = DecodeFileTextAnsi(u.name.View());
                break;
            }
        }
        users.Close();
        return name;
    } catch (const std::exception& e) {
        DebugLog("GetUserNameOfNumber: " + std::string(e.what()), 43);
        return {};
    }
}

std::optional<std::vector<std::string>> CollectActiveUserNames(int minStatus, bool withPath) {
    std::optional<std::vector<std::string>> names;
    const int32_t ownUser = GetCurrentUserNr(false);
    const uint32_t ownPid = static_cast<uint32_t>(getpid());
    for (const auto& s : ReadAllSessions(nullptr)) {
        const tNetz& e = s.Entry;
        if (e.status <= minStatus || e.User == 0) continue;
        if (e.User == ownUser && e.ProcessId == ownPid) continue;
        if (!IsSessionAlive(e)) continue;
        std::string name = GetUserNameOfNumber(e.User);
        const std::string path = DecodeFileTextAnsi(e.stammpfad.View());
        if (withPath && !path.empty()) name += " (" + path + ")";
        if (!names) names.emplace();
        names->push_back(name);
    }
    return names;
}

}  // namespace quor
