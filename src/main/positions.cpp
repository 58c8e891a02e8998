/*
 * Handles the arithmetic and text formats behind window placement. saturate_i32 and coord bring
 * doubles and JSON integers into 32-bit coordinates, parse_pos_doc reads a stored position, and
 * pos_file_text and winvis_text write the position and visibility files. The default-position
 * functions use a stored position when one is given, else place the list window at the monitor's
 * right edge and the ticker near its bottom. position_on_screen and fit_x_in_area check a
 * placement against the monitors or a work area.
 */
#include "main/positions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glint {

int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  // Truncation comes first, so 3.9 gives 3 and -3.9 gives -3. The clamps also catch the
  // infinities, and 3e10 gives INT32_MAX.
  v = std::trunc(v);
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::string pos_file_text(int32_t x, int32_t y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

std::string winvis_text(bool rank, bool news) {
  return std::string("{\"rank\":") + (rank ? "true" : "false") + ",\"news\":" + (news ? "true" : "false") + "}";
}

namespace {
int32_t coord(const Json& doc, const char* key, int32_t fallback) {
  if (!doc.is_object()) return fallback;
  auto it = doc.find(key);
  if (it == doc.end()) return fallback;
  // Low 32 bits of any integer that fits 64 bits, as the two's complement value.
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    // An unsigned value above INT64_MAX uses the fallback. For example, 4294967396 (2^32 + 100)
    // reads as 100, and -1 stays -1.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return fallback;
    return static_cast<int32_t>(static_cast<uint32_t>(u));
  }
  if (it->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(it->get<int64_t>()));
  return fallback;
}
}  // namespace

// Each coordinate falls back on its own, so {"x":5} reads as (5, 80).
LogicalPos parse_pos_doc(const Json& doc) { return {coord(doc, "x", 60), coord(doc, "y", 80)}; }

LogicalPos rank_default_position(std::optional<LogicalPos> stored, std::optional<MonitorInfo> monitor) {
  if (stored) return *stored;
  // 1920 logical pixels wide, as most monitors without an answer are.
  if (!monitor || !(monitor->scale > 0)) return rank_default_position(std::nullopt, MonitorInfo{1920, 1080, 1.0});
  // At the right edge, wholly on the monitor: 260 px from the edge would
  // leave 100 px of the list off it. Never past the left edge.
  const double width = double(monitor->width) / monitor->scale;
  // For example, a 3840 px monitor at scale 2.0 is 1920 logical px wide, which gives x = 1560. A
  // monitor narrower than 360 logical px gives 0.
  return {saturate_i32(std::max(0.0, width - RANK_WIDTH)), 100};
}

LogicalPos news_default_position(std::optional<LogicalPos> stored, std::optional<MonitorInfo> monitor) {
  if (stored) return *stored;
  if (!monitor || !(monitor->scale > 0)) return {40, 1016};
  // 64 logical px above the bottom. For example, 2160 px at scale 1.5 gives 1440 - 64 = 1376. The
  // default without a monitor, 1016, is the same rule applied to 1080.
  return {40, saturate_i32(double(monitor->height) / monitor->scale - 64)};
}

bool position_on_screen(LogicalPos pos, double width, double height, double scale,
                        const std::vector<Shell::Rect>& monitors) {
  if (monitors.empty()) return true;
  if (!(scale > 0)) scale = 1;
  // Logical values are scaled to physical pixels. For example, x 100 and width 200 at scale 2 span
  // 200 to 600. The tests are strict, so a window that only touches a monitor's edge does not
  // count as shown.
  const double x0 = pos.x * scale, y0 = pos.y * scale;
  const double x1 = x0 + width * scale, y1 = y0 + height * scale;
  for (const auto& m : monitors) {
    if (x0 < double(m.x + m.width) && x1 > double(m.x) && y0 < double(m.y + m.height) && y1 > double(m.y))
      return true;
  }
  return false;
}

int64_t fit_x_in_area(int64_t x, int64_t width, const Shell::Rect& area) {
  const int64_t right = area.x + area.width;
  // For example, on an area at x 0 with width 1920, x 1800 with width 300 moves to 1620, and a
  // window of width 2500 lands at max(0, -580) = 0.
  if (x + width <= right) return x;
  return std::max(area.x, right - width);
}

}  // namespace glint
