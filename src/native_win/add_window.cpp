// The "GlintInput" window: one edit field and one button on the native
// window thread. The button hands the typed text to add_watch_from_input and
// closes the window, whatever came of it.
#include <windows.h>

#include "main/state_store.h"
#include "native_win/native_win.h"
#include "platform/win32/wtext.h"
#include "quotes/add_watch.h"
#include "util/text_util.h"

namespace glint::native_win {

namespace {

constexpr const wchar_t* INPUT_CLASS = L"GlintInput";

std::string edit_text(HWND window) {
  HWND edit = GetDlgItem(window, IDC_CODE_EDIT);
  if (!edit) return {};
  const int len = GetWindowTextLengthW(edit);
  if (len <= 0) return {};
  std::wstring buf(size_t(len) + 1, L'\0');
  const int got = GetWindowTextW(edit, buf.data(), len + 1);
  buf.resize(size_t(got > 0 ? got : 0));
  // Unpaired surrogates become U+FFFD.
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), buf.size()));
}

LRESULT CALLBACK input_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) != IDC_ADD_BUTTON) break;
      (void)add_watch_from_input(native_context(), edit_text(hwnd));
      (void)DestroyWindow(hwnd);
      return 0;
    case WM_CLOSE:
      (void)DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      return 0;  // no quit message: the native window's loop goes on
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void* open_add_window(NativeContext& ctx) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = input_wnd_proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The system's dialog colour behind the two controls.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = INPUT_CLASS;
  (void)RegisterClassW(&wc);  // already registered by an earlier window: fine

  const std::wstring title = win32::widen(ADD_WINDOW_TITLE);
  HWND window = CreateWindowExW(0, INPUT_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 480, 160, nullptr, nullptr, inst, nullptr);
  if (!window) {
    // The quote window and the quote thread keep running: adding just fails.
    const DWORD err = GetLastError();
    auto handle = lock_app_handle(ctx);
    if (handle.app) log_line(*handle.app, "创建输入窗失败: Windows error " + std::to_string(err));
    return nullptr;
  }
  (void)CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 40, 440, 28,
                        window, reinterpret_cast<HMENU>(INT_PTR(IDC_CODE_EDIT)), inst, nullptr);
  const std::wstring button = win32::widen(ADD_BUTTON_TEXT);
  (void)CreateWindowExW(0, L"BUTTON", button.c_str(), WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 370, 80, 80,
                        30, window, reinterpret_cast<HMENU>(INT_PTR(IDC_ADD_BUTTON)), inst, nullptr);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

}  // namespace glint::native_win
