/*
 * Hides and restores the windows as a group, toggles single windows, moves pinned windows by
 * steps, and applies the pin, click-through, tray and autostart settings. The group state lives in
 * App::boss_hidden; hide_all_windows records in rank_was_visible and news_was_visible what it hid,
 * and reveal_all_windows uses those flags up. Pin and click-through values are read from
 * state.json on each call. resize_main keeps the main window between its minimum size and the
 * monitor bounds, and moves it back when it grows past its monitor's right edge.
 */
#include "main/visibility.h"

#include <algorithm>
#include <cmath>

#include "main/commands.h"
#include "main/menus.h"
#include "main/positions.h"
#include "main/setup_logic.h"
#include "main/state_store.h"
#include "main/window_events.h"
#include "util/json_util.h"

namespace glint {

namespace {

// Hides a window that exists and was visible; remembers what it found. A
// failed query counts as not visible.
void hide_and_remember(App& app, const char* label, std::atomic<bool>& was_visible) {
  Shell& sh = app.shell;
  if (!sh.find_window(label)) return;  // the flag keeps its value
  // Each call overwrites the flag, so it holds what the latest hide saw.
  const bool visible = sh.is_window_visible(label).value_or(false);
  was_visible.store(visible);
  if (visible) (void)sh.hide_window(label);
}

void bring_back(App& app, const char* label, std::atomic<bool>& was_visible) {
  Shell& sh = app.shell;
  // exchange consumes the flag, so a second reveal shows nothing. The flag is cleared even when
  // the window is gone.
  if (!was_visible.exchange(false) || !sh.find_window(label)) return;
  (void)sh.show_window(label);
  (void)sh.unminimize_window(label);
}

// store_winvis saves the choice that setup restores at the next start through read_winvis. A
// failed visibility query counts as hidden, so the window is shown.
void toggle_listed(App& app, const std::string& label) {
  Shell& sh = app.shell;
  const std::string prefix = "toggle_" + label + ": ";
  if (!sh.find_window(label)) {
    log_line(app, prefix + "窗口未找到");
    return;
  }
  const bool visible = sh.is_window_visible(label).value_or(false);
  log_line(app, prefix + "窗口存在, visible=" + (visible ? "true" : "false"));
  if (visible) {
    (void)sh.hide_window(label);
    store_winvis(app, label, false);
    return;
  }
  (void)sh.show_window(label);
  (void)sh.unminimize_window(label);
  (void)sh.focus_window(label);
  store_winvis(app, label, true);
  log_line(app, prefix + "show 已执行");
}

// Click-through is only ever set together with the pin, and unpinning always clears it.
void pin_and_pierce(App& app, const char* label, bool pinned, bool ctt) {
  Shell& sh = app.shell;
  if (!sh.find_window(label)) return;
  (void)sh.pin_window_on_top(label, pinned);
  (void)sh.set_click_through(label, pinned && ctt);
}

bool is_true(const Json& doc, const char* pointer) {
  const Json* v = json_pointer_get(doc, pointer);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

// A failed hide of main returns before rank and news are touched, leaving boss_hidden unchanged.
// Without a main window, as in native mode, rank and news are still hidden.
Status hide_all_windows(App& app) {
  Shell& sh = app.shell;
  if (sh.find_window("main")) {
    if (Status s = sh.hide_window("main"); !s) return s;
  }
  hide_and_remember(app, "rank", app.rank_was_visible);
  hide_and_remember(app, "news", app.news_was_visible);
  app.boss_hidden.store(true);
  return {};
}

// Each step on main returns on failure, so boss_hidden stays true and the rank and news flags keep
// their values for a retry.
Status reveal_all_windows(App& app) {
  Shell& sh = app.shell;
  if (sh.find_window("main")) {
    if (Status s = sh.unminimize_window("main"); !s) return s;
    if (Status s = sh.show_window("main"); !s) return s;
    if (Status s = sh.focus_window("main"); !s) return s;
  }
  if (app.native_show) app.native_show();
  bring_back(app, "rank", app.rank_was_visible);
  bring_back(app, "news", app.news_was_visible);
  app.boss_hidden.store(false);
  return {};
}

void toggle_all_windows(App& app) {
  // Callers have nowhere to report a failure: it leaves the flags as they were.
  if (app.boss_hidden.load())
    (void)reveal_all_windows(app);
  else
    (void)hide_all_windows(app);
}

void native_boss_hide(App& app) {
  // The rank and news flags are not written here, so a later reveal shows only those that an
  // earlier hide recorded.
  if (app.native_hide) app.native_hide();
  app.boss_hidden.store(true);
}

void toggle_rank(App& app) { toggle_listed(app, "rank"); }
void toggle_news(App& app) { toggle_listed(app, "news"); }

void toggle_settings(App& app) {
  Shell& sh = app.shell;
  if (!sh.find_window("settings")) return;
  // Only an explicit true counts as visible; a failed query shows and centers the window.
  if (sh.is_window_visible("settings") == std::optional<bool>(true)) {
    (void)sh.hide_window("settings");
    return;
  }
  (void)sh.show_window("settings");
  (void)sh.unminimize_window("settings");
  (void)sh.center_window("settings");
  (void)sh.focus_window("settings");
}

void move_window_by(App& app, const std::string& label, int32_t dx, int32_t dy) {
  Shell& sh = app.shell;
  if (!sh.find_window(label)) return;
  auto pos = sh.get_window_position(label);
  if (!pos) return;
  // Wraps on 32 bits: unsigned arithmetic, converted back modulo 2^32.
  auto add = [](int32_t a, int32_t b) {
    // For example, a = 2147483647 and b = 1 gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  };
  (void)sh.move_window(label, PhysPos{add(pos->x, dx), add(pos->y, dy)});
}

void move_pinned_windows(App& app, int32_t dx, int32_t dy) {
  // An unreadable document moves nothing, and each window moves only when its pin is exactly true.
  auto doc = read_state_doc(app);
  if (!doc) return;
  if (is_true(*doc, "/cfg/topmost")) move_window_by(app, "main", dx, dy);
  if (is_true(*doc, "/cfg/topRank")) move_window_by(app, "rank", dx, dy);
  if (is_true(*doc, "/cfg/topNews")) move_window_by(app, "news", dx, dy);
}

void apply_topmost(App& app, bool topmost) {
  // A missing topClickThrough counts as on, the same as in pin_flags.
  const bool ctt = read_state_bool(app, "/cfg/topClickThrough", true);
  pin_and_pierce(app, "main", topmost, ctt);
}

void apply_top_windows(App& app, bool rank, bool news) {
  const bool ctt = read_state_bool(app, "/cfg/topClickThrough", true);
  pin_and_pierce(app, "rank", rank, ctt);
  pin_and_pierce(app, "news", news, ctt);
}

void apply_pierce(App& app, const std::string& label) {
  {
    std::lock_guard lock(app.state.text_mu);
    auto& text = app.state.state_text;
    if (text) {
      if (auto doc = parse_lenient_json(*text)) {
        if (doc->is_object()) {
          auto it = doc->find("cfg");
          if (it != doc->end()) {
            if (it->is_object())
              (*it)["topClickThrough"] = true;
            else if (it->is_null())
              *it = Json{{"topClickThrough", true}};
          }
        }
        text = json_to_text(*doc);
        write_state(app, *text);
      }
    }
  }
  // Read from the file that was just written. An unknown label leaves pinned false, which clears
  // click-through.
  bool pinned = false;
  if (label == "main")
    pinned = read_state_bool(app, "/cfg/topmost", false);
  else if (label == "rank")
    pinned = read_state_bool(app, "/cfg/topRank", false);
  else if (label == "news")
    pinned = read_state_bool(app, "/cfg/topNews", false);
  if (app.shell.find_window(label)) (void)app.shell.set_click_through(label, pinned);
  (void)emit_state_changed(app);
}

namespace {

// The widest monitor in logical pixels, scaled as the primary monitor; 0 when
// none is known.
double widest_monitor_width(Shell& shell) {
  double scale = shell.get_primary_monitor().value_or(MonitorInfo{}).scale;
  if (!(scale > 0)) scale = 1;
  double widest = 0;
  // For example, monitors 2560 and 1920 pixels wide at scale 1.25 give 2048.
  for (const Shell::Rect& m : shell.monitor_areas()) widest = std::max(widest, double(m.width) / scale);
  return widest;
}

}  // namespace

void resize_main(App& app, double w, double h) {
  // The page sends numbers it computed; anything else must not reach the
  // toolkit, which would take NaN, infinities or negative sizes at face value.
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return;
  Shell& sh = app.shell;
  if (!sh.find_window("main")) return;
  // The lower bounds are the main spec's minimum size, 200 by 40.
  const auto min = window_spec("main").min_size.value_or(std::pair<double, double>{0, 0});
  // The bound guards against a page asking for absurd sizes.
  w = std::clamp(w, min.first, std::max(MAIN_MAX_WIDTH, widest_monitor_width(sh)));
  h = std::clamp(h, min.second, MAIN_MAX_HEIGHT);
  if (!sh.resize_window("main", w, h)) return;
  // Grown past its monitor's right edge, the window moves back onto it; the
  // move is saved as the user's own would be.
  const auto pos = sh.get_window_position("main");
  if (!pos) return;
  // The fit uses the window's own scale factor, or 1 when it cannot be read.
  const int64_t x = x_on_work_area(sh, *pos, w, sh.get_scale_factor("main").value_or(1));
  if (x != pos->x) (void)sh.move_window("main", PhysPos{saturate_i32(double(x)), pos->y});
}

int64_t x_on_work_area(Shell& shell, PhysPos pos, double width, double scale) {
  const auto area = shell.work_area_at(pos);
  if (!area) return pos.x;
  if (!(scale > 0)) scale = 1;
  // The logical width is rounded up to physical pixels; for example, 720 at scale 1.25 gives 900.
  // With no work area at the point, the x is returned unchanged.
  return fit_x_in_area(pos.x, int64_t(std::ceil(width * scale)), *area);
}

void apply_stealth(App& app, bool stealth) {
  // Without a tray icon, nothing happens; stealth true hides the icon.
  if (!find_tray_icon(app)) return;
  (void)app.shell.set_tray_visible(TRAY_ID, !stealth);
}

void set_autostart(App& app, bool enabled) {
  // A failing registration is dropped: get_autostart shows what holds.
  (void)(enabled ? app.shell.enable_autostart() : app.shell.disable_autostart());
}

// A failed query reads as off.
bool get_autostart(App& app) { return app.shell.is_autostart_enabled().value_or(false); }

}  // namespace glint
