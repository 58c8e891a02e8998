// The layered quote window: created and served by the native window thread,
// painted with GDI into a 32-bit top-down DIB, turned into per-pixel alpha and
// handed to UpdateLayeredWindow. There is no other paint path.
#include <windows.h>

#include <cstring>
#include <optional>

#include "main/positions.h"
#include "main/state_store.h"
#include "main/visibility.h"
#include "main/window_events.h"
#include "native_win/native_win.h"
#include "native_win/test_hooks.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/wtext.h"
#include "quotes/native_menu.h"
#include "quotes/native_view.h"
#include "util/text_util.h"

namespace glint::native_win {

namespace {

// Class registered by native_window_thread_body and used for the one quote window.
constexpr const wchar_t* NATIVE_CLASS = L"GlintNative";

// A memory DC with a 32-bit DIB section selected into it; bits points at width × height × 4 bytes
// in BGRA order, and old_bitmap is put back before the bitmap is deleted.
struct BackBuffer {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
};

// Created on the first paint and kept for the thread's life; font_size starts at -1 so the first
// ensure_fonts always creates both fonts.
struct RenderCache {
  BackBuffer out_buffer;   // premultiplied colour and alpha, handed to the window
  BackBuffer draw_buffer;  // text drawn on black
  HFONT font_main = nullptr;
  HFONT font_small = nullptr;
  HWND window = nullptr;
  int font_size = -1;
  ColumnFit fit;  // what the columns' texts needed in earlier paints
};

// Only the window thread paints.
thread_local RenderCache* g_cache = nullptr;

// Must be called before any other API call can overwrite the last error; trailing newlines and
// spaces of the system text are trimmed, and a bare code is used when no text comes back.
std::string last_error_text() {
  const DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? win32::narrow(std::wstring_view(buf, n)) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

// Null when the context holds no App; every caller checks before use.
App* app_of(NativeContext& ctx) {
  auto handle = lock_app_handle(ctx);
  return handle.app;
}

BackBuffer backbuffer_create(int width, int height) {
  BackBuffer b;
  b.width = width;
  b.height = height;
  b.dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A negative height gives a top-down DIB: row 0 is the top line, so pixel (x, y) starts at byte
  // (y × width + x) × 4.
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  b.bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // fatal ends the process, so any returned buffer has a DC, a bitmap and bits.
  if (!b.dc || !b.bitmap || !bits)
    fatal(app_of(native_context()), "创建原生主窗位图失败: " + last_error_text());
  b.bits = static_cast<uint8_t*>(bits);
  b.old_bitmap = SelectObject(b.dc, b.bitmap);
  return b;
}

void backbuffer_destroy(BackBuffer& b) {
  // A bitmap still selected into a DC cannot be deleted, so the old one is put back first;
  // resetting the struct makes a second destroy do nothing.
  if (b.dc && b.old_bitmap) SelectObject(b.dc, b.old_bitmap);
  if (b.bitmap) DeleteObject(b.bitmap);
  if (b.dc) DeleteDC(b.dc);
  b = BackBuffer{};
}

// Both buffers always share one size, which the clearing and alpha_pass in render_native rely on.
void resize_dibs(RenderCache& c, int width, int height) {
  backbuffer_destroy(c.out_buffer);
  backbuffer_destroy(c.draw_buffer);
  c.out_buffer = backbuffer_create(width, height);
  c.draw_buffer = backbuffer_create(width, height);
}

HFONT create_ui_font(int height) {
  const std::wstring face = win32::widen(NATIVE_FONT_FACE);
  return CreateFontW(height, 0, 0, 0, 400, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0,
                     face.c_str());
}

// Both fonts are rebuilt only when the configured size changes; the small one is derived from the
// same size.
void ensure_fonts(RenderCache& c, int size) {
  if (size == c.font_size) return;
  if (c.font_main) DeleteObject(c.font_main);
  if (c.font_small) DeleteObject(c.font_small);
  c.font_main = create_ui_font(size);
  c.font_small = create_ui_font(status_font_size(size));
  c.font_size = size;
}

// Clipped to its column, full height: a long text never runs over the next column.
void draw_text(HDC dc, const TextItem& t, int height) {
  const std::wstring w = win32::widen(t.text);
  // Left edge NATIVE_TEXT_INSET before the text start, right edge at the column's clip_right.
  const RECT clip{t.x - NATIVE_TEXT_INSET, 0, t.clip_right, height};
  (void)ExtTextOutW(dc, t.x, t.y, ETO_CLIPPED, &clip, w.c_str(), UINT(w.size()), nullptr);
}

void set_color(HDC dc, Rgb c) {
  SetTextColor(dc, RGB(c.r, c.g, c.b));
}

// Where the window stands and the work area of the monitor that holds its
// top-left point (the user's place), or of the nearest one.
struct Placement {
  POINT top_left{};
  Shell::Rect work;
};

// None when the window rect or its work area is unknown; render_native then passes a screen width
// of 0.
std::optional<Placement> placement_of(HWND hwnd) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return std::nullopt;
  const auto work = win32::work_area_at_point(POINT{r.left, r.top});
  if (!work) return std::nullopt;
  return Placement{{r.left, r.top}, *work};
}

void pin_on_top(HWND hwnd, bool on) {
  (void)SetWindowPos(hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

// One full paint: under the state lock it builds the frame, then it syncs the pin, resizes or
// moves the window, clears both buffers, draws header, cells and status on black, derives alpha
// and hands the result to UpdateLayeredWindow.
void render_native(HWND hwnd) {
  NativeContext& ctx = native_context();
  NativeFrame frame;
  const std::optional<Placement> place = placement_of(hwnd);
  const int screen_width = place ? int(place->work.width) : 0;
  bool first_paint = false;
  bool pinned = false;
  {
    auto native = lock_native(ctx);
    // Without state nothing is painted, and double-click hiding is left on.
    if (!native.state) {
      ctx.dbl_hide.store(true);
      return;
    }
    pinned = cfg_flag(native.state->cfg, "topmost", false);
    // First paint: the buffers start at 1×1 and are sized at once from NATIVE_INITIAL_WIDTH and
    // the watch list's row count.
    if (!g_cache) {
      first_paint = true;
      g_cache = new RenderCache;
      g_cache->window = hwnd;
      g_cache->out_buffer = backbuffer_create(1, 1);
      g_cache->draw_buffer = backbuffer_create(1, 1);
      resize_dibs(*g_cache, NATIVE_INITIAL_WIDTH, native_window_height(native.state->watch.size()));
    }
    // The columns are measured in the font they are drawn in.
    ensure_fonts(*g_cache, cfg_font(native.state->cfg));
    HDC dc = g_cache->draw_buffer.dc;
    HGDIOBJ old_font = SelectObject(dc, g_cache->font_main);
    // Measures text in the main font, which is selected into the draw DC until the frame is built.
    const auto text_width = [dc](std::string_view text) {
      const std::wstring w = win32::widen(text);
      SIZE extent{};
      (void)GetTextExtentPoint32W(dc, w.c_str(), int(w.size()), &extent);
      return int(extent.cx);
    };
    const int64_t now = ctx.clock();
    // fit carries the columns' measured needs from paint to paint; screen_width is 0 when no
    // placement is known.
    frame = build_native_frame(*native.state, now, beijing_at(now), text_width, &g_cache->fit, screen_width);
    SelectObject(dc, old_font);
  }
  // The window was made before a state.json held at the start could be
  // read: its pin follows the settings once they are.
  if (pinned != ((GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0)) pin_on_top(hwnd, pinned);
  RenderCache& c = *g_cache;
  const int W = frame.width, H = frame.height;
  // Compared with the out buffer, which always matches the window's last painted size.
  const bool resized = c.out_buffer.width != W || c.out_buffer.height != H;
  // A window that starts, or grows, past its monitor's right edge moves left
  // onto it, only as far as it must; winpos.json keeps the user's place.
  int x = 0, y = 0;
  bool move = false;
  // Only on the first paint or a size change; y stays put. Example, going by fit_x_in_area's
  // declared rule: left at 1800, width 300, work area ending at 1920 gives x 1620.
  if ((resized || first_paint) && place) {
    x = int(fit_x_in_area(place->top_left.x, W, place->work));
    y = place->top_left.y;
    move = x != place->top_left.x;
  }
  if (resized) {
    resize_dibs(c, W, H);
    // Without SWP_NOZORDER: a size change also raises the window in its band.
    (void)SetWindowPos(c.window, HWND_TOP, x, y, W, H, (move ? 0 : SWP_NOMOVE) | SWP_NOACTIVATE);
  } else if (move) {
    (void)SetWindowPos(c.window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Matches both buffers, since resize_dibs sized them to W × H above.
  const size_t bytes = size_t(W) * size_t(H) * 4;
  std::memset(c.out_buffer.bits, 0, bytes);
  std::memset(c.draw_buffer.bits, 0, bytes);

  HDC dc = c.draw_buffer.dc;
  // No background fill, so untouched pixels stay zero and become fully transparent.
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = SelectObject(dc, c.font_main);
  for (const TextItem& t : frame.header) {
    set_color(dc, t.color);
    draw_text(dc, t, H);
  }
  for (const TextItem& t : frame.cells) {
    set_color(dc, t.color);
    draw_text(dc, t, H);
  }
  // Status text is right-aligned: its x is W minus its width minus NATIVE_STATUS_MARGIN.
  SelectObject(dc, c.font_small);
  set_color(dc, frame.status_color);
  const std::wstring status = win32::widen(frame.status_text);
  SIZE extent{};
  (void)GetTextExtentPoint32W(dc, status.c_str(), int(status.size()), &extent);
  (void)TextOutW(dc, W - extent.cx - NATIVE_STATUS_MARGIN, frame.status_y, status.c_str(),
                 int(status.size()));
  SelectObject(dc, old_font);
  // GDI may batch drawing; flushing ensures the text is in the bits before alpha_pass reads them
  // directly.
  GdiFlush();

  // Turns the text drawn on black into the premultiplied colour and alpha in the out buffer,
  // scaled by the frame's opacity.
  alpha_pass(c.draw_buffer.bits, c.out_buffer.bits, size_t(W) * size_t(H), frame.opacity);
  SIZE size{W, H};
  POINT src{0, 0};
  // Constant alpha 255 with AC_SRC_ALPHA: only the per-pixel alpha decides transparency.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  (void)UpdateLayeredWindow(c.window, nullptr, nullptr, &size, c.out_buffer.dc, &src, 0, &blend, ULW_ALPHA);
  test_hooks::after_paint(c.out_buffer.bits, W, H);
  test_hooks::after_layout(ctx, frame);

  // Read by the double-click handler to decide whether a double-click hides the window.
  ctx.dbl_hide.store(frame.dbl_hide);
}

// Carries out the menu's window actions on this thread; the context is held by reference.
class WindowOps : public NativeWindowOps {
 public:
  explicit WindowOps(NativeContext& ctx) : ctx_(ctx) {}
  void open_add_window() override { (void)native_win::open_add_window(ctx_); }
  void set_topmost(bool on) override {
    if (HWND h = reinterpret_cast<HWND>(ctx_.hwnd.load())) pin_on_top(h, on);
  }
  void hide() override {
    if (App* app = app_of(ctx_)) native_boss_hide(*app);
  }

 private:
  NativeContext& ctx_;
};

// An entry with id 0 is a submenu, filled recursively; a failed submenu sets ok to false and
// stops, and the caller then destroys the whole menu.
void append_entries(HMENU menu, const std::vector<NativeMenuEntry>& entries, bool& ok) {
  for (const NativeMenuEntry& e : entries) {
    const std::wstring text = win32::widen(e.text);
    if (e.id == 0) {
      HMENU sub = CreatePopupMenu();
      if (!sub) {
        ok = false;
        return;
      }
      append_entries(sub, e.submenu, ok);
      (void)AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
    } else {
      (void)AppendMenuW(menu, MF_STRING, UINT_PTR(e.id), text.c_str());
    }
  }
}

void show_context_menu(HWND hwnd) {
  NativeContext& ctx = native_context();
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  bool ok = true;
  const NativeMenu built = build_native_menu(ctx);
  append_entries(menu, built.entries, ok);
  if (!ok) {
    DestroyMenu(menu);
    return;
  }
  POINT pt{0, 0};
  if (!GetCursorPos(&pt)) pt = POINT{0, 0};
  // TPM_RETURNCMD makes this return the picked id, or 0 when dismissed; it is run against the
  // generation of the menu that was shown.
  const int id = int(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, nullptr));
  (void)DestroyMenu(menu);
  WindowOps ops(ctx);
  run_native_menu_command(ctx, id, built.generation, ops);
}

LRESULT CALLBACK native_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  NativeContext& ctx = native_context();
  switch (msg) {
    // The quit message ends the loop in native_window_thread_body.
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    // Only validates the region: the content comes solely from UpdateLayeredWindow.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      (void)DestroyWindow(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
      (void)ReleaseCapture();
      SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return 0;
    // Arrives only because the class has CS_DBLCLKS.
    case WM_LBUTTONDBLCLK:
      if (ctx.dbl_hide.load())
        if (App* app = app_of(ctx)) native_boss_hide(*app);
      return 0;
    case WM_RBUTTONUP:
    case WM_APP_MENU:
      show_context_menu(hwnd);
      return 0;
    case WM_APP_REFRESH:
      render_native(hwnd);
      test_hooks::after_refresh(ctx);
      return 0;
    default:
      if (auto id = test_hooks::menu_command(msg, wp)) {
        // A command picked from a menu made at this moment.
        WindowOps ops(ctx);
        run_native_menu_command(ctx, *id, native_menu_generation(ctx), ops);
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

// Registers the class, places the window at its saved place and pin, publishes the handle for
// other threads and asks for the first paint before pumping messages.
void native_window_thread_body(App& app) {
  NativeContext& ctx = native_context();
  HINSTANCE inst = GetModuleHandleW(nullptr);
  if (!inst) fatal(&app, "创建原生主窗失败: " + last_error_text());
  HCURSOR cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  if (!cursor) fatal(&app, "创建原生主窗失败: " + last_error_text());
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = native_wnd_proc;
  wc.hInstance = inst;
  wc.hCursor = cursor;
  wc.lpszClassName = NATIVE_CLASS;
  (void)RegisterClassW(&wc);

  int x = 60, y = 80;
  // winpos.json holds physical pixels; 60, 80 is used when it is missing or unreadable.
  if (auto pos = read_window_pos(app, "winpos.json")) x = pos->x, y = pos->y;
  bool topmost = false;
  {
    auto native = lock_native(ctx);
    if (native.state) topmost = cfg_flag(native.state->cfg, "topmost", false);
  }
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | (topmost ? WS_EX_TOPMOST : 0), NATIVE_CLASS,
                              L"", WS_POPUP | WS_VISIBLE, x, y, NATIVE_INITIAL_WIDTH, NATIVE_INITIAL_HEIGHT,
                              nullptr, nullptr, inst, nullptr);
  if (!hwnd) fatal(&app, "创建原生主窗失败: " + last_error_text());
  // From here other threads' posts and ShowWindowAsync calls reach this window.
  ctx.hwnd.exchange(reinterpret_cast<std::uintptr_t>(hwnd));
  post_refresh(ctx);

  MSG msg;
  // Ends on WM_QUIT (0) or on an error (-1).
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The handle stays in NATIVE_HWND: later posts to it fail without effect.
}

}  // namespace glint::native_win
