// The state document (state.json) and its in-memory copy, atomic file
// replacement, and app.log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/app.h"
#include "platform/fs.h"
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
// read_state_file, telling why there is no text: held by another program
// among the causes.
platform::FileRead try_read_state_file(App& app);
// state.json read and parsed leniently (parse_lenient_json); none when it is
// missing, unreadable, not UTF-8 or not JSON.
std::optional<Json> read_state_doc(App& app);
// Whether anything (a file, a folder) stands at state.json's path; true when
// that cannot be told.
bool state_file_present(App& app);
// The JSON boolean at the pointer in state.json, else the default.
bool read_state_bool(App& app, const std::string& pointer, bool fallback);
// Saves the text as state.json. A document there that this run never read
// (AppState::unread_file_in_place) is set aside first; while it cannot be,
// nothing is saved.
void write_state(App& app, const std::string& text);

std::optional<std::string> copy_state_text(AppState& state);
void replace_state_text(AppState& state, std::string text);

// The path with its extension replaced by "tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);
// Writes through the temporary file, made afresh after removing whatever
// stood at its name, and renames it over the target. The target is replaced
// or stays as it was, never deleted. Two writes of one target must not
// overlap: their callers take turns (the UI thread, the device lock).
Status write_atomic(const std::filesystem::path& target, std::string_view bytes, bool owner_only = false);
// write_atomic for the data files: a failure is logged once per file and
// cause in this run, and again once a save of that file has landed.
Status save_data_file(App& app, const std::filesystem::path& target, std::string_view bytes,
                      bool owner_only = false);

// The memory behind "once per file and cause" (App::save_failures). True
// when the cause is new for the file: the caller logs it then.
bool note_file_failure(App& app, const std::filesystem::path& file, const std::string& cause);
// Forgets the file's causes that begin with prefix (every one for the empty
// prefix), so that they are logged again; false when none was noted.
bool forget_file_failures(App& app, const std::filesystem::path& file, std::string_view prefix);

// "[YYYY-MM-DD hh:mm:ss] " in UTC; times before the epoch read as the epoch.
std::string format_log_time(int64_t unix_ms);
void log_line(App& app, std::string_view message);

void append_hist(App& app, const std::string& msg);

}  // namespace glint
