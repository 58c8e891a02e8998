/*
 * Implements the Shell interface over plain in-memory fields that the test sets and reads. Almost
 * every call first goes through record, which appends a line to calls and reports whether fail
 * names that operation, or that operation on that label. An injected failure returns an error or
 * none without changing state, but the call is still logged. Timers wait in timers_ until advance
 * moves the clocks past them. Tasks from spawn_task run at once or wait for run_tasks, and UI
 * posts and spawned threads run inline on the caller's thread.
 */
#include "platform/fake/fake_shell.h"

#include <algorithm>

namespace glint::fake {

// The line is op, then label and extra, each after a blank when non-empty, e.g. "move_window main
// 10,20". A failure matches either the bare op or "op label", never the extra.
bool FakeShell::record(const std::string& op, const std::string& label, const std::string& extra) {
  std::string line = op;
  if (!label.empty()) line += " " + label;
  if (!extra.empty()) line += " " + extra;
  calls.push_back(line);
  return fail.count(op) || (!label.empty() && fail.count(op + " " + label));
}

// Uses operator[], so an existing window with that label keeps its other fields; only its label
// and visibility are overwritten.
FakeWindow& FakeShell::add_window(const std::string& label, bool visible) {
  FakeWindow& w = windows[label];
  w.spec.label = label;
  w.visible = visible;
  return w;
}

// A prefix match at position 0, so "show_window" selects the show_window lines for every label.
std::vector<std::string> FakeShell::calls_matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

std::optional<platform::Accelerator> FakeShell::parse_accelerator(const std::string& text) {
  return platform::parse_accelerator(text);
}

bool FakeShell::press(const std::string& accelerator) {
  // Matches the accelerator text exactly, unlike register_global_hotkey, which compares parsed
  // combinations; a press sends Pressed and then Released.
  for (auto& h : hotkeys) {
    if (h.accelerator == accelerator) {
      auto handler = h.handler;  // the handler may replace the list
      handler(KeyState::Pressed);
      handler(KeyState::Released);
      return true;
    }
  }
  return false;
}

// Example: steady is 1000 and two timers are due at 1200, added in that order. advance(500) runs
// both in seq order with steady at 1200, and both clocks end 500 ms later. Timers added by a
// running timer that fall due by the end also run in this call.
void FakeShell::advance(int64_t ms) {
  const int64_t end = steady + ms;
  for (;;) {
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (it == timers_.end() || it->due > end) break;
    // The wall clock moves by the same amount as steady, so the two clocks stay a fixed distance
    // apart.
    wall += it->due - steady;
    steady = it->due;
    // The function is moved out and its entry erased before it runs, so it may add timers to the
    // vector without invalidating the iterator.
    auto fn = std::move(it->fn);
    timers_.erase(it);
    fn();
  }
  wall += end - steady;
  steady = end;
}

// Runs until the queue is empty, including tasks queued by the tasks it runs.
void FakeShell::run_tasks() {
  while (!tasks_.empty()) {
    auto fn = std::move(tasks_.front());
    tasks_.pop_front();
    fn();
  }
}

bool FakeShell::find_window(const std::string& label) { return windows.count(label) > 0; }

Status FakeShell::build_window(const WindowSpec& spec) {
  // The call is logged and any injected failure applied before the duplicate check, so a refused
  // duplicate still shows in calls.
  if (record("build_window", spec.label)) return Status::fail("injected failure");
  if (windows.count(spec.label)) return Status::fail("a window with the label `" + spec.label + "` already exists");
  FakeWindow& w = windows[spec.label];
  w.spec = spec;
  w.visible = spec.visible;
  w.title = spec.title;
  w.width = spec.width;
  w.height = spec.height;
  if (spec.position) w.position = {spec.position->x, spec.position->y};
  return {};
}

Status FakeShell::window_op(const std::string& op, const std::string& label) {
  if (record(op, label)) return Status::fail("injected failure");
  if (!windows.count(label)) return Status::fail("window not found");
  return {};
}

Status FakeShell::show_window(const std::string& label) {
  Status s = window_op("show_window", label);
  // The visible flag changes only when window_op succeeded.
  if (s) windows[label].visible = true;
  return s;
}

Status FakeShell::hide_window(const std::string& label) {
  Status s = window_op("hide_window", label);
  if (s) windows[label].visible = false;
  return s;
}

Status FakeShell::unminimize_window(const std::string& label) {
  Status s = window_op("unminimize_window", label);
  if (s) windows[label].minimized = false;
  return s;
}

Status FakeShell::focus_window(const std::string& label) { return window_op("focus_window", label); }
Status FakeShell::center_window(const std::string& label) { return window_op("center_window", label); }

Status FakeShell::set_window_title(const std::string& label, const std::string& title) {
  if (record("set_window_title", label, title)) return Status::fail("injected failure");
  if (!windows.count(label)) return Status::fail("window not found");
  windows[label].title = title;
  return {};
}

std::optional<bool> FakeShell::is_window_visible(const std::string& label) {
  // Logs the query even for an unknown label; an injected failure and an unknown label both give
  // none.
  if (record("is_window_visible", label) || !windows.count(label)) return std::nullopt;
  return windows[label].visible;
}

std::optional<PhysPos> FakeShell::get_window_position(const std::string& label) {
  if (record("get_window_position", label) || !windows.count(label)) return std::nullopt;
  return windows[label].position;
}

Status FakeShell::move_window(const std::string& label, PhysPos pos) {
  if (record("move_window", label, std::to_string(pos.x) + "," + std::to_string(pos.y)))
    return Status::fail("injected failure");
  if (!windows.count(label)) return Status::fail("window not found");
  windows[label].position = pos;
  return {};
}

Status FakeShell::resize_window(const std::string& label, double width, double height) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (record("resize_window", label, size)) return Status::fail("injected failure");
  if (!windows.count(label)) return Status::fail("window not found");
  windows[label].width = width;
  windows[label].height = height;
  return {};
}

