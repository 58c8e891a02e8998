#include "main/state_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "main/set_aside.h"
#include "platform/fs.h"
#include "util/json_util.h"

namespace glint {

namespace fs = std::filesystem;

const std::string_view DEFAULT_STATE =
    R"({"watch":[{"secid":"sh000001","market":"idx","code":"000001","name":"上证指数"},)"
    R"({"secid":"sz399001","market":"idx","code":"399001","name":"深证成指"},)"
    R"({"secid":"sh600519","market":"sh","code":"600519","name":"贵州茅台"},)"
    R"({"secid":"sz300750","market":"sz","code":"300750","name":"宁德时代"},)"
    R"({"secid":"sh601318","market":"sh","code":"601318","name":"中国平安"},)"
    R"({"secid":"hk00700","market":"hk","code":"00700","name":"腾讯控股"}],)"
    R"("cfg":{"interval":5,"font":13,"alert":0,"opacity":50,"cost":{},"alertOn":true,)"
    R"("dblHide":true,"fontColor":"#ffffff","topmost":false,"stealth":true,"showHeader":true,)"
    R"("onlyPct":false,"showStamp":true,"hotkeys":{"boss":"Ctrl+Shift+S",)"
    R"("stealth":"Ctrl+Shift+Alt+H","settings":"Ctrl+Shift+Alt+S","quit":"Ctrl+Shift+Alt+Q",)"
    R"("moveUp":"Ctrl+Shift+Alt+Up","moveDown":"Ctrl+Shift+Alt+Down",)"
    R"("moveLeft":"Ctrl+Shift+Alt+Left","moveRight":"Ctrl+Shift+Alt+Right"}}})";

std::optional<fs::path> state_path(App& app) {
  auto dir = app.shell.resolve_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "state.json";
}

std::optional<std::string> read_state_file(App& app) {
  return try_read_state_file(app).text;
}

platform::FileRead try_read_state_file(App& app) {
  auto path = state_path(app);
  if (!path) return {std::nullopt, false, "no data folder"};
  platform::FileRead read = platform::try_read_file(*path, STATE_FILE_MAX_BYTES);
  if (read.text && !is_valid_utf8(*read.text)) return {std::nullopt, false, "not UTF-8"};
  return read;
}

std::optional<Json> read_state_doc(App& app) {
  auto text = read_state_file(app);
  if (!text) return std::nullopt;
  return parse_lenient_json(*text);
}

bool state_file_present(App& app) {
  auto path = state_path(app);
  if (!path) return false;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(*path, ec);
  return st.type() != fs::file_type::not_found;
}

bool read_state_bool(App& app, const std::string& pointer, bool fallback) {
  auto doc = read_state_doc(app);
  if (!doc) return fallback;
  const Json* v = json_pointer_get(*doc, pointer);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

namespace {

// Before the first save over a document this run never read: it is set
// aside, as the start would have done, or nothing is saved. A refusal is
// logged once per cause.
bool set_aside_unread_file(App& app, const fs::path& path) {
  const SetAside kept = set_aside_file(path, app.shell.wall_ms());
  if (!kept.path_free) {
    if (note_file_failure(app, path, "set aside: " + kept.error))
      log_line(app, "write_state: 状态文档未载入且无法另存，修改未保存: " + kept.error);
    return false;
  }
  app.state.unread_file_in_place = false;
  if (!kept.name.empty()) log_line(app, "write_state: 未载入的状态文档已另存为 " + kept.name);
  return true;
}

}  // namespace

void write_state(App& app, const std::string& text) {
  auto path = state_path(app);
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);  // a failure shows in the write
  if (app.state.unread_file_in_place && !set_aside_unread_file(app, *path)) return;
  (void)save_data_file(app, *path, text);  // logged there; the text in memory stays
}

std::optional<std::string> copy_state_text(AppState& state) {
  std::lock_guard lock(state.text_mu);
  return state.state_text;
}

void replace_state_text(AppState& state, std::string text) {
  std::lock_guard lock(state.text_mu);
  state.state_text = std::move(text);
}

fs::path temp_path_for(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

Status write_atomic(const fs::path& target, std::string_view bytes, bool owner_only) {
  const fs::path tmp = temp_path_for(target);
  // A leftover of a crash, a link or a FIFO at the temporary name goes
  // first, so that nothing there is followed or waited on; what cannot be
  // removed makes the creation fail.
  std::error_code ec;
  fs::remove(tmp, ec);
  // The bytes are on the disk before the rename: after a crash the target
  // holds the old content or the new, never a torn one.
  if (Status s = platform::write_new_file(tmp, bytes, owner_only); !s)
    return Status::fail("write " + tmp.filename().string() + ": " + s.error());
  // The rename replaces the target in one step or leaves it as it was. The
  // target is never deleted to make way: a crash, or another program holding
  // it open on Windows, would then leave the folder without it.
  Status moved = platform::rename_replace(tmp, target);
  if (!moved) {
    // Nothing reads it: the next save writes the content again.
    fs::remove(tmp, ec);
    return Status::fail("rename: " + moved.error());
  }
  // The new name lives in the folder: flush it too. A failure leaves the
  // file in place, only less sure to survive a power cut.
  (void)platform::flush_dir(target.parent_path());
  return moved;
}

Status save_data_file(App& app, const fs::path& target, std::string_view bytes, bool owner_only) {
  Status s = write_atomic(target, bytes, owner_only);
  if (s)
    forget_file_failures(app, target, "");
  else if (note_file_failure(app, target, s.error()))
    log_line(app, "write_atomic: 保存失败 " + target.filename().string() + ": " + s.error());
  return s;
}

bool note_file_failure(App& app, const fs::path& file, const std::string& cause) {
  std::lock_guard lock(app.save_failures.mu);
  return app.save_failures.logged[file].insert(cause).second;
}

bool forget_file_failures(App& app, const fs::path& file, std::string_view prefix) {
  std::lock_guard lock(app.save_failures.mu);
  auto it = app.save_failures.logged.find(file);
  if (it == app.save_failures.logged.end()) return false;
  const size_t before = it->second.size();
  std::erase_if(it->second, [prefix](const std::string& cause) { return cause.starts_with(prefix); });
  const bool forgot = it->second.size() != before;
  if (it->second.empty()) app.save_failures.logged.erase(it);
  return forgot;
}

std::string format_log_time(int64_t unix_ms) {
  using namespace std::chrono;
  const int64_t secs = unix_ms < 0 ? 0 : unix_ms / 1000;
  const sys_seconds t{seconds{secs}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return buf;
}

void log_line(App& app, std::string_view message) {
  auto dir = app.shell.resolve_data_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);  // a failure shows as a failed open
  std::string line = "[" + format_log_time(app.shell.wall_ms()) + "] ";
  line.append(message);
  line.push_back('\n');
  (void)platform::append_file(*dir / "app.log", line);  // a line that cannot be written is lost
}

void append_hist(App& app, const std::string& msg) {
  const int64_t now = app.shell.wall_ms();
  const std::string base = copy_state_text(app.state).value_or(std::string(DEFAULT_STATE));
  auto doc = parse_lenient_json(base);
  if (doc && doc->is_null()) doc = Json::object();
  if (!doc || !doc->is_object()) {
    // Replacing the document would wipe the watch list and settings; keep it.
    log_line(app, "append_hist: 状态文档无法解析，告警未记入历史");
    return;
  }
  Json entry = Json::object();
  entry["msg"] = msg;
  entry["t"] = static_cast<uint64_t>(now < 0 ? 0 : now);
  Json& hist = (*doc)["hist"];
  if (hist.is_array()) {
    hist.push_back(std::move(entry));
    while (hist.size() > 50) hist.erase(hist.begin());
  } else {
    hist = Json::array({std::move(entry)});
  }
  std::string text = json_to_text(*doc);
  replace_state_text(app.state, text);
  write_state(app, text);
}

}  // namespace glint
