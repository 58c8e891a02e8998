/*
 * Builds the tray icon and the context menus of the main, rank and news windows from shared
 * MenuItem values, and routes every menu choice through handle_menu_event. The per-window menus
 * use item ids made from the window label plus "_pierce" or "_hide". handle_menu_event recognises
 * these for rank and news, and also main_pierce. A left-button release on the tray icon toggles
 * every window. Each popup is skipped when its window does not exist.
 */
#include "main/menus.h"

#include "main/state_store.h"
#include "main/visibility.h"
#include "main/window_events.h"

namespace glint {

namespace {

const MenuItem SHOW{"show", "显示窗口"};
const MenuItem HIDE{"hide", "隐藏窗口"};
const MenuItem RANK{"rank", "涨速榜"};
const MenuItem NEWS{"news", "资讯"};
const MenuItem SETTINGS{"settings", "设置"};
const MenuItem QUIT{"quit", "退出"};

// Hides one listed window and remembers it hidden; the boss hide is not touched.
void hide_listed(App& app, const std::string& label) {
  // Nothing is stored for a window that does not exist, so no visibility is recorded for it.
  if (!app.shell.find_window(label)) return;
  (void)app.shell.hide_window(label);
  store_winvis(app, label, false);
}

void popup(App& app, const std::string& label, const std::vector<MenuItem>& items) {
  if (!app.shell.find_window(label)) return;
  (void)app.shell.open_context_menu(label, items);  // no menu, no harm: the page gets null either way
}

}  // namespace

std::vector<MenuItem> tray_menu_items() { return {SHOW, HIDE, RANK, NEWS, SETTINGS, QUIT}; }

std::vector<MenuItem> main_menu_items(bool main_visible) {
  return {main_visible ? HIDE : SHOW, RANK, NEWS, {"main_pierce", "点击穿透"}, SETTINGS, QUIT};
}

std::vector<MenuItem> listed_menu_items(const std::string& label) {
  // For example, "news" yields the ids "news_pierce" and "news_hide", which handle_menu_event
  // matches.
  return {SETTINGS, {label + "_pierce", "点击穿透"}, {label + "_hide", "隐藏窗口"}, QUIT};
}

Status build_tray(App& app) {
  TraySpec spec;
  spec.id = TRAY_ID;
  spec.tooltip = "Torvaglint";
  spec.menu = tray_menu_items();
  return app.shell.create_tray_icon(spec);
}

bool find_tray_icon(App& app) { return app.shell.find_tray_icon(TRAY_ID); }

void handle_menu_event(App& app, const std::string& id) {
  if (id == "show") {
    (void)reveal_all_windows(app);
  } else if (id == "hide") {
    (void)hide_all_windows(app);
  } else if (id == "rank") {
    log_line(app, "菜单事件: rank");
    toggle_rank(app);
  } else if (id == "news") {
    log_line(app, "菜单事件: news");
    toggle_news(app);
  } else if (id == "settings") {
    toggle_settings(app);
  } else if (id == "quit") {
    log_line(app, "菜单: quit");
    app.shell.exit_app();
  } else if (id == "rank_hide") {
    hide_listed(app, "rank");
  } else if (id == "news_hide") {
    hide_listed(app, "news");
  } else if (id == "main_pierce") {
    apply_pierce(app, "main");
  } else if (id == "rank_pierce") {
    apply_pierce(app, "rank");
  } else if (id == "news_pierce") {
    apply_pierce(app, "news");
  }
}

void handle_tray_click(App& app, const TrayEvent& event) {
  // Only the release of the left button toggles, so a single click toggles once, and other buttons
  // and presses are ignored.
  if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up)
    toggle_all_windows(app);
}

void main_menu(App& app) {
  // A failed visibility query offers "hide", as for a visible window.
  const bool visible = !app.shell.find_window("main") || app.shell.is_window_visible("main").value_or(true);
  popup(app, "main", main_menu_items(visible));
}

void rank_menu(App& app) { popup(app, "rank", listed_menu_items("rank")); }
void news_menu(App& app) { popup(app, "news", listed_menu_items("news")); }

}  // namespace glint
