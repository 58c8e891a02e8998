// What the native window shows: columns, window size, cell texts and
// colours, the status line and the alpha pass.
#include "quotes/native_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "util/text_util.h"

namespace glint {
namespace {

// Wednesday 2024-07-10 at UTC+8.
BeijingTime wed(int hh, int mm) {
  // Fills only the fields the status and market logic read; for example 10:00 gives minute_of_day
  // 600.
  BeijingTime t;
  t.year = 2024;
  t.month = 7;
  t.day = 10;
  t.weekday = 3;
  t.minute_of_day = uint64_t(hh * 60 + mm);
  return t;
}

// Column keys in frame order, for comparing with ALL.
std::vector<std::string> keys(const std::vector<NativeColumn>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c.key);
  return out;
}

// The default column set and order, expected whenever cfg.cols gives nothing usable.
const std::vector<std::string> ALL = {"code",  "name",  "price", "avg",  "pct", "chg",
                                      "today", "total", "yield", "bid1", "ask1"};

// Missing, empty, non-array or all-unknown cols give ALL. Otherwise known keys keep their given
// order, while duplicates, numbers and unknown keys drop out. code and name are added when absent,
// at positions 0 and 1 in these cases.
TEST(NativeView, ColumnChoiceFromCfgCols) {
  struct Case {
    const char* cols;  // nullptr: missing
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, ALL},
      {R"(["pct"])", {"code", "name", "pct"}},
      {R"([])", ALL},
      {R"(["spark"])", ALL},
      {R"([1, "nope"])", ALL},
      {R"("pct")", ALL},
      {R"(["price", "code"])", {"price", "name", "code"}},
      {R"(["name", "pct", "pct", 3, "spark"])", {"code", "name", "pct"}},
  };
  for (const Case& c : cases) {
    const Json v = c.cols ? Json::parse(c.cols) : Json();
    EXPECT_EQ(norm_cols(c.cols ? &v : nullptr), c.want) << (c.cols ? c.cols : "missing");
  }
  // Known columns have fixed base widths; a key outside the set, such as spark, still gets 60.
  EXPECT_EQ(col_width("price"), 72u);
  EXPECT_EQ(col_width("spark"), 60u);
}

TEST(NativeView, NameColumnIsMeasuredFromTheLongestName) {
  auto watch_with = [](const std::string& name) {
    // The second item's name is a number and is skipped, so only the string decides the width.
    return std::vector<Json>{Json{{"name", name}}, Json{{"name", 5}}};
  };
  // The width grows with the longest name at the given font. It is truncated to an integer,
  // floored at 60 and capped at 240.
  EXPECT_EQ(name_col_width(watch_with("一二三四五六七八九十"), 13), 109u);
  EXPECT_EQ(name_col_width(watch_with("一二三四五六"), 13), 72u);  // 72.6 truncated
  EXPECT_EQ(name_col_width(watch_with("一二三四"), 13), 60u);
  EXPECT_EQ(name_col_width(watch_with(std::string(40, 'x')), 24), 240u);
  EXPECT_EQ(name_col_width({}, 13), 60u);
}

TEST(NativeView, WindowSizeFollowsColumnsAndRows) {
  NativeState s;
  // With no rows the window is the eleven base widths, 732, plus 30, and 48 high; the status line
  // sits 16 px above the bottom.
  NativeFrame f = build_native_frame(s, 0, wed(16, 0));
  EXPECT_EQ(f.width, 762);
  EXPECT_EQ(f.height, 48);
  EXPECT_EQ(keys(f.columns), ALL);
  EXPECT_EQ(f.header.size(), 11u);
  // Each header starts 6 px into its column and is clipped at the column's right edge. code spans
  // 0 to 62, so price starts at 62 + 60 + 6 and ends at 62 + 60 + 72.
  EXPECT_EQ(f.header[0], (TextItem{"代码", 6, 1, COLOR_HEADER, 62}));
  EXPECT_EQ(f.header[2], (TextItem{"最新价", 62 + 60 + 6, 1, COLOR_HEADER, 62 + 60 + 72}));
  EXPECT_TRUE(f.cells.empty());
  EXPECT_EQ(f.status_text, "-- | 已收盘");
  EXPECT_EQ(f.status_y, 32);

  for (int i = 0; i < 30; ++i) s.watch.push_back(Json{{"code", std::to_string(i)}, {"name", "n"}});
  f = build_native_frame(s, 0, wed(16, 0));
  // Thirty items are shown as 26 rows of 22 px each. That makes the height 620, and the last row's
  // cells sit at y 25 + 22 × 25.
  EXPECT_EQ(f.rows, 26);
  EXPECT_EQ(f.height, 22 * 26 + 48);
  EXPECT_EQ(f.status_y, 604);
  EXPECT_EQ(f.cells.back().y, 25 + 22 * 25);

  s.cfg = Json{{"cols", Json::array({"pct"})}};
  // code 62, name 60 and pct 70, plus the 30 px margin.
  EXPECT_EQ(build_native_frame(s, 0, wed(16, 0)).width, 62 + 60 + 70 + 30);
  s.cfg = Json{{"cols", Json::array({"name"})}};
  EXPECT_EQ(build_native_frame(s, 0, wed(16, 0)).width, 200);  // 152 raised to the minimum
  s.cfg = Json::object();
  s.watch[0]["name"] = std::string(40, 'x');  // name column 240: 942 cut to the maximum
  EXPECT_EQ(build_native_frame(s, 0, wed(16, 0)).width, 900);
}

