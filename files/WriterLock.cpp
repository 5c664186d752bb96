#include "files/WriterLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "files/NetDialogTriggeringTask.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/WinError.h"

namespace quor {

namespace writer_lock {
namespace {

// "QWLK1" locks (the first form) name the machine by a hash of its name and are never flock'ed.
constexpr char kLockMagicV1[] = "QWLK1";
constexpr char kLockMagic[] = "QWLK2";
// A lock not written whole, on a medium that may hide its maker's flock, is cleared once it stood
// unchanged this long (its maker writes it right after the create).
constexpr auto kUnwrittenLockLook = std::chrono::seconds(2);
constexpr auto kUnwrittenLockMoment = std::chrono::milliseconds(200);
constexpr size_t kLongestLock = 4096;

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::mutex gMachineLock;
std::string gTestHost, gTestBoot;

// The host name as a line of the lock: control characters shown as '?', bounded.
std::string HostName() {
    {
        std::lock_guard<std::mutex> g(gMachineLock);
        if (!gTestHost.empty()) return gTestHost;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string out(host);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out.substr(0, 128);
}

const std::string& OwnBootId() {
    static const std::string id = [] {
        std::string s;
        std::ifstream("/proc/sys/kernel/random/boot_id") >> s;
        return s;
    }();
    return id;
}

std::string BootId() {
    {
        std::lock_guard<std::mutex> g(gMachineLock);
        if (!gTestBoot.empty()) return gTestBoot;
    }
    return OwnBootId();
}

// A process's start (clock ticks since boot): "" when there is no such process or it cannot be
// read; "Z" for one killed and not yet waited for (it holds nothing).
std::string StartOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(in, line)) return {};
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return {};
    if (line[close + 2] == 'Z' || line[close + 2] == 'X') return "Z";
    size_t at = close + 2;
    for (int field = 3; field < 22 && at < line.size(); ++field) {
        at = line.find(' ', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    return line.substr(at, line.find(' ', at) - at);
}

std::string PidNamespace() {
    char buf[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// This process as its locks name it; asked again in a forked child.
struct TSelf {
    pid_t pid = -1;
    std::string start, pidns;
};
std::atomic<bool> gSelfKnown{false};
const TSelf& Self() {
    static std::mutex m;
    static TSelf self;
    static const bool hooked = [] { return ::pthread_atfork(nullptr, nullptr, [] { gSelfKnown = false; }) == 0; }();
    std::lock_guard<std::mutex> g(m);
    if (!hooked || !gSelfKnown) {
        self.pid = ::getpid();
        self.start = StartOf(self.pid);
        self.pidns = PidNamespace();
        gSelfKnown = true;
    }
    return self;
}

struct TLockRecord {
    bool v1 = false;
    std::string host, boot, pid, start, pidns, token;
    time_t taken = 0;
    bool wide = false;  // its maker's flock is seen by every program of its machine
};

std::string LockText(const TLockRecord& r) {
    const std::string body = std::string(kLockMagic) + "\n" + r.host + "\n" + r.boot + "\n" + r.pid + "\n" + r.start +
                             "\n" + r.pidns + "\n" + r.token + "\n" + std::to_string(r.taken) + "\n" +
                             (r.wide ? "1" : "0") + "\n";
    return body + SideRecordChecksum(body) + "\n";
}

bool ParseLock(const std::string& text, TLockRecord& r) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const auto nl = text.find('\n', at);
        if (nl == std::string::npos) return false;
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.empty()) return false;
    const bool v1 = lines[0] == kLockMagicV1;
    if (!(v1 ? lines.size() == 7 : lines[0] == kLockMagic && lines.size() == 10)) return false;
    if (SideRecordChecksum(std::string_view(text).substr(0, text.size() - lines.back().size() - 1)) != lines.back()) return false;
    r = {};
    r.v1 = v1;
    if (v1) {
        // The machine's name only as a hash: kept as it is, matched against this machine's hash.
        r.host = lines[1];
        r.boot = lines[2];
        r.pid = lines[3];
        r.start = lines[4];
        r.token = lines[5];
        return true;
    }
    r.host = lines[1];
    r.boot = lines[2];
    r.pid = lines[3];
    r.start = lines[4];
    r.pidns = lines[5];
    r.token = lines[6];
    r.taken = static_cast<time_t>(std::strtoll(lines[7].c_str(), nullptr, 10));
    r.wide = lines[8] == "1";
    return true;
}

// The tokens of the locks this process holds now: a lock naming this process with another token
// is one it left (a take whose holder was freed without its release, a clean-up that could not
// finish).
std::mutex gHeldLock;
std::set<std::string> gHeld;

bool HeldHere(const std::string& token) {
    std::lock_guard<std::mutex> g(gHeldLock);
    return gHeld.count(token) != 0;
}

std::string NewToken() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return Hex(rng()) + Hex(rng());
}

int OpenLock(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }

// Reads a small file on an open handle from its start: 0, else errno.
int ReadSmall(int fd, std::string& text) {
    text.clear();
    char buf[kLongestLock + 1];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        text.append(buf, static_cast<size_t>(n));
        // A lock is written by one write: a read that did not fill the buffer has it whole.
        if (n == 0 || text.size() > kLongestLock || static_cast<size_t>(n) < sizeof buf) return 0;
    }
}

// Whether every program of this machine sees a flock taken on this medium: a local file system
// (a FUSE one on a block device, as a stick's driver, included), not a share's client, whose
// mount may keep its locks to itself. Asked once a mount.
bool AskFlocksSeenMachineWide(int fd) {
    struct statfs sf {};
    if (::fstatfs(fd, &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x00C36400:  // ceph
    case 0x5346414F:  // AFS
        return false;
    case 0x65735546: {  // FUSE: local only when it stands on a block device
        struct stat st {};
        if (::fstat(fd, &st) != 0) return false;
        std::ifstream in("/proc/self/mountinfo");
        const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            for (size_t at = 0; at <= line.size();) {
                const size_t sp = std::min(line.find(' ', at), line.size());
                f.push_back(line.substr(at, sp - at));
                at = sp + 1;
            }
            if (f.size() < 3 || f[2] != dev) continue;
            for (size_t i = 6; i + 1 < f.size(); ++i)
                if (f[i] == "-") return f[i + 1] == "fuseblk";
            return false;
        }
        return false;
    }
    default: return true;
    }
}

// Asked once a device (each mount of a share has one of its own).
bool FlocksSeenMachineWide(int fd, dev_t dev) {
    static std::mutex m;
    static std::map<dev_t, bool> known;
    const dev_t key = dev;
    {
        std::lock_guard<std::mutex> g(m);
        if (const auto it = known.find(key); it != known.end()) return it->second;
    }
    const bool wide = AskFlocksSeenMachineWide(fd);
    std::lock_guard<std::mutex> g(m);
    known[key] = wide;
    return wide;
}

// How old the file is by the clock of the file system it is on: timed against a new temporary
// file of the form every writer makes there (removed again; one a killed program leaves is a
// leftover temporary as any other). false when that cannot be made.
bool AgeOnFileSystem(const std::string& beside, const struct stat& st, time_t& age) {
    std::string probe;
    const int fd = os::CreateTemporaryBeside(beside, probe, nullptr);
    if (fd < 0) return false;
    struct stat now {};
    const bool ok = ::fstat(fd, &now) == 0;
    ::unlink(probe.c_str());
    ::close(fd);
    age = now.st_mtime - st.st_mtime;
    return ok;
}

std::string ClockText(time_t t) {
    struct tm tm {};
    char buf[32] = {};
    if (t <= 0 || !::localtime_r(&t, &tm) || !std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) return {};
    return buf;
}

}  // namespace
}  // namespace writer_lock