std::optional<double> FakeShell::get_scale_factor(const std::string& label) {
  if (record("get_scale_factor", label) || !windows.count(label)) return std::nullopt;
  return windows[label].scale;
}

std::optional<MonitorInfo> FakeShell::get_primary_monitor() {
  if (record("get_primary_monitor")) return std::nullopt;
  return primary_monitor;
}

std::vector<Shell::Rect> FakeShell::monitor_areas() { return monitors; }

// The label part of the log is empty, so only a bare "work_area_at" entry in fail makes this call
// fail.
std::optional<Shell::Rect> FakeShell::work_area_at(PhysPos point) {
  if (record("work_area_at", "", std::to_string(point.x) + "," + std::to_string(point.y)))
    return std::nullopt;
  // Distance from the point to a monitor along each axis; 0 inside it.
  auto gap = [](int64_t v, int64_t from, int64_t size) {
    // The last pixel inside a monitor is from+size-1, so x 1920 on a 1920-wide monitor at 0 is 1
    // away.
    return v < from ? from - v : v >= from + size ? v - (from + size - 1) : 0;
  };
  std::optional<size_t> nearest;
  int64_t best = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const Rect& m = monitors[i];
    const int64_t dx = gap(point.x, m.x, m.width), dy = gap(point.y, m.y, m.height);
    const int64_t d = dx * dx + dy * dy;
    // Keeps the monitor with the smallest squared distance, and ties go to the earlier one. With
    // the default 0,0,1920x1080 monitor, point 2000,500 has dx 81 and dy 0, so its distance is
    // 6561.
    if (!nearest || d < best) nearest = i, best = d;
  }
  // No monitors at all gives none.
  if (!nearest) return std::nullopt;
  // A monitor without a matching work_areas entry answers with its whole rectangle.
  return *nearest < work_areas.size() ? work_areas[*nearest] : monitors[*nearest];
}

Status FakeShell::pin_window_on_top(const std::string& label, bool on) {
  if (record("pin_window_on_top", label, on ? "true" : "false")) return Status::fail("injected failure");
  if (!windows.count(label)) return Status::fail("window not found");
  windows[label].pinned = on;
  return {};
}

Status FakeShell::set_click_through(const std::string& label, bool on) {
  if (record("set_click_through", label, on ? "true" : "false")) return Status::fail("injected failure");
  if (!windows.count(label)) return Status::fail("window not found");
  windows[label].click_through = on;
  return {};
}

Status FakeShell::broadcast_event(const std::string& name, const Json& payload) {
  if (record("broadcast_event", name)) return Status::fail("injected failure");
  events.emplace_back(name, payload);
  return {};
}

Status FakeShell::open_context_menu(const std::string& label, const std::vector<MenuItem>& items) {
  if (record("open_context_menu", label)) return Status::fail("injected failure");
  context_menus.emplace_back(label, items);
  return {};
}

Status FakeShell::create_tray_icon(const TraySpec& spec) {
  if (record("create_tray_icon", spec.id)) return Status::fail("injected failure");
  // Only one tray icon is held; a second create_tray_icon replaces the first and makes it visible
  // again.
  tray = spec;
  tray_visible = true;
  return {};
}

