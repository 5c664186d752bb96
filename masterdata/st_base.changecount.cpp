#include "masterdata/st_base.changecount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/os/Files.h"

namespace quor::changecount {
namespace {

// The counter holds this header (tag, then the inode of its file); its length beyond the header
// is the count, which wraps within kSpan so that the file stays small (and sparse).
constexpr char kTag[8] = {'Q', 'C', 'N', 'T', 'R', 'E', 'C', '1'};
struct THead {
    char Tag[8];
    uint64_t Inode;
};
constexpr int64_t kHead = sizeof(THead);
constexpr int64_t kSpan = int64_t{1} << 20;

int64_t Next(int64_t Length) { return kHead + (Length - kHead + 1) % kSpan; }

int64_t RandomStart() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return kHead + static_cast<int64_t>(rng() % kSpan);
}

bool GuardedInode(int GuardedFd, uint64_t& Inode, mode_t& Mode) {
    struct stat st {};
    if (::fstat(GuardedFd, &st) != 0) return false;
    Inode = static_cast<uint64_t>(st.st_ino);
    Mode = st.st_mode;
    return true;
}

// The counter's handle still leads to a counter beside the file (not removed, not replaced).
bool Standing(int Fd, struct stat& st) { return ::fstat(Fd, &st) == 0 && st.st_nlink > 0 && S_ISREG(st.st_mode); }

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
    fNoneSince = false;
}

bool TChangeCounter::Attach(const std::string& ResolvedFile, int GuardedFd, bool Writable) {
    Detach();
    uint64_t inode = 0;
    mode_t mode = 0;
    if (ResolvedFile.empty() || !GuardedInode(GuardedFd, inode, mode)) return false;
    const int fd = ::open(CounterName(ResolvedFile).c_str(),
                          (Writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    THead head{};
    if (!Standing(fd, st) || st.st_size < kHead || os::PReadAll(fd, &head, sizeof head, 0) != kHead ||
        std::memcmp(head.Tag, kTag, sizeof kTag) != 0 || head.Inode != inode) {
        ::close(fd);
        return false;
    }
    fFd = fd;
    fWritable = Writable;
    return true;
}

TChangeMark TChangeCounter::Read(const std::string& ResolvedFile, int GuardedFd, uint64_t Since) {
    struct stat st {};
    if (fFd >= 0 && Standing(fFd, st)) return {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size)};
    if (fFd < 0 && fNoneSince && fSince == Since) return {};
    const bool found = Attach(ResolvedFile, GuardedFd, false) || MakeAnew(ResolvedFile, GuardedFd) ||
                       (errno == EEXIST && Attach(ResolvedFile, GuardedFd, false));
    fNoneSince = !found;
    fSince = Since;
    if (!found || !Standing(fFd, st)) return {};
    return {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size)};
}

bool TChangeCounter::Raise(const std::string& ResolvedFile, int GuardedFd, bool MayMake) {
    struct stat named {};
    if (!MayMake && fFd < 0 && ::lstat(CounterName(ResolvedFile).c_str(), &named) != 0) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (fFd >= 0 && fWritable && Standing(fFd, st) && st.st_size >= kHead &&
            ::ftruncate(fFd, Next(st.st_size)) == 0)
            return true;
        if (Attach(ResolvedFile, GuardedFd, true)) continue;
        // Missing, damaged, another file's, or not ours to write: made anew, which readers also
        // take for a change. Made by another process meanwhile: that one is raised.
        if (MakeAnew(ResolvedFile, GuardedFd)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TChangeCounter::MakeAnew(const std::string& ResolvedFile, int GuardedFd) {
    Detach();
    uint64_t inode = 0;
    mode_t mode = 0;
    if (ResolvedFile.empty() || !GuardedInode(GuardedFd, inode, mode)) return false;
    const std::string name = CounterName(ResolvedFile);
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;  // a folder under the name is left alone
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) return false;
    }
    const mode_t fileMode = mode & 0666;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd < 0) return false;
    THead head{};
    std::memcpy(head.Tag, kTag, sizeof kTag);
    head.Inode = inode;
    // Every user who may write the file may raise its counter, whatever the umask.
    if (::fchmod(fd, fileMode) != 0 || !os::PWriteAll(fd, &head, sizeof head, 0) ||
        ::ftruncate(fd, RandomStart()) != 0) {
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

}  // namespace quor::changecount
