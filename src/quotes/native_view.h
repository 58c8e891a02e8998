// What the native window shows, without drawing it: the columns, the cell
// texts and colours of each row, the window size, the status line and the
// alpha pass. The Win32 painter draws a NativeFrame with GDI.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quotes/market_clock.h"
#include "quotes/native_state.h"
#include "util/json_util.h"

namespace glint {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb COLOR_HEADER{205, 205, 205};
inline constexpr Rgb COLOR_FIXED{255, 255, 255};  // code and name cells
inline constexpr Rgb COLOR_UP{255, 90, 90};
inline constexpr Rgb COLOR_DOWN{70, 210, 122};
inline constexpr Rgb COLOR_FLAT{160, 160, 160};  // flat values, grey columns, "--"
inline constexpr Rgb COLOR_STATUS{115, 115, 115};
inline constexpr Rgb COLOR_STALE{255, 190, 90};

struct ColSpec {
  std::string_view key;
  std::string_view title;
  uint32_t width;  // 0 for name: measured by name_col_width
};

inline constexpr std::array<ColSpec, 11> NATIVE_COLS{{
    {"code", "代码", 62},
    {"name", "名称", 0},
    {"price", "最新价", 72},
    {"avg", "均价", 66},
    {"pct", "涨幅%", 70},
    {"chg", "涨跌", 64},
    {"today", "当天收益", 84},
    {"total", "总收益", 84},
    {"yield", "收益率%", 66},
    {"bid1", "买1", 52},
    {"ask1", "卖1", 52},
}};

// Layout constants of the window, in pixels.
inline constexpr int NATIVE_ROW_HEIGHT = 22;
inline constexpr int NATIVE_MAX_ROWS = 26;
inline constexpr int NATIVE_INITIAL_WIDTH = 720;  // before the first paint
inline constexpr int NATIVE_INITIAL_HEIGHT = 220;
inline constexpr int NATIVE_TEXT_INSET = 6;  // cell text from the column's left edge
inline constexpr int NATIVE_NAME_MAX_WIDTH = 240;
inline constexpr int NATIVE_MAX_WIDTH = 900;    // the window's widest, or the work area's when more
inline constexpr int NATIVE_STATUS_MARGIN = 8;  // status text from the right edge
inline constexpr int64_t NATIVE_STALE_MS = 90'000;
inline constexpr std::string_view NATIVE_FONT_FACE = "Microsoft YaHei UI";

// cfg.font (JSON integer, default 13) clamped to 9..24; cfg.opacity (default 50) to 20..100.
int cfg_font(const Json& cfg);
int cfg_opacity(const Json& cfg);
// The status font: one less than the table font, at least 9 (9 when that would be below 10).
int status_font_size(int font);

std::vector<std::string> norm_cols(const Json* cols);
// font × longest name in code points × 0.7 + 18, truncated, clamped to 60..240.
uint32_t name_col_width(const std::vector<Json>& watch, int font);
// Width of a fixed column; 60 for a key not in the table.
uint32_t col_width(std::string_view key);

struct Holding {
  double c = 0;     // cost; 0 when cfg.cost.<secid>.c is not a JSON number
  int64_t q = 100;  // quantity; 100 when .q is not a JSON integer
};
Holding cost_of(const Json& cfg, const std::string& secid);

// Two decimals, "--" for absent, NaN or infinite. fmt_signed_2 always writes
// the sign (+0.00, -0.00 for negative zero).
std::string fmt_num_2(std::optional<double> v);
std::string fmt_signed_2(std::optional<double> v);

// "交易中", "休市(周末)", "午间休市" or "已收盘" at t.
std::string market_status_text(const std::vector<Json>& watch, const BeijingTime& t);

struct CellText {
  std::string text;  // empty: nothing drawn
  Rgb color;
  bool operator==(const CellText&) const = default;
};
// The cell of one column for one watch item; quote is null without a quote.
CellText native_cell(const Json& item, const Quote* quote, const Json& cfg, std::string_view key);

struct TextItem {
  std::string text;
  int x = 0;
  int y = 0;
  Rgb color;
  int clip_right = 0;  // nothing of the text is drawn from here on: its column's right edge
  bool operator==(const TextItem&) const = default;
};

struct NativeColumn {
  std::string key;
  int x = 0;
  int width = 0;
};

// Everything one paint draws, in drawing order. Header and rows use the
// table font; the status line the status font, right-aligned: its x is
// width - measured text width - NATIVE_STATUS_MARGIN.
struct NativeFrame {
  int width = 0;
  int height = 0;
  int rows = 0;
  int font = 13;
  int status_font = 12;
  int opacity = 50;
  bool dbl_hide = true;
  std::vector<NativeColumn> columns;
  std::vector<TextItem> header;
  std::vector<TextItem> cells;  // non-empty cells only, row by row
  std::string status_text;
  Rgb status_color = COLOR_STATUS;
  int status_y = 0;
};

// Drawn width of a text in the table font, in pixels.
using TextWidth = std::function<int(std::string_view text)>;

// What each column's texts have needed (the text and NATIVE_TEXT_INSET on
// either side) since the columns, the row count or the font last changed. It
// only grows meanwhile, so a figure that changes length back and forth does
// not resize the window at every paint. `measured` holds the text each
// header and cell showed when last measured (the header, then row by row): a
// text measured there before is not measured again.
struct ColumnFit {
  std::string key;
  std::vector<int> need;
  std::vector<std::string> measured;
};

// The frame of the state at the time now (ms since the epoch) and t (UTC+8).
// A column is as wide as NATIVE_COLS gives it or as its widest text needs by
// text_width, whichever is more; the name column grows up to
// NATIVE_NAME_MAX_WIDTH. Without text_width the columns keep their table
// widths; fit, when given, carries what the columns needed from paint to paint.
// The window is as wide as the columns + 30, at least 200 and at most 900 or
// screen_width (the monitor's, 0 when not known), whichever is more.
NativeFrame build_native_frame(const NativeState& state, int64_t now, const BeijingTime& t,
                               const TextWidth& text_width = {}, ColumnFit* fit = nullptr,
                               int screen_width = 0);

// Window height for a watch list length: 22 px per shown row (at most 26) + 48.
int native_window_height(size_t watch_len);

// Brightness to per-pixel alpha, premultiplied: for each BGRA pixel of draw
// with m = max(r, g, b) > 0, a = m × opacity / 100 and the colour scaled by
// a / 255; black stays fully transparent. pixels = width × height.
void alpha_pass(const uint8_t* draw_bgra, uint8_t* out_bgra, size_t pixels, int opacity);

}  // namespace glint