using namespace writer_lock;

std::string SideRecordChecksum(std::string_view Body) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : Body) h = (h ^ c) * 1099511628211ull;
    return Hex(h);
}

void SetWriterLockMachineForTests(const std::string& HostName, const std::string& BootId) {
    std::lock_guard<std::mutex> g(gMachineLock);
    gTestHost = HostName;
    gTestBoot = BootId;
}

TWriterLock::TWriterLock(std::string Guarded, std::string LockFile)
    : guarded_(std::move(Guarded)), name_(LockFile.empty() ? LockFileOf(guarded_) : std::move(LockFile)) {}

TWriterLock::~TWriterLock() { Release(); }

std::string TWriterLock::LockFileOf(const std::string& Guarded) {
    std::string g = Guarded;
    while (g.size() > 1 && g.back() == '/') g.pop_back();
    return writer_lock::FolderOf(g) + "/" + os::HiddenSideName(g, ".writer");
}

uint32_t TWriterLock::TryTake() {
    if (Taken()) return 0;
    clearedLeft_ = false;
    struct stat guarded {};
    const bool exists = ::stat(guarded_.c_str(), &guarded) == 0;
    const std::string folder = writer_lock::FolderOf(name_);
    // The record is ready before the name appears and written right after the create: a program
    // that finds the lock unwritten (where it may not see this one's flock, as from another mount
    // of a share) meets it only for the one write.
    dev_t dev = exists ? guarded.st_dev : 0;
    struct stat fst {};
    if (!exists && ::stat(folder.c_str(), &fst) == 0) dev = fst.st_dev;
    bool wide = false;
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        wide = FlocksSeenMachineWide(dfd, dev);
        ::close(dfd);
    }
    const TSelf& self = Self();
    TLockRecord me;
    me.host = HostName();  // asked on each take: a test makes a program another machine
    me.boot = BootId();
    me.pid = std::to_string(self.pid);
    me.start = self.start;
    me.pidns = self.pidns;
    me.token = NewToken();
    me.taken = std::time(nullptr);
    me.wide = wide;
    const std::string text = LockText(me);
    // Known as this process's before it can be seen, so that no thread of it takes it for left.
    {
        std::lock_guard<std::mutex> g(gHeldLock);
        gHeld.insert(me.token);
    }
    const auto unheld = [&me] {
        std::lock_guard<std::mutex> g(gHeldLock);
        gHeld.erase(me.token);
    };
    int fd = os::CreateSideFile(name_, exists ? &guarded : nullptr, O_WRONLY);
    if (fd < 0 && errno == EEXIST) {
        holder_ = {};
        if (!ClearIfLeft()) {
            unheld();
            return holder_.ClearableFrom && told_ ? os::ERROR_LOCKED : os::ERROR_LOCK_VIOLATION;
        }
        clearedLeft_ = true;
        fd = os::CreateSideFile(name_, exists ? &guarded : nullptr, O_WRONLY);
        if (fd < 0 && errno == EEXIST) {
            unheld();
            return os::ERROR_LOCK_VIOLATION;
        }
    }
    if (fd < 0) {
        unheld();
        unmade_ = os::ErrorFromErrno(errno ? errno : EIO, guarded_);
        return 0;
    }
    // Where flocks are seen machine-wide the flock comes first (a written lock is then always a
    // held one); elsewhere it cannot be seen, and the record comes first.
    bool flocked = false;
    const auto flockIt = [&] {
        while (!flocked) {
            if (::flock(fd, LOCK_EX) == 0) flocked = true;  // a judge's shared flock lasts a moment
            else if (errno != EINTR) break;
        }
    };
    if (wide) flockIt();
    int err = 0;
    for (size_t at = 0; at < text.size() && !err;) {
        const ssize_t n = os::WriteSome(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : ENOSPC;
        else at += static_cast<size_t>(n);
    }
    if (!wide && !err) flockIt();
    // A judge that found it unwritten may have removed it meanwhile: then it is not this one's.
    struct stat mine {}, named {};
    const bool stillNamed = ::fstat(fd, &mine) == 0 && ::stat(name_.c_str(), &named) == 0 &&
                            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
    if (!err && !stillNamed) {
        ::close(fd);
        unheld();
        return os::ERROR_LOCK_VIOLATION;
    }
    if (err || (wide && !flocked)) {
        // Unwritten, or written as held by a flock it does not have: not left standing.
        ::unlink(name_.c_str());
        ::close(fd);
        unheld();
        if (err) {
            unmade_ = os::ErrorFromErrno(err, guarded_);
            return 0;
        }
        return os::ERROR_LOCK_VIOLATION;
    }
    if (!exists) os::GiveFolderTeamRights(fd, folder);
    token_ = me.token;
    fd_ = fd;
    checked_ = false;
    return 0;
}

