#include "platform/os/ProcessInfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

namespace quor::os {
namespace {

TEST(ProcessInfo, UserAndProgram) {
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(CurrentUserName(), pw->pw_name);
  EXPECT_EQ(EffectiveUserId(), geteuid());
  EXPECT_EQ(std::filesystem::path(ExecutablePath()).filename(), "platform_tests");
}

// With the soft limit of open files below the hard one, raising it reaches the hard limit; at the
// hard limit there is nothing to raise.
TEST(ProcessInfo, RaiseOpenFileLimitReachesTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 64) GTEST_SKIP() << "hard limit of open files too low to lower the soft one";
  rlimit lowered = saved;
  lowered.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_TRUE(RaiseOpenFileLimit());
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_FALSE(RaiseOpenFileLimit()) << "already at the hard limit";
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace quor::os
