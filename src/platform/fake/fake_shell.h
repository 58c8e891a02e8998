// A Shell for unit tests: windows are records, every call is logged as a
// line ("show_window main"), failures are injected by operation name, and
// time only moves when the test says so.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/accelerator.h"
#include "platform/shell.h"

namespace glint::fake {

// Thrown by exit_app so that a test can observe the end of the process.
struct ExitCalled : std::runtime_error {
  ExitCalled() : std::runtime_error("exit_app") {}
};

struct FakeWindow {
  WindowSpec spec;
  bool visible = false;
  bool minimized = false;
  bool pinned = false;
  bool click_through = false;
  PhysPos position;
  double scale = 1.0;
  double width = 0, height = 0;
  std::string title;
};

struct FakeHotkey {
  std::string accelerator;
  std::function<void(KeyState)> handler;
};

class FakeShell : public Shell {
 public:
  // --- what the test arranges ---
  std::optional<std::filesystem::path> data_dir;
  std::map<std::string, std::string> env;
  std::optional<uint32_t> build_number = 22631;
  bool webview = true;
  int64_t wall = 1'700'000'000'000;
  int64_t steady = 1'000'000;
  std::optional<MonitorInfo> primary_monitor = MonitorInfo{1920, 1080, 1.0};
  std::vector<Rect> monitors{{0, 0, 1920, 1080}};
  // Each monitor's work area, in the order of monitors; a monitor past the
  // end of this list works on the whole of its area.
  std::vector<Rect> work_areas;
  std::optional<bool> autostart_enabled = false;
  // "op" fails for every label, "op label" for one window.
  std::set<std::string> fail;
  // Accelerators another program holds.
  std::set<std::string> taken_elsewhere;
  // Tasks are queued until run_tasks() when true; else run at once.
  bool queue_tasks = false;

  // --- what the test observes ---
  std::vector<std::string> calls;
  std::map<std::string, FakeWindow> windows;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::string, std::vector<MenuItem>>> context_menus;
  std::optional<TraySpec> tray;
  bool tray_visible = false;
  std::vector<FakeHotkey> hotkeys;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> thread_names;
  AppHandlers handlers;

  FakeWindow& window(const std::string& label) { return windows.at(label); }
  // Adds a window without going through build_window.
  FakeWindow& add_window(const std::string& label, bool visible = true);
  std::vector<std::string> calls_matching(const std::string& prefix) const;
  // Presses the hotkey registered for the accelerator; false when none is.
  bool press(const std::string& accelerator);
  // Moves both clocks and runs the timers that fall due.
  void advance(int64_t ms);
  void run_tasks();
  // Parses an accelerator with the grammar of the real backends.
  static std::optional<platform::Accelerator> parse_accelerator(const std::string& text);

  // --- Shell ---
  bool find_window(const std::string& label) override;
  Status build_window(const WindowSpec& spec) override;
  Status show_window(const std::string& label) override;
  Status hide_window(const std::string& label) override;
  Status unminimize_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  Status center_window(const std::string& label) override;
  Status set_window_title(const std::string& label, const std::string& title) override;
  std::optional<bool> is_window_visible(const std::string& label) override;
  std::optional<PhysPos> get_window_position(const std::string& label) override;
  Status move_window(const std::string& label, PhysPos pos) override;
  Status resize_window(const std::string& label, double width, double height) override;
  std::optional<double> get_scale_factor(const std::string& label) override;
  std::optional<MonitorInfo> get_primary_monitor() override;
  std::vector<Rect> monitor_areas() override;
  std::optional<Rect> work_area_at(PhysPos point) override;
  Status pin_window_on_top(const std::string& label, bool on) override;
  Status set_click_through(const std::string& label, bool on) override;
  Status broadcast_event(const std::string& name, const Json& payload) override;
  Status open_context_menu(const std::string& label, const std::vector<MenuItem>& items) override;
  Status create_tray_icon(const TraySpec& spec) override;
  bool find_tray_icon(const std::string& id) override;
  Status set_tray_visible(const std::string& id, bool visible) override;
  Status register_global_hotkey(const std::string& accelerator,
                                std::function<void(KeyState)> handler) override;
  Status unregister_all_hotkeys() override;
  Status show_notification(const std::string& title, const std::string& body) override;
  Status enable_autostart() override;
  Status disable_autostart() override;
  std::optional<bool> is_autostart_enabled() override;
  Status open_in_shell(const std::string& target) override;
  [[noreturn]] void exit_app() override;
  std::optional<std::filesystem::path> resolve_data_dir() override;
  std::optional<std::string> get_env(const std::string& name) override;
  std::optional<uint32_t> os_build_number() override;
  bool has_webview() override;
  int64_t wall_ms() override;
  int64_t steady_ms() override;
  void post_to_ui_thread(std::function<void()> fn) override;
  bool on_ui_thread() override;
  void spawn_task(std::function<void()> fn) override;
  void run_after(int64_t delay_ms, std::function<void()> fn) override;
  bool spawn_thread(const std::string& name, std::function<void()> fn) override;
  int run(AppHandlers handlers) override;

 private:
  // Records the call; true when the test asked it to fail.
  bool record(const std::string& op, const std::string& label = {}, const std::string& extra = {});
  Status window_op(const std::string& op, const std::string& label);

  struct Timer {
    int64_t due;
    uint64_t seq;
    std::function<void()> fn;
  };
  std::vector<Timer> timers_;
  uint64_t timer_seq_ = 0;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace glint::fake
