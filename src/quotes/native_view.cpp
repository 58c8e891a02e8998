/*
 * Turns a NativeState into a NativeFrame, everything one paint of the native window needs, without
 * drawing anything. The cfg supplies the font, the opacity, the double-click flag and the column
 * list. Each shown watch item is paired with its stored quote by secid to make the cell texts and
 * colours. Columns get their table width or, through the caller's ColumnFit, the widest text
 * measured since the layout last changed, and the window width follows from them. alpha_pass then
 * turns the drawn pixels into premultiplied per-pixel alpha for the layered window.
 */
#include "quotes/native_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "util/text_util.h"

namespace glint {

namespace {

// Zero and NaN both fail the comparisons, so both give COLOR_FLAT.
Rgb sign_color(double v) {
  return v > 0 ? COLOR_UP : v < 0 ? COLOR_DOWN : COLOR_FLAT;
}

bool is_table_key(std::string_view key) {
  return std::any_of(NATIVE_COLS.begin(), NATIVE_COLS.end(), [&](const ColSpec& c) { return c.key == key; });
}

}  // namespace

// A value that is not a JSON integer, such as 13.5, falls back to 13; 40 clamps to 24.
int cfg_font(const Json& cfg) {
  return int(std::clamp<int64_t>(cfg_int(cfg, "font").value_or(13), 9, 24));
}

int cfg_opacity(const Json& cfg) {
  return int(std::clamp<int64_t>(cfg_int(cfg, "opacity").value_or(50), 20, 100));
}

// Font 13 gives 12; fonts 10 and 9 both give 9.
int status_font_size(int font) {
  return font - 1 >= 10 ? font - 1 : 9;
}

// Keeps known string keys in their given order and drops repeats. For example, ["pct","pct","x",3]
// becomes ["code","name","pct"]: code is put first and name at index 1 when either is missing. A
// list with no known key gives every column in table order.
std::vector<std::string> norm_cols(const Json* cols) {
  std::vector<std::string> out;
  if (cols && cols->is_array()) {
    for (const Json& v : *cols) {
      if (!v.is_string()) continue;
      const std::string& key = v.get_ref<const std::string&>();
      if (is_table_key(key) && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    }
  }
  if (out.empty()) {
    for (const ColSpec& c : NATIVE_COLS) out.emplace_back(c.key);
    return out;
  }
  if (std::find(out.begin(), out.end(), "code") == out.end()) out.insert(out.begin(), "code");
  if (std::find(out.begin(), out.end(), "name") == out.end()) out.insert(out.begin() + 1, "name");
  return out;
}

// Font 13 with a 10-code-point name gives 91 + 18 = 109. A 4-code-point name gives 54, which is
// raised to 60.
uint32_t name_col_width(const std::vector<Json>& watch, int font) {
  size_t longest = 0;
  for (const Json& item : watch) {
    const std::string* name = member_string(item, "name");
    if (name) longest = std::max(longest, utf8_to_utf32(*name).size());
  }
  const double w = double(font) * double(longest) * 0.7 + 18;
  // Compared as a double before the cast, since a value beyond uint32_t's range has no defined
  // conversion.
  if (!(w < NATIVE_NAME_MAX_WIDTH)) return NATIVE_NAME_MAX_WIDTH;
  return std::clamp<uint32_t>(uint32_t(w), 60, NATIVE_NAME_MAX_WIDTH);
}

uint32_t col_width(std::string_view key) {
  for (const ColSpec& c : NATIVE_COLS)
    if (c.key == key) return c.width;
  return 60;
}

// A missing cost object or secid entry keeps the defaults c = 0 and q = 100. An unsigned q too
// large for int64_t arrives as its maximum through cfg_int.
Holding cost_of(const Json& cfg, const std::string& secid) {
  Holding h;
  const Json* cost = member(cfg, "cost");
  const Json* entry = cost ? member(*cost, secid) : nullptr;
  if (!entry) return h;
  if (const Json* c = member(*entry, "c"); c && c->is_number()) h.c = c->get<double>();
  if (auto q = cfg_int(*entry, "q")) h.q = *q;
  return h;
}

std::string fmt_num_2(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return "--";
  // The largest finite double in fixed notation with two decimals needs about 312 characters, so
  // 400 always holds it.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

std::string fmt_signed_2(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return "--";
  std::string text = fmt_num_2(v);
  // to_chars already writes the minus, including for -0.0; 0.0 gives "+0.00".
  return std::signbit(*v) ? text : "+" + text;
}

// Trading anywhere in the list wins over the weekend check. Minutes 690 to 779 are 11:30 to 12:59,
// which counts as the midday break only when some item is in sh, sz, bj or idx.
std::string market_status_text(const std::vector<Json>& watch, const BeijingTime& t) {
  for (const Json& item : watch) {
    const std::string* m = member_string(item, "market");
    if (market_open(m ? *m : std::string(), t)) return "交易中";
  }
  if (t.weekday == 0 || t.weekday == 6) return "休市(周末)";
  if (watch.empty()) return "已收盘";
  if (t.minute_of_day >= 690 && t.minute_of_day < 780) {
    for (const Json& item : watch) {
      const std::string* m = member_string(item, "market");
      if (m && (*m == "sh" || *m == "sz" || *m == "bj" || *m == "idx")) return "午间休市";
    }
  }
  return "已收盘";
}

// today needs no cost entry, because q defaults to 100. For example, p 10.5 and open 10 give
// +50.00 in COLOR_UP. For total and yield, cost 8 and price 10 give +200.00 and +25.00; a cost of
// 0 or less gives "--". Unknown keys give empty text, which is never drawn.
CellText native_cell(const Json& item, const Quote* quote, const Json& cfg, std::string_view key) {
  Rgb row = COLOR_FLAT;
  if (quote && quote->pct) row = sign_color(*quote->pct);
  const std::optional<double> p = quote ? quote->price : std::nullopt;
  if (key == "code") {
    const std::string* code = member_string(item, "code");
    return {code ? *code : std::string(), COLOR_FIXED};
  }
  if (key == "name") {
    if (quote && !quote->name.empty()) return {quote->name, COLOR_FIXED};
    const std::string* name = member_string(item, "name");
    return {name ? *name : std::string(), COLOR_FIXED};
  }
  if (key == "price") return {fmt_num_2(p), row};
  if (key == "avg") return {fmt_num_2(quote ? quote->avg : std::nullopt), COLOR_FLAT};
  if (key == "pct") return {fmt_signed_2(quote ? quote->pct : std::nullopt), row};
  if (key == "chg") return {fmt_signed_2(quote ? quote->change : std::nullopt), row};
  if (key == "bid1") return {fmt_num_2(quote ? quote->bid1 : std::nullopt), COLOR_FLAT};
  if (key == "ask1") return {fmt_num_2(quote ? quote->ask1 : std::nullopt), COLOR_FLAT};
  const std::string* secid = member_string(item, "secid");
  const Holding h = cost_of(cfg, secid ? *secid : std::string());
  const double q = double(h.q);
  if (key == "today") {
    const std::optional<double> o = quote ? quote->open : std::nullopt;
    if (p && o) return {fmt_signed_2((*p - *o) * q), sign_color(*p - *o)};
    return {"--", COLOR_FLAT};
  }
  if (key == "total" || key == "yield") {
    if (!p || !(h.c > 0)) return {"--", COLOR_FLAT};
    const double diff = *p - h.c;
    return {fmt_signed_2(key == "total" ? diff * q : diff / h.c * 100), sign_color(diff)};
  }
  return {"", COLOR_FLAT};
}

// 3 items give 66 + 48 = 114 px; 40 items are capped at 26 rows, giving 620 px.
int native_window_height(size_t watch_len) {
  const int rows = int(std::min<size_t>(watch_len, NATIVE_MAX_ROWS));
  return NATIVE_ROW_HEIGHT * rows + 48;
}

NativeFrame build_native_frame(const NativeState& state, int64_t now, const BeijingTime& t,
                               const TextWidth& text_width, ColumnFit* fit, int screen_width) {
  NativeFrame f;
  const Json& cfg = state.cfg;
  f.font = cfg_font(cfg);
  f.status_font = status_font_size(f.font);
  f.opacity = cfg_opacity(cfg);
  f.dbl_hide = cfg_flag(cfg, "dblHide", true);

  const std::vector<std::string> keys = norm_cols(member(cfg, "cols"));
  // Items past NATIVE_MAX_ROWS get no row and no cell, and their names are still counted by
  // name_col_width.
  f.rows = int(std::min<size_t>(state.watch.size(), NATIVE_MAX_ROWS));
  f.height = native_window_height(state.watch.size());

  std::vector<std::string_view> titles;
  for (const std::string& key : keys) {
    for (const ColSpec& spec : NATIVE_COLS)
      if (spec.key == key) titles.push_back(spec.title);
  }
  std::vector<std::vector<CellText>> rows;
  for (int i = 0; i < f.rows; ++i) {
    const Json& item = state.watch[size_t(i)];
    const std::string* secid = member_string(item, "secid");
    const auto it = state.quotes.find(secid ? *secid : std::string());
    const Quote* quote = it == state.quotes.end() ? nullptr : &it->second;
    auto& row = rows.emplace_back();
    for (const std::string& key : keys) row.push_back(native_cell(item, quote, cfg, key));
  }

  ColumnFit fresh;
  ColumnFit& grown = fit ? *fit : fresh;
  // For example, "3|13|code|name|price". Any change of rows, font or columns resets need to zero.
  // measured gets one slot per header and cell: the header first, then row by row.
  std::string fit_key = std::to_string(f.rows) + '|' + std::to_string(f.font);
  for (const std::string& key : keys) fit_key += '|' + key;
  if (grown.key != fit_key) {
    grown.key = fit_key;
    grown.need.assign(keys.size(), 0);
    grown.measured.assign((rows.size() + 1) * keys.size(), std::string());
  }
  // A text is measured only when its place showed another when last measured:
  // the painter measures under the lock the quote thread needs.
  const auto fit_text = [&](size_t at, size_t c, const std::string_view text) {
    std::string& seen = grown.measured[at];
    // Without text_width nothing is recorded, so need stays 0 and the table widths hold. An empty
    // text is recorded but never raises need.
    if (!text_width || text == seen) return;
    if (!text.empty()) grown.need[c] = std::max(grown.need[c], text_width(text) + 2 * NATIVE_TEXT_INSET);
    seen = text;
  };
  for (size_t c = 0; c < keys.size(); ++c) {
    fit_text(c, c, titles[c]);
    for (size_t i = 0; i < rows.size(); ++i) fit_text((i + 1) * keys.size() + c, c, rows[i][c].text);
  }

  const int name_width = int(name_col_width(state.watch, f.font));
  int x = 0;
  for (size_t c = 0; c < keys.size(); ++c) {
    const std::string& key = keys[c];
    // For example, a price column whose widest text needs 80 px is drawn 80 wide instead of 72.
    // The name column's measured need is capped at 240 but never drops below name_col_width.
    const int w = key == "name" ? std::max(name_width, std::min(NATIVE_NAME_MAX_WIDTH, grown.need[c]))
                                : std::max(int(col_width(key)), grown.need[c]);
    f.columns.push_back({key, x, w});
    f.header.push_back({std::string(titles[c]), x + NATIVE_TEXT_INSET, 1, COLOR_HEADER, x + w});
    x += w;
  }
  // Columns that need more than 900 px take the window wider, as far as the
  // screen allows: only past its edge may a text be cut.
  f.width = f.columns.empty() ? 200 : std::clamp(x + 30, 200, std::max(NATIVE_MAX_WIDTH, screen_width));

  for (int i = 0; i < f.rows; ++i) {
    // Rows start under the header, which is drawn at y 1, 22 px apart.
    const int y = 25 + NATIVE_ROW_HEIGHT * i;
    for (size_t c = 0; c < keys.size(); ++c) {
      CellText& cell = rows[size_t(i)][c];
      const NativeColumn& col = f.columns[c];
      // A name longer than its capped column is cut there, as the page cuts it.
      if (!cell.text.empty())
        f.cells.push_back(
            {std::move(cell.text), col.x + NATIVE_TEXT_INSET, y, cell.color, col.x + col.width});
    }
  }

  const std::string word = market_status_text(state.watch, t);
  f.status_text = state.last_quote_time ? "更新 " + *state.last_quote_time + " | " + word : "-- | " + word;
  // last_update_ms 0 means no quote yet, which is never shown as stale. A negative age, from a
  // clock that went back, counts as 0; past 90 s the colour turns COLOR_STALE.
  const int64_t age = now - state.last_update_ms;
  f.status_color =
      state.last_update_ms != 0 && (age < 0 ? 0 : age) > NATIVE_STALE_MS ? COLOR_STALE : COLOR_STATUS;
  // 3 rows give 98, inside the height of 114.
  f.status_y = NATIVE_ROW_HEIGHT * f.rows + 32;
  return f;
}

// Opacity is clamped to 0..100 and the fourth input byte is ignored. For example, at opacity 50 a
// pixel whose channels are 200, 100 and 0 gives m 200 and a 100. The channels become 78, 39 and 0,
// and the alpha 100.
void alpha_pass(const uint8_t* draw, uint8_t* out, size_t pixels, int opacity) {
  const uint32_t o = uint32_t(std::clamp(opacity, 0, 100));
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = draw + i * 4;
    uint8_t* d = out + i * 4;
    const uint32_t m = std::max({s[0], s[1], s[2]});
    if (m == 0) {
      d[0] = d[1] = d[2] = d[3] = 0;
      continue;
    }
    const uint32_t a = m * o / 100;
    d[0] = uint8_t(s[0] * a / 255);
    d[1] = uint8_t(s[1] * a / 255);
    d[2] = uint8_t(s[2] * a / 255);
    d[3] = uint8_t(a);
  }
}

}  // namespace glint
