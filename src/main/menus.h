// The tray icon, the context menus and the one menu handler.
#pragma once

#include <string>
#include <vector>

#include "main/app.h"

namespace glint {

inline constexpr const char* TRAY_ID = "main-tray";

// The items of each menu, top to bottom.
std::vector<MenuItem> tray_menu_items();
// The first item hides a visible main window or shows a hidden one.
std::vector<MenuItem> main_menu_items(bool main_visible);
// The menu of the list (rank) or ticker (news) window.
std::vector<MenuItem> listed_menu_items(const std::string& label);

Status build_tray(App& app);
bool find_tray_icon(App& app);
void handle_menu_event(App& app, const std::string& id);
void handle_tray_click(App& app, const TrayEvent& event);
void main_menu(App& app);
void rank_menu(App& app);
void news_menu(App& app);

}  // namespace glint