// A stand-in for the painter's font: every character the same width.
TextWidth per_char(int px) {
  // Width is code points times px, so a CJK character counts the same as a Latin one.
  return [px](std::string_view text) { return int(utf8_to_utf32(text).size()) * px; };
}

// Column widths in frame order.
std::vector<int> widths(const NativeFrame& f) {
  std::vector<int> out;
  for (const auto& c : f.columns) out.push_back(c.width);
  return out;
}

// 贵州茅台 at its limit down, bid 1301.52, no ask, 10000 shares bought at 800.
NativeState wide_figures(const Json& cols) {
  NativeState s;
  s.watch = {Json{{"secid", "sh600519"}, {"code", "600519"}, {"name", "贵州茅台"}}};
  // The holding is read from cfg.cost under the secid. Total is (1301.52 − 800) × 10000 =
  // 5015200.00, and today is (1301.52 − 1446.13) × 10000 = −1446100.00.
  s.cfg = Json{{"cols", cols}, {"cost", {{"sh600519", {{"c", 800}, {"q", 10000}}}}}};
  Quote q;
  q.price = 1301.52;
  q.open = 1446.13;
  q.pct = -10;
  q.change = -144.61;
  q.bid1 = 1301.52;
  s.quotes["sh600519"] = q;
  return s;
}

// A column grows to its widest text plus 12, the 6 px inset on each side, and never drops below
// its base width. The window is the column sum plus 30. A sum over 900 is cut to the screen's
// width but not below 900, and to 900 when the screen is unknown.
TEST(NativeView, ColumnsGrowToTheirWidestText) {
  struct Case {
    const char* cols;
    int px;      // per character
    int screen;  // width of the monitor's work area; 0: not known
    std::vector<int> want;
    int window;
  } cases[] = {
      // 1301.52 needs 7 × 7 + 12 > 52, +5015200.00 11 × 7 + 12 > 84; "--" and
      // the code, name and headers fit their columns.
      {R"(["bid1", "ask1", "total"])", 7, 1920, {62, 60, 61, 52, 89}, 62 + 60 + 61 + 52 + 89 + 30},
      // At 20 px a character: the header 当天收益 needs 92, -1446100.00 232.
      {R"(["today"])", 20, 1920, {132, 92, 232}, 132 + 92 + 232 + 30},
      // The name column grows up to its cap of 240. The columns need 1014 px:
      // the window takes them as far as the screen allows, at least 900.
      {R"(["pct"])", 60, 1920, {372, 240, 372}, 372 + 240 + 372 + 30},
      {R"(["pct"])", 60, 1000, {372, 240, 372}, 1000},
      {R"(["pct"])", 60, 800, {372, 240, 372}, 900},
      {R"(["pct"])", 60, 0, {372, 240, 372}, 900},
  };
  // At 20 px the code 600519 needs 6 × 20 + 12 = 132. At 60 px both 600519 and -10.00 need 6 × 60
  // + 12 = 372, which gives 372 + 240 + 372 + 30 = 1014.
  for (const Case& c : cases) {
    const NativeFrame f = build_native_frame(wide_figures(Json::parse(c.cols)), 0, wed(10, 0), per_char(c.px),
                                             nullptr, c.screen);
    EXPECT_EQ(widths(f), c.want) << c.cols << " on " << c.screen;
    EXPECT_EQ(f.width, c.window) << c.cols << " on " << c.screen;
  }
  // Headers and cells stand in the grown columns.
  const NativeFrame f =
      build_native_frame(wide_figures(Json::parse(R"(["bid1", "ask1"])")), 0, wed(10, 0), per_char(7));
  // bid1 grew to 61, so ask1's header starts at 62 + 60 + 61 + 6 and ends 52 later, at ask1's base
  // width.
  EXPECT_EQ(f.header[3], (TextItem{"卖1", 62 + 60 + 61 + 6, 1, COLOR_HEADER, 62 + 60 + 61 + 52}));
  // With no ask, the first row's ask1 cell shows "--" at y 25.
  EXPECT_EQ(f.cells[3], (TextItem{"--", 62 + 60 + 61 + 6, 25, COLOR_FLAT, 62 + 60 + 61 + 52}));
}

