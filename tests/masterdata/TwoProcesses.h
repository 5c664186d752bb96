#pragma once
// A forked child and its parent working on shared files in turns.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace quor::test {

// A forked child and its parent take turns: each Step hands the turn to the other side and waits
// for it to come back. The child reports the number of its first failed check as exit status.
class TwoProcesses {
public:
    TwoProcesses() {
        if (pipe(toChild_) != 0 || pipe(toParent_) != 0) throw std::runtime_error("pipe");
    }
    ~TwoProcesses() {
        for (int* fd : {&toChild_[0], &toChild_[1], &toParent_[0], &toParent_[1]}) Close(*fd);
    }
    // Runs child in a forked process; returns its exit status (-1 when it did not exit).
    int Run(const std::function<int(TwoProcesses&)>& child, const std::function<void(TwoProcesses&)>& parent) {
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            isChild_ = true;
            Close(toChild_[1]);
            Close(toParent_[0]);
            int rc;
            try {
                rc = child(*this);
            } catch (...) {
                rc = 99;
            }
            _exit(rc);
        }
        Close(toChild_[0]);
        Close(toParent_[1]);
        parent(*this);
        Close(toChild_[1]);  // a child still waiting for its turn sees the end
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Hands the turn over and waits until it comes back; false when the other side has ended.
    bool Step() {
        char c = 's';
        int out = isChild_ ? toParent_[1] : toChild_[1], in = isChild_ ? toChild_[0] : toParent_[0];
        return write(out, &c, 1) == 1 && read(in, &c, 1) == 1;
    }
    // Waits for the first turn (the other side starts).
    bool Wait() {
        char c;
        return read(isChild_ ? toChild_[0] : toParent_[0], &c, 1) == 1;
    }
    void Done() {
        char c = 'd';
        if (write(isChild_ ? toParent_[1] : toChild_[1], &c, 1) != 1) return;
    }

private:
    static void Close(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int toChild_[2], toParent_[2];
    bool isChild_ = false;
};

}  // namespace quor::test
