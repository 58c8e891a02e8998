// File primitives whose system calls differ between the builds.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/shell.h"

namespace glint::platform {

// Creates or truncates the file and writes all bytes. owner_only: the file is
// created readable and writable by its owner alone.
Status write_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

// Renames from over to, replacing an existing file.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace glint::platform
