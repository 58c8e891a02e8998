// The platform interface. Application logic talks only to Shell; each backend
// (GTK on Linux, Win32 on Windows, the fake for tests) implements it. No
// exception crosses this boundary: failures come back as Status or nullopt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glint {

using Json = nlohmann::json;

// Success, or the text of what failed.
class Status {
 public:
  Status() = default;
  static Status fail(std::string text) {
    Status s;
    s.ok_ = false;
    s.error_ = std::move(text);
    return s;
  }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

// Who the program is: the shells name the data folder and the tray after it.
struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PhysPos {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysPos&) const = default;
};

struct LogicalPos {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const LogicalPos&) const = default;
};

struct MonitorInfo {
  int64_t width = 0;   // physical pixels
  int64_t height = 0;  // physical pixels
  double scale = 1.0;
};

struct WindowSpec {
  std::string label;
  std::string page;  // key in the embedded page table, without the leading "/"
  std::string title;
  double width = 0;  // logical inner size
  double height = 0;
  std::optional<std::pair<double, double>> min_size;
  bool resizable = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool visible = true;
  std::optional<LogicalPos> position;  // none: chosen by the system
};

struct MenuItem {
  std::string id;
  std::string text;
  bool operator==(const MenuItem&) const = default;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct WindowEvent {
  // PageProcessEnded: the process that runs the window's page ended; the
  // shell loads the page again by itself.
  enum class Kind { Moved, CloseRequested, PageProcessEnded, Other };
  Kind kind = Kind::Other;
  PhysPos position;    // Moved: the new outer position
  std::string reason;  // PageProcessEnded: how it ended
  bool close_cancelled = false;
  // Inside a close request: keeps the window alive.
  void cancel_close() { close_cancelled = true; }
};

// One page call. Answered exactly once, from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(Json value) = 0;
};

struct CommandCall {
  std::string name;
  Json args;          // the page's argument object
  std::string label;  // the calling window
  std::shared_ptr<Reply> reply;
};

// What the application gives the shell when the event loop starts.
struct AppHandlers {
  // Runs once on the main thread when the loop starts; a failure ends the process.
  std::function<Status()> setup;
  // Every page call that is not one of the shell's own; false: not handled.
  std::function<bool(CommandCall&)> command;
  std::function<void(const std::string& label, WindowEvent&)> window_event;
  std::function<void(const std::string& item_id)> menu_event;
  std::function<void(const TrayEvent&)> tray_event;
};

enum class KeyState { Pressed, Released };

class Shell {
 public:
  virtual ~Shell() = default;

  // --- windows (labels: main, settings, rank, news, chart) ---
  virtual bool find_window(const std::string& label) = 0;
  // Callable from any thread; the caller waits for the outcome. Fails when
  // the label is taken.
  virtual Status build_window(const WindowSpec& spec) = 0;
  virtual Status show_window(const std::string& label) = 0;
  virtual Status hide_window(const std::string& label) = 0;
  virtual Status unminimize_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  virtual Status center_window(const std::string& label) = 0;
  virtual Status set_window_title(const std::string& label, const std::string& title) = 0;
  virtual std::optional<bool> is_window_visible(const std::string& label) = 0;
  virtual std::optional<PhysPos> get_window_position(const std::string& label) = 0;
  virtual Status move_window(const std::string& label, PhysPos pos) = 0;
  // Logical inner size.
  virtual Status resize_window(const std::string& label, double width, double height) = 0;
  virtual std::optional<double> get_scale_factor(const std::string& label) = 0;
  virtual std::optional<MonitorInfo> get_primary_monitor() = 0;
  // Every monitor's area in physical pixels: x, y, width, height.
  struct Rect {
    int64_t x = 0, y = 0, width = 0, height = 0;
  };
  virtual std::vector<Rect> monitor_areas() = 0;
  // The work area, in physical pixels, of the monitor that holds the physical
  // point, or of the nearest one when none holds it; none with no monitor.
  virtual std::optional<Rect> work_area_at(PhysPos point) = 0;
  virtual Status pin_window_on_top(const std::string& label, bool on) = 0;
  virtual Status set_click_through(const std::string& label, bool on) = 0;

  // --- events to every page and listener ---
  virtual Status broadcast_event(const std::string& name, const Json& payload) = 0;

  // --- menus and tray ---
  // Pops up a menu at the mouse over the window; the choice reaches
  // AppHandlers::menu_event.
  virtual Status open_context_menu(const std::string& label, const std::vector<MenuItem>& items) = 0;
  virtual Status create_tray_icon(const TraySpec& spec) = 0;
  virtual bool find_tray_icon(const std::string& id) = 0;
  virtual Status set_tray_visible(const std::string& id, bool visible) = 0;

  // --- global hotkeys ---
  // Parses the accelerator text and registers it system-wide. Fails on text it
  // cannot parse and on a combination that is taken (also by this program).
  virtual Status register_global_hotkey(const std::string& accelerator,
                                        std::function<void(KeyState)> handler) = 0;
  virtual Status unregister_all_hotkeys() = 0;

  // --- desktop ---
  virtual Status show_notification(const std::string& title, const std::string& body) = 0;
  virtual Status enable_autostart() = 0;
  virtual Status disable_autostart() = 0;
  virtual std::optional<bool> is_autostart_enabled() = 0;
  virtual Status open_in_shell(const std::string& target) = 0;
  [[noreturn]] virtual void exit_app() = 0;

  // --- files, environment, system ---
  // The roaming application data folder joined with the identifier, resolved
  // at each call.
  virtual std::optional<std::filesystem::path> resolve_data_dir() = 0;
  virtual std::optional<std::string> get_env(const std::string& name) = 0;
  // The OS build number, or none when it cannot be read.
  virtual std::optional<uint32_t> os_build_number() = 0;
  // Whether this build can show webview windows at all.
  virtual bool has_webview() = 0;

  // --- clocks ---
  virtual int64_t wall_ms() = 0;    // milliseconds since the Unix epoch
  virtual int64_t steady_ms() = 0;  // monotonic

  // --- threads and tasks ---
  // Runs on the main thread; at once when called there.
  virtual void post_to_ui_thread(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() = 0;
  // Runs on the shared worker pool.
  virtual void spawn_task(std::function<void()> fn) = 0;
  // Runs fn on the main thread once delay_ms have passed.
  virtual void run_after(int64_t delay_ms, std::function<void()> fn) = 0;
  // A detached thread, optionally named; a name too long for the OS is cut.
  virtual bool spawn_thread(const std::string& name, std::function<void()> fn) = 0;

  // Installs the handlers and runs the event loop on the calling (main)
  // thread; setup runs once when the loop starts. Returns the exit code.
  virtual int run(AppHandlers handlers) = 0;
};

}  // namespace glint
