/*
 * Implements the desktop shell on Windows around a hidden message-only window created on the
 * thread that constructs the object, which acts as the UI thread. Other threads reach that thread
 * by posting heap closures as WM_APP_RUN, and on_ui turns such a post into a blocking call with a
 * result. Timers, hotkeys and tray callbacks arrive as messages that run's loop dispatches to
 * on_message, which works on timers_, hotkey_handlers_ and the tray state. Window calls fail
 * because this build has no webview. Autostart is a value under the user's Run key, and spawn_task
 * feeds a small pool of detached worker threads.
 */
#include "platform/win32/win32_shell.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <type_traits>

#include "platform/thread.h"
#include "platform/win32/accelerator.h"
#include "platform/win32/wtext.h"

namespace glint::win32 {

namespace {

// on_message takes ownership of the posted pointer and deletes it after running the closure.
constexpr UINT WM_APP_RUN = WM_APP + 40;   // lParam: a heap std::function<void()>
constexpr UINT WM_APP_TRAY = WM_APP + 41;  // tray icon callbacks
constexpr UINT TRAY_UID = 1;
constexpr UINT BALLOON_UID = 2;  // temporary icon for balloons while the tray icon is hidden
// The balloon icon is removed 12 seconds after it is shown.
constexpr int64_t BALLOON_ICON_MS = 12000;
// spawn_task never starts more worker threads than this; they run until the process ends.
constexpr int POOL_MAX_THREADS = 4;
constexpr const wchar_t* CLASS_NAME = L"GlintShellMessages";
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* RUN_VALUE = L"Torvaglint";

// {3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}
constexpr GUID ROAMING_APP_DATA = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

const char* WINDOW_NOT_FOUND = "window not found";

// Uses the system text for the code, trimmed of the trailing newline and spaces it carries. When
// no text is found, falls back to the number.
std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

Status last_error() {
  return Status::fail(error_text(GetLastError()));
}

template <size_t N>
void copy_truncated(wchar_t (&dst)[N], const std::wstring& src) {
  // Keeps the last slot for the terminator. A 200-character source in a 128-slot array keeps 127
  // characters.
  const size_t n = std::min(src.size(), N - 1);
  std::copy_n(src.data(), n, dst);
  dst[n] = L'\0';
}

// None when the variable is unset. A zero length with any other error counts as an empty value.
std::optional<std::wstring> env_w(const wchar_t* name) {
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  // The first call's count includes the terminator; the second returns the length without it.
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  // A count of n or more means the value grew between the two calls.
  if (got >= n) return std::nullopt;  // changed meanwhile
  value.resize(got);
  return value;
}

std::wstring exe_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    // A result that fills the whole buffer may be cut short, so the buffer doubles and the call is
    // repeated, giving up beyond 32768 units.
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() > 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Win32Shell::Win32Shell(const AppIdentity& identity) : identity_(identity) {
  // on_ui_thread compares against this id, so the object must be constructed on the thread that
  // will call run.
  ui_thread_id_ = GetCurrentThreadId();
  HINSTANCE inst = GetModuleHandleW(nullptr);
  // Resource 1 is loaded at the small-icon size, and the stock application icon is used when it is
  // absent.
  icon_ = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                        GetSystemMetrics(SM_CYSMICON), 0));
  if (!icon_) icon_ = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  WNDCLASSW wc{};
  wc.lpfnWndProc = &Win32Shell::wnd_proc;
  wc.hInstance = inst;
  wc.lpszClassName = CLASS_NAME;
  RegisterClassW(&wc);  // an existing class serves as well
  // Explorer broadcasts this message when the taskbar is recreated, and on_message turns it into
  // on_taskbar_created.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // this is passed as the creation parameter so that wnd_proc can attach the object to the window.
  msg_hwnd_ = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, this);
  // A top-level tool window owns the tray menu, because the menu needs an owner that can take the
  // foreground.
  menu_owner_ =
      CreateWindowExW(WS_EX_TOOLWINDOW, CLASS_NAME, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, this);
}

