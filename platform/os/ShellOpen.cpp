/*
 * Starts child processes with posix_spawn and leaves a detached thread to collect each one. Both
 * public functions go through Spawn and differ in whether PATH is searched. True means that the
 * child was started; its exit status is dropped.
 */
#include "platform/os/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace quor::os {

namespace {

bool Spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of all, which must stay unchanged until the spawn call
    // returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the child from reading the parent's standard input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
    pid_t pid = -1;
    int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                        : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Without a wait the ended child would remain as a zombie. pid is captured by value because
    // the thread outlives this call.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
    return Spawn(program, args, false);
}

bool OpenUrlInBrowser(const std::string& Url) { return Spawn("xdg-open", {Url}, true); }

}  // namespace quor::os
