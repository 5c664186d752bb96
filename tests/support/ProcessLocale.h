#pragma once
// The process locale of the test programs: a German user's (de_DE.UTF-8), as the desktop of a
// user in the programs' own country sets it. On a machine that lacks it installed, the build's
// own copy (made with localedef, tests/CMakeLists.txt) is used.
#include <clocale>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string>

namespace quor::test {

inline constexpr const char* kGermanLocale = "de_DE.UTF-8";
// The build's own locale folder (tests/ProcessLocale.cpp, which every test program holds).
extern const char* const kBuildLocalePath;

namespace detail {
// Runs Load with LOCPATH naming the build's locale folder when the installed locales lack it.
template <class F>
auto WithBuildLocales(F Load) -> decltype(Load()) {
  if (auto r = Load()) return r;
  const char* was = std::getenv("LOCPATH");
  const std::string kept = was ? was : "";
  setenv("LOCPATH", kBuildLocalePath, 1);
  auto r = Load();
  // Only for this load: the C library's other locales (C.UTF-8) come from the system's folder.
  if (was) setenv("LOCPATH", kept.c_str(), 1);
  else unsetenv("LOCPATH");
  return r;
}
}  // namespace detail

// Sets the process locale's categories (LC_ALL, LC_NUMERIC...) to Name; false when it is missing.
inline bool SetProcessLocale(int Category, const char* Name) {
  return detail::WithBuildLocales([&] { return std::setlocale(Category, Name) != nullptr; });
}

// The German locale as a C++ locale object (what std::locale::global of a German program gives).
inline std::locale GermanCxxLocale() {
  static std::locale made = [] {
  std::locale out = std::locale::classic();
  const bool ok = detail::WithBuildLocales([&] {
    try {
      out = std::locale(kGermanLocale);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  });
  if (!ok) throw std::runtime_error(std::string("no locale ") + kGermanLocale);
  return out;
  }();
  return made;
}

// The process locale (and, when asked, the global C++ locale) set to Name for the object's
// lifetime, so that a test can write under one locale and read under another.
class ScopedProcessLocale {
 public:
  explicit ScopedProcessLocale(const char* Name, bool AlsoCxxGlobal = false)
      : fWas(std::setlocale(LC_ALL, nullptr)), fCxxWas(std::locale()), fCxx(AlsoCxxGlobal) {
    // The C++ global first: std::locale::global sets the process locale to its name as well.
    if (fCxx) std::locale::global(std::string(Name) == kGermanLocale ? GermanCxxLocale() : std::locale::classic());
    if (!SetProcessLocale(LC_ALL, Name)) throw std::runtime_error(std::string("no locale ") + Name);
  }
  ~ScopedProcessLocale() {
    if (fCxx) std::locale::global(fCxxWas);
    SetProcessLocale(LC_ALL, fWas.c_str());
  }
  ScopedProcessLocale(const ScopedProcessLocale&) = delete;
  ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

 private:
  std::string fWas;
  std::locale fCxxWas;
  bool fCxx;
};

}  // namespace quor::test
