// The Windows backend: a message-only window and its message loop on the main
// thread carry the posted closures, timers, hotkeys and tray callbacks. This
// build has no webview windows, so every window operation reports that the
// window does not exist.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/shell.h"

namespace glint::win32 {

// The work area of the monitor that holds the point, or of the nearest one.
std::optional<Shell::Rect> work_area_at_point(POINT point);

class Win32Shell : public Shell {
 public:
  explicit Win32Shell(const AppIdentity& identity);
  ~Win32Shell() override;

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
  static LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // Runs fn on the main thread and waits for its result.
  template <class T>
  T on_ui(std::function<T()> fn);
  void on_tray_message(LPARAM lp);
  void on_taskbar_created();
  void show_tray_menu();
  bool tray_add(UINT uid, bool with_balloon, const std::wstring& title, const std::wstring& body);
  void tray_remove(UINT uid);
  void balloon(const std::string& title, const std::string& body);
  void worker();

  AppIdentity identity_;
  AppHandlers handlers_;
  DWORD ui_thread_id_ = 0;
  HWND msg_hwnd_ = nullptr;  // message-only: posts, timers, hotkeys, tray callbacks
  // Hidden top-level window: owns the popup menus and, unlike a message-only
  // window, hears broadcasts such as the taskbar's creation.
  HWND menu_owner_ = nullptr;
  UINT taskbar_created_ = 0;  // the registered "TaskbarCreated" message
  HICON icon_ = nullptr;

  // Main thread only.
  std::optional<TraySpec> tray_;
  bool tray_visible_ = false;
  bool tray_added_ = false;
  uint64_t balloon_gen_ = 0;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
  std::map<int, std::function<void(KeyState)>> hotkey_handlers_;
  std::map<std::pair<uint32_t, uint32_t>, int> held_hotkeys_;  // (modifiers, key) -> id
  int next_hotkey_id_ = 1;

  // The task pool, started at the first task.
  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::deque<std::function<void()>> pool_queue_;
  int pool_threads_ = 0;
  int pool_idle_ = 0;
};

}  // namespace glint::win32