Win32Shell::~Win32Shell() {
  // Only the main tray icon is removed here, and only if it was added.
  if (tray_added_) tray_remove(TRAY_UID);
  if (menu_owner_) DestroyWindow(menu_owner_);
  if (msg_hwnd_) DestroyWindow(msg_hwnd_);
}

LRESULT CALLBACK Win32Shell::wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE is the first message that carries the object pointer. Messages handled before it
  // go to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self) return self->on_message(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32Shell::on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A failed registration leaves 0, which must not be matched against real messages.
  if (taskbar_created_ && msg == taskbar_created_) {
    on_taskbar_created();
    return 0;
  }
  switch (msg) {
    case WM_APP_RUN: {
      // The unique_ptr frees the closure even when it is empty or throws.
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
      if (fn && *fn) (*fn)();
      return 0;
    }
    case WM_TIMER: {
      // Killing the timer first makes every timer fire once.
      KillTimer(hwnd, wp);
      auto it = timers_.find(wp);
      if (it == timers_.end()) return 0;
      // The callback is moved out and erased before it runs, so it may schedule new timers without
      // disturbing the map.
      auto fn = std::move(it->second);
      timers_.erase(it);
      if (fn) fn();
      return 0;
    }
    case WM_HOTKEY: {
      auto it = hotkey_handlers_.find(int(wp));
      if (it != hotkey_handlers_.end()) {
        auto handler = it->second;  // the handler may replace every hotkey
        handler(KeyState::Pressed);
      }
      return 0;
    }
    case WM_APP_TRAY:
      // Accepts the icon id either as the whole wParam or in its low word.
      if (LOWORD(wp) == TRAY_UID || wp == TRAY_UID) on_tray_message(lp);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

template <class T>
T Win32Shell::on_ui(std::function<T()> fn) {
  // Runs inline on the UI thread, because posting and then waiting there would block forever.
  if (on_ui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = task->get_future();
  // The shared_ptr keeps the task alive until the posted closure runs. If the closure is destroyed
  // without running, the broken promise makes get throw.
  post_to_ui_thread([task] { (*task)(); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    // The closure was dropped (the message queue is full or gone).
    if constexpr (std::is_same_v<T, Status>)
      return Status::fail("the main thread cannot be reached");
    else
      return T{};
  }
}

// --- windows: this build has none ---

bool Win32Shell::find_window(const std::string&) {
  // Every window call below reports the window as missing or absent, since this build creates
  // none.
  return false;
}
Status Win32Shell::build_window(const WindowSpec&) {
  return Status::fail("this build has no webview windows");
}
Status Win32Shell::show_window(const std::string&) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::hide_window(const std::string&) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::unminimize_window(const std::string&) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::focus_window(const std::string&) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::center_window(const std::string&) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::set_window_title(const std::string&, const std::string&) {
  return Status::fail(WINDOW_NOT_FOUND);
}
std::optional<bool> Win32Shell::is_window_visible(const std::string&) {
  return std::nullopt;
}
std::optional<PhysPos> Win32Shell::get_window_position(const std::string&) {
  return std::nullopt;
}
Status Win32Shell::move_window(const std::string&, PhysPos) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::resize_window(const std::string&, double, double) {
  return Status::fail(WINDOW_NOT_FOUND);
}
std::optional<double> Win32Shell::get_scale_factor(const std::string&) {
  return std::nullopt;
}

std::optional<MonitorInfo> Win32Shell::get_primary_monitor() {
  MonitorInfo m;
  m.width = GetSystemMetrics(SM_CXSCREEN);
  m.height = GetSystemMetrics(SM_CYSCREEN);
  if (m.width <= 0 || m.height <= 0) return std::nullopt;
  HDC dc = GetDC(nullptr);
  if (dc) {
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    // Scale is the system DPI over 96, so 144 DPI gives 1.5. When the DPI cannot be read, the
    // default scale of MonitorInfo stays.
    if (dpi > 0) m.scale = dpi / 96.0;
    ReleaseDC(nullptr, dc);
  }
  return m;
}

std::vector<Shell::Rect> Win32Shell::monitor_areas() {
  std::vector<Rect> areas;
  // Collects the full bounds of each monitor, taskbar included, in virtual-screen coordinates.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT r, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<Rect>*>(p)->push_back(
            {r->left, r->top, r->right - r->left, r->bottom - r->top});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}

std::optional<Shell::Rect> work_area_at_point(POINT point) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // A point outside every monitor falls to the nearest one, so a result is given unless the
  // monitor info call fails.
  HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const RECT& r = info.rcWork;
  return Shell::Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::optional<Shell::Rect> Win32Shell::work_area_at(PhysPos point) {
  return work_area_at_point(POINT{point.x, point.y});
}

Status Win32Shell::pin_window_on_top(const std::string&, bool) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::set_click_through(const std::string&, bool) {
  return Status::fail(WINDOW_NOT_FOUND);
}
Status Win32Shell::broadcast_event(const std::string&, const Json&) {
  // Succeeds without sending anything.
  return {};
}  // no page listens
Status Win32Shell::open_context_menu(const std::string&, const std::vector<MenuItem>&) {
  return Status::fail(WINDOW_NOT_FOUND);
}

// --- tray ---

bool Win32Shell::tray_add(UINT uid, bool with_balloon, const std::wstring& title, const std::wstring& body) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = msg_hwnd_;
  nid.uID = uid;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_APP_TRAY;
  nid.hIcon = icon_;
  // The tooltip comes from the tray spec once it exists, otherwise from the product name, cut to
  // the tip's size.
  copy_truncated(nid.szTip, widen(tray_ ? tray_->tooltip : identity_.product_name));
  // Only the balloon icon carries the info fields when it is added.
  if (with_balloon) {
    nid.uFlags |= NIF_INFO;
    nid.dwInfoFlags = NIIF_INFO;
    copy_truncated(nid.szInfoTitle, title);
    copy_truncated(nid.szInfo, body);
  }
  return Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
}

void Win32Shell::tray_remove(UINT uid) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = msg_hwnd_;
  nid.uID = uid;
  Shell_NotifyIconW(NIM_DELETE, &nid);  // gone either way
}

