// The tray icon, the context menus and the one menu handler.
#pragma once

#include <string>

#include "main/app.h"

namespace glint {

inline constexpr const char* TRAY_ID = "main-tray";

Status build_tray(App& app);
bool find_tray_icon(App& app);
void handle_menu_event(App& app, const std::string& id);
void handle_tray_click(App& app, const TrayEvent& event);
void main_menu(App& app);
void rank_menu(App& app);
void news_menu(App& app);

}  // namespace glint
