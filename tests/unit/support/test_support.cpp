/*
 * Provides the shared test fixtures: temporary folders, whole-file reading and writing, and
 * runners that call a callback in a forked child. In that child a hang, a change of user or a
 * changed view of the system cannot touch the test process. answer_in_time is the base, and
 * answer_as_plain_user and answer_on wrap it, doing their setup inside the child before they call
 * fn. The child's answer comes back only as its exit status.
 */
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef _WIN32
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

namespace glint::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The steady-clock count plus a counter shared by the whole process keeps two folders made in
  // the same tick apart.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() /
          ("glint-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload means a failed removal leaves files behind instead of throwing from a
  // destructor.
  fs::remove_all(path_, ec);
}

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing or unreadable file gives nullopt, while an empty file gives an empty string.
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::optional<bool> answer_in_time(const std::function<bool()>& fn) {
#ifdef _WIN32
  return fn();
#else
  // With alarm's default action, SIGALRM kills a child still running after five seconds. _exit
  // skips the exit handlers and stdio flushing inherited from the test process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a failed wait or a child killed by a signal all give nullopt.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status) == 0;
#endif
}

#ifndef _WIN32
bool become_nobody() {
  // setgroups and setgid have to come before setuid, because once root's uid is gone the process
  // can no longer change its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
}

std::optional<bool> answer_as_plain_user(const fs::path& folder, const std::function<bool()>& fn) {
  if (::geteuid() != 0) return answer_in_time(fn);
  return answer_in_time([&] {
    std::error_code ec;
    // lchown hands over links themselves rather than what they name; a failed chown or a failed
    // walk makes the child answer false.
    if (::lchown(folder.c_str(), NOBODY, NOBODY) != 0) return false;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (::lchown(it->path().c_str(), NOBODY, NOBODY) != 0) return false;
    return !ec && become_nobody() && fn();
  });
}

namespace {

// fchmodat2 answers ENOSYS, as on a kernel that does not have it.
bool refuse_fchmodat2() {
  constexpr unsigned FCHMODAT2 = 452;  // on x86-64, which the filter checks for
  // The filter loads the architecture and allows everything when it is not x86-64. Otherwise it
  // loads the call number and answers ENOSYS for 452, allowing all other calls.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FCHMODAT2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // A process that is not root may install a seccomp filter only after setting no_new_privs.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

std::optional<bool> answer_on(System system, const std::function<bool()>& fn) {
  const bool no_proc = system == System::NoProc || system == System::NoProcOldKernel;
  const bool old_kernel = system == System::OldKernel || system == System::NoProcOldKernel;
  // Making "/" recursively private in the new namespace keeps the tmpfs over /proc from spreading
  // to other namespaces. If /proc/self still exists afterwards, the mount did not hide it.
  return answer_in_time([&] {
    // The mount stays in this child: the namespace ends with it.
    if (no_proc &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0 ||
         fs::exists("/proc/self")))
      return false;
    if (old_kernel && !refuse_fchmodat2()) return false;
    return fn();
  });
}
#endif

AppTest::AppTest() {
  shell.data_dir = tmp.path() / "com.torvaglint.glint";
}

std::vector<std::string> AppTest::log_messages() const {
  std::vector<std::string> out;
  auto text = file("app.log");
  if (!text) return out;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line.size() > 22 ? line.substr(22) : line);
  return out;
}

}  // namespace glint::test