TEST(NativeView, EveryTextIsCutAtItsColumnsRightEdge) {
  // The name column stops at its cap; the figures beside it keep their room.
  struct Case {
    const char* name;
    int font;
    int px;  // per character
    int name_width;
  } cases[] = {
      {"BERKSHIRE HATHAWAY INC CLASS A", 24, 13, 240},
      {"华夏上证科创板五十成份交易型开放式指数证券投资基金", 24, 24, 240},
      {"一二三四五六七八九十", 24, 24, 240},
      {"贵州茅台", 13, 13, 64},
  };
  for (const Case& c : cases) {
    NativeState s = wide_figures(Json::parse(R"(["code", "name", "price", "pct"])"));
    s.cfg["font"] = c.font;
    s.watch[0]["name"] = c.name;
    s.quotes["sh600519"].name = c.name;
    // An 11-character price, so the price column must grow to 11 × px + 12 while the name column
    // stays at its cap.
    s.quotes["sh600519"].price = 12345678.90;
    const NativeFrame f = build_native_frame(s, 0, wed(10, 0), per_char(c.px));
    ASSERT_EQ(keys(f.columns), (std::vector<std::string>{"code", "name", "price", "pct"}));
    EXPECT_EQ(f.columns[1].width, c.name_width) << c.name;
    EXPECT_GE(f.columns[2].width, 11 * c.px + 2 * NATIVE_TEXT_INSET) << c.name;
    std::vector<TextItem> texts = f.header;
    texts.insert(texts.end(), f.cells.begin(), f.cells.end());
    for (const TextItem& t : texts) {
      // Each text is matched to its column by its x, which is the column's left edge plus the
      // inset.
      const auto col = std::find_if(f.columns.begin(), f.columns.end(), [&](const NativeColumn& col) {
        return col.x + NATIVE_TEXT_INSET == t.x;
      });
      ASSERT_NE(col, f.columns.end()) << t.text;
      // For the last case, 贵州茅台 at 13 px needs 4 × 13 + 12 = 64, under the cap.
      EXPECT_EQ(t.clip_right, col->x + col->width) << c.name << ": " << t.text;
    }
  }
}

// A ColumnFit carried between frames keeps each grown width while cols, row count and font stay
// the same. Any change of these starts again from the base width, 52 here, and then grows to the
// current texts.
TEST(NativeView, GrownColumnsStayUntilColumnsRowsOrFontChange) {
  const Json cols = Json::parse(R"(["bid1"])");
  NativeState s = wide_figures(cols);
  ColumnFit fit;
  const auto bid1_width = [&] {
    return build_native_frame(s, 0, wed(10, 0), per_char(7), &fit).columns[2].width;
  };
  EXPECT_EQ(bid1_width(), 61);
  s.quotes["sh600519"].bid1 = 99.99;
  EXPECT_EQ(bid1_width(), 61);  // a shorter figure keeps the width
  s.cfg["font"] = 14;
  // The font changed, so bid1 falls back to 52 for the shorter 99.99.
  EXPECT_EQ(bid1_width(), 52);
  s.quotes["sh600519"].bid1 = 1301.52;
  EXPECT_EQ(bid1_width(), 61);
  s.quotes["sh600519"].bid1 = 99.99;
  s.watch.push_back(Json{{"secid", "sz300750"}, {"code", "300750"}, {"name", "宁德时代"}});
  // Adding a second row resets the fit as well.
  EXPECT_EQ(bid1_width(), 52);
  s.cfg["cols"] = Json::parse(R"(["bid1", "pct"])");
  s.quotes["sh600519"].bid1 = 1301.52;
  EXPECT_EQ(bid1_width(), 61);
  s.quotes["sh600519"].bid1 = 99.99;
  s.cfg["cols"] = cols;
  // Going back to the earlier cols still counts as a change.
  EXPECT_EQ(bid1_width(), 52);
}

