// File primitives whose system calls differ between the builds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace glint::platform {

// Creates or truncates the file, writes all bytes and flushes them to the
// disk before closing it. owner_only: the file is created readable and
// writable by its owner alone.
Status write_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

// The whole content of a regular file; none when it is missing, is not a
// regular file (a folder, a FIFO, a device) or a read fails. Never throws.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Renames from over to, replacing an existing file.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a rename into it) to the disk. Windows has
// nothing to do: rename_replace writes through there.
Status flush_dir(const std::filesystem::path& dir);

}  // namespace glint::platform
