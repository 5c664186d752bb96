// Every test program runs as a German user's program does: its process locale is de_DE.UTF-8
// (numbers through the C library with a decimal comma), set before any test starts. The
// environment is left as it is: the framework's own settings (language, decimal separator) are
// what the tests set. Tests dropped in from outside (a regression/ folder) were written for the C
// locale and read numbers through the C library themselves: they run under it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ProcessLocale.h"

namespace quor::test {
const char* const kBuildLocalePath = QUOR_TEST_LOCPATH;
}

namespace {
bool SetGerman() {
  if (quor::test::SetProcessLocale(LC_ALL, quor::test::kGermanLocale)) {
    // The C library's own message texts (strerror) stay untranslated: tests compare them, and
    // they are shown, never read back as numbers.
    std::setlocale(LC_MESSAGES, "C");
    return true;
  }
  std::fprintf(stderr, "the tests run under %s, which is neither installed nor in the build\n",
               quor::test::kGermanLocale);
  std::abort();
}

class TLocaleBySource : public testing::EmptyTestEventListener {
  bool fOutside = false;
  void OnTestStart(const testing::TestInfo& Info) override {
    const bool outside = Info.file() && std::strstr(Info.file(), "/regression/");
    if (outside == fOutside) return;
    fOutside = outside;
    if (outside)
      std::setlocale(LC_ALL, "C");
    else
      SetGerman();
  }
};

[[maybe_unused]] const bool processLocaleGerman = [] {
  if (std::getenv("QUOR_TEST_C_LOCALE")) return false;  // a run under C, to compare with
  SetGerman();
  testing::UnitTest::GetInstance()->listeners().Append(new TLocaleBySource);
  return true;
}();
}  // namespace
