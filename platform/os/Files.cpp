/*
 * Carries out Windows-style file calls with POSIX ones and reports most failures through the
 * per-thread last error. Share modes, byte ranges and owner marks are all record locks that belong
 * to an open file description, kept in separate regions of the offset space, so that closing a
 * handle drops what it held. CreateFile sets up the share marks that DeleteFile and MoveFile later
 * probe, while ReadFile and WriteFile probe the byte ranges taken by LockFileEx. Writes first pass
 * a shared atomic budget that can imitate a full disk. A file search gathers its whole result in
 * FindFirst and hands it out entry by entry from the search record.
 */
#include "platform/os/Files.h"

#include "platform/os/AtomicFile.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace quor::os {
namespace {

// Share-mode marks: single bytes far beyond any data, read-locked by each open that has the
// access or denies the sharing. A conflicting mark held by another open file description is a
// sharing violation; the open's own marks never conflict with its own test.
constexpr off_t kMarkBase = off_t(1) << 62;
// Each value is a byte offset from kMarkBase, so DenyWrite is the byte at 2^62 + 3.
enum Mark : off_t { HasRead = 0, HasWrite = 1, DenyRead = 2, DenyWrite = 3, DenyDelete = 4 };

// The zeroed struct matters: open file description locks require l_pid to be 0. Without wait a
// conflict comes back as false with EAGAIN or EACCES in errno, which the callers tell apart from
// real errors.
bool SetLock(int fd, short type, off_t start, off_t len, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// True when another open file description holds a lock that conflicts with `type` on the range.
bool OtherHolds(int fd, short type, off_t start, off_t len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    // A query that fails, as on a file system without such locks, counts as no conflict.
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Marks are held as read locks, which do not conflict with each other. Probing with a write lock
// is what makes another open's mark show up.
bool MarkHeld(int fd, Mark m) { return OtherHolds(fd, F_WRLCK, kMarkBase + m, 1); }

// False with the last error set: a sharing violation where another open holds a conflicting mark,
// else the file system's own refusal of the lock (no locks there, none left).
bool AcquireShare(int fd, bool rd, bool wr, uint32_t share) {
    // Set in advance, so that every conflict below can simply return false; take() replaces it
    // when the lock failed for another reason.
    SetLastError(ERROR_SHARING_VIOLATION);
    auto take = [&](Mark m) {
        if (SetLock(fd, F_RDLCK, kMarkBase + m, 1, false)) return true;
        if (errno != EAGAIN && errno != EACCES) SetLastErrorFromErrno(errno);
        return false;
    };
    // All marks are taken before any is tested. Of two opens racing each other, at least one then
    // sees the other's marks; testing first could let both through. A refused open keeps the marks
    // it has taken until the caller closes the descriptor.
    bool ok = true;
    if (rd) ok = ok && take(HasRead);
    if (wr) ok = ok && take(HasWrite);
    if (!(share & FILE_SHARE_READ)) ok = ok && take(DenyRead);
    if (!(share & FILE_SHARE_WRITE)) ok = ok && take(DenyWrite);
    if (!(share & FILE_SHARE_DELETE)) ok = ok && take(DenyDelete);
    if (!ok) return false;
    // Example: an open for reading that shares only reading holds HasRead, DenyWrite and
    // DenyDelete, and is refused while another open holds DenyRead or HasWrite.
    if (rd && MarkHeld(fd, DenyRead)) return false;
    if (wr && MarkHeld(fd, DenyWrite)) return false;
    if (!(share & FILE_SHARE_READ) && MarkHeld(fd, HasRead)) return false;
    if (!(share & FILE_SHARE_WRITE) && MarkHeld(fd, HasWrite)) return false;
    return true;
}

// Whether some open of the file forbids deleting or renaming it.
bool DeleteDenied(const std::string& path) {
    // A fresh open has a description of its own, so marks held by this process's other handles are
    // seen too. O_NONBLOCK keeps a named pipe from hanging the call. A file that cannot be opened
    // here counts as not denied.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool denied = MarkHeld(fd, DenyDelete);
    ::close(fd);
    return denied;
}

// Only the owner's write bit decides: mode 0464 is read-only here even though the group may write.
bool IsReadOnlyMode(mode_t m) { return (m & S_IWUSR) == 0; }

// A write refused on a file system mounted read-only (a write-protected stick, a CD, a share
// exported read-only) is the medium's refusal, whatever the file's own mode says.
uint32_t ReadOnlyMediumOr(uint32_t code, const std::string& path) {
    // Other codes pass unchanged, so a missing file or a sharing violation is never turned into a
    // write-protect error.
    if (code != ERROR_ACCESS_DENIED && code != ERROR_WRITE_PROTECT) return code;
    struct statvfs vfs {};
    return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) ? ERROR_WRITE_PROTECT : code;
}

// Cuts a lock range so that it ends at kMarkBase at the latest. Offset 2^62 - 10 with length 100
// becomes 10 bytes. An offset at or beyond the limit gives length 0, which callers must treat as
// nothing to do.
void ClampRange(uint64_t offset, uint64_t length, off_t& start, off_t& len) {
    uint64_t limit = static_cast<uint64_t>(kMarkBase);
    if (offset >= limit) {
        start = kMarkBase - 1;
        len = 0;
        return;
    }
    // Compared by subtraction because offset + length could wrap around for lengths near 2^64.
    uint64_t end = (length > limit - offset) ? limit : offset + length;
    start = static_cast<off_t>(offset);
    len = static_cast<off_t>(end - offset);
}

bool Fail(int err, const std::string& path = {}) {
    SetLastErrorFromErrno(err, path);
    return false;
}

// Bytes that may still be written; a negative value means no limit.
std::atomic<int64_t> gWriteBudget{-1};

// Cuts count to what the test budget lets through; false (errno ENOSPC) when it is spent. The
// bytes are taken from the budget before they are written, so that writers on several threads
// never overdraw it (or wrap it round to "off").
bool TakeFromBudget(size_t& count) {
    int64_t budget = gWriteBudget.load();
    while (budget >= 0) {
        if (budget == 0) {
            errno = ENOSPC;
            return false;
        }
        const size_t take = std::min<size_t>(count, static_cast<size_t>(budget));
        // When another thread changed the budget first, the exchange reloads it into `budget` and
        // the loop decides again. With 100 bytes left, a request for 300 is cut to 100, and the
        // next one fails with ENOSPC.
        if (gWriteBudget.compare_exchange_weak(budget, budget - static_cast<int64_t>(take))) {
            count = take;
            return true;
        }
    }
    return true;
}

}  // namespace

ssize_t WriteSome(int fd, const void* buf, size_t count) {
    if (!TakeFromBudget(count)) return -1;
    return ::write(fd, buf, count);
}

ssize_t PReadAll(int fd, void* data, size_t count, int64_t offset) {
    size_t got = 0;
    while (got < count) {
        const ssize_t k = ::pread(fd, static_cast<uint8_t*>(data) + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        // End of the file: the short count is the answer, not an error.
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(got);
}

bool PWriteAll(int fd, const void* data, size_t count, int64_t offset) {
    for (size_t done = 0; done < count;) {
        // A fresh copy in each round, since the budget may cut it; `done` moves only by what
        // pwrite really wrote.
        size_t take = count - done;
        if (!TakeFromBudget(take)) return false;
        const ssize_t k = ::pwrite(fd, static_cast<const uint8_t*>(data) + done, take, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (k < 0 && errno == EINTR) continue;
        // A write of zero bytes also ends the loop, which would otherwise spin without progress.
        if (k <= 0) return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

namespace {

bool CopyContents(int in, int out) {
    // In the kernel first: no user-space buffer, and extents shared where the file system can. The
    // tests' write budget goes through write(2). Offsets advance with what was copied, so the plain
    // loop below goes on from there when the kernel cannot copy between these files.
    if (gWriteBudget.load() < 0) {
        for (;;) {
            // Null offsets make the call use and advance both files' own positions, which is what
            // lets the loop below take over midway. The length is just the most to copy per call;
            // 0 comes back at the end of the source.
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            // These errors mean the kernel cannot copy between this pair of descriptors, so the
            // plain loop gets its turn. Others, such as a full disk, end the copy.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
            return Fail(errno);
        }
    }
    std::vector<char> buf(1 << 17);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (n == 0) return true;
        ssize_t done = 0;
        // A write may take only part of the buffer, for instance when the budget cuts it, so the
        // rest is offered again before the next read.
        while (done < n) {
            ssize_t w = WriteSome(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Fail(errno);
            }
            done += w;
        }
    }
}

// For a link that resolves, `st` describes the target, and only the reparse flag tells of the
// link. A regular file ".x" with mode 0444 gives archive, read-only and hidden: 0x23.
uint32_t AttributesOf(const std::string& name, const struct stat& st, bool link) {
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    else
        a |= FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnlyMode(st.st_mode)) a |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    return a;
}

// The last part of a path, ignoring trailing slashes: "/a/b//" gives "b". The root "/" gives an
// empty string.
std::string BaseName(const std::string& p) {
    std::string s = p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto pos = s.rfind('/');
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

bool StatEntry(const std::string& full, const std::string& name, TSearchRec& r) {
    struct stat lst, st;
    if (::lstat(full.c_str(), &lst) != 0) return false;
    bool link = S_ISLNK(lst.st_mode);
    // A link is described by its target; a dangling one falls back to the link itself, so that it
    // still shows up in a search.
    if (!link || ::stat(full.c_str(), &st) != 0) st = lst;
    r.Name = name;
    r.Attr = AttributesOf(name, st, link);
    r.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    r.Modified = st.st_mtime;
    r.Time = DateTimeToFileDate(st.st_mtime);
    return true;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool Glob(const char* n, const char* m) {
    // Iterative wildcard match with backtracking on the last "*".
    const char* star = nullptr;
    // The place in the name where the text taken by the last "*" currently ends.
    const char* back = nullptr;
    while (*n) {
        if (*m == '?' || (*m && *m == *n)) {
            ++n;
            ++m;
        } else if (*m == '*') {
            star = m++;
            back = n;
        } else if (star) {
            // On a mismatch the last "*" takes one more character and matching resumes behind it.
            // For "abcbd" against "a*bd" the first "b" fails at "c", then the star grows to "bc"
            // and "bd" matches. Earlier stars need no second try.
            m = star + 1;
            n = ++back;
        } else {
            return false;
        }
    }
    while (*m == '*') ++m;
    return *m == 0;
}

}  // namespace

FileHandle CreateFile(const std::string& path, uint32_t access, uint32_t shareMode, uint32_t creation) {
    std::string p = ResolvePath(path);
    bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
    // Writing alone still opens for both, because the share marks are read locks and those need a
    // descriptor that is open for reading.
    int flags = O_CLOEXEC | (wr ? O_RDWR : O_RDONLY);
    bool make = false;  // a missing file is made (through the one maker)
    switch (creation) {
    case CREATE_NEW:
        make = true;
        flags |= O_EXCL;
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: make = true; break;
    case OPEN_EXISTING:
    // No O_TRUNC here: the contents are cut further down, once the share marks are held.
    case TRUNCATE_EXISTING: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (p.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A stand-in a killed placement left under the name is never opened as the file: settled, or,
    // where this user may not settle it, refused as a file another program is placing.
    if (!FinishPlacingResolved(p) && GetLastError() == ERROR_FILE_CHECKED_OUT) return INVALID_HANDLE_VALUE;
    struct stat st;
    bool existed = ::stat(p.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_NOT_REGULAR_FILE);
        return INVALID_HANDLE_VALUE;
    }
    // Tested on the mode bits because the kernel would let root open the file for writing anyway.
    if (existed && (wr || creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && IsReadOnlyMode(st.st_mode)) {
        // CREATE_NEW on an existing read-only file reports that the file exists rather than that
        // access was refused.
        SetLastError(existed && creation == CREATE_NEW ? ERROR_FILE_EXISTS : ReadOnlyMediumOr(ERROR_ACCESS_DENIED, p));
        return INVALID_HANDLE_VALUE;
    }
    // Non-blocking, so that a named pipe put in the file's place since the look above cannot hang
    // the open; the type is checked again on what was opened.
    int fd = make ? MakeNewFile(p, flags | O_NONBLOCK, 0666) : ::open(p.c_str(), flags | O_NONBLOCK);
    if (fd < 0) {
        // Kept in a local, since the calls that translate it may change errno themselves.
        const int e = errno;
        SetLastError(make && !existed ? ErrorFromCreateErrno(e, p)
                     : wr            ? ReadOnlyMediumOr(ErrorFromErrno(e, p), p)
                                     : ErrorFromErrno(e, p));
        return INVALID_HANDLE_VALUE;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        SetLastError(dir ? ERROR_ACCESS_DENIED : ERROR_NOT_REGULAR_FILE);
        return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!AcquireShare(fd, rd, wr, shareMode)) {
        const uint32_t code = GetLastError();
        ::close(fd);
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    // Only now does this open have the right to change the contents. Cutting earlier would empty a
    // file whose open is then refused with a sharing violation.
    if (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) {
        if (::ftruncate(fd, 0) != 0) {
            int e = errno;
            ::close(fd);
            SetLastErrorFromErrno(e, p);
            return INVALID_HANDLE_VALUE;
        }
    }
    // The last error is information here, not failure: the handle is valid, and
    // ERROR_ALREADY_EXISTS tells the caller that the file was there before the open.
    SetLastError(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                     : ERROR_SUCCESS);
    return fd;
}

bool CloseHandle(FileHandle h) {
    if (h < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (::close(h) != 0) return Fail(errno);
    return true;
}

bool ReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t& read) {
    read = 0;
    if (count == 0) return true;
    // A descriptor that cannot seek gives -1 and skips the lock test.
    off_t pos = ::lseek(h, 0, SEEK_CUR);
    // The kernel does not enforce these locks on read and write, so the test is made here. Probing
    // with a read lock finds only exclusive locks of others. At position 100 a count of 50 tests
    // bytes 100 to 149.
    if (pos >= 0 && OtherHolds(h, F_RDLCK, pos, count)) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return false;
    }
    for (;;) {
        ssize_t n = ::read(h, buffer, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        // May be fewer than count; at the end of the file it is 0, still with success.
        read = static_cast<uint32_t>(n);
        return true;
    }
}

bool WriteFile(FileHandle h, const void* buffer, uint32_t count, uint32_t& written) {
    written = 0;
    if (count == 0) return true;
    off_t pos = ::lseek(h, 0, SEEK_CUR);
    // Probing with a write lock also finds shared locks, so a range others have locked for reading
    // cannot be written.
    if (pos >= 0 && OtherHolds(h, F_WRLCK, pos, count)) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return false;
    }
    const char* p = static_cast<const char*>(buffer);
    while (written < count) {
        ssize_t n = WriteSome(h, p + written, count - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        // Advanced after each partial write, so after a failure it tells how much reached the
        // file.
        written += static_cast<uint32_t>(n);
    }
    return true;
}

void SetWriteBudgetForTests(int64_t bytes) { gWriteBudget.store(bytes); }

bool SetFilePointerEx(FileHandle h, int64_t distance, int64_t* newPosition, int origin) {
    // Any origin other than FILE_BEGIN and FILE_CURRENT counts from the end.
    int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(h, static_cast<off_t>(distance), whence);
    if (r < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
        return false;
    }
    if (newPosition) *newPosition = r;
    return true;
}

bool SetEndOfFile(FileHandle h) {
    off_t pos = ::lseek(h, 0, SEEK_CUR);
    if (pos < 0) return Fail(errno);
    // Works both ways: a position before the end cuts the file, one behind it extends the file
    // with zeros.
    if (::ftruncate(h, pos) != 0) return Fail(errno);
    return true;
}

bool GetFileSizeEx(FileHandle h, int64_t& size) {
    struct stat st;
    if (::fstat(h, &st) != 0) {
        size = 0;
        return Fail(errno);
    }
    size = st.st_size;
    return true;
}

bool FlushFileBuffers(FileHandle h) {
    if (::fsync(h) != 0) return Fail(errno);
    return true;
}

bool LockFileEx(FileHandle h, bool exclusive, bool failImmediately, uint64_t offset, uint64_t length) {
    off_t start, len;
    ClampRange(offset, length, start, len);
    // To fcntl a length of 0 means everything from start onwards, which would run over the marks
    // above 2^62. An empty range is therefore answered here with success.
    if (len == 0) return true;
    if (!SetLock(h, exclusive ? F_WRLCK : F_RDLCK, start, len, !failImmediately)) {
        int e = errno;
        SetLastError(e == EAGAIN || e == EACCES ? ERROR_LOCK_VIOLATION : ErrorFromErrno(e));
        return false;
    }
    return true;
}

bool UnlockFileEx(FileHandle h, uint64_t offset, uint64_t length) {
    off_t start, len;
    ClampRange(offset, length, start, len);
    if (len == 0) return true;
    // The range need not equal an earlier lock: fcntl releases whatever part of it this open
    // holds.
    if (!SetLock(h, F_UNLCK, start, len, false)) return Fail(errno);
    return true;
}

namespace {
// 64 bytes above the share marks, which use offsets 0 to 4, and out of reach of LockFileEx ranges,
// which end at kMarkBase. Owner mark 3 is the byte at 2^62 + 67.
constexpr off_t kOwnerMarkBase = kMarkBase + 64;
}

bool LockFileMark(FileHandle h, uint32_t mark, bool exclusive) {
    // Blocks until the byte is granted, so false means a real error and not a conflict.
    if (!SetLock(h, exclusive ? F_WRLCK : F_RDLCK, kOwnerMarkBase + mark, 1, true)) return Fail(errno);
    return true;
}

bool TryLockFileMark(FileHandle h, uint32_t mark, bool exclusive) {
    if (SetLock(h, exclusive ? F_WRLCK : F_RDLCK, kOwnerMarkBase + mark, 1, false)) return true;
    // A conflict arrives as EAGAIN or EACCES; only these become a lock violation, so a caller can
    // tell a busy mark from a broken call.
    const int e = errno;
    SetLastError(e == EAGAIN || e == EACCES ? ERROR_LOCK_VIOLATION : ErrorFromErrno(e));
    return false;
}

bool UnlockFileMark(FileHandle h, uint32_t mark) {
    if (!SetLock(h, F_UNLCK, kOwnerMarkBase + mark, 1, false)) return Fail(errno);
    return true;
}

bool SetFileTime(FileHandle h, time_t modified) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time as it is.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = modified;
    ts[1].tv_nsec = 0;
    if (::futimens(h, ts) == 0) return true;
    // Only the owner may set a given time; any writer (a member of the file's group) may set both
    // times to now, which is what a time of now asks for.
    const int e = errno;
    const time_t now = std::time(nullptr);
    // The two seconds either way let a caller that read the clock shortly before still count as
    // asking for now. Any other refusal is reported with the first errno, not that of the second
    // attempt.
    if (e == EPERM && modified >= now - 2 && modified <= now + 2 && ::futimens(h, nullptr) == 0) return true;
    return Fail(e);
}

bool DeleteFile(const std::string& path) {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return Fail(errno, p);
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Unlinking a link leaves its target alone, so the target's mode and share marks do not matter
    // here.
    if (!S_ISLNK(st.st_mode)) {
        // POSIX unlink looks at the folder's permissions and not at the file's mode, so the
        // Windows rule has to be applied by hand.
        if (IsReadOnlyMode(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (DeleteDenied(p)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    if (::unlink(p.c_str()) != 0) return Fail(errno, p);
    return true;
}

bool MoveFile(const std::string& source, const std::string& dest, bool replaceExisting) {
    std::string s = ResolvePath(source);
    std::string d = ResolvePath(dest);
    struct stat st;
    if (::lstat(s.c_str(), &st) != 0) return Fail(errno, s);
    bool isDir = S_ISDIR(st.st_mode);
    if (!isDir && !S_ISLNK(st.st_mode) && DeleteDenied(s)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    FinishPlacingResolved(d);  // a stand-in a killed placement left is no file in the way
    struct stat dst;
    bool destExists = ::lstat(d.c_str(), &dst) == 0;
    // Same inode on the same device: source and target name one file, which is then not treated as
    // an existing target in the way.
    bool sameFile = destExists && dst.st_ino == st.st_ino && dst.st_dev == st.st_dev;
    if (destExists && !sameFile) {
        if (!replaceExisting) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        // A folder neither replaces an existing target nor is replaced by one, even with
        // replaceExisting.
        if (S_ISDIR(dst.st_mode) || isDir || IsReadOnlyMode(dst.st_mode) || DeleteDenied(d)) {
            SetLastError(S_ISDIR(dst.st_mode) || IsReadOnlyMode(dst.st_mode) ? ERROR_ACCESS_DENIED
                                                                               : ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    // A name that appeared since the look above is never replaced, on file systems without a
    // no-replace rename too.
    int r = replaceExisting || sameFile ? ::rename(s.c_str(), d.c_str()) : PlaceWithoutReplacing(s, d);
    if (r == 0) return true;
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    // Only EXDEV, a target on another file system, goes on to copying, and only for files; a
    // folder fails here with the translated error.
    if (errno != EXDEV || isDir) {
        SetLastError(ErrorFromCreateErrno(errno, d));
        return false;
    }
    // The source is removed only after the copy is complete, so a failed copy leaves the source in
    // place.
    if (!CopyFile(s, d, !replaceExisting)) return false;
    if (::unlink(s.c_str()) != 0) return Fail(errno, s);
    return true;
}

bool CopyFile(const std::string& source, const std::string& dest, bool failIfExists) {
    std::string s = ResolvePath(source);
    // Opened with only reading shared, so the copy is refused while another handle has the file
    // open for writing, and no such handle can be opened until it is done.
    FileHandle in = CreateFile(s, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (in == INVALID_HANDLE_VALUE) return false;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        int e = errno;
        ::close(in);
        return Fail(e);
    }
    TAtomicWriteOptions options;
    options.FailIfExists = failIfExists;
    options.NewFileLike = &st;
    struct stat was {};
    // Looked up before the write, because afterwards the target exists in either case. It decides
    // whether the copy takes the source's group and mode.
    const bool replaces = ::stat(ResolvePath(dest).c_str(), &was) == 0;
    bool ok = WriteFileAtomically(
        dest,
        [&](FileHandle out) {
            if (!CopyContents(in, out)) return false;
            // A new copy takes the source's group and mode (a backup copy beside a file a team
            // shares is replaced by every member later); a replaced one keeps its own.
            if (!replaces) SetGroupAndMode(out, st.st_gid, st.st_mode & 0777);
            else if (IsReadOnlyMode(st.st_mode)) ::fchmod(out, st.st_mode & 07777);
            return true;
        },
        options);
    // Saved before the clean-up, so that the caller sees why the copy failed.
    uint32_t err = GetLastError();
    // The source's times only once the copy has its name: a temporary file keeps the time it is
    // written at, which is what tells a live copy from one a killed writer left.
    if (ok) {
        struct timespec ts[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, ResolvePath(dest).c_str(), ts, 0);
    }
    ::close(in);
    SetLastError(ok ? ERROR_SUCCESS : err);
    return ok;
}

bool CreateDirectory(const std::string& path) {
    std::string p = ResolvePath(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (MakeNewFolder(p, 0777) != 0) {
        if (errno == EEXIST) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        SetLastError(ErrorFromCreateErrno(errno, p));
        return false;
    }
    return true;
}

bool RemoveDirectory(const std::string& path) {
    std::string p = ResolvePath(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    // lstat, so a link to a folder is refused with ERROR_DIRECTORY instead of being followed.
    // rmdir itself refuses a folder that still has entries.
    if (::lstat(p.c_str(), &st) != 0) return Fail(errno, p);
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    if (::rmdir(p.c_str()) != 0) return Fail(errno, p);
    return true;
}

uint32_t GetFileAttributes(const std::string& path) {
    std::string p = ResolvePath(path);
    struct stat lst, st;
    if (::lstat(p.c_str(), &lst) != 0) {
        SetLastErrorFromErrno(errno, p);
        return INVALID_FILE_ATTRIBUTES;
    }
    bool link = S_ISLNK(lst.st_mode);
    // Attributes come from a link's target; when that cannot be reached, from the link itself, so
    // a dangling link still counts as existing.
    if (!link || ::stat(p.c_str(), &st) != 0) st = lst;
    return AttributesOf(BaseName(p), st, link);
}

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return Fail(errno, p);
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits, but clearing it gives back only the owner's:
    // 0664 becomes 0444 and then 0644.
    mode_t want = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    // Without a change chmod is skipped, so asking for the present state succeeds even for a user
    // who does not own the file.
    if (want != mode && ::chmod(p.c_str(), want) != 0) return Fail(errno, p);
    return true;
}

bool SetFileModified(const std::string& path, time_t modified) {
    std::string p = ResolvePath(path);
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = modified;
    ts[1].tv_nsec = 0;
    // Flags of 0 follow a link, so the target's time is set.
    if (::utimensat(AT_FDCWD, p.c_str(), ts, 0) != 0) return Fail(errno, p);
    return true;
}

int32_t DateTimeToFileDate(time_t t) {
    struct tm tm {};
    ::localtime_r(&t, &tm);
    // Years before 1980 cannot be packed and become midnight of 1 January 1980.
    if (tm.tm_year < 80) return (0 << 25) | (1 << 21) | (1 << 16);
    // The seven year bits end at 127, which is 2107; later years are cut to that with month and
    // day kept.
    if (tm.tm_year > 207) tm.tm_year = 207;
    uint32_t date = ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
    // Five bits hold the seconds in steps of two. 2024-03-15 14:30:21 packs to date 0x586F and
    // time 0x73CA, and comes back as 14:30:20.
    uint32_t time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
    // From 2044 on the top bit is set and the result is negative, so packed values must be
    // compared as unsigned to sort by time.
    return static_cast<int32_t>((date << 16) | time);
}

time_t FileDateToDateTime(int32_t dosTime) {
    uint32_t v = static_cast<uint32_t>(dosTime);
    struct tm tm {};
    tm.tm_year = static_cast<int>((v >> 25) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((v >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((v >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((v >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((v >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((v & 0x1F) * 2);
    // Lets mktime work out whether daylight saving time applies, since the packed form does not
    // record it.
    tm.tm_isdst = -1;
    return ::mktime(&tm);
}

int32_t FileAge(const std::string& path) {
    std::string p = ResolvePath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, p);
        // Cannot be mistaken for a packed time: all bits set would mean month 15.
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    return DateTimeToFileDate(st.st_mtime);
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    // Glob would demand a dot for "*.*", and a name such as "Makefile" would be missed.
    if (mask == "*" || mask == "*.*") return true;
    std::string n = FoldCase(name), m = FoldCase(mask);
    return Glob(n.c_str(), m.c_str());
}

// The outcome is the returned code. All matches are collected at once, so files created or deleted
// later do not change what FindNext delivers.
uint32_t FindFirst(const std::string& pattern, uint32_t attrMask, TSearchRec& rec) {
    rec = TSearchRec{};
    std::string pat = ToPosixPath(pattern);
    auto slash = pat.rfind('/');
    std::string dir = slash == std::string::npos ? "" : pat.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? pat : pat.substr(slash + 1);
    std::string rdir = dir.empty() ? std::string() : ResolvePath(dir);
    std::string openDir = rdir.empty() ? "." : rdir;
    struct stat st;
    if (::stat(openDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (mask.empty()) return ERROR_FILE_NOT_FOUND;
    auto prefix = rdir.empty() || rdir.back() == '/' ? rdir : rdir + "/";
    auto accepted = [&](const TSearchRec& r) {
        // Each of these four attributes on an entry must also be in attrMask; read-only and
        // archive never exclude one. With only faDirectory asked for, a writable folder ".git"
        // (0x12) leaves 0x02 and is skipped.
        return (r.Attr & (faHidden | faSysFile | faVolumeID | faDirectory) & ~attrMask) == 0;
    };
    std::vector<TSearchRec> found;
    if (!HasWildcard(mask)) {
        // A plain name needs one lookup and no reading of the folder; the reported name is the
        // last part of the resolved path.
        std::string full = ResolvePath(prefix + mask);
        TSearchRec r;
        if (StatEntry(full, BaseName(full), r) && accepted(r)) found.push_back(std::move(r));
    } else {
        DIR* d = ::opendir(openDir.c_str());
        if (!d) return ErrorFromErrno(errno);
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (!MatchesMask(name, mask)) continue;
            TSearchRec r;
            // An entry deleted since readdir named it fails the lookup and is left out.
            if (StatEntry(prefix + name, name, r) && accepted(r)) found.push_back(std::move(r));
        }
        ::closedir(d);
        std::sort(found.begin(), found.end(), [](const TSearchRec& a, const TSearchRec& b) {
            // readdir gives no fixed order. Names equal except for case are settled by their
            // bytes, so the order is the same on every run.
            auto fa = FoldCase(a.Name), fb = FoldCase(b.Name);
            return fa != fb ? fa < fb : a.Name < b.Name;
        });
    }
    if (found.empty()) return ERROR_FILE_NOT_FOUND;
    // Reversed so that the next entry is at the back, where removing it moves no others.
    std::reverse(found.begin(), found.end());
    rec = std::move(found.back());
    found.pop_back();
    rec.pending_ = std::move(found);
    return 0;
}

uint32_t FindNext(TSearchRec& rec) {
    if (rec.pending_.empty()) return ERROR_NO_MORE_FILES;
    // Taken out first: assigning the next entry to rec replaces pending_ as well and would lose
    // the rest of the results.
    auto pending = std::move(rec.pending_);
    TSearchRec next = std::move(pending.back());
    pending.pop_back();
    rec = std::move(next);
    rec.pending_ = std::move(pending);
    return 0;
}

// No system handle is open between calls, so this only drops the remaining entries; a later
// FindNext answers ERROR_NO_MORE_FILES.
void FindClose(TSearchRec& rec) { rec.pending_.clear(); }

}  // namespace quor::os
