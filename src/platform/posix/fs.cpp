#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace glint::platform {

namespace {

// Writes all bytes; 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += size_t(w);
  }
  return 0;
}

Status close_with(int fd, int error) {
  ::close(fd);
  return Status::fail(std::strerror(error));
}

// A descriptor of a regular file and its status, or fd < 0 and the error.
struct RegularFile {
  int fd = -1;
  struct stat st {};
  Status error;
};

// Opens the path with the flags, never waiting on what stands there, and
// keeps the descriptor only when it is a regular file.
RegularFile open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  RegularFile f;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    f.error = Status::fail(std::strerror(errno));
  } else if (::fstat(fd, &f.st) != 0) {
    f.error = close_with(fd, errno);
  } else if (!S_ISREG(f.st.st_mode)) {
    ::close(fd);
    f.error = Status::fail("not a regular file");
  } else {
    f.fd = fd;
  }
  return f;
}

}  // namespace

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only) {
  // O_EXCL: a link at the path is not followed and a FIFO not opened.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                  owner_only ? 0600 : 0666);
  if (fd < 0) return Status::fail(std::strerror(errno));
  int error = write_all(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error) return {};
  // What could not be filled (a full disk) does not stay behind.
  ::unlink(path.c_str());
  return Status::fail(std::strerror(error));
}

Status append_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO without a reader fails to open instead of waiting
  // for one; with a reader it opens, and the type check turns it away.
  const RegularFile f = open_regular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  if (f.fd < 0) return f.error;
  if (int e = write_all(f.fd, bytes)) return close_with(f.fd, e);
  if (::close(f.fd) != 0) return Status::fail(std::strerror(errno));
  return {};
}

FileRead try_read_file(const std::filesystem::path& path, size_t max_bytes) {
  // Nothing holds a file here: a read that fails now fails for good.
  FileRead r;
  // A FIFO in the file's place must not hang the start.
  const RegularFile f = open_regular(path, O_RDONLY);
  if (f.fd < 0) {
    r.error = f.error.error();
    return r;
  }
  const int fd = f.fd;
  const auto fail = [&r, fd](std::string error) {
    ::close(fd);
    r.error = std::move(error);
    return r;
  };
  const auto too_large = [max_bytes] { return "larger than " + std::to_string(max_bytes) + " bytes"; };
  if (uint64_t(f.st.st_size) > max_bytes) return fail(too_large());
  std::string text;
  text.reserve(size_t(f.st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    // The file may have grown since fstat, or report no size at all.
    if (size_t(n) > max_bytes - text.size()) return fail(too_large());
    text.append(buf, size_t(n));
  }
  ::close(fd);
  r.text = std::move(text);
  return r;
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Status::fail(std::strerror(errno));
  return {};
}

Status flush_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::fail(std::strerror(errno));
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return Status::fail(std::strerror(e));
  return {};
}

namespace {

#if defined(SYS_fchmodat2)
constexpr long FCHMODAT2 = SYS_fchmodat2;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long FCHMODAT2 = 452;  // Linux 6.6; headers before it lack the name
#else
constexpr long FCHMODAT2 = -1;  // not known here: the other ways serve
#endif

// Sets the mode of the file that an O_PATH descriptor holds, whatever has
// been renamed over its path since. fchmod refuses such a descriptor, so:
// fchmodat2 on the descriptor itself; else its /proc entry; else, with
// neither (an older kernel, /proc not mounted), the path opened again for
// reading or for writing, when that gives the same file. The last can fail
// for a file its owner may neither read nor write.
Status chmod_held_file(int fd, const struct stat& held, const std::filesystem::path& path, mode_t mode) {
  if (FCHMODAT2 > 0 && ::syscall(FCHMODAT2, fd, "", mode, AT_EMPTY_PATH) == 0) return {};
  const std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
  if (::chmod(by_fd.c_str(), mode) == 0) return {};
  Status last = Status::fail(std::strerror(errno));
  for (int access : {O_RDONLY, O_WRONLY}) {
    const RegularFile f = open_regular(path, access | O_NOFOLLOW);
    if (f.fd < 0) {
      last = f.error;
      continue;
    }
    if (f.st.st_dev != held.st_dev || f.st.st_ino != held.st_ino) {
      ::close(f.fd);
      return Status::fail("replaced while its mode was changed");
    }
    if (::fchmod(f.fd, mode) != 0) return close_with(f.fd, errno);
    ::close(f.fd);
    return {};
  }
  return last;
}

}  // namespace

Status restrict_file_mode(const std::filesystem::path& path, std::filesystem::perms keep) {
  // O_PATH opens nothing for reading: a file its owner cannot read is
  // tightened too, and a FIFO is not waited on. With O_NOFOLLOW a link
  // there gives the link itself, which the type check turns away.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Status::fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return close_with(fd, errno);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::fail("not a regular file");
  }
  const mode_t old_mode = st.st_mode & 07777;
  const mode_t mode = old_mode & mode_t(keep);
  Status s = mode == old_mode ? Status{} : chmod_held_file(fd, st, path, mode);
  ::close(fd);
  return s;
}

}  // namespace glint::platform
