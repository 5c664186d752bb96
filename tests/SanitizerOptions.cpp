// Sanitizer options built into every test program, so that they hold however the test is
// started (ctest's ENVIRONMENT keeps only the first of several values in discovered tests).
extern "C" {
const char* __lsan_default_options() {
  return "suppressions=" QUOR_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}

// A test program never dies of SIGPIPE: a write to a pipe or socket whose reader has ended fails
// with EPIPE, which the test sees and reports. A handler rather than SIG_IGN, so that the tools
// the tests start get the default disposition back at exec.
#include <csignal>

namespace {
void IgnoreBrokenPipe(int) {}
[[maybe_unused]] const bool brokenPipeHandled = [] {
    struct sigaction sa {};
    sa.sa_handler = IgnoreBrokenPipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGPIPE, &sa, nullptr) == 0;
}();
}  // namespace
