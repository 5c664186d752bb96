// The watchdog of the window tests (tests/support/ui) on a modal form that nobody answers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ui/Forms.h"
#include "support/AsNobody.h"
#include "support/UiTest.h"

namespace quor {
namespace {

TEST(UiWatchdog, FailsTheTestAndClosesAModalFormNobodyAnswers) {
  test::EnsureUi();
  TForm form(nullptr);
  TModalResult result = mrNone;
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        test::SetUiWatchdogBound(std::chrono::milliseconds(100));
        result = form.ShowModal();
      },
      "watchdog: the test still runs after 100 ms");
  EXPECT_EQ(result, mrCancel);
  EXPECT_FALSE(form.Visible());
}

TEST(UiWatchdog, AMissingDialogFailsAndEndsTheModalLoopAtOnce) {
  test::EnsureUi();
  TForm form(nullptr);
  TModalResult result = mrNone;
  EXPECT_NONFATAL_FAILURE(
      {
        QTimer::singleShot(0, [] { test::DialogMissing("the question"); });
        result = form.ShowModal();
      },
      "the question did not open");
  EXPECT_EQ(result, mrCancel);
}

// Runs one test of this program in a fresh program, as ctest runs every test, with env added;
// its exit status, or -1 when it did not end within 60 s (it is killed then).
int RunAlone(const std::string& test, const std::vector<std::string>& env = {}) {
  std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=" + test};
  std::vector<std::string> vars(env);
  for (char** e = environ; *e; ++e) vars.push_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& v : vars) envp.push_back(v.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -2;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
    if (waited >= 240000) {  // a hang
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(50 * 1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// Checks only when run alone by the test below.
TEST(UiWatchdog, FirstTestOfAProgram) {
  if (!std::getenv("QUOR_WATCHDOG_FIRST_TEST")) return;
  EXPECT_EQ(test::ThreadsOfThisProcess(), 1);
  // The application made within the test gets the bound the test started with.
  test::EnsureUi();
  TForm form(nullptr);
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(form.ShowModal(), "watchdog: the test still runs after 1000 ms");
}

// Tests fork children that allocate and start threads: a thread of the watchdog would be there,
// perhaps still starting inside the allocator, when the first test of a program forks.
TEST(UiWatchdog, LeavesTheFirstTestOfAProgramAloneAndGuardsTheApplicationItMakes) {
  EXPECT_EQ(RunAlone("UiWatchdog.FirstTestOfAProgram", {"QUOR_WATCHDOG_FIRST_TEST=1", "QUOR_UI_WATCHDOG_SECONDS=1"}), 0);
}

}  // namespace
}  // namespace quor
