#include "quotes/native_menu.h"

#include <algorithm>

#include "main/menus.h"
#include "quotes/native_view.h"

namespace glint {

namespace {

// Reads cfg[key] with its default and clamp, steps it, clamps again, stores
// it as a JSON integer and saves. Without a state nothing changes.
void step_setting(NativeContext& ctx, const char* key, int fallback, int lo, int hi, int step) {
  update_native_state(ctx, [&](NativeState& s) {
    const int64_t v = std::clamp<int64_t>(cfg_int(s.cfg, key).value_or(fallback), lo, hi);
    const int64_t next = std::clamp<int64_t>(v + step, lo, hi);
    // A cfg that is not an object has no members to set; it becomes one.
    if (!s.cfg.is_object()) s.cfg = Json::object();
    s.cfg[key] = next;
    return true;
  });
  post_refresh(ctx);
}

// Reads a flag, releases NATIVE, then stores its negation and saves. The
// negation of what the menu showed, also when the state is read again.
bool toggle_flag(NativeContext& ctx, const char* key, bool fallback) {
  bool was;
  {
    auto native = lock_native(ctx);
    was = native.state ? cfg_flag(native.state->cfg, key, fallback) : fallback;
  }
  update_native_state(ctx, [&](NativeState& s) {
    if (!s.cfg.is_object()) s.cfg = Json::object();
    s.cfg[key] = !was;
    return true;
  });
  return was;
}

}  // namespace

NativeMenu build_native_menu(NativeContext& ctx) {
  std::vector<std::string> names;
  NativeMenu built;
  {
    auto native = lock_native(ctx);
    if (native.state) {
      built.generation = native.state->generation;
      for (const Json& item : native.state->watch) {
        const std::string* name = member_string(item, "name");
        names.push_back(name ? *name : "?");
      }
    }
  }
  std::vector<NativeMenuEntry>& menu = built.entries;
  menu.push_back({IDM_ADD_WATCH, "添加自选…", {}});
  if (!names.empty()) {
    NativeMenuEntry remove{0, std::string(REMOVE_SUBMENU_TEXT), {}};
    for (size_t i = 0; i < names.size(); ++i)
      remove.submenu.push_back({IDM_REMOVE_BASE + int(i), "移除 " + names[i], {}});
    menu.push_back(std::move(remove));
  }
  menu.push_back({IDM_OPACITY_UP, "透明度 +10", {}});
  menu.push_back({IDM_OPACITY_DOWN, "透明度 −10", {}});
  menu.push_back({IDM_FONT_UP, "字体 +1", {}});
  menu.push_back({IDM_FONT_DOWN, "字体 −1", {}});
  bool topmost = false;
  {
    auto native = lock_native(ctx);
    if (native.state) topmost = cfg_flag(native.state->cfg, "topmost", false);
  }
  menu.push_back({IDM_TOPMOST, topmost ? "取消置顶" : "窗口置顶", {}});
  menu.push_back({IDM_TRAY_TOGGLE, "切换托盘隐藏", {}});
  menu.push_back({IDM_OPEN_DATA_DIR, "打开数据目录", {}});
  menu.push_back({IDM_HIDE, "隐藏窗口", {}});
  menu.push_back({IDM_QUIT, "退出", {}});
  return built;
}

uint64_t native_menu_generation(NativeContext& ctx) {
  auto native = lock_native(ctx);
  return native.state ? native.state->generation : 0;
}

void run_native_menu_command(NativeContext& ctx, int id, uint64_t generation, NativeWindowOps& ops) {
  switch (id) {
    case IDM_ADD_WATCH:
      ops.open_add_window();
      return;
    case IDM_OPACITY_UP:
    case IDM_OPACITY_DOWN:
      step_setting(ctx, "opacity", 50, 20, 100, id == IDM_OPACITY_UP ? 10 : -10);
      return;
    case IDM_FONT_UP:
    case IDM_FONT_DOWN:
      step_setting(ctx, "font", 13, 9, 24, id == IDM_FONT_UP ? 1 : -1);
      return;
    case IDM_TOPMOST: {
      const bool was = toggle_flag(ctx, "topmost", false);
      ops.set_topmost(!was);
      post_refresh(ctx);
      return;
    }
    case IDM_TRAY_TOGGLE: {
      const bool stealth_was = toggle_flag(ctx, "stealth", true);
      auto handle = lock_app_handle(ctx);
      // The icon shows exactly when stealth has just been turned off.
      if (handle.app && handle.app->shell.find_tray_icon(TRAY_ID))
        (void)handle.app->shell.set_tray_visible(TRAY_ID, stealth_was);
      return;
    }
    case IDM_OPEN_DATA_DIR: {
      auto handle = lock_app_handle(ctx);
      if (!handle.app) return;
      if (auto dir = handle.app->shell.resolve_data_dir()) {
        const std::u8string utf8 = dir->u8string();
        (void)handle.app->shell.open_in_shell(std::string(utf8.begin(), utf8.end()));  // errors are ignored
      }
      return;
    }
    case IDM_HIDE:
      ops.hide();
      return;
    case IDM_QUIT: {
      auto handle = lock_app_handle(ctx);
      if (handle.app) handle.app->shell.exit_app();
      return;
    }
    default:
      break;
  }
  if (id < IDM_REMOVE_BASE) return;
  const size_t index = size_t(id - IDM_REMOVE_BASE);
  update_native_state(ctx, [index, generation](NativeState& s) {
    // The index points into the list the menu showed; one read from the
    // file since, by this change or by the quote thread, is another list.
    if (s.generation != generation || index >= s.watch.size()) return false;
    s.watch.erase(s.watch.begin() + std::ptrdiff_t(index));
    return true;
  });
  post_refresh(ctx);
}

}  // namespace glint
