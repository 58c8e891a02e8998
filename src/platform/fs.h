// File primitives whose system calls differ between the builds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace glint::platform {

// Creates the file, which must not exist yet: whatever stands at the path
// (a file, a link, a FIFO) makes it fail, and nothing there is followed or
// waited on. Writes all bytes and flushes them to the disk before closing
// it; when that fails, removes the file it made. owner_only: the file is
// readable and writable by its owner alone.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

// Appends the bytes to a regular file, creating it when missing. Fails
// rather than waits or follows: a FIFO, a device or a link at the path is
// not written. Other readers and writers may have the file open.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

// What a read of a file gave: its content, or why there is none.
struct FileRead {
  std::optional<std::string> text;
  // Another program has the file open without read sharing, or has locked
  // its bytes: the file is whole, and a later read may succeed. Windows only.
  bool held = false;
  std::string error;  // why there is no text, e.g. "Windows error 32"
};

// The whole content of a regular file of at most max_bytes; none when it is
// missing, is not a regular file (a folder, a FIFO, a device), is larger
// (even when it grows while it is read) or a read fails. Never throws.
FileRead try_read_file(const std::filesystem::path& path, size_t max_bytes);

// try_read_file's text, for the readers that need not know why it failed.
inline std::optional<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
  return try_read_file(path, max_bytes).text;
}

// Renames from over to, replacing an existing file in one step; when it
// fails, the file at to is as it was. On Windows, while another program has
// that file open, it tries again for about a second.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a rename into it) to the disk. Windows has
// nothing to do: rename_replace writes through there.
Status flush_dir(const std::filesystem::path& dir);

#ifndef _WIN32
// Clears the permission bits outside keep of the regular file at the path,
// through a descriptor that reads nothing: a link there is not followed, a
// FIFO, a folder or a device is neither changed nor waited on, and a file
// its owner cannot read is changed all the same, except where the kernel
// lacks fchmodat2 and /proc is not mounted: there such a file fails unless
// its owner may write it. Only the backend needs it, and the Windows build
// has none.
Status restrict_file_mode(const std::filesystem::path& path, std::filesystem::perms keep);
#endif

}  // namespace glint::platform
