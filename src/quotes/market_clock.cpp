/*
 * Converts between day numbers and civil dates, shifts the system clock to UTC+8, and decides from
 * the weekday and minute of day whether a market is in session. The US daylight-saving window is
 * computed with nth_weekday from those same day numbers.
 */
#include "quotes/market_clock.h"

#include <chrono>

namespace glint {

namespace {

// Rounds toward negative infinity for a positive b: floor_div(-1, 400) is -1, where plain division
// would give 0.
int64_t floor_div(int64_t a, int64_t b) {
  return a >= 0 ? a / b : (a - (b - 1)) / b;
}

uint32_t weekday_of(int64_t days) {
  // Day 0 gives 4, Thursday. The second modulo keeps negative days in 0..6.
  return uint32_t(((days + 4) % 7 + 7) % 7);
}

}  // namespace

int64_t now_ms() {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// A worked trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
// 4*146097+135080-719468 gives 0.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  if (m <= 2) y -= 1;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

int64_t nth_weekday(int64_t y, int64_t m, int64_t n) {
  const int64_t first = days_from_civil(y, m, 1);
  const uint32_t w = weekday_of(first);
  // If the 1st falls on a Wednesday (w=3), the offset is 4, so the first Sunday is the 5th and n=2
  // gives the 12th.
  const int64_t offset = w == 0 ? 0 : 7 - w;
  return days_from_civil(y, m, 1 + offset + 7 * (n - 1));
}

BeijingTime beijing_at(int64_t unix_ms) {
  const int64_t s = (unix_ms < 0 ? 0 : unix_ms / 1000) + 8 * 3600;
  const int64_t days = floor_div(s, 86400);
  const int64_t sod = s - days * 86400;
  const CivilDate c = civil_from_days(days);
  BeijingTime t;
  t.year = c.year;
  t.month = c.month;
  t.day = c.day;
  t.weekday = weekday_of(days);
  t.minute_of_day = uint64_t(sod / 60);
  return t;
}

BeijingTime beijing_now() {
  return beijing_at(now_ms());
}

bool market_open(std::string_view market, const BeijingTime& t) {
  const uint64_t m = t.minute_of_day;
  const uint32_t w = t.weekday;
  if (market == "us") {
    const int64_t today = days_from_civil(t.year, t.month, t.day);
    // Daylight time runs from the second Sunday of March up to the first Sunday of November,
    // judged by the UTC+8 date. The sessions are 21:30 to 04:00 in daylight time and 22:30 to
    // 05:00 otherwise.
    const bool dst = today >= nth_weekday(t.year, 3, 2) && today < nth_weekday(t.year, 11, 1);
    const uint64_t open = dst ? 1290 : 1350;
    const uint64_t close = dst ? 240 : 300;
    uint32_t trading_day;
    // Before the close, the session belongs to the previous weekday. Saturday 03:00 counts as
    // Friday and is open, while Monday 03:00 counts as Sunday and is closed.
    if (m < close)
      trading_day = (w + 6) % 7;
    else if (m >= open)
      trading_day = w;
    else
      return false;
    return trading_day >= 1 && trading_day <= 5;
  }
  if (w == 0 || w == 6) return false;
  // Hong Kong trades 09:30 to 12:00 and 13:00 to 16:00. Every other market uses 09:30 to 11:30 and
  // 13:00 to 15:00.
  if (market == "hk") return (m >= 570 && m < 720) || (m >= 780 && m < 960);
  return (m >= 570 && m < 690) || (m >= 780 && m < 900);
}

}  // namespace glint
