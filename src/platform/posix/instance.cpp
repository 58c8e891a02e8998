// The single-instance guard on Linux: an flock on a lock file marks the
// running instance (the kernel drops it when the process dies), and a Unix
// socket beside it carries the wake-up.
#include "platform/instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace glint::platform {

namespace {

// $XDG_RUNTIME_DIR, else a per-user folder under /tmp that only its owner may use.
std::string runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return xdg;
  std::string dir = "/tmp/torvaglint-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  ::chmod(dir.c_str(), 0700);
  return dir;
}

bool fill_addr(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

class SocketWakeEvent : public WakeEvent {
 public:
  explicit SocketWakeEvent(int fd) : fd_(fd) {}
  ~SocketWakeEvent() override { ::close(fd_); }

  bool wait() override {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return false;
      }
      ::close(c);
      break;
    }
    // Wake-ups that queued meanwhile count as one: drain them before revealing.
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) break;
      ::close(c);
    }
    return true;
  }

 private:
  int fd_;
};

void signal_running(const std::string& sock_path) {
  sockaddr_un addr;
  if (!fill_addr(addr, sock_path)) return;
  // Non-blocking: when the listener's queue is full (it is busy or gone) the
  // connect fails at once instead of holding this launch.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // nobody listening: nothing to wake
  ::close(fd);
}

}  // namespace

InstanceClaim claim_single_instance() {
  InstanceClaim claim;
  const std::string dir = runtime_dir();
  if (dir.empty()) return claim;
  const std::string lock_path = dir + "/com.torvaglint.glint.lock";
  const std::string sock_path = dir + "/com.torvaglint.glint.wake";

  // A link in the lock file's place is neither followed nor its target
  // created (the launch then runs without the guard); nothing there is
  // waited on.
  int lock_fd =
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (lock_fd < 0) return claim;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      ::close(lock_fd);
      signal_running(sock_path);
      claim.kind = InstanceClaim::Kind::Second;
      return claim;
    }
    ::close(lock_fd);
    return claim;
  }
  // The lock stays held (and lock_fd open) for the life of the process.
  claim.kind = InstanceClaim::Kind::First;

  sockaddr_un addr;
  if (!fill_addr(addr, sock_path)) return claim;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return claim;
  ::unlink(sock_path.c_str());  // left by an instance that died; we hold the lock
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return claim;
  }
  claim.wake = std::make_unique<SocketWakeEvent>(fd);
  return claim;
}

}  // namespace glint::platform