uint32_t TWriterLock::Take() {
    if (Taken()) return 0;
    tNetDialogTriggeringTask runner;
    runner.SetFileNameToBeShownInDlg(guarded_);
    runner.SetOnDoTaskEvent([&]() -> uint32_t {
        const uint32_t e = TryTake();
        if (e != 0 && e != os::ERROR_LOCK_VIOLATION) runner.SetAbortLoop(true);
        return e;
    });
    runner.SetOnErrorEvent([] { return std::make_exception_ptr(ETimeOutError("Timeout while trying to do task.")); });
    try {
        runner.Execute();
    } catch (const ETimeOutError&) {
    }
    uint32_t code = static_cast<uint32_t>(runner.ErrorOfLastRun());
    // Waited out: whoever holds it is named.
    if (code == os::ERROR_LOCK_VIOLATION && !holder_.Workstation.empty()) code = os::ERROR_LOCKED;
    if (code == os::ERROR_LOCKED) os::SetErrorText(code, HolderText());
    return code;
}

uint32_t TWriterLock::CheckHeld() const {
    if (!Held()) return unmade_ ? unmade_ : os::ERROR_NOT_LOCKED;
    const int fd = OpenLock(name_);
    if (fd < 0) return os::ERROR_NOT_LOCKED;
    std::string text;
    TLockRecord r;
    const bool mine = ReadSmall(fd, text) == 0 && ParseLock(text, r) && r.token == token_;
    ::close(fd);
    checked_ = mine;
    return mine ? 0u : os::ERROR_NOT_LOCKED;
}

