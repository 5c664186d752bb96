/*
 * Builds, checks, locks and writes the small record that guards a change across several files.
 * TWriter collects fields and Finish seals them with a checksum; TReader must pass Open before its
 * fields can be read, in the order they were written. The file functions work on open descriptors,
 * and WriteHeldRecord joins writing and locking so that the caller ends up with a locked record.
 */
#include "articles/SummedRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"

namespace quor::summedrecord {

namespace {

// The stored records' checksum (FNV-1a over 64 bits, with this offset: changing it would turn
// every record left on a disk into a damaged one).
uint64_t Sum(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    // Unsigned multiplication wraps at 64 bits, which the checksum relies on.
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

void PutU32(std::string& out, uint32_t v) {
    // Lowest byte first, whatever the machine: 258 is stored as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void TWriter::Number(uint32_t v) { PutU32(fOut, v); }

void TWriter::Text(const std::string& t) {
    PutU32(fOut, static_cast<uint32_t>(t.size()));
    fOut += t;
}

std::string TWriter::Finish() const {
    // Works on a copy, so the writer itself never contains a checksum and can take more fields
    // afterwards.
    std::string out = fOut;
    const uint64_t sum = Sum(out);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((sum >> (8 * i)) & 0xff));
    return out;
}

bool TReader::Open(const std::string& in, std::string_view kind) {
    fIn = nullptr;
    // A record without fields has 16 bytes, kind and checksum. The compare reads 8 characters from
    // kind, so kind must have that many.
    if (in.size() < 8 + 8 || in.compare(0, 8, kind.data(), 8) != 0) return false;
    const std::size_t body = in.size() - 8;
    uint64_t sum = 0;
    for (int i = 0; i < 8; ++i) sum |= uint64_t{static_cast<unsigned char>(in[body + i])} << (8 * i);
    if (sum != Sum(std::string_view(in).substr(0, body))) return false;
    // Only the address is kept: the string must outlive the reader and stay unchanged. It is set
    // last, so after a failed Open every read returns false.
    fIn = &in;
    fBody = body;
    fAt = 8;
    return true;
}

bool TReader::Number(uint32_t& v) {
    // fAt never passes fBody, so this unsigned difference cannot wrap.
    if (!fIn || fBody - fAt < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>((*fIn)[fAt + i])} << (8 * i);
    fAt += 4;
    return true;
}

bool TReader::Text(std::string& t) {
    uint32_t n = 0;
    // A length beyond the remaining body is refused before anything is copied, but fAt already
    // stands behind the length field.
    if (!Number(n) || fBody - fAt < n) return false;
    t = fIn->substr(fAt, n);
    fAt += n;
    return true;
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/", and "x/a" gives "x".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool LockRecord(int fd) {
    // Start and length stay 0, which means from the first byte to the end however far the file
    // grows; OFD locks also require the zero l_pid.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool NameLeadsTo(const std::string& name, int fd) {
    struct stat named {}, open {};
    // Inode numbers are unique only within a device, so both must agree. lstat does not follow a
    // symbolic link put in the record's place.
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_ino == open.st_ino &&
           named.st_dev == open.st_dev;
}

std::string ReadRecord(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // Reads at explicit offsets, leaving the descriptor's position alone. An end of file or an
        // error leaves the loop, and the result is cut to what arrived.
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool WriteHeldRecord(const std::string& name, int guardedFd, const std::string& bytes, int& held) {
    held = -1;
    const bool written = os::WriteChangeRecord(name, guardedFd, [&](int fd) {
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            if (errno == 0) errno = ENOSPC;
            return false;
        }
        if (!LockRecord(fd)) return false;
        if (held >= 0) ::close(held);  // a second call: the record is made in place
        // The duplicate shares the open file description that owns the lock, so the lock survives
        // the closing of fd.
        held = ::dup(fd);
        return held >= 0;
    });
    if (!written && held >= 0) {
        // Closing may change the last error, so it is saved first and put back for the caller.
        const uint32_t error = os::GetLastError();
        ::close(held);
        held = -1;
        os::SetLastError(error);
    }
    return written;
}

TFd::~TFd() {
    if (fd >= 0) ::close(fd);
}

}  // namespace quor::summedrecord
