// Kept copies of a data file that is about to be replaced because it cannot
// be used: "<name>.bad-YYYYMMDD-hhmmss[-N]" beside it, the newest few kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace glint {

// How many kept copies of one data file stay.
constexpr size_t KEPT_BAD_COPIES = 5;

struct SetAside {
  bool path_free = false;  // nothing stands at the path any more
  std::string name;        // the copy's file name; empty when nothing stood there
  std::string error;       // why not, when something still stands there
};

// Moves whatever stands at the path (a file, a folder) to
// "<file name>.bad-YYYYMMDD-hhmmss" (UTC) in the same folder, with "-2",
// "-3"... after the copies already made within that second. Then deletes
// the oldest copies, ordered by the time and number in their names, so that
// KEPT_BAD_COPIES stay; the copy just made is always one of them. Names of
// another shape are left alone.
SetAside set_aside_file(const std::filesystem::path& path, int64_t now_ms);

}  // namespace glint
