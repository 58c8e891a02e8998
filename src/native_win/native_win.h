// Native mode's Win32 side: the layered quote window "GlintNative" with its
// painter and context menu, the "GlintInput" add window, and the Winsock
// transport of the quote thread. The logic they show and run lives in
// src/quotes; this code only draws, tracks menus and moves bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/app.h"
#include "quotes/native_state.h"

namespace glint::native_win {

inline constexpr unsigned WM_APP_MENU = 0x8000 + 1;     // WM_APP + 1
inline constexpr unsigned WM_APP_REFRESH = 0x8000 + 2;  // WM_APP + 2

// The App::native_start hook: fills NativeState, starts the window thread
// and the quote thread, and the wake-up listener so that a second launch
// brings a hidden window back. A thread that cannot start ends the process.
void start_native_mode(App& app);

// Installs start_native_mode and the hide and show hooks on the App.
void install(App& app);

// GBK (code page 936) to UTF-8 with MultiByteToWideChar; none for invalid bytes.
std::optional<std::string> gbk_to_utf8_win(std::string_view bytes);

// Ends the process at once after logging what failed.
[[noreturn]] void fatal(App* app, const std::string& message);

// Window thread pieces (native_window.cpp, add_window.cpp).
void native_window_thread_body(App& app);
void native_quote_thread_body(App& app);
// Opens one more add window; a window that cannot be created is logged and skipped.
void* open_add_window(NativeContext& ctx);
void native_show(NativeContext& ctx);
void native_hide(NativeContext& ctx);

}  // namespace glint::native_win
