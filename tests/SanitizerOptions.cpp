// Sanitizer options built into every test program, so that they hold however the test is
// started (ctest's ENVIRONMENT keeps only the first of several values in discovered tests).
extern "C" {
const char* __lsan_default_options() {
  return "suppressions=" QUOR_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}
