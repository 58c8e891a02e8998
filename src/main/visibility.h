// Which windows are visible, pinned on top and click-through; the boss hide.
#pragma once

#include <cstdint>
#include <string>

#include "main/app.h"

namespace glint {

// The largest inner size of the main window: 900 px wide, or as wide as the
// widest monitor when that is more (for columns grown to their text); header
// + 26 rows of 22 px + the stamp's 26 px high.
inline constexpr double MAIN_MAX_WIDTH = 900;
inline constexpr double MAIN_MAX_HEIGHT = 22 + 26 * 22 + 26;

Status hide_all_windows(App& app);
Status reveal_all_windows(App& app);
void toggle_all_windows(App& app);
// Native mode's boss hide: hides the native window through App::native_hide
// (when set) and enters the hidden state.
void native_boss_hide(App& app);
void toggle_rank(App& app);
void toggle_news(App& app);
void toggle_settings(App& app);
void move_window_by(App& app, const std::string& label, int32_t dx, int32_t dy);
void move_pinned_windows(App& app, int32_t dx, int32_t dy);
void apply_topmost(App& app, bool topmost);
void apply_top_windows(App& app, bool rank, bool news);
void apply_pierce(App& app, const std::string& label);
void resize_main(App& app, double w, double h);
// The physical x at which a window `width` logical px wide at `scale`, its
// top-left corner at pos, lies inside the work area of the monitor that holds
// that corner (fit_x_in_area); pos.x when no monitor is known.
int64_t x_on_work_area(Shell& shell, PhysPos pos, double width, double scale);
void apply_stealth(App& app, bool stealth);
void set_autostart(App& app, bool enabled);
bool get_autostart(App& app);

}  // namespace glint