Status Win32Shell::create_tray_icon(const TraySpec& spec) {
  return on_ui<Status>([this, spec]() -> Status {
    // Only one tray icon is kept; a second create fails whatever its id.
    if (tray_) return Status::fail("tray icon `" + spec.id + "` exists");
    tray_ = spec;
    tray_visible_ = true;
    // A missing notification area (no shell running yet) is not fatal: the
    // icon is added again the next time it is shown.
    tray_added_ = tray_add(TRAY_UID, false, {}, {});
    return {};
  });
}

bool Win32Shell::find_tray_icon(const std::string& id) {
  return on_ui<bool>([this, id] { return tray_ && tray_->id == id; });
}

Status Win32Shell::set_tray_visible(const std::string& id, bool visible) {
  return on_ui<Status>([this, id, visible]() -> Status {
    if (!tray_ || tray_->id != id) return Status::fail("tray icon `" + id + "` not found");
    tray_visible_ = visible;
    // Adds or removes the icon only when the wanted state differs from tray_added_, so repeated
    // calls do nothing.
    if (visible && !tray_added_) {
      if (!tray_add(TRAY_UID, false, {}, {})) return last_error();
      tray_added_ = true;
    } else if (!visible && tray_added_) {
      tray_remove(TRAY_UID);
      tray_added_ = false;
    }
    return {};
  });
}