// With one ColumnFit, a text already measured for the current fit is not measured again. The
// second frame measures nothing, a changed figure measures only its new text, and a font change
// measures every text anew.
TEST(NativeView, OnlyTextsNotMeasuredBeforeAreMeasured) {
  NativeState s = wide_figures(Json::parse(R"(["bid1", "ask1"])"));
  ColumnFit fit;
  std::vector<std::string> measured;
  const TextWidth counting = [&](std::string_view text) {
    measured.emplace_back(text);
    return int(utf8_to_utf32(text).size()) * 7;
  };
  const auto frame_measures = [&] {
    measured.clear();
    (void)build_native_frame(s, 0, wed(10, 0), counting, &fit);
    std::sort(measured.begin(), measured.end());
    return measured;
  };
  using Texts = std::vector<std::string>;
  Texts all = {"代码", "名称", "买1", "卖1", "600519", "贵州茅台", "1301.52", "--"};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(frame_measures(), all);
  EXPECT_EQ(frame_measures(), Texts{});
  s.quotes["sh600519"].bid1 = 1301.53;
  EXPECT_EQ(frame_measures(), Texts{"1301.53"});
  s.cfg["font"] = 14;
  Texts again = all;
  std::replace(again.begin(), again.end(), std::string("1301.52"), std::string("1301.53"));
  std::sort(again.begin(), again.end());
  EXPECT_EQ(frame_measures(), again);
}

TEST(NativeView, CellsOfARowWithAQuoteAndAHolding) {
  NativeState s;
  s.watch = {Json{{"secid", "sh600519"}, {"code", "600519"}, {"name", "stored"}, {"nick", "alias"}}};
  s.cfg = Json{{"cost", {{"sh600519", {{"c", 1600}, {"q", 200}}}}}};
  Quote q;
  q.secid = "sh600519";
  q.name = "贵州茅台";
  q.price = 1688;
  q.open = 1700;
  q.pct = 0.75;
  q.change = 12.5;
  q.avg = 1690.123;
  q.bid1 = 1687.99;
  s.quotes["sh600519"] = q;
  // Yield is (1688 − 1600) / 1600 × 100 = 5.50. avg and bid1 stay flat-coloured while price, pct
  // and change take the rising colour.
  const NativeFrame f = build_native_frame(s, 0, wed(10, 0));
  std::vector<std::pair<std::string, Rgb>> got;
  for (const TextItem& t : f.cells) got.emplace_back(t.text, t.color);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Rgb>>{
                     {"600519", COLOR_FIXED},
                     {"贵州茅台", COLOR_FIXED},  // the quote's name, not the nick
                     {"1688.00", COLOR_UP},
                     {"1690.12", COLOR_FLAT},
                     {"+0.75", COLOR_UP},
                     {"+12.50", COLOR_UP},
                     {"-2400.00", COLOR_DOWN},  // (1688 - 1700) × 200
                     {"+17600.00", COLOR_UP},   // (1688 - 1600) × 200
                     {"+5.50", COLOR_UP},
                     {"1687.99", COLOR_FLAT},
                     {"--", COLOR_FLAT},
                 }));
  EXPECT_EQ(f.cells[0].x, 6);
  EXPECT_EQ(f.cells[0].y, 25);
  // No update time is set, so the status shows "--" before the market word.
  EXPECT_EQ(f.status_text, "-- | 交易中");
}

