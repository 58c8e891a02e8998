/*
 * Optional hooks, each switched on by its environment variable and off when that variable is unset
 * or empty. configure may start detached threads that poll a file for menu command ids or write
 * the window's visibility every 100 ms, and may replace ctx.clock. wrap_transport may send every
 * fetch to one host and port. after_paint and after_layout write the last frame and layout, each
 * through a .tmp file renamed over the target so readers see whole files, and after_refresh acts
 * once, after the first refresh that has quotes.
 */
#include "native_win/test_hooks.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "main/visibility.h"
#include "native_win/native_win.h"
#include "native_win/winsock_transport.h"
#include "platform/win32/wtext.h"

namespace glint::native_win::test_hooks {

namespace {

// An empty value counts as unset.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

class RedirectTransport : public QuoteTransport {
 public:
  // The requested host is ignored; every fetch goes to host_ on the port given to
  // WinsockTransport.
  RedirectTransport(std::string host, uint16_t port) : host_(std::move(host)), inner_(port) {}
  BytesOrError fetch(const std::string&, const std::string& request, size_t max_bytes) override {
    return inner_.fetch(host_, request, max_bytes);
  }

 private:
  std::string host_;
  WinsockTransport inner_;
};

// Handled in native_wnd_proc's default branch through menu_command.
constexpr UINT WM_APP_TEST_MENU = WM_APP + 9;

// Polls the file for a command id and hands it to the window thread.
void watch_menu_file(NativeContext& ctx, const std::string& path) {
  // The detached thread loops forever and keeps this pointer, so the context must outlive the
  // process's use of it.
  NativeContext* c = &ctx;
  std::thread([c, path] {
    for (;; Sleep(100)) {
      HWND h = reinterpret_cast<HWND>(c->hwnd.load());
      if (!h) continue;
      int id = 0;
      {
        std::ifstream in(path);
        // A missing file or one without an integer is retried after 100 ms; the stream closes at
        // the end of this scope, before the file is deleted.
        if (!(in >> id)) continue;
      }
      DeleteFileA(path.c_str());
      // The id rides in wParam and is read back by menu_command.
      PostMessageW(h, WM_APP_TEST_MENU, WPARAM(id), 0);
    }
  }).detach();
}

}  // namespace

std::optional<int> menu_command(unsigned msg, std::uintptr_t wparam) {
  if (msg != WM_APP_TEST_MENU) return std::nullopt;
  return int(wparam);
}

void configure(NativeContext& ctx) {
  if (auto file = env("TORVAGLINT_TEST_MENU_FILE")) watch_menu_file(ctx, *file);
  if (auto file = env("TORVAGLINT_TEST_VISIBILITY_FILE")) {
    NativeContext* c = &ctx;
    // Writes '0' until the window exists, then whether it is visible.
    std::thread([c, path = *file] {
      for (;;) {
        HWND h = reinterpret_cast<HWND>(c->hwnd.load());
        {
          std::ofstream out(path + ".tmp", std::ios::trunc);
          out << (h && IsWindowVisible(h) ? '1' : '0');
        }
        MoveFileExA((path + ".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        Sleep(100);
      }
    }).detach();
  }
  auto start = env("TORVAGLINT_TEST_CLOCK_MS");
  if (!start) return;
  // The clock starts at the given value and advances with steady time. Example: 1000 with 2.5 s
  // elapsed gives 3500; a value that is not a number starts at 0.
  const int64_t fixed = std::strtoll(start->c_str(), nullptr, 10);
  const auto began = std::chrono::steady_clock::now();
  ctx.clock = [fixed, began] {
    return fixed +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
               .count();
  };
}

std::unique_ptr<QuoteTransport> wrap_transport(std::unique_ptr<QuoteTransport> real) {
  auto server = env("TORVAGLINT_TEST_QUOTE_SERVER");
  if (!server) return real;
  const size_t colon = server->rfind(':');
  if (colon == std::string::npos) return real;
  const int port = std::atoi(server->c_str() + colon + 1);
  return std::make_unique<RedirectTransport>(server->substr(0, colon), uint16_t(port));
}

void after_paint(const uint8_t* bgra, int width, int height) {
  auto path = env("TORVAGLINT_TEST_FRAME_DUMP");
  if (!path) return;
  const std::string tmp = *path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // A text header "width height" and a newline, then the raw BGRA bytes of the painted buffer.
    out << width << ' ' << height << '\n';
    out.write(reinterpret_cast<const char*>(bgra), std::streamsize(size_t(width) * size_t(height) * 4));
  }
  MoveFileExA(tmp.c_str(), path->c_str(), MOVEFILE_REPLACE_EXISTING);
}

void after_layout(NativeContext& ctx, const NativeFrame& frame) {
  auto path = env("TORVAGLINT_TEST_LAYOUT_FILE");
  if (!path) return;
  HWND h = reinterpret_cast<HWND>(ctx.hwnd.load());
  RECT window{};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Nothing is written when the window or its monitor info is unavailable.
  if (!h || !GetWindowRect(h, &window)) return;
  if (!GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info)) return;
  const auto rect = [](const RECT& r) {
    return Json{{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
  };
  Json columns = Json::array();
  for (const NativeColumn& c : frame.columns)
    columns.push_back({{"key", c.key}, {"x", c.x}, {"width", c.width}});
  const bool topmost = (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  const Json doc{
      {"window", rect(window)}, {"work", rect(info.rcWork)}, {"columns", columns}, {"topmost", topmost}};
  const std::string tmp = *path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << doc.dump();
  }
  MoveFileExA(tmp.c_str(), path->c_str(), MOVEFILE_REPLACE_EXISTING);
}

void after_refresh(NativeContext& ctx) {
  // Static, so the hooks run at most once per process; until quotes exist, done stays false and a
  // later refresh tries again.
  static bool done = false;
  if (done) return;
  {
    auto native = lock_native(ctx);
    if (!native.state || native.state->quotes.empty()) return;
  }
  done = true;
  if (env("TORVAGLINT_TEST_HIDE")) {
    App* app = lock_app_handle(ctx).app;
    if (app) native_boss_hide(*app);
  }
  auto code = env("TORVAGLINT_TEST_ADD_CODE");
  if (!code) return;
  // Opens an add window, fills its field and posts a click, so the code goes through
  // add_watch_from_input like typed input.
  HWND window = static_cast<HWND>(open_add_window(ctx));
  if (!window) return;
  const std::wstring text = win32::widen(*code);
  SetWindowTextW(GetDlgItem(window, 11), text.c_str());
  // As a click does: the button tells its parent through WM_COMMAND.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(12, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, 12)));
}

}  // namespace glint::native_win::test_hooks