void TWriterLock::Release() {
    unmade_ = 0;
    if (!Held()) return;
    // Removed while it is still flock'ed: a program that opened it meanwhile finds it held. Once
    // checked for a commit it is not read again (nobody clears a live holder's lock meanwhile).
    if (checked_ || CheckHeld() == 0) ::unlink(name_.c_str());
    Forget();
}

void TWriterLock::Leave() {
    unmade_ = 0;
    if (Held()) Forget();
}

void TWriterLock::Forget() {
    {
        std::lock_guard<std::mutex> g(gHeldLock);
        gHeld.erase(token_);
    }
    ::close(std::exchange(fd_, -1));
    checked_ = false;
}

std::string TWriterLock::HolderText() const {
    const TWriterLockHolder& h = holder_;
    std::string lock = name_.substr(name_.find_last_of('/') + 1);
    std::string who = h.Workstation.empty() ? std::string("a program") : "the workstation \"" + h.Workstation + "\"";
    if (h.Pid > 0) who += " (process " + std::to_string(h.Pid) + ")";
    std::string text = "The file \"" + guarded_ + "\" is being changed by " + who;
    if (const std::string since = ClockText(h.Since); !since.empty()) text += " since " + since;
    text += "; its writer lock \"" + lock + "\" holds it";
    if (const std::string from = ClockText(h.ClearableFrom); !from.empty())
        text += ". Where that workstation was switched off or lost its connection during a save, the lock is cleared "
                "from " + from + " on";
    return text + ".";
}