TEST(NativeView, CellsWithoutQuoteFlatQuoteAndOddHoldings) {
  const Json item = Json{{"secid", "a"}, {"code", "A"}, {"name", "stored"}};
  // Without a quote: code and stored name in white, "--" elsewhere.
  for (const auto& key : ALL) {
    const CellText c = native_cell(item, nullptr, Json::object(), key);
    if (key == "code")
      EXPECT_EQ(c.text, "A");
    else if (key == "name")
      EXPECT_EQ(c.text, "stored");
    else
      EXPECT_EQ(c, (CellText{"--", COLOR_FLAT})) << key;
  }
  // A non-string code gives an empty text rather than "--".
  EXPECT_EQ(native_cell(Json{{"code", 1}}, nullptr, Json::object(), "code").text, "");

  Quote flat;
  flat.price = 10;
  flat.pct = 0;
  flat.change = 0;
  flat.open = 10;
  // With pct and change at zero, both price and pct take the flat colour.
  EXPECT_EQ(native_cell(item, &flat, Json::object(), "price"), (CellText{"10.00", COLOR_FLAT}));
  EXPECT_EQ(native_cell(item, &flat, Json::object(), "pct"), (CellText{"+0.00", COLOR_FLAT}));
  EXPECT_EQ(native_cell(item, &flat, Json::object(), "name").text, "stored");  // empty quote name

  // q = 0 gives zero gains; a bare-number holding has no cost.
  Quote up = flat;
  up.price = 11;
  const Json zero_qty = Json{{"cost", {{"a", {{"c", 10}, {"q", 0}}}}}};
  // Zero quantity gives +0.00 gains that are still coloured as rising; yield is (11 − 10) / 10 ×
  // 100 = 10.
  EXPECT_EQ(native_cell(item, &up, zero_qty, "today"), (CellText{"+0.00", COLOR_UP}));
  EXPECT_EQ(native_cell(item, &up, zero_qty, "total"), (CellText{"+0.00", COLOR_UP}));
  EXPECT_EQ(native_cell(item, &up, zero_qty, "yield"), (CellText{"+10.00", COLOR_UP}));
  const Json bare = Json{{"cost", {{"a", 10}}}};
  // A bare number under the secid is not treated as a holding, so total and yield show "--".
  EXPECT_EQ(native_cell(item, &up, bare, "total"), (CellText{"--", COLOR_FLAT}));
  EXPECT_EQ(native_cell(item, &up, bare, "yield"), (CellText{"--", COLOR_FLAT}));
  // A text cost, a float quantity.
  EXPECT_EQ(cost_of(Json{{"cost", {{"a", {{"c", "10"}, {"q", 2.0}}}}}}, "a").c, 0);
  EXPECT_EQ(cost_of(Json{{"cost", {{"a", {{"c", "10"}, {"q", 2.0}}}}}}, "a").q, 100);
}

TEST(NativeView, NumberFormats) {
  EXPECT_EQ(fmt_num_2(1688), "1688.00");
  // 0.125 gives 0.12, not 0.13.
  EXPECT_EQ(fmt_num_2(0.125), "0.12");
  EXPECT_EQ(fmt_num_2(std::nullopt), "--");
  // Non-finite values print as "--", like a missing one.
  EXPECT_EQ(fmt_num_2(std::numeric_limits<double>::infinity()), "--");
  EXPECT_EQ(fmt_num_2(std::numeric_limits<double>::quiet_NaN()), "--");
  EXPECT_EQ(fmt_signed_2(0.0), "+0.00");
  EXPECT_EQ(fmt_signed_2(1.5), "+1.50");
  EXPECT_EQ(fmt_signed_2(-0.3), "-0.30");
  // Negative values that round to zero keep their minus sign.
  EXPECT_EQ(fmt_signed_2(-0.0), "-0.00");
  EXPECT_EQ(fmt_signed_2(-0.001), "-0.00");
}

