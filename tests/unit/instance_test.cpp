#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/instance.h"
#include "support/test_support.h"

namespace glint {
namespace {

// Claims the guard in a child process and reports the outcome as exit code.
int claim_in_child() {
  pid_t pid = fork();
  if (pid == 0) {
    auto c = platform::claim_single_instance();
    _exit(c.kind == platform::InstanceClaim::Kind::Second ? 2 : c.kind == platform::InstanceClaim::Kind::First ? 1 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

TEST(SingleInstance, SecondClaimSignalsTheFirstAndWakeUpsCollapse) {
  test::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto first = platform::claim_single_instance();
  ASSERT_EQ(first.kind, platform::InstanceClaim::Kind::First);
  ASSERT_TRUE(first.wake);
  EXPECT_EQ(claim_in_child(), 2);
  EXPECT_EQ(claim_in_child(), 2);
  EXPECT_EQ(claim_in_child(), 2);
  // Three launches while nobody revealed: one wait drains them all.
  EXPECT_TRUE(first.wake->wait());
  pid_t pid = fork();
  if (pid == 0) {
    // Nothing else is pending: this wait blocks until the parent's launch below.
    alarm(5);
    _exit(first.wake->wait() ? 0 : 1);
  }
  usleep(200 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "a drained wake-up fired again";
  EXPECT_EQ(claim_in_child(), 2);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SingleInstance, LaunchesExitWhileNobodyTakesTheWakeUps) {
  // The first instance's listener is busy or gone: its queue fills up, and
  // every further launch must still exit at once instead of waiting.
  test::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto first = platform::claim_single_instance();
  ASSERT_EQ(first.kind, platform::InstanceClaim::Kind::First);
  for (int i = 0; i < 40; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(5);
      auto c = platform::claim_single_instance();
      _exit(c.kind == platform::InstanceClaim::Kind::Second ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "launch " << i;
  }
}

TEST(SingleInstance, GuardIsGoneWithTheProcess) {
  test::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  pid_t pid = fork();
  if (pid == 0) {
    auto c = platform::claim_single_instance();
    _exit(c.kind == platform::InstanceClaim::Kind::First ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The first holder died; a new launch is first again.
  EXPECT_EQ(claim_in_child(), 1);
}

// The lock file lives in a folder of the user's: a link in its place is not
// followed (its target is neither created nor locked) and the launch runs
// without the guard; nothing there is waited on.
TEST(SingleInstance, NeitherFollowsNorWaitsOnWhatStandsAtTheLockFile) {
  namespace fs = std::filesystem;
  using Kind = platform::InstanceClaim::Kind;
  test::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const fs::path lock = dir.path() / "com.torvaglint.glint.lock";
  const fs::path outside = dir.path() / "outside.txt";
  struct Case {
    const char* what;
    std::function<void()> make;
    Kind kind;
    bool outside_exists;
  };
  const std::vector<Case> cases = {
      {"a link to a file of the user's",
       [&] { test::spit(outside, "mine"), fs::create_symlink(outside, lock); }, Kind::Unguarded, true},
      {"a link to nothing", [&] { fs::create_symlink(outside, lock); }, Kind::Unguarded, false},
      {"a FIFO", [&] { ::mkfifo(lock.c_str(), 0600); }, Kind::First, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(lock, ec);
    fs::remove(outside, ec);
    c.make();
    EXPECT_EQ(test::answer_in_time([&] { return platform::claim_single_instance().kind == c.kind; }), true)
        << "expected " << (c.kind == Kind::First ? "the first instance" : "a launch without the guard");
    EXPECT_EQ(fs::exists(outside), c.outside_exists);
    if (c.outside_exists) {
      EXPECT_EQ(test::slurp(outside), "mine");
    }
  }
}

}  // namespace
}  // namespace glint