void Win32Shell::on_tray_message(LPARAM lp) {
  // The low word of lParam holds the mouse or menu message that happened over the icon.
  const UINT what = LOWORD(lp);
  TrayEvent ev;
  switch (what) {
    case WM_LBUTTONDOWN:
      ev.kind = TrayEvent::Kind::Click, ev.button = MouseButton::Left, ev.state = ButtonState::Down;
      break;
    case WM_LBUTTONUP:
      ev.kind = TrayEvent::Kind::Click, ev.button = MouseButton::Left, ev.state = ButtonState::Up;
      break;
    case WM_LBUTTONDBLCLK:
      ev.kind = TrayEvent::Kind::DoubleClick, ev.button = MouseButton::Left;
      break;
    case WM_RBUTTONDOWN:
      ev.kind = TrayEvent::Kind::Click, ev.button = MouseButton::Right, ev.state = ButtonState::Down;
      break;
    case WM_RBUTTONUP:
      ev.kind = TrayEvent::Kind::Click, ev.button = MouseButton::Right, ev.state = ButtonState::Up;
      break;
    case WM_CONTEXTMENU:
      show_tray_menu();
      return;
    // Other notifications, such as mouse moves, are ignored.
    default:
      return;
  }
  if (handlers_.tray_event) handlers_.tray_event(ev);
  // As the notification area does by default: the menu opens when either
  // button is released over the icon, after the click has been handled.
  if (what == WM_LBUTTONUP || what == WM_RBUTTONUP) show_tray_menu();
}

void Win32Shell::on_taskbar_created() {
  // Explorer started again and knows no icons; the same message may also
  // come while the icon is still there, so it is removed before the add.
  if (!tray_) return;
  if (tray_added_) tray_remove(TRAY_UID);
  // A hidden icon stays not added; it is added when it is next shown.
  tray_added_ = tray_visible_ && tray_add(TRAY_UID, false, {}, {});
}

void Win32Shell::show_tray_menu() {
  if (!tray_ || tray_->menu.empty()) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // A copy of the items keeps the chosen index valid even if a handler replaces the tray spec.
  const std::vector<MenuItem> items = tray_->menu;
  for (size_t i = 0; i < items.size(); ++i)
    AppendMenuW(menu, MF_STRING, UINT_PTR(i + 1), widen(items[i].text).c_str());
  POINT pt{};
  GetCursorPos(&pt);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(menu_owner_);
  const int chosen = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0,
                                        menu_owner_, nullptr));
  PostMessageW(menu_owner_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // Reports the id of the chosen item; a dismissed menu returns 0 and reports nothing.
  if (chosen >= 1 && size_t(chosen) <= items.size() && handlers_.menu_event)
    handlers_.menu_event(items[size_t(chosen) - 1].id);
}

// --- hotkeys ---

Status Win32Shell::register_global_hotkey(const std::string& accelerator,
                                          std::function<void(KeyState)> handler) {
  // The text is parsed before switching threads, so unreadable text fails without waiting on the
  // UI thread.
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return Status::fail("cannot read the accelerator `" + accelerator + "`");
  return on_ui<Status>([this, a = *parsed, accelerator, handler = std::move(handler)]() mutable -> Status {
    const auto key = std::make_pair(a.modifiers, a.vk);
    // The modifier and key pair is the duplicate key, so the same combination written differently
    // is caught too.
    if (held_hotkeys_.count(key)) return Status::fail("`" + accelerator + "` is already registered");
    // Ids only grow and are never reused, even after the hotkeys are unregistered.
    const int id = next_hotkey_id_++;
    // Vista knows no MOD_NOREPEAT; there a held key repeats its press.
    bool ok = RegisterHotKey(msg_hwnd_, id, a.modifiers | MOD_NOREPEAT, a.vk);
    if (!ok && GetLastError() == ERROR_INVALID_PARAMETER) ok = RegisterHotKey(msg_hwnd_, id, a.modifiers, a.vk);
    if (!ok) return Status::fail("`" + accelerator + "` is taken: " + error_text(GetLastError()));
    held_hotkeys_[key] = id;
    hotkey_handlers_[id] = std::move(handler);
    return {};
  });
}

Status Win32Shell::unregister_all_hotkeys() {
  return on_ui<Status>([this]() -> Status {
    // Every hotkey is unregistered even after a failure, but only the first error is returned.
    Status result;
    for (const auto& [key, id] : held_hotkeys_)
      if (!UnregisterHotKey(msg_hwnd_, id) && result) result = last_error();
    held_hotkeys_.clear();
    hotkey_handlers_.clear();
    return result;
  });
}

