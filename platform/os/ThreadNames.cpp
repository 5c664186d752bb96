#include "platform/os/ThreadNames.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace quor::os {

namespace {
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
std::map<uint32_t, std::string>& Registry() {
    static std::map<uint32_t, std::string> r;
    return r;
}
}  // namespace

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void NameThreadForDebugging(const std::string& Name) {
    pthread_setname_np(pthread_self(), Name.substr(0, 15).c_str());
    std::lock_guard lock(RegistryMutex());
    Registry()[CurrentThreadId()] = Name;
}

std::string ThreadDebugName(uint32_t ThreadId) {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(ThreadId);
    return it == Registry().end() ? std::string() : it->second;
}

void ForgetThreadName() {
    std::lock_guard lock(RegistryMutex());
    Registry().erase(CurrentThreadId());
}

bool LowerCurrentThreadToIdlePriority() {
    sched_param p{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &p) == 0) return true;
    // On Linux a nice value set through the thread id applies to that thread alone.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), 19) == 0;
}

bool LowerCurrentThreadToBackgroundPriority() {
    // A nice value keeps a fair share of the processor: an idle-scheduled thread on a busy machine
    // may wait seconds for each turn while the user-interface thread waits for its locks.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), 10) == 0;
}

}  // namespace quor::os
