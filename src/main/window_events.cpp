/*
 * Routes the shell's window events and keeps the per-window position files and winvis.json. A move
 * is saved at once unless the last save was under 300 ms ago. In that case the position waits in
 * App::pending_pos and one timer, marked by App::pending_pos_timer, writes every waiting position
 * when the gap has passed. App::last_pos_save_ms is the shared stamp both paths update. A close
 * request only hides the window and records main's hidden state or the rank/news visibility, which
 * read_winvis later returns.
 */
#include "main/window_events.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "main/positions.h"
#include "main/state_store.h"
#include "platform/fs.h"
#include "util/json_util.h"

namespace glint {

namespace fs = std::filesystem;

namespace {

// Smallest gap in steady milliseconds between two position saves; a move that comes sooner is
// deferred.
constexpr int64_t POS_SAVE_GAP_MS = 300;

// A null result marks a label with no position file; on_moved and save_position skip such windows.
const char* pos_file_for(const std::string& label) {
  if (label == "main") return "winpos.json";
  if (label == "rank") return "rankpos.json";
  if (label == "news") return "newspos.json";
  if (label == "chart") return "chartpos.json";
  return nullptr;
}

std::optional<fs::path> winvis_path(App& app) {
  auto dir = app.shell.resolve_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "winvis.json";
}

// main keeps physical pixels (the native window reads the same file); the
// others are stored in logical pixels.
void save_position(App& app, const std::string& label, PhysPos pos) {
  const char* file = pos_file_for(label);
  auto dir = app.shell.resolve_data_dir();
  if (!file || !dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);  // a failure shows in the save, which logs it
  int32_t x = pos.x, y = pos.y;
  // Example: rank at scale 1.5 with physical x 300 is stored as 200; an unknown scale counts as
  // 1.0, so the values stay physical.
  if (label != "main") {
    const double scale = app.shell.get_scale_factor(label).value_or(1.0);
    x = saturate_i32(pos.x / scale);
    y = saturate_i32(pos.y / scale);
  }
  (void)save_data_file(app, *dir / file, pos_file_text(x, y));
}

// The timer flag is cleared first so the next throttled move schedules a new timer, and the stamp
// is refreshed so moves right after this flush are throttled again.
void flush_pending_positions(App& app) {
  app.pending_pos_timer = false;
  if (app.pending_pos.empty()) return;
  app.last_pos_save_ms.store(app.shell.steady_ms());
  auto pending = std::move(app.pending_pos);
  // A moved-from map is only valid-but-unspecified, so it is cleared to be surely empty.
  app.pending_pos.clear();
  for (const auto& [label, pos] : pending) save_position(app, label, pos);
}

void on_moved(App& app, const std::string& label, PhysPos pos) {
  if (!pos_file_for(label)) return;
  const int64_t now = app.shell.steady_ms();
  const int64_t last = app.last_pos_save_ms.load();
  // Example: last save at 1000, move at 1120; 120 < 300, so it waits and the timer is set for 1000
  // + 300 - 1120 = 180 ms, firing at 1300.
  if (now - last < POS_SAVE_GAP_MS) {
    // Dropped by the throttle: keep the latest position so that the end of
    // a drag is still saved once the gap has passed.
    app.pending_pos[label] = pos;
    if (!app.pending_pos_timer) {
      app.pending_pos_timer = true;
      // The callback holds a raw pointer, so the App must live until the timer runs.
      App* a = &app;
      app.shell.run_after(last + POS_SAVE_GAP_MS - now, [a] { flush_pending_positions(*a); });
    }
    return;
  }
  app.last_pos_save_ms.store(now);
  // Drops any older waiting position for this label so a later flush cannot overwrite this newer
  // one.
  app.pending_pos.erase(label);
  save_position(app, label, pos);
}

}  // namespace

void handle_window_event(App& app, const std::string& label, WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::Moved:
      on_moved(app, label, event.position);
      break;
    case WindowEvent::Kind::CloseRequested:
      // The close is cancelled and the window is only hidden; chart gets no visibility record.
      event.cancel_close();
      (void)app.shell.hide_window(label);  // the bookkeeping below happens either way
      if (label == "main")
        app.boss_hidden.store(true);
      else if (label == "rank" || label == "news")
        store_winvis(app, label, false);
      break;
    case WindowEvent::Kind::PageProcessEnded:
      // Only logged here; this handler does nothing else with the page.
      log_line(app, "网页进程已结束（" + event.reason + "），重新载入页面");
      break;
    case WindowEvent::Kind::Other:
      break;
  }
}

// None when there is no data dir, the file cannot be read within SMALL_FILE_MAX_BYTES, or the JSON
// does not parse; parse_pos_doc decides the rest.
std::optional<LogicalPos> read_window_pos(App& app, const std::string& file_name) {
  auto dir = app.shell.resolve_data_dir();
  if (!dir) return std::nullopt;
  auto text = platform::read_file(*dir / file_name, SMALL_FILE_MAX_BYTES);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  return parse_pos_doc(*doc);
}

std::pair<bool, bool> read_winvis(App& app) {
  auto path = winvis_path(app);
  if (!path) return {false, false};
  auto text = platform::read_file(*path, SMALL_FILE_MAX_BYTES);
  if (!text) return {false, false};
  auto doc = parse_json(*text);
  if (!doc) return {false, false};
  // Only a JSON boolean true counts; a missing or non-boolean key reads as false.
  auto flag = [&](const char* key) {
    const Json* v = member(*doc, key);
    return v && v->is_boolean() && v->get<bool>();
  };
  return {flag("rank"), flag("news")};
}

void store_winvis(App& app, const std::string& label, bool visible) {
  // Read-modify-write keeps the other flag; when the read fails both start false, so the other
  // flag is written as false.
  auto [rank, news] = read_winvis(app);
  if (label == "rank") rank = visible;
  if (label == "news") news = visible;
  auto path = winvis_path(app);
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);  // shows in the save, which logs it
  (void)save_data_file(app, *path, winvis_text(rank, news));
}

}  // namespace glint
