/*
 * Sends datagrams over a connected Unix socket without blocking in send itself. The descriptor
 * from ConnectOwnDatagramSocket is the caller's to pass to the other calls and finally to
 * CloseSocket; no state is kept here. The send calls differ in how they treat a full queue: fail,
 * report it, or poll and retry until a deadline. MSG_NOSIGNAL turns a vanished peer into an error
 * instead of a SIGPIPE that could end the process.
 */
#include "platform/os/LocalSocket.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <linux/sockios.h>

namespace quor::os {

int ConnectOwnDatagramSocket(const std::string& path) {
    sockaddr_un addr{};
    // The path must be shorter than sun_path, so that the zeroed addr leaves a terminating zero
    // after the copy.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return -1;
    struct stat st {};
    // lstat looks at the name itself, so a link is refused even when it leads to a socket.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return -1;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendDatagram(int fd, const void* data, std::size_t size) {
    return send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

TDatagramSend TrySendDatagram(int fd, const void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) return TDatagramSend::Sent;
        if (n >= 0) return TDatagramSend::Gone;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? TDatagramSend::Full : TDatagramSend::Gone;
    }
}

bool WaitDatagramRoom(int fd, int boundMs) {
    pollfd p{fd, POLLOUT, 0};
    // A negative bound becomes 0, as poll would take it to mean waiting without end.
    return poll(&p, 1, boundMs < 0 ? 0 : boundMs) > 0 && (p.revents & POLLOUT) != 0;
}

long UnreadDatagramBytes(int fd) {
    // The peer's queue holds our datagrams on our account until it reads them.
    int unread = 0;
    if (ioctl(fd, SIOCOUTQ, &unread) != 0) return -1;
    return unread;
}

bool SendDatagramWaiting(int fd, const void* data, std::size_t size, int boundMs) {
    // Fixed once, so that retries and interrupted calls do not extend the wait; a bound of 0 still
    // makes one attempt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        const ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n >= 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;  // no peer any more
        // The cast drops fractions, so poll gets one millisecond more: 4.7 ms left counts as 4 and
        // waits up to 5. Poll's result is ignored because the next send decides.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Writable again once the peer has taken a datagram out of its queue.
        pollfd p{fd, POLLOUT, 0};
        (void)poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

void CloseSocket(int fd) {
    // Takes the -1 of a failed connect without calling close.
    if (fd >= 0) close(fd);
}

}  // namespace quor::os
