// Hooks that only the test build of the executable (torvaglint-testhooks.exe)
// compiles in; the shipped executable gets the empty inline versions. They let
// the wine tests point the poller at a loopback server, fix the clock inside
// trading hours, read the painted bitmap and drive the add window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quotes/native_state.h"
#include "quotes/native_view.h"
#include "quotes/poller.h"

namespace glint::native_win::test_hooks {

#ifdef GLINT_NATIVE_TEST_HOOKS
// TORVAGLINT_TEST_CLOCK_MS: the clock starts at that instant and runs on.
// TORVAGLINT_TEST_VISIBILITY_FILE: the window's visibility ("0" or "1") is
// written there every 100 ms.
// TORVAGLINT_TEST_MENU_FILE: a context menu command id written there is
// carried out on the window thread as if chosen from the menu, and the file
// removed.
void configure(NativeContext& ctx);
// The command id of a window message from that watcher.
std::optional<int> menu_command(unsigned msg, std::uintptr_t wparam);
// TORVAGLINT_TEST_QUOTE_SERVER ("127.0.0.1:port"): every host goes there.
std::unique_ptr<QuoteTransport> wrap_transport(std::unique_ptr<QuoteTransport> real);
// TORVAGLINT_TEST_FRAME_DUMP: each painted frame ("W H\n" + BGRA rows) is written there.
void after_paint(const uint8_t* bgra, int width, int height);
// TORVAGLINT_TEST_LAYOUT_FILE: after each paint, the window's rectangle on
// screen, the work area of its monitor, the frame's columns and whether the
// window is pinned on top, as JSON.
void after_layout(NativeContext& ctx, const NativeFrame& frame);
// Once a quote has been stored: TORVAGLINT_TEST_ADD_CODE opens the add
// window, types the text and presses its button; TORVAGLINT_TEST_HIDE hides
// the window as the menu's "隐藏窗口" does.
void after_refresh(NativeContext& ctx);
#else
inline void configure(NativeContext&) {}
inline std::optional<int> menu_command(unsigned, std::uintptr_t) {
  return std::nullopt;
}
inline std::unique_ptr<QuoteTransport> wrap_transport(std::unique_ptr<QuoteTransport> real) {
  return real;
}
inline void after_paint(const uint8_t*, int, int) {}
inline void after_layout(NativeContext&, const NativeFrame&) {}
inline void after_refresh(NativeContext&) {}
#endif

}  // namespace glint::native_win::test_hooks
