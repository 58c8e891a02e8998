// The state document (state.json) and its in-memory copy, atomic file
// replacement, and app.log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/app.h"
#include "util/json_util.h"

namespace glint {

// The built-in default document, 896 bytes, in its own member order.
extern const std::string_view DEFAULT_STATE;

// Read limits of the data files, far above what the program writes: a
// larger file is unreadable, so that a huge one cannot stall the start.
constexpr size_t STATE_FILE_MAX_BYTES = size_t{16} << 20;  // state.json
// The position files, winvis.json and device.json.
constexpr size_t SMALL_FILE_MAX_BYTES = size_t{64} << 10;

std::optional<std::filesystem::path> state_path(App& app);
// The whole text of state.json, or none when missing, unreadable, larger
// than STATE_FILE_MAX_BYTES or not UTF-8.
std::optional<std::string> read_state_file(App& app);
// state.json read and parsed leniently (parse_lenient_json); none when it is
// missing, unreadable, not UTF-8 or not JSON.
std::optional<Json> read_state_doc(App& app);
// Whether anything (a file, a folder) stands at state.json's path; true when
// that cannot be told.
bool state_file_present(App& app);
// The JSON boolean at the pointer in state.json, else the default.
bool read_state_bool(App& app, const std::string& pointer, bool fallback);
void write_state(App& app, const std::string& text);

std::optional<std::string> copy_state_text(AppState& state);
void replace_state_text(AppState& state, std::string text);

// The path with its extension replaced by "tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);
// Writes through the temporary file, made afresh after removing whatever
// stood at its name, and renames it over the target; when the rename fails,
// deletes the target and renames once more.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes, bool owner_only = false);

// How many set-aside copies of a replaced state.json are kept.
constexpr size_t KEPT_STATE_COPIES = 5;

struct SetAside {
  bool path_free = false;  // nothing stands at the path any more
  std::string name;        // the copy's file name; empty when nothing stood there
};
// Before state.json is replaced: moves whatever stands at its path (a file,
// a folder) to "state.json.bad-YYYYMMDD-hhmmss" (UTC; names sort by time) in
// the same folder, and deletes all but the newest KEPT_STATE_COPIES copies.
SetAside set_aside_state(const std::filesystem::path& path, int64_t now_ms);

// "[YYYY-MM-DD hh:mm:ss] " in UTC; times before the epoch read as the epoch.
std::string format_log_time(int64_t unix_ms);
void log_line(App& app, std::string_view message);

void append_hist(App& app, const std::string& msg);

}  // namespace glint
