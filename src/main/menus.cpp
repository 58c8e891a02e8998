// Placeholder bodies until the tray and menus land.
#include "main/menus.h"

namespace glint {

Status build_tray(App&) { return {}; }
bool find_tray_icon(App& app) { return app.shell.find_tray_icon(TRAY_ID); }
void handle_menu_event(App&, const std::string&) {}
void handle_tray_click(App&, const TrayEvent&) {}
void main_menu(App&) {}
void rank_menu(App&) {}
void news_menu(App&) {}

}  // namespace glint
