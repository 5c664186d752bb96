#pragma once
// Receives the debug-log channel's records of one category while alive. A child forked meanwhile
// (one that drops to another user too) sends to it through the handle it inherits.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/winlog.h"
#include "support/TempDir.h"

namespace quor::test {

class LogViewer {
public:
    explicit LogViewer(int32_t aCategory) : fCategory(aCategory) {
        fPath = (fDir / "viewer").string();
        fFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, fPath.c_str(), sizeof(addr.sun_path) - 1);
        bind(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        setenv("QUOR_LOG_VIEWER", fPath.c_str(), 1);
        CloseLogViewer();
        FindLogViewer();
    }
    ~LogViewer() {
        CloseLogViewer();
        unsetenv("QUOR_LOG_VIEWER");
        close(fFd);
    }
    LogViewer(const LogViewer&) = delete;
    LogViewer& operator=(const LogViewer&) = delete;
    std::vector<std::string> Texts() {
        char buf[512];
        for (ssize_t n; (n = recv(fFd, buf, sizeof buf, MSG_DONTWAIT)) >= static_cast<ssize_t>(sizeof(TLogRecord));) {
            TLogRecord r;
            std::memcpy(&r, buf, sizeof r);
            if (r.g == fCategory) fTexts.emplace_back(r.s, r.length);
        }
        return fTexts;
    }
    // Every text so far, one a line.
    std::string All() {
        std::string s;
        for (const auto& t : Texts()) s += t + "\n";
        return s;
    }

private:
    TempDir fDir{"log-viewer"};
    std::string fPath;
    int fFd = -1;
    int32_t fCategory;
    std::vector<std::string> fTexts;
};

}  // namespace quor::test