bool TWriterLock::ClearIfLeft() {
    told_ = false;
    const int fd = OpenLock(name_);
    if (fd < 0) return errno == ENOENT;  // what cannot be read counts as held
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ReadSmall(fd, text) != 0) {
        ::close(fd);
        return false;
    }
    // Its maker holds it while it is flock'ed (seen by every program of a machine where the medium
    // shows flocks machine-wide, and across machines where a share forwards them).
    bool flocked = false, unflocked = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) unflocked = true;
    else flocked = errno == EWOULDBLOCK;
    const bool machineWide = unflocked && FlocksSeenMachineWide(fd, st.st_dev);
    TLockRecord r;
    const bool written = ParseLock(text, r);
    holder_ = {};
    if (written) {
        holder_.Workstation = r.v1 ? std::string() : r.host;
        holder_.Pid = std::strtol(r.pid.c_str(), nullptr, 10);
        holder_.Since = r.taken;
    }
    bool left = false;
    if (flocked) {
        left = false;
    } else if (!written) {
        // Made and never written whole: its maker was killed between the create and the write, or
        // (where the medium may hide its flock) is writing it now.
        if (machineWide) {
            // Its maker may stand on another mount of this folder, whose flock this one cannot
            // see, between its create and its write: looked at once more after a moment.
            ::flock(fd, LOCK_UN);
            std::this_thread::sleep_for(kUnwrittenLockMoment);
            struct stat later {};
            left = ::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &later) == 0 && later.st_size == 0;
        } else {
            const std::string seen = text + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) +
                                     "." + std::to_string(st.st_mtim.tv_nsec);
            const auto now = std::chrono::steady_clock::now();
            if (seen != seen_) {
                seen_ = seen;
                seenSince_ = now;
            }
            left = now - seenSince_ >= kUnwrittenLockLook;
        }
    } else {
        const bool sameKernel = r.boot == BootId();
        const bool sameName = r.v1 ? r.host == SideRecordChecksum(HostName()) : r.host == HostName();
        const bool mayAskProcess = sameKernel && (r.v1 || r.pidns == Self().pidns);
        const bool ofThisProcess = mayAskProcess && holder_.Pid == Self().pid && r.start == Self().start;
        holder_.ThisMachine = sameKernel;
        if (ofThisProcess) {
            left = !HeldHere(r.token);
        } else if (sameKernel && machineWide && r.wide) {
            left = true;  // its maker no longer holds its flock
        } else if (mayAskProcess) {
            // A process another user owns answers EPERM; one that cannot be seen (hidepid) counts
            // as alive unless its start tells it is another one.
            const long pid = holder_.Pid;
            if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
                left = true;
            } else {
                const std::string start = StartOf(pid);
                left = start == "Z" || (!start.empty() && !r.start.empty() && start != r.start);
            }
        } else if (!sameKernel && sameName) {
            left = true;  // this machine before a restart
        } else {
            // Another machine's (or a process of this one that cannot be asked): by its age on the
            // file system's clock. One dated ahead of that clock is dated back to it.
            time_t age = 0;
            if (!AgeOnFileSystem(name_, st, age)) {
                ::close(fd);
                return false;
            }
            if (age < 0) {
                ::futimens(fd, nullptr);
                age = 0;
            }
            holder_.ClearableFrom = std::time(nullptr) + (kForeignLockAge - age);
            left = age >= kForeignLockAge;
            told_ = age >= kForeignLockTellAfter;
        }
    }
    ::close(fd);
    if (!left) return false;
    // Removed only while it is still the lock judged.
    const int again = OpenLock(name_);
    if (again < 0) return errno == ENOENT;
    std::string now;
    struct stat st2 {};
    const bool same = ::fstat(again, &st2) == 0 && ReadSmall(again, now) == 0 && now == text &&
                      st2.st_ino == st.st_ino && st2.st_size == st.st_size;
    ::close(again);
    if (!same) return false;
    return ::unlink(name_.c_str()) == 0 || errno == ENOENT;
}

}  // namespace quor