bool FakeShell::find_tray_icon(const std::string& id) { return tray && tray->id == id; }

Status FakeShell::set_tray_visible(const std::string& id, bool visible) {
  if (record("set_tray_visible", id, visible ? "true" : "false")) return Status::fail("injected failure");
  // A tray icon with another id counts as absent.
  if (!find_tray_icon(id)) return Status::fail("no tray icon");
  tray_visible = visible;
  return {};
}

Status FakeShell::register_global_hotkey(const std::string& accelerator,
                                         std::function<void(KeyState)> handler) {
  if (record("register_global_hotkey", accelerator)) return Status::fail("injected failure");
  // Parsed accelerators are compared, so "ctrl+a" collides with an earlier "Ctrl+A". An unparsable
  // text fails after it has already been logged.
  const auto combination = parse_accelerator(accelerator);
  if (!combination) return Status::fail("cannot parse accelerator");
  // A combination is taken however its text is written, as with the real backends.
  for (const auto& t : taken_elsewhere)
    if (parse_accelerator(t) == combination) return Status::fail("hotkey already registered");
  for (const auto& h : hotkeys)
    if (parse_accelerator(h.accelerator) == combination) return Status::fail("hotkey already registered");
  hotkeys.push_back({accelerator, std::move(handler)});
  return {};
}

Status FakeShell::unregister_all_hotkeys() {
  if (record("unregister_all_hotkeys")) return Status::fail("injected failure");
  hotkeys.clear();
  return {};
}

Status FakeShell::show_notification(const std::string& title, const std::string& body) {
  if (record("show_notification", title)) return Status::fail("injected failure");
  notifications.emplace_back(title, body);
  return {};
}

Status FakeShell::enable_autostart() {
  if (record("enable_autostart")) return Status::fail("injected failure");
  autostart_enabled = true;
  return {};
}

Status FakeShell::disable_autostart() {
  if (record("disable_autostart")) return Status::fail("injected failure");
  autostart_enabled = false;
  return {};
}

std::optional<bool> FakeShell::is_autostart_enabled() {
  if (record("is_autostart_enabled")) return std::nullopt;
  return autostart_enabled;
}

Status FakeShell::open_in_shell(const std::string& target) {
  if (record("open_in_shell", target)) return Status::fail("injected failure");
  return {};
}

void FakeShell::exit_app() {
  record("exit_app");
  // Throws instead of ending the process, so a test can catch ExitCalled after the call was
  // logged.
  throw ExitCalled();
}

std::optional<std::filesystem::path> FakeShell::resolve_data_dir() {
  // Checks fail directly without logging the call, unlike most operations.
  if (fail.count("resolve_data_dir")) return std::nullopt;
  return data_dir;
}

std::optional<std::string> FakeShell::get_env(const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> FakeShell::os_build_number() { return build_number; }
bool FakeShell::has_webview() { return webview; }
int64_t FakeShell::wall_ms() { return wall; }
int64_t FakeShell::steady_ms() { return steady; }

void FakeShell::post_to_ui_thread(std::function<void()> fn) {
  record("post_to_ui_thread");
  // Runs the function at once on the calling thread, which matches on_ui_thread always answering
  // true.
  fn();
}

bool FakeShell::on_ui_thread() { return true; }

void FakeShell::spawn_task(std::function<void()> fn) {
  record("spawn_task");
  // When queue_tasks is false, the task runs before spawn_task returns.
  if (queue_tasks)
    tasks_.push_back(std::move(fn));
  else
    fn();
}

void FakeShell::run_after(int64_t delay_ms, std::function<void()> fn) {
  record("run_after", {}, std::to_string(delay_ms));
  // A negative delay falls due at the current steady time. seq keeps timers with the same due time
  // in the order they were added.
  timers_.push_back({steady + std::max<int64_t>(0, delay_ms), timer_seq_++, std::move(fn)});
}

bool FakeShell::spawn_thread(const std::string& name, std::function<void()> fn) {
  // On an injected failure the function neither runs nor enters thread_names; otherwise it runs to
  // completion before true is returned.
  if (record("spawn_thread", name)) return false;
  thread_names.push_back(name);
  fn();
  return true;
}

int FakeShell::run(AppHandlers h) {
  record("run");
  handlers = std::move(h);
  // The handlers are kept for the test and setup runs at once; the exit code is 0 when setup
  // succeeds or is absent, and 1 when it fails.
  Status s = handlers.setup ? handlers.setup() : Status{};
  return s ? 0 : 1;
}

}  // namespace glint::fake