TEST(NativeView, StatusLineWordTimeAndStaleness) {
  const std::vector<Json> a_shares = {Json{{"market", "sh"}}};
  const std::vector<Json> us_only = {Json{{"market", "us"}}};
  // With an A-share item, 10:00 is trading, 12:00 the midday break and 16:00 closed. With none, a
  // weekday reads as closed, and weekday 6 is the weekend whatever the list holds.
  EXPECT_EQ(market_status_text(a_shares, wed(10, 0)), "交易中");
  EXPECT_EQ(market_status_text(a_shares, wed(12, 0)), "午间休市");
  EXPECT_EQ(market_status_text(us_only, wed(12, 0)), "已收盘");
  EXPECT_EQ(market_status_text(a_shares, wed(16, 0)), "已收盘");
  EXPECT_EQ(market_status_text({}, wed(12, 0)), "已收盘");
  BeijingTime sat = wed(10, 0);
  sat.weekday = 6;
  EXPECT_EQ(market_status_text({}, sat), "休市(周末)");
  EXPECT_EQ(market_status_text(a_shares, sat), "休市(周末)");

  NativeState s;
  s.watch = a_shares;
  s.last_quote_time = "10:00:01";
  const int64_t now = 1'720'576'800'000;
  s.last_update_ms = now - 100'000;
  // The last update is 100 s old, which must show the stale colour, while 90 s must not, so the
  // limit lies between them.
  NativeFrame f = build_native_frame(s, now, wed(10, 0));
  // The status text leads with last_quote_time once it is set.
  EXPECT_EQ(f.status_text, "更新 10:00:01 | 交易中");
  EXPECT_EQ(f.status_color, COLOR_STALE);
  s.last_update_ms = now - 90'000;
  EXPECT_EQ(build_native_frame(s, now, wed(10, 0)).status_color, COLOR_STATUS);
  s.last_update_ms = 0;  // before the first successful cycle
  EXPECT_EQ(build_native_frame(s, now, wed(10, 0)).status_color, COLOR_STATUS);
  s.last_update_ms = now + 500'000;  // a clock set back
  // Neither an unset update time nor one in the future counts as stale.
  EXPECT_EQ(build_native_frame(s, now, wed(10, 0)).status_color, COLOR_STATUS);
}

// Font is clamped to 9..24 with a default of 13, and the status font is one less but not under 9.
// Opacity is clamped to 20..100 with a default of 50. A float font, a text opacity or a non-object
// cfg gives the defaults.
TEST(NativeView, FontAndOpacitySettings) {
  struct Case {
    Json cfg;
    int font, status_font, opacity;
  } cases[] = {
      {Json::object(), 13, 12, 50},
      {Json{{"font", 30}, {"opacity", 15}}, 24, 23, 20},
      {Json{{"font", 9}, {"opacity", 101}}, 9, 9, 100},
      {Json{{"font", 10}}, 10, 9, 50},
      {Json{{"font", 14.0}, {"opacity", "80"}}, 13, 12, 50},
      {Json(5), 13, 12, 50},
  };
  for (const Case& c : cases) {
    NativeState s;
    s.cfg = c.cfg;
    const NativeFrame f = build_native_frame(s, 0, wed(10, 0));
    EXPECT_EQ(f.font, c.font) << c.cfg.dump();
    EXPECT_EQ(f.status_font, c.status_font) << c.cfg.dump();
    EXPECT_EQ(f.opacity, c.opacity) << c.cfg.dump();
  }
}

// Alpha is the brightest of B, G and R times opacity / 100, and each colour is scaled by alpha /
// 255. So black becomes fully transparent, and at 100 the white and red pixels keep their colours.
// Dark grey gets alpha 10 and colours 10 × 10 / 255 = 0.
TEST(NativeView, AlphaPassTurnsBrightnessIntoPremultipliedAlpha) {
  // BGRA pixels: black, white, the rising red, a dark grey.
  const uint8_t draw[] = {0, 0, 0, 0, 255, 255, 255, 0, 90, 90, 255, 0, 10, 10, 10, 0};
  uint8_t out[sizeof draw];
  // out is prefilled with 0xAB so any byte the pass leaves unwritten would show in the result.
  std::fill(std::begin(out), std::end(out), uint8_t(0xAB));
  // 4 is the pixel count, covering the 16 bytes.
  alpha_pass(draw, out, 4, 100);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255, 90, 90, 255, 255, 0, 0, 0, 10}));
  alpha_pass(draw, out, 4, 20);
  // White at 20 %: alpha 51, colour 255 × 51 / 255.
  EXPECT_EQ(std::vector<uint8_t>(out + 4, out + 8), (std::vector<uint8_t>{51, 51, 51, 51}));
  // Red: a = 51; blue and green 90 × 51 / 255 = 18.
  EXPECT_EQ(std::vector<uint8_t>(out + 8, out + 12), (std::vector<uint8_t>{18, 18, 51, 51}));
  // Dark grey: a = 10 × 20 / 100 = 2; 10 × 2 / 255 = 0.
  EXPECT_EQ(std::vector<uint8_t>(out + 12, out + 16), (std::vector<uint8_t>{0, 0, 0, 2}));
}

}  // namespace
}  // namespace glint
