// Civil time at UTC+8 and the trading hours of the watched markets, taken
// from the system clock whatever the machine's time zone is. No holiday
// calendar: every Monday to Friday trades.
#pragma once

#include <cstdint>
#include <string_view>

namespace glint {

struct BeijingTime {
  int64_t year = 1970;
  int64_t month = 1;
  int64_t day = 1;
  uint64_t minute_of_day = 0;  // 0..1439
  uint32_t weekday = 4;        // 0 = Sunday .. 6 = Saturday
};

// Milliseconds since the epoch from the system clock; 0 before 1970.
int64_t now_ms();

// Days since 1970-01-01 (day 0), negative before it.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
struct CivilDate {
  int64_t year, month, day;
};
CivilDate civil_from_days(int64_t z);
// Day number of the n-th Sunday (n >= 1) of the month.
int64_t nth_weekday(int64_t y, int64_t m, int64_t n);

// The time at UTC+8 of an instant (ms since the epoch; earlier instants read as the epoch).
BeijingTime beijing_at(int64_t unix_ms);
BeijingTime beijing_now();

// Whether the market ("us", "hk", or A-share hours for anything else) trades
// at t. The US session that starts in the evening runs past midnight and
// belongs to the previous weekday.
bool market_open(std::string_view market, const BeijingTime& t);

}  // namespace glint