// --- desktop ---

void Win32Shell::balloon(const std::string& title, const std::string& body) {
  const std::wstring t = widen(title), b = widen(body);
  // When the main icon is showing, its balloon is set on it and no second icon is needed.
  if (tray_ && tray_visible_ && tray_added_) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = msg_hwnd_;
    nid.uID = TRAY_UID;
    nid.uFlags = NIF_INFO;
    nid.dwInfoFlags = NIIF_INFO;
    copy_truncated(nid.szInfoTitle, t);
    copy_truncated(nid.szInfo, b);
    Shell_NotifyIconW(NIM_MODIFY, &nid);
    return;
  }
  // Stealth hides the tray icon, but alerts must still be seen: a second icon
  // carries the balloon and goes away after it.
  tray_remove(BALLOON_UID);
  if (!tray_add(BALLOON_UID, true, t, b)) return;
  // Each balloon takes a new generation, so only the timer of the latest one removes the icon.
  const uint64_t gen = ++balloon_gen_;
  run_after(BALLOON_ICON_MS, [this, gen] {
    if (gen != balloon_gen_) return;  // a newer balloon owns the icon
    tray_remove(BALLOON_UID);
  });
}

Status Win32Shell::show_notification(const std::string& title, const std::string& body) {
  // Never waits for the main thread: the quote thread notifies too.
  post_to_ui_thread([this, title, body] { balloon(title, body); });
  return {};
}

