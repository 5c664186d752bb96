#pragma once
// A forked child and its parent working on shared files in turns.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

namespace quor::test {

// A forked child and its parent take turns: each Step hands the turn to the other side and waits
// for it to come back. The child reports the number of its first failed check as exit status.
// The turn travels over a socket pair and is sent without SIGPIPE: handing the turn to a side
// that has already ended is a failed hand-over, never the end of the program, so neither side
// depends on when the other one exits.
class TwoProcesses {
public:
    TwoProcesses() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) throw std::runtime_error("socketpair");
    }
    ~TwoProcesses() {
        Close(fds_[0]);
        Close(fds_[1]);
    }
    // Runs child in a forked process; returns its exit status (-1 when it did not exit).
    int Run(const std::function<int(TwoProcesses&)>& child, const std::function<void(TwoProcesses&)>& parent) {
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            isChild_ = true;
            Close(fds_[0]);
            int rc;
            try {
                rc = child(*this);
            } catch (...) {
                rc = 99;
            }
            _exit(rc);
        }
        Close(fds_[1]);
        parent(*this);
        shutdown(fds_[0], SHUT_RDWR);  // a child still waiting for its turn sees the end
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Hands the turn over and waits until it comes back; false when the other side has ended.
    bool Step() { return Give() && Wait(); }
    // Waits for the first turn (the other side starts); false when the other side has ended.
    bool Wait() {
        char c;
        for (;;) {
            ssize_t n = recv(Fd(), &c, 1, 0);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    // Hands the turn over without waiting; false when the other side has ended.
    bool Give() {
        const char c = 's';
        for (;;) {
            ssize_t n = send(Fd(), &c, 1, MSG_NOSIGNAL);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    void Done() { Give(); }

private:
    int Fd() const { return isChild_ ? fds_[1] : fds_[0]; }
    static void Close(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
    bool isChild_ = false;
};

}  // namespace quor::test
