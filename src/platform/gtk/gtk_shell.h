// The Linux backend: GTK 3 windows with WebKitGTK webviews, the page bridge,
// the GLib main loop and worker pool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gtk/embedded_pages.h"
#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GThreadPool GThreadPool;

namespace glint::gtk {

struct GtkWin;
class TrayHost;
class HotkeyHost;

// Reloading the pages after their web process ended: the first reload soon,
// then twice as late each time the process ends again within a minute of a
// reload, so that a process that keeps ending does not make the program spin.
constexpr int64_t WEB_RELOAD_FIRST_MS = 500, WEB_RELOAD_MAX_MS = 60000, WEB_PROCESS_STABLE_MS = 60000;
int64_t web_reload_delay(int64_t since_last_reload_ms, int64_t previous_delay_ms);

// A page call: the calling document's own mark and the call's number in it,
// so that an answer reaches only the document that asked.
struct PageCallId {
  std::string page;
  uint64_t n = 0;
};

class GtkShell : public Shell {
 public:
  GtkShell(const AppIdentity& identity, int* argc, char*** argv);
  ~GtkShell() override;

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

  // Bridge plumbing, called from GTK signal handlers on the main thread.
  void on_script_message(GtkWin& win, const std::string& text);
  void on_window_moved(GtkWin& win);
  bool on_close_requested(GtkWin& win);
  void on_web_process_ended(GtkWin& win, const char* reason);
  void refit_see_through_windows();
  void answer(const std::string& label, const PageCallId& id, bool ok, const Json& value);
  const EmbeddedPage* page(const std::string& path) const;
  const std::string& scheme_origin() const;

  // Test hook, main thread only: runs `body` as an async function in the window's page and hands
  // done the awaited result as text, or "error: " and the failure. Not used by the program.
  void evaluate_for_test(const std::string& label, const std::string& body,
                         std::function<void(std::string)> done);

 private:
  GtkWin* win(const std::string& label);
  Status build_window_here(const WindowSpec& spec);
  // The window's webview with the page bridge, loading the page.
  void build_view(GtkWin& w, const std::string& page);
  // Runs fn with the window on the main thread; fails when there is none.
  Status with_window(const std::string& label, std::function<void(GtkWin&)> fn);
  void shell_command(GtkWin& win, const PageCallId& id, const std::string& cmd, const Json& args);
  // Runs fn on the main thread and waits for its result.
  template <class T>
  T on_ui(std::function<T()> fn);
  void reload_pages();

  AppIdentity identity_;
  AppHandlers handlers_;
  std::thread::id ui_thread_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* process_view_ = nullptr;  // the view whose web process every window shares
  GThreadPool* pool_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWin>> windows_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<HotkeyHost> hotkeys_;
  bool reload_pending_ = false;
  int64_t reload_delay_ms_ = WEB_RELOAD_FIRST_MS;
  int64_t last_reload_ms_ = INT64_MIN / 2;
};

}  // namespace glint::gtk
