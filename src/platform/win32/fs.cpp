#include "platform/fs.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace glint::platform {

namespace {
std::string error_text(DWORD error) {
  return "Windows error " + std::to_string(error);
}

std::string last_error_text() {
  return error_text(GetLastError());
}

Status close_with_error(HANDLE h) {
  Status s = Status::fail(last_error_text());
  CloseHandle(h);
  return s;
}

// Writes all bytes; false with the error left in GetLastError.
bool write_all(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return false;
    done += written;
  }
  return true;
}
}  // namespace

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool /*owner_only*/) {
  // Files under the user's profile inherit its owner-only ACL. CREATE_NEW
  // with the reparse-point flag: a link left at the path is not followed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::fail(last_error_text());
  DWORD error = write_all(h, bytes) && FlushFileBuffers(h) ? 0 : GetLastError();
  if (!CloseHandle(h) && !error) error = GetLastError();
  if (!error) return {};
  // What could not be filled (a full disk) does not stay behind.
  DeleteFileW(path.c_str());
  return Status::fail(error_text(error));
}

Status append_file(const std::filesystem::path& path, std::string_view bytes) {
  // FILE_APPEND_DATA alone: every write lands at the end, even with other
  // writers. The reparse-point flag opens a link itself, which is refused below.
  HANDLE h =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::fail(last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(h);
    return Status::fail("not a regular file");
  }
  if (!write_all(h, bytes)) return close_with_error(h);
  if (!CloseHandle(h)) return Status::fail(last_error_text());
  return {};
}

FileRead try_read_file(const std::filesystem::path& path, size_t max_bytes) {
  FileRead r;
  // Without backup semantics a folder does not open; other writers may share.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A backup, sync or indexing tool may hold the file without read sharing
  // (the open fails) or lock its bytes (the read fails): it is whole, just held.
  const auto fail = [&r, h](DWORD error) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    r.held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    r.error = error_text(error);
    return r;
  };
  const auto refuse = [&r, h](std::string why) {
    CloseHandle(h);
    r.error = std::move(why);
    return r;
  };
  const auto too_large = [max_bytes] { return "larger than " + std::to_string(max_bytes) + " bytes"; };
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK) return refuse("not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return fail(GetLastError());
  if (uint64_t(size.QuadPart) > max_bytes) return refuse(too_large());
  std::string text;
  text.reserve(size_t(size.QuadPart));
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return fail(GetLastError());
    // The file may have grown since its size was taken.
    if (got > max_bytes - text.size()) return refuse(too_large());
    if (got == 0) break;
    text.append(buf, got);
  }
  CloseHandle(h);
  r.text = std::move(text);
  return r;
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // An indexer, a backup or sync tool holding the target open makes the
  // replace fail (wine says access denied) until it lets go; each failed
  // try leaves the target whole. About a second in all.
  constexpr int TRIES = 6;
  constexpr DWORD PAUSE_MS = 200;
  for (int tries = 1;; ++tries) {
    // Write-through: the call returns once the rename is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = GetLastError();
    const bool held =
        error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!held || tries == TRIES) return Status::fail(error_text(error));
    Sleep(PAUSE_MS);
  }
}

Status flush_dir(const std::filesystem::path& /*dir*/) {
  return {};
}

}  // namespace glint::platform
