// Shared fixtures: a temporary data directory and an App on the fake shell.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "main/app.h"
#include "platform/fake/fake_shell.h"

namespace glint::test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::optional<std::string> slurp(const std::filesystem::path& p);
void spit(const std::filesystem::path& p, const std::string& text);

// Runs fn in a child process that is killed after five seconds, so that a
// call that blocks fails the test instead of hanging it: fn's answer, or
// none when it did not return in time. Windows runs it directly: no case
// there can block.
std::optional<bool> answer_in_time(const std::function<bool()>& fn);

#ifndef _WIN32
// Runs fn as a user without root's rights to read and write anything: in a
// child that hands the folder (with everything in it) to nobody and becomes
// nobody, when the test runs as root; directly otherwise. fn's answer, or
// none when the child could not change user or did not return in time.
std::optional<bool> answer_as_plain_user(const std::filesystem::path& folder,
                                         const std::function<bool()>& fn);

// Makes this process nobody, with nobody's group alone: for a child of a
// test that runs as root. False when it could not.
bool become_nobody();
inline constexpr unsigned NOBODY = 65534;

// The system a child runs fn on: as this one; a kernel older than 6.6,
// without the fchmodat2 call; one where /proc is not mounted (a container, a
// chroot); or both.
enum class System { AsItIs, OldKernel, NoProc, NoProcOldKernel };
// Runs fn in a child on that system: fchmodat2 failing with ENOSYS (x86-64
// only), an empty folder mounted over /proc in a mount namespace of its own.
// Needs root for NoProc and NoProcOldKernel. fn's answer, false when the
// child could not set the system up, none when it did not return in time.
std::optional<bool> answer_on(System system, const std::function<bool()>& fn);
#endif

// A test with the fake shell whose data directory is a fresh folder.
class AppTest : public ::testing::Test {
 protected:
  AppTest();
  std::filesystem::path data() const { return *shell.data_dir; }
  std::optional<std::string> file(const std::string& name) const { return slurp(data() / name); }
  void put(const std::string& name, const std::string& text) { spit(data() / name, text); }
  // Lines of app.log without their time stamps.
  std::vector<std::string> log_messages() const;

  TempDir tmp;
  fake::FakeShell shell;
  App app{shell};
};

}  // namespace glint::test

namespace glint {

// Positions in failure messages as (x, y).
inline void PrintTo(const PhysPos& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}
inline void PrintTo(const LogicalPos& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}

}  // namespace glint
