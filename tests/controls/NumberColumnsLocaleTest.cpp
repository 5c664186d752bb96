// Numeric list columns sort by value whatever the process locale: a German desktop's decimal
// comma and the point both read as the decimal separator.
#include <gtest/gtest.h>

#include "controls/QuorListItems.h"
#include "support/ProcessLocale.h"

namespace quor {
namespace {

TEST(NumberColumns, SortByValueUnderEitherProcessLocale) {
  struct Case {
    const char* A;
    const char* B;
    int Sign;
  };
  const Case cases[] = {{"9,5", "10,5", -1}, {"10.25", "9.5", 1}, {"2,5", "2.5", 0},
                        {"-1,5", "-1.25", -1}, {"1e3", "999,5", 1}, {"abc", "1,5", 1}};
  for (const char* locale : {test::kGermanLocale, "C"}) {
    test::ScopedProcessLocale scoped(locale);
    for (const auto& c : cases) {
      const int r = TQUORBaseListItems::CompareNumberTexts(c.A, c.B);
      EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B << " under " << locale;
    }
  }
}

}  // namespace
}  // namespace quor
