// Placeholder bodies until window management lands.
#include "main/visibility.h"

namespace glint {

Status hide_all_windows(App&) { return {}; }
Status reveal_all_windows(App&) { return {}; }
void toggle_all_windows(App&) {}
void toggle_rank(App&) {}
void toggle_news(App&) {}
void toggle_settings(App&) {}
void move_window_by(App&, const std::string&, int32_t, int32_t) {}
void move_pinned_windows(App&, int32_t, int32_t) {}
void apply_topmost(App&, bool) {}
void apply_top_windows(App&, bool, bool) {}
void apply_pierce(App&, const std::string&) {}
void resize_main(App&, double, double) {}
void apply_stealth(App&, bool) {}
void set_autostart(App&, bool) {}
bool get_autostart(App&) { return false; }

}  // namespace glint
