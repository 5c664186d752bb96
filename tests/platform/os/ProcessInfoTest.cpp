#include "platform/os/ProcessInfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/TempDir.h"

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

// The machine's own figures are read.
TEST(ProcessInfo, MemoryFactsOfThisMachine) {
  const tMemoryFacts m = MemoryFacts();
  EXPECT_GT(m.physical, 0);
  EXPECT_GT(m.available, 0);
}

// Room under the memory limits of the control groups, read from a fake hierarchy: the least of a
// group and the groups above it, of version 1 and version 2 alike; cache the kernel can drop is
// room; no limit, a group outside what is mounted or a path climbing out is no limit.
TEST(ProcessInfo, ControlGroupRoomTakesTheLeastOfEveryLimitAbove) {
  const std::string v2Mount = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  // A version-1 memory hierarchy mounted from a part of its tree, with a space in its mount point.
  const std::string v1Mount = "40 1 0:30 /box /sys/fs/cgroup/mem\\040v1 rw - cgroup cgroup rw,memory\n";
  const std::map<std::string, std::string> files = {
      {"sys/fs/cgroup/a/memory.max", "1000000\n"},
      {"sys/fs/cgroup/a/memory.current", "400000\n"},
      {"sys/fs/cgroup/a/memory.stat", "anon 300000\ninactive_file 100000\nactive_file 0\n"},
      {"sys/fs/cgroup/a/b/memory.max", "max\n"},
      {"sys/fs/cgroup/a/b/memory.current", "350000\n"},
      {"sys/fs/cgroup/a/tight/memory.max", "500000\n"},
      {"sys/fs/cgroup/a/tight/memory.current", "450000\n"},
      {"sys/fs/cgroup/a/over/memory.max", "100000\n"},
      {"sys/fs/cgroup/a/over/memory.current", "300000\n"},
      {"sys/fs/cgroup/free/memory.max", "max\n"},
      {"sys/fs/cgroup/free/memory.current", "5000\n"},
      {"sys/fs/cgroup/mem v1/memory.limit_in_bytes", "9223372036854771712\n"},
      {"sys/fs/cgroup/mem v1/memory.usage_in_bytes", "9000000\n"},
      {"sys/fs/cgroup/mem v1/x/memory.limit_in_bytes", "2000000\n"},
      {"sys/fs/cgroup/mem v1/x/memory.usage_in_bytes", "1500000\n"},
      {"sys/fs/cgroup/mem v1/x/memory.stat", "cache 600000\ntotal_inactive_file 500000\n"},
  };
  test::TempDir fake("quor-cgroup");
  for (const auto& [rel, text] : files) fake.Write(rel, text);
  struct Case {
    const char* what;
    std::string cgroup, mountinfo;
    int64_t room;
  } cases[] = {
      {"version 2, limit above", "0::/a/b\n", v2Mount, 700000},
      {"version 2, own limit tighter", "0::/a/tight\n", v2Mount, 50000},
      {"version 2, over the limit", "0::/a/over\n", v2Mount, 0},
      {"version 2, no limit", "0::/free\n", v2Mount, -1},
      {"version 1 below its mount's root", "5:memory:/box/x\n", v1Mount, 1000000},
      {"version 1 and 2 together", "5:memory:/box/x\n0::/a/tight\n", v1Mount + v2Mount, 50000},
      {"version 1 outside its mount's root", "5:memory:/other/x\n", v1Mount, -1},
      {"a controller other than memory", "4:cpu,cpuacct:/box/x\n", v1Mount, -1},
      {"a path climbing out", "0::/a/../a/tight\n", v2Mount, -1},
      {"no hierarchy mounted", "0::/a/tight\n", "", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ControlGroupRoom(c.cgroup, c.mountinfo, fake.Path().string()), c.room) << c.what;
}

// A group that read a 300-MB file once and then twice (a backup packs and then checks an
// installation): the cache moves from the inactive to the active list, and the kernel gives it
// back either way, so both count as room. The version-1 figures are the kernel's own, read from a
// 400-MB group after each read; version 2 shows them under its names. Dirty pages, pages under
// writeback and mapped pages (the programs' own code) are not room.
TEST(ProcessInfo, ControlGroupRoomCountsCleanFileCacheActiveOrNot) {
  const std::string v2Mount = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string v1Mount = "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  constexpr int64_t limit = 419430400;
  // usage, inactive file, active file, dirty of the group after each read.
  struct Read {
    const char* name;
    int64_t usage, inactive, active, dirty;
  };
  const Read reads[] = {{"once", 315109376, 314572800, 135168, 4096}, {"twice", 315379712, 0, 314707968, 4096}};
  test::TempDir fake("quor-cgroup-cache");
  for (const Read& r : reads) {
    const std::string cache = std::to_string(r.inactive + r.active), dirty = std::to_string(r.dirty);
    const std::string v1 = std::string("sys/fs/cgroup/memory/") + r.name;
    fake.Write(v1 + "/memory.limit_in_bytes", std::to_string(limit) + "\n");
    fake.Write(v1 + "/memory.usage_in_bytes", std::to_string(r.usage) + "\n");
    fake.Write(v1 + "/memory.stat",
               "cache " + cache + "\nrss 0\nshmem 0\nmapped_file 0\ndirty " + dirty + "\nwriteback 0\ninactive_anon 0\n" +
                   "active_anon 0\ninactive_file " + std::to_string(r.inactive) + "\nactive_file " +
                   std::to_string(r.active) + "\nhierarchical_memory_limit " + std::to_string(limit) +
                   "\ntotal_cache " + cache + "\ntotal_rss 0\ntotal_shmem 0\ntotal_mapped_file 0\ntotal_dirty " + dirty +
                   "\ntotal_writeback 0\ntotal_inactive_anon 0\ntotal_active_anon 0\ntotal_inactive_file " +
                   std::to_string(r.inactive) + "\ntotal_active_file " + std::to_string(r.active) + "\n");
    const std::string v2 = std::string("sys/fs/cgroup/") + r.name;
    fake.Write(v2 + "/memory.max", std::to_string(limit) + "\n");
    fake.Write(v2 + "/memory.current", std::to_string(r.usage) + "\n");
    fake.Write(v2 + "/memory.stat", "anon 0\nfile " + cache + "\nkernel 270336\nshmem 0\nfile_mapped 0\nfile_dirty " + dirty +
                                        "\nfile_writeback 0\ninactive_anon 0\nactive_anon 0\ninactive_file " +
                                        std::to_string(r.inactive) + "\nactive_file " + std::to_string(r.active) +
                                        "\nunevictable 0\n");
  }
  // A group whose cache is partly dirty, under writeback and mapped; and one whose kept pages are
  // more than its file lists hold (figures read at different moments).
  fake.Write("sys/fs/cgroup/busy/memory.max", "1000000\n");
  fake.Write("sys/fs/cgroup/busy/memory.current", "900000\n");
  fake.Write("sys/fs/cgroup/busy/memory.stat",
             "anon 200000\nfile 700000\nfile_mapped 150000\nfile_dirty 100000\nfile_writeback 50000\n"
             "inactive_file 200000\nactive_file 500000\n");
  fake.Write("sys/fs/cgroup/skew/memory.max", "1000000\n");
  fake.Write("sys/fs/cgroup/skew/memory.current", "900000\n");
  fake.Write("sys/fs/cgroup/skew/memory.stat", "file_mapped 300000\ninactive_file 100000\nactive_file 100000\n");
  const int64_t kept[] = {315109376 - (314572800 + 135168 - 4096), 315379712 - (314707968 - 4096)};
  struct Case {
    const char* what;
    std::string cgroup, mountinfo;
    int64_t room;
  } cases[] = {
      {"version 1, read once", "4:memory:/once\n", v1Mount, limit - kept[0]},
      {"version 1, read twice", "4:memory:/twice\n", v1Mount, limit - kept[1]},
      {"version 2, read once", "0::/once\n", v2Mount, limit - kept[0]},
      {"version 2, read twice", "0::/twice\n", v2Mount, limit - kept[1]},
      {"dirty, writeback and mapped pages stay", "0::/busy\n", v2Mount, 1000000 - (900000 - 400000)},
      {"more kept than cached", "0::/skew\n", v2Mount, 100000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ControlGroupRoom(c.cgroup, c.mountinfo, fake.Path().string()), c.room) << c.what;
  // Both reads leave the group nearly all its room: 400 MB less well under a megabyte.
  for (const Case& c : cases) if (std::string(c.what).find("read") != std::string::npos) EXPECT_GT(c.room, limit - (1 << 20)) << c.what;
}

}  // namespace
}  // namespace quor::os
