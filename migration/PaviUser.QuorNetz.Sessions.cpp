#include "migration/PaviUser.QuorNetz.Sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include <chrono>
#include <system_error>

#include "base/Basics.CodeTables.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/FCB.h"
#include "files/PATHES.h"
#include "files/multicompany.types.h"
#include "masterdata/st_ext.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"

namespace quor {
namespace {

std::unique_ptr<tObjectFCB> gNetFile;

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

namespace {

constexpr time_t kLeftoverProbeAge = 10 * 60;

// A probe of this check's own beside the activity file: ".TICK2_<pid>.TMP.<own pid>.<random>.probe".
std::string OwnProbeName(const std::string& fixedProbe) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto slash = fixedProbe.rfind('/');
    char tail[48];
    std::snprintf(tail, sizeof tail, ".%d.%012llx.probe", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return fixedProbe.substr(0, slash + 1) + "." + fixedProbe.substr(slash + 1) + tail;
}

bool IsProbeNameOf(const std::string& name, const std::string& prefix) {
    static const std::string kExt = ".probe";
    if (name.size() < prefix.size() + kExt.size() + 14 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - kExt.size());
    const auto dot = middle.find('.');
    return dot != std::string::npos && dot > 0 && middle.size() - dot - 1 == 12 &&
           middle.find_first_not_of("0123456789") == dot &&
           middle.find_first_not_of("0123456789abcdef", dot + 1) == std::string::npos;
}

// Probes that killed checks left: of the exact name form and older than any live check's.
void RemoveLeftoverProbes(const std::string& fixedProbe, time_t now) {
    const auto slash = fixedProbe.rfind('/');
    const std::string dir = fixedProbe.substr(0, slash + 1), prefix = "." + fixedProbe.substr(slash + 1) + ".";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        struct stat st {};
        if (IsProbeNameOf(name, prefix) && ::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            now - st.st_mtime >= kLeftoverProbeAge)
            ::unlinkat(::dirfd(d), name.c_str(), 0);  // a link goes as a name, never followed
    }
    ::closedir(d);
}

double Seconds(const struct timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

}  // namespace

TSessionLife SessionLife(const tNetz& entry) {
    DebugLog("UserIsActive: " + std::to_string(entry.User), 43);
    const std::string tick = os::ResolvePath(TickFileName(entry, false));
    struct stat tickStat {};
    if (::stat(tick.c_str(), &tickStat) != 0) {
        // Only a file that is not there rules the session out; one this user may not look at (a
        // colleague's private folder) may belong to a session that is running.
        if (errno == ENOENT || errno == ENOTDIR) return TSessionLife::Dead;
        DebugLog("UserIsActive: cannot read " + tick + ": " + std::strerror(errno), 43);
        return TSessionLife::Unknown;
    }
    // The probe is this check's own, made new and never through a link, and its time is read from
    // its handle: other checks at the same moment neither remove it nor change it, and a link
    // left under a probe's name leads no write into another file.
    const std::string fixedProbe = os::ResolvePath(TickFileName(entry, true));
    std::string probe;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        probe = OwnProbeName(fixedProbe);
        fd = os::MakeNewFile(probe, O_WRONLY | O_EXCL | O_NONBLOCK, tickStat.st_mode & 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return TSessionLife::Alive;
    ::fchmod(fd, tickStat.st_mode & 0666);  // usable by whoever may write the activity file
    const char zero = 0;
    const bool written = ::write(fd, &zero, 1) == 1;
    struct stat probeStat {};
    const bool timed = written && ::fstat(fd, &probeStat) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written) return TSessionLife::Alive;
    if (!timed) return TSessionLife::Unknown;
    RemoveLeftoverProbes(fixedProbe, probeStat.st_mtime);
    const double diff = std::fabs(Seconds(probeStat.st_mtim) - Seconds(tickStat.st_mtim));
    const bool alive = diff < 180.0;
    DebugLog(std::string("UserIsActive: ") + (alive ? "JA  " : "NEIN"), 43);
    return alive ? TSessionLife::Alive : TSessionLife::Dead;
}

bool IsSessionAlive(const tNetz& entry) { return SessionLife(entry) != TSessionLife::Dead; }

bool ReadSessions(std::vector<TNetzSession>& list, const TCompany* company) {
    if (!gNetFile || !gNetFile->Exists()) return true;
    gNetFile->SetRO(true);
    // A registry that is there but cannot be read is reported by the object (while its reports
    // are on); an unread registry never reads as one without sessions.
    if (!gNetFile->Open()) {
        DebugLog("ReadSessions: cannot read " + gNetFile->FCB().name, 43);
        return false;
    }
    const int32_t count = gNetFile->GetSize();
    for (int32_t i = 1; i <= count; ++i) {
        TNetzSession s{};
        if (gNetFile->ReadEnt(i, &s.Entry)) {
            s.Company = company;
            list.push_back(s);
        }
    }
    gNetFile->Close();
    return true;
}

std::vector<TNetzSession> ReadAllSessions(const TCompany* company, std::vector<std::string>* unread) {
    std::vector<TNetzSession> list;
    auto read = [&](const TCompany* c) {
        if (!ReadSessions(list, c) && unread) unread->push_back(gNetFile->FCB().name);
    };
    if (company) ReinitNetfile(GetPathTmp(company));
    if (company || !TMultiCompanyData::isMultiCompany()) {
        read(company);
    } else {
        const auto& companies = TMultiCompanyData::Companies();
        for (int i = 0; i < companies.Count(); ++i) {
            ReinitNetfile(GetPathTmp(companies[i]));
            read(companies[i]);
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
    std::vector<std::string> unread;
    const auto sessions = ReadAllSessions(nullptr, &unread);
    // Whoever works in an installation whose registry cannot be read is unknown: the registry
    // itself stands in the list, so that the installation is not taken for one nobody uses.
    for (const auto& registry : unread) {
        if (!names) names.emplace();
        names->push_back(registry);
    }
    for (const auto& s : sessions) {
        const tNetz& e = s.Entry;
        if (e.status <= minStatus || e.User == 0) continue;
        if (e.User == ownUser && e.ProcessId == ownPid) continue;
        const TSessionLife life = SessionLife(e);
        if (life == TSessionLife::Dead) continue;
        if (!names) names.emplace();
        if (life == TSessionLife::Unknown) {
            names->push_back(os::ResolvePath(TickFileName(e, false)));
            continue;
        }
        std::string name = GetUserNameOfNumber(e.User);
        const std::string path = DecodeFileTextAnsi(e.stammpfad.View());
        if (withPath && !path.empty()) name += " (" + path + ")";
        names->push_back(name);
    }
    return names;
}

}  // namespace quor
