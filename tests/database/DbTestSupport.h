#pragma once
// Shared helpers of the database tests: a recording driver connection, a debug-log listener, and
// small file fixtures.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/winlog.h"
#include "platform/db/Odbc.h"
#include "support/TempDir.h"

namespace quor::test {

// The sqlite3 shell's answer to a statement on a file.
inline std::string Shell(const std::filesystem::path& file, const std::string& sql) {
    std::string cmd = "sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
}

// A driver connection that records what it is asked and answers from a script.
struct DriverLog {
    std::vector<std::string> Calls;  // "open <conn>", "exec <sql>", "query <sql>", "begin", "commit", "rollback", "close"
    std::vector<std::vector<db::TParam>> Params;  // of every exec and query
    int FailNext = 0;                             // the next n exec/query calls fail
    std::string FailText = "driver failure";
    std::string OpenFailure;                      // Open fails with this text when set
    std::deque<db::TMemDataSet> QueryAnswers;     // answers of query, in order (empty dataset when none)
    db::TMemDataSet Statistics, PrimaryKeys, ForeignKeys;
    std::vector<std::string> Tables = {"Orders"};
};

class RecordingDriver : public db::IDriverConnection {
public:
    explicit RecordingDriver(std::shared_ptr<DriverLog> log) : log_(std::move(log)) {}
    void Open(const std::string& c, int32_t) override {
        log_->Calls.push_back("open " + c);
        if (!log_->OpenFailure.empty()) throw db::EDatabaseError(log_->OpenFailure);
        open_ = true;
    }
    void Close() override {
        if (open_) log_->Calls.push_back("close");
        open_ = false;
        trans_ = false;
    }
    bool IsOpen() const override { return open_; }
    void BeginTrans() override {
        log_->Calls.push_back("begin");
        trans_ = true;
    }
    void CommitTrans() override {
        log_->Calls.push_back("commit");
        trans_ = false;
    }
    void RollbackTrans() override {
        log_->Calls.push_back("rollback");
        trans_ = false;
    }
    bool InTransaction() const override { return trans_; }
    int64_t Execute(const std::string& sql, const std::vector<db::TParam>& p) override {
        log_->Calls.push_back("exec " + sql);
        log_->Params.push_back(p);
        Fail();
        return 1;
    }
    std::unique_ptr<db::TMemDataSet> Query(const std::string& sql, const std::vector<db::TParam>& p, int32_t) override {
        log_->Calls.push_back("query " + sql);
        log_->Params.push_back(p);
        Fail();
        auto ds = std::make_unique<db::TMemDataSet>();
        if (!log_->QueryAnswers.empty()) {
            *ds = log_->QueryAnswers.front();
            log_->QueryAnswers.pop_front();
        }
        return ds;
    }
    std::vector<std::string> TableNames() override { return log_->Tables; }
    std::vector<std::string> ColumnNames(const std::string&) override { return {"ID", "Name"}; }
    std::unique_ptr<db::TMemDataSet> Statistics(const std::string&) override {
        return std::make_unique<db::TMemDataSet>(log_->Statistics);
    }
    std::unique_ptr<db::TMemDataSet> PrimaryKeys(const std::string&) override {
        return std::make_unique<db::TMemDataSet>(log_->PrimaryKeys);
    }
    std::unique_ptr<db::TMemDataSet> ForeignKeys(const std::string&) override {
        return std::make_unique<db::TMemDataSet>(log_->ForeignKeys);
    }

private:
    void Fail() {
        if (log_->FailNext > 0) {
            --log_->FailNext;
            throw db::EDatabaseError(log_->FailText);
        }
    }
    std::shared_ptr<DriverLog> log_;
    bool open_ = false;
    bool trans_ = false;
};

// A dataset from field names and rows of values.
inline db::TMemDataSet MakeRows(std::vector<std::string> names, std::vector<std::vector<db::Variant>> rows) {
    db::TMemDataSet ds;
    for (auto& n : names) ds.FieldDefs.push_back({n, db::ftString});
    ds.Rows = std::move(rows);
    return ds;
}

// Receives the debug-log channel's records while alive.
class LogListener {
public:
    LogListener() {
        path_ = (dir_ / "viewer").string();
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        setenv("QUOR_LOG_VIEWER", path_.c_str(), 1);
        CloseLogViewer();
        FindLogViewer();
    }
    ~LogListener() {
        CloseLogViewer();
        unsetenv("QUOR_LOG_VIEWER");
        close(fd_);
    }
    // The texts received so far, each "<category>: <text>".
    std::vector<std::string> Texts() {
        char buf[512];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 264) break;
            int32_t cat;
            std::memcpy(&cat, buf + 4, 4);
            texts_.push_back(std::to_string(cat) + ": " + std::string(buf + 9, static_cast<unsigned char>(buf[8])));
        }
        return texts_;
    }
    std::string All() {
        std::string s;
        for (auto& t : Texts()) s += t + "\n";
        return s;
    }

private:
    TempDir dir_{"dblog"};
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> texts_;
};

}  // namespace quor::test
