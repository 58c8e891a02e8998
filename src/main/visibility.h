// Which windows are visible, pinned on top and click-through; the boss hide.
#pragma once

#include <cstdint>
#include <string>

#include "main/app.h"

namespace glint {

Status hide_all_windows(App& app);
Status reveal_all_windows(App& app);
void toggle_all_windows(App& app);
void toggle_rank(App& app);
void toggle_news(App& app);
void toggle_settings(App& app);
void move_window_by(App& app, const std::string& label, int32_t dx, int32_t dy);
void move_pinned_windows(App& app, int32_t dx, int32_t dy);
void apply_topmost(App& app, bool topmost);
void apply_top_windows(App& app, bool rank, bool news);
void apply_pierce(App& app, const std::string& label);
void resize_main(App& app, double w, double h);
void apply_stealth(App& app, bool stealth);
void set_autostart(App& app, bool enabled);
bool get_autostart(App& app);

}  // namespace glint
