#include "native_win/native_win.h"

#include <windows.h>

#include <climits>

#include "main/app_main.h"
#include "main/state_store.h"
#include "main/visibility.h"
#include "native_win/test_hooks.h"
#include "platform/win32/wtext.h"

namespace glint::native_win {

void fatal(App* app, const std::string& message) {
  if (app) log_line(*app, message);
  const std::wstring w = win32::widen(message);
  OutputDebugStringW(w.c_str());
  ExitProcess(1);
}

std::optional<std::string> gbk_to_utf8_win(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > INT_MAX) return std::nullopt;
  const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(size_t(n), L'\0');
  if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), w.data(), n) != n)
    return std::nullopt;
  return win32::narrow(w);
}

void native_show(NativeContext& ctx) {
  // Async: the window belongs to another thread, which may itself be waiting
  // for the main thread.
  if (HWND h = reinterpret_cast<HWND>(ctx.hwnd.load())) ShowWindowAsync(h, SW_SHOWNOACTIVATE);
}

void native_hide(NativeContext& ctx) {
  if (HWND h = reinterpret_cast<HWND>(ctx.hwnd.load())) ShowWindowAsync(h, SW_HIDE);
}

void start_native_mode(App& app) {
  NativeContext& ctx = native_context();
  ctx.refresh_hook = [&ctx] {
    if (HWND h = reinterpret_cast<HWND>(ctx.hwnd.load())) (void)PostMessageW(h, WM_APP_REFRESH, 0, 0);
  };
  test_hooks::configure(ctx);
  Status s = native_start(ctx, app, native_window_thread_body, native_quote_thread_body);
  if (!s) fatal(&app, s.error());
  // Nothing else waits on the wake-up event in native mode; listening lets a
  // second launch bring a hidden native window back.
  if (Status w = start_wake_thread(app); !w) fatal(&app, w.error());
}

void install(App& app) {
  app.native_start = start_native_mode;
  app.native_hide = [] { native_hide(native_context()); };
  app.native_show = [] { native_show(native_context()); };
}

}  // namespace glint::native_win

#include "native_win/winsock_transport.h"
#include "quotes/poller.h"

namespace glint::native_win {

void native_quote_thread_body(App& app) {
  // A backup, sync or indexing tool that held state.json at the start has
  // mostly let go within a second or two.
  retry_native_load(native_context(), app, 8, [] { Sleep(250); });
  std::unique_ptr<QuoteTransport> transport =
      test_hooks::wrap_transport(std::make_unique<WinsockTransport>());
  quote_loop(native_context(), app, *transport, gbk_to_utf8_win, [] { Sleep(1000); });
}

}  // namespace glint::native_win
