// Window position arithmetic and the position and visibility file formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace glint {

// Truncated toward zero and clamped to 32 bits; not a number gives 0.
int32_t saturate_i32(double v);

// {"x":X,"y":Y} without blanks.
std::string pos_file_text(int32_t x, int32_t y);
// {"rank":R,"news":N} without blanks.
std::string winvis_text(bool rank, bool news);

// A member that is an integer keeps its low 32 bits; anything else reads as
// 60 (x) or 80 (y).
LogicalPos parse_pos_doc(const Json& doc);

// The list window's logical width, which its default place must leave on the monitor.
constexpr double RANK_WIDTH = 360;

LogicalPos rank_default_position(std::optional<LogicalPos> stored, std::optional<MonitorInfo> monitor);
LogicalPos news_default_position(std::optional<LogicalPos> stored, std::optional<MonitorInfo> monitor);

// Whether a window of the given logical size at the logical position would
// show on at least one monitor. With no monitor known, it is taken to show.
bool position_on_screen(LogicalPos pos, double width, double height, double scale,
                        const std::vector<Shell::Rect>& monitors);

// The left edge of a window of the width that grew, or starts, at x on the
// work area: unchanged while its right edge is inside the area, else moved
// left only as far as needed, but never past the area's left edge, where a
// window wider than the area sits. All in one unit (physical pixels).
int64_t fit_x_in_area(int64_t x, int64_t width, const Shell::Rect& area);

}  // namespace glint
