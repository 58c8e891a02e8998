// The native window's context menu as data, and what each of its commands
// does to the native state, state.json, the tray and the window. The Win32
// side builds the popup from build_native_menu, tracks it, and hands the
// chosen id and the menu's generation to run_native_menu_command with its
// window operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quotes/native_state.h"

namespace glint {

inline constexpr int IDM_ADD_WATCH = 1001;
inline constexpr int IDM_REMOVE_BASE = 2000;  // + index of the watch item
inline constexpr int IDM_OPACITY_UP = 1021;
inline constexpr int IDM_OPACITY_DOWN = 1022;
inline constexpr int IDM_FONT_UP = 1031;
inline constexpr int IDM_FONT_DOWN = 1032;
inline constexpr int IDM_TOPMOST = 1041;
inline constexpr int IDM_TRAY_TOGGLE = 1051;
inline constexpr int IDM_OPEN_DATA_DIR = 1061;
inline constexpr int IDM_HIDE = 1071;
inline constexpr int IDM_QUIT = 1099;

inline constexpr std::string_view REMOVE_SUBMENU_TEXT = "移除自选";

// One menu entry: a command (id, text) or, with id 0, a popup holding submenu.
// The menu has no separators and no check marks; the topmost entry changes
// its text instead.
struct NativeMenuEntry {
  int id = 0;
  std::string text;
  std::vector<NativeMenuEntry> submenu;
  bool operator==(const NativeMenuEntry&) const = default;
};

struct NativeMenu {
  std::vector<NativeMenuEntry> entries;
  // NativeState::generation of the list the remove entries were made from.
  uint64_t generation = 0;
};

// The entries in order, from the state at this moment (takes NATIVE twice).
NativeMenu build_native_menu(NativeContext& ctx);
// The generation a menu made at this moment carries.
uint64_t native_menu_generation(NativeContext& ctx);

// Window operations the commands need, done by the Win32 side on the window thread.
class NativeWindowOps {
 public:
  virtual ~NativeWindowOps() = default;
  // IDM_ADD_WATCH: open_add_window.
  virtual void open_add_window() = 0;
  // IDM_TOPMOST: SetWindowPos HWND_TOPMOST / HWND_NOTOPMOST on NATIVE_HWND when set.
  virtual void set_topmost(bool on) = 0;
  // IDM_HIDE: native_boss_hide.
  virtual void hide() = 0;
};

// Carries out the command: settings changes are stored in cfg and saved
// through update_native_state, the tray is shown or hidden, the data folder
// opened, the process ended (quit), an item removed. A remove applies only
// while the list is still the one the menu was made from (generation); once
// state.json has been read since, it removes nothing. 0 and unknown ids do
// nothing.
void run_native_menu_command(NativeContext& ctx, int id, uint64_t generation, NativeWindowOps& ops);

}  // namespace glint
