#include "masterdata/st_base.changecount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "files/FBasics.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"

namespace quor::changecount {
namespace {

// The counter's whole contents: a tag, the epoch it was made with and the count.
constexpr char kTag[8] = {'Q', 'C', 'N', 'T', 'R', 'E', 'C', '2'};
struct TCounter {
    char Tag[8];
    uint64_t Epoch;
    uint64_t Count;
};
static_assert(sizeof(TCounter) == 24);

uint64_t RandomEpoch() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t e;
    do e = rng();
    while (e == 0);
    return e;
}

// The counter's handle still leads to a counter beside the file (not removed, not replaced).
bool Standing(int Fd) {
    struct stat st {};
    return ::fstat(Fd, &st) == 0 && st.st_nlink > 0 && S_ISREG(st.st_mode);
}

bool ReadCounter(int Fd, TCounter& c) {
    return os::PReadAll(Fd, &c, sizeof c, 0) == static_cast<ssize_t>(sizeof c) &&
           std::memcmp(c.Tag, kTag, sizeof kTag) == 0 && c.Epoch != 0;
}

}  // namespace

std::string CounterName(const std::string& ResolvedFile) {
    const auto slash = ResolvedFile.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : ResolvedFile.substr(0, slash);
    const std::string name = slash == std::string::npos ? ResolvedFile : ResolvedFile.substr(slash + 1);
    return dir + "/." + name.substr(0, 200) + ".count";
}

void TChangeCounter::Detach() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    fWritable = false;
}

bool TChangeCounter::Attach(const std::string& ResolvedFile, bool Writable) {
    Detach();
    if (ResolvedFile.empty()) return false;
    const int fd = ::open(CounterName(ResolvedFile).c_str(),
                          (Writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    TCounter c{};
    if (!Standing(fd) || !ReadCounter(fd, c)) {
        ::close(fd);
        errno = EINVAL;  // damaged: a writer makes it anew
        return false;
    }
    fFd = fd;
    fWritable = Writable;
    return true;
}

TChangeMark TChangeCounter::Read(const std::string& ResolvedFile, int GuardedFd) {
    TCounter c{};
    if (fFd >= 0 && Standing(fFd) && ReadCounter(fFd, c)) return {c.Epoch, c.Count};
    // None held, or it was removed: looked for at every read, so that a counter a writer makes
    // later is found whatever the clock and whatever this reader may write.
    const bool found = Attach(ResolvedFile, false) || (errno == ENOENT && MakeAnew(ResolvedFile, GuardedFd)) ||
                       (errno == EEXIST && Attach(ResolvedFile, false));
    if (!found || !ReadCounter(fFd, c)) return {};
    return {c.Epoch, c.Count};
}

bool TChangeCounter::Raise(const std::string& ResolvedFile, int GuardedFd, bool MayMake) {
    struct stat named {};
    if (!MayMake && fFd < 0 && ::lstat(CounterName(ResolvedFile).c_str(), &named) != 0) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        TCounter c{};
        if (fFd >= 0 && fWritable && Standing(fFd) && ReadCounter(fFd, c)) {
            ++c.Count;
            if (os::PWriteAll(fFd, &c.Count, sizeof c.Count, offsetof(TCounter, Count))) return true;
        }
        if (Attach(ResolvedFile, true)) {
            // Every user who may write the file may raise it (a counter copied in keeps its mode).
            struct stat guarded {}, own {};
            if (::fstat(GuardedFd, &guarded) == 0 && ::fstat(fFd, &own) == 0 &&
                (own.st_mode & 0666) != (guarded.st_mode & 0666))
                ::fchmod(fFd, guarded.st_mode & 0666);
            continue;
        }
        // Missing, damaged, or not ours to write: made anew, which readers also take for a
        // change. Made by another process meanwhile: that one is raised.
        if (MakeAnew(ResolvedFile, GuardedFd)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TChangeCounter::MakeAnew(const std::string& ResolvedFile, int GuardedFd) {
    Detach();
    struct stat guarded {};
    if (ResolvedFile.empty() || ::fstat(GuardedFd, &guarded) != 0) return false;
    const std::string name = CounterName(ResolvedFile);
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;  // a folder under the name is left alone
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) return false;
    }
    // Every user who may write the file may raise its counter, whatever the umask; a team's group
    // stays on it.
    const int fd = os::CreateSideFile(name, &guarded);
    if (fd < 0) return false;
    TCounter c{};
    std::memcpy(c.Tag, kTag, sizeof kTag);
    c.Epoch = RandomEpoch();
    c.Count = 0;
    if (!os::PWriteAll(fd, &c, sizeof c, 0)) {
        const int e = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = e == EEXIST ? EIO : e;
        return false;
    }
    fFd = fd;
    fWritable = true;
    return true;
}

void RemoveCounter(const std::string& ResolvedFile) {
    if (!ResolvedFile.empty()) ::unlink(CounterName(ResolvedFile).c_str());
}

void RenameCounter(const std::string& ResolvedSource, const std::string& ResolvedTarget) {
    if (ResolvedSource.empty() || ResolvedTarget.empty()) return;
    const std::string from = CounterName(ResolvedSource), to = CounterName(ResolvedTarget);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // The target's counter no longer belongs to what now stands there.
        ::unlink(to.c_str());
        return;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) ::unlink(from.c_str());
}

namespace {
// Counters follow their files when the layer deletes or renames them.
[[maybe_unused]] const bool kFollows = [] {
    RegisterSideFileFollower([](const std::string& Source, const std::string& Dest) {
        if (Dest.empty())
            RemoveCounter(Source);
        else
            RenameCounter(Source, Dest);
    });
    return true;
}();
}  // namespace

}  // namespace quor::changecount