Status Win32Shell::enable_autostart() {
  const std::wstring exe = exe_path();
  if (exe.empty()) return last_error();
  // The path is quoted so that a folder with spaces still starts the program.
  const std::wstring value = L"\"" + exe + L"\"";
  HKEY key = nullptr;
  LSTATUS rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return Status::fail(error_text(DWORD(rc)));
  rc = RegSetValueExW(key, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Status::fail(error_text(DWORD(rc)));
  return {};
}

Status Win32Shell::disable_autostart() {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
  // A missing key means autostart is already off.
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return Status::fail(error_text(DWORD(rc)));
  rc = RegDeleteValueW(key, RUN_VALUE);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Status::fail(error_text(DWORD(rc)));
  return {};
}

// None when the registry cannot be read, as opposed to a known true or false.
std::optional<bool> Win32Shell::is_autostart_enabled() {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return std::nullopt;
  rc = RegQueryValueExW(key, RUN_VALUE, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (rc == ERROR_SUCCESS) return true;
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  return std::nullopt;
}

Status Win32Shell::open_in_shell(const std::string& target) {
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; smaller values are error codes and are
  // shown in the message.
  if (rc <= 32) return Status::fail("cannot open `" + target + "` (" + std::to_string(rc) + ")");
  return {};
}

void Win32Shell::exit_app() {
  // Ends the process at once, without running destructors or leaving the message loop.
  ExitProcess(0);
}

// --- files, environment, system ---

std::optional<std::filesystem::path> Win32Shell::resolve_data_dir() {
  std::filesystem::path base;
  // APPDATA names the roaming folder; it also lets a test move it.
  if (auto appdata = env_w(L"APPDATA"); appdata && !appdata->empty()) {
    base = *appdata;
  } else {
    wchar_t* path = nullptr;
    if (FAILED(SHGetKnownFolderPath(ROAMING_APP_DATA, 0, nullptr, &path)) || !path) {
      if (path) CoTaskMemFree(path);
      return std::nullopt;
    }
    base = path;
    CoTaskMemFree(path);
  }
  // A relative folder from the environment is refused and gives none.
  if (!base.is_absolute()) return std::nullopt;
  return base / widen(identity_.identifier);
}

std::optional<std::string> Win32Shell::get_env(const std::string& name) {
  auto v = env_w(widen(name).c_str());
  if (!v) return std::nullopt;
  return narrow(*v);
}

std::optional<uint32_t> Win32Shell::os_build_number() {
  // RtlGetVersion is not subject to the compatibility shims of GetVersionEx.
  struct OsVersionInfoW {
    ULONG size;
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG platform;
    wchar_t csd[128];
  };
  // Five 4-byte fields plus 128 wide characters make 276 bytes, the size RtlGetVersion expects.
  static_assert(sizeof(OsVersionInfoW) == 276);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return std::nullopt;
  using Fn = LONG(WINAPI*)(OsVersionInfoW*);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!fn) return std::nullopt;
  OsVersionInfoW info{};
  info.size = sizeof info;
  // RtlGetVersion returns 0 on success; any other status gives none.
  if (fn(&info) != 0) return std::nullopt;
  return uint32_t(info.build);
}

bool Win32Shell::has_webview() {
  return false;
}

int64_t Win32Shell::wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t Win32Shell::steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// --- threads and tasks ---

void Win32Shell::post_to_ui_thread(std::function<void()> fn) {
  // On the UI thread the closure runs at once, before this returns.
  if (on_ui_thread()) {
    fn();
    return;
  }
  auto* heap = new std::function<void()>(std::move(fn));
  // A successful post hands the closure to on_message, which deletes it; only a failed post
  // deletes it here.
  if (!PostMessageW(msg_hwnd_, WM_APP_RUN, 0, reinterpret_cast<LPARAM>(heap)))
    delete heap;  // queue full or gone
}

bool Win32Shell::on_ui_thread() {
  return GetCurrentThreadId() == ui_thread_id_;
}

void Win32Shell::worker() {
  std::unique_lock lock(pool_mu_);
  for (;;) {
    // pool_idle_ counts waiting workers under the mutex so spawn_task can tell whether one is
    // free.
    ++pool_idle_;
    pool_cv_.wait(lock, [this] { return !pool_queue_.empty(); });
    --pool_idle_;
    auto fn = std::move(pool_queue_.front());
    pool_queue_.pop_front();
    // The lock is released while the task runs, so other tasks can be queued and taken meanwhile.
    lock.unlock();
    fn();
    lock.lock();
  }
}

void Win32Shell::spawn_task(std::function<void()> fn) {
  std::lock_guard lock(pool_mu_);
  pool_queue_.push_back(std::move(fn));
  // A worker is started only when none is idle and fewer than four exist. If starting fails, the
  // task waits in the queue for an existing worker.
  if (pool_idle_ == 0 && pool_threads_ < POOL_MAX_THREADS) {
    if (platform::start_detached("glint-task", [this] { worker(); })) ++pool_threads_;
  }
  pool_cv_.notify_one();
}

void Win32Shell::run_after(int64_t delay_ms, std::function<void()> fn) {
  // Negative delays become 0, and delays are capped at INT32_MAX milliseconds to fit SetTimer.
  const UINT ms = UINT(std::clamp<int64_t>(delay_ms, 0, INT32_MAX));
  post_to_ui_thread([this, ms, fn = std::move(fn)]() mutable {
    const UINT_PTR id = next_timer_++;
    timers_[id] = std::move(fn);
    // When SetTimer fails, the callback is dropped and never runs.
    if (!SetTimer(msg_hwnd_, id, ms, nullptr)) timers_.erase(id);
  });
}

bool Win32Shell::spawn_thread(const std::string& name, std::function<void()> fn) {
  return platform::start_detached(name, std::move(fn));
}

int Win32Shell::run(AppHandlers handlers) {
  handlers_ = std::move(handlers);
  if (handlers_.setup) {
    Status s = handlers_.setup();
    // A failed setup is written to the debugger output and run returns 1 without entering the
    // loop.
    if (!s) {
      const std::wstring text = widen("setup failed: " + s.error());
      OutputDebugStringW(text.c_str());
      return 1;
    }
  }
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    // GetMessageW returns -1 on error, and the loop then ends with 1.
    if (got == -1) return 1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // After WM_QUIT the exit code is the wParam given to PostQuitMessage.
  return int(msg.wParam);
}

}  // namespace glint::win32
