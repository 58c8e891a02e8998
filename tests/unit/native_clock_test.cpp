// The market clock at UTC+8: calendar arithmetic and trading hours.
#include <gtest/gtest.h>

#include <string>

#include "quotes/market_clock.h"

namespace glint {
namespace {

// The UTC instant of a civil time at UTC+8.
int64_t utc8_ms(int64_t y, int64_t m, int64_t d, int hh, int mm) {
  return (days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60 - 8 * 3600) * 1000;
}

BeijingTime at(int64_t y, int64_t m, int64_t d, int hh, int mm) {
  return beijing_at(utc8_ms(y, m, d, hh, mm));
}

TEST(NativeClock, ConvertsUtcToCivilTimeAtUtc8) {
  for (int64_t ms : {int64_t(0), int64_t(-5'000'000)}) {
    const BeijingTime t = beijing_at(ms);  // before the epoch reads as the epoch
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.minute_of_day, 480u);
    EXPECT_EQ(t.weekday, 4u);
  }
  // 16:00 UTC is midnight of the next day.
  const int64_t utc_1600 = (days_from_civil(2024, 1, 5) * 86400 + 16 * 3600) * 1000;
  const BeijingTime next = beijing_at(utc_1600);
  EXPECT_EQ(next.day, 6);
  EXPECT_EQ(next.minute_of_day, 0u);
  EXPECT_EQ(next.weekday, 6u);  // Saturday
  EXPECT_EQ(beijing_at(utc_1600 - 1000).minute_of_day, 1439u);

  EXPECT_EQ(days_from_civil(2024, 3, 1) - days_from_civil(2024, 2, 29), 1);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  const CivilDate d = civil_from_days(-1);
  EXPECT_EQ(d.year, 1969);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(beijing_at(0).weekday, 4u);
  for (int64_t z :
       {int64_t(-800000), int64_t(-1), int64_t(0), int64_t(11016), int64_t(19782), int64_t(2932896)}) {
    const CivilDate c = civil_from_days(z);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), z);
  }
}

TEST(NativeClock, DaylightSavingRunsFromTheSecondSundayOfMarchToTheFirstOfNovember) {
  // 2024: 1 March is a Friday; the switch days are 10 March and 3 November.
  EXPECT_EQ(nth_weekday(2024, 3, 2), days_from_civil(2024, 3, 10));
  EXPECT_EQ(nth_weekday(2024, 11, 1), days_from_civil(2024, 11, 3));
  EXPECT_EQ(nth_weekday(2026, 3, 1), days_from_civil(2026, 3, 1));  // a month starting on Sunday

  // Tuesday 21:30: open in summer time, closed (until 22:30) outside it.
  EXPECT_TRUE(market_open("us", at(2024, 7, 9, 21, 30)));
  EXPECT_FALSE(market_open("us", at(2024, 1, 9, 21, 30)));
  EXPECT_FALSE(market_open("us", at(2024, 1, 9, 22, 29)));
  EXPECT_TRUE(market_open("us", at(2024, 1, 9, 22, 30)));
  // Monday 11 March 2024 is inside, Monday 4 March outside; Friday 1
  // November inside, Monday 4 November outside (the switch is on the 3rd).
  EXPECT_TRUE(market_open("us", at(2024, 3, 11, 21, 30)));
  EXPECT_FALSE(market_open("us", at(2024, 3, 4, 21, 30)));
  EXPECT_TRUE(market_open("us", at(2024, 11, 1, 21, 30)));
  EXPECT_FALSE(market_open("us", at(2024, 11, 4, 21, 30)));
  // The date decides, not the hour: on 10 March itself (a Sunday) the early
  // morning belongs to Saturday and is closed.
  EXPECT_FALSE(market_open("us", at(2024, 3, 10, 3, 0)));
}

TEST(NativeClock, TheEarlyMorningUsSessionBelongsToThePreviousDay) {
  struct Case {
    BeijingTime t;
    bool open;
    const char* what;
  } cases[] = {
      {at(2024, 7, 13, 3, 0), true, "Saturday 03:00, Friday's session"},
      {at(2024, 7, 15, 3, 0), false, "Monday 03:00, Sunday's"},
      {at(2024, 7, 13, 21, 30), false, "Saturday 21:30"},
      {at(2024, 7, 10, 3, 59), true, "summer: minute 239"},
      {at(2024, 7, 10, 4, 0), false, "summer: minute 240 closes"},
      {at(2024, 1, 10, 4, 59), true, "winter: minute 299"},
      {at(2024, 1, 10, 5, 0), false, "winter: minute 300 closes"},
      {at(2024, 1, 13, 4, 59), true, "winter Saturday morning"},
      {at(2024, 7, 16, 3, 0), true, "Tuesday 03:00, Monday's"},
      // The close moves with the date at UTC+8: Saturday 9 March is still
      // winter time, Saturday 2 November still summer time.
      {at(2024, 3, 9, 4, 30), true, "Saturday 9 March 04:30, winter close 05:00"},
      {at(2024, 11, 2, 4, 30), false, "Saturday 2 November 04:30, summer close 04:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(market_open("us", c.t), c.open) << c.what;
}

TEST(NativeClock, ChinaAndHongKongHours) {
  // Wednesday 2024-07-10.
  struct Case {
    const char* market;
    int hh, mm;
    bool open;
  } cases[] = {
      {"sh", 9, 29, false},
      {"sh", 9, 30, true},
      {"sh", 11, 29, true},
      {"sh", 11, 30, false},
      {"sh", 12, 59, false},
      {"sh", 13, 0, true},
      {"sh", 14, 59, true},
      {"sh", 15, 0, false},
      {"hk", 9, 30, true},
      {"hk", 11, 59, true},
      {"hk", 12, 0, false},
      {"hk", 12, 59, false},
      {"hk", 13, 0, true},
      {"hk", 15, 59, true},
      {"hk", 16, 0, false},
      // Anything but "us" and "hk" follows the A-share hours, case-sensitively.
      {"US", 15, 30, false},
      {"US", 10, 0, true},
      {"idx", 14, 0, true},
      {"", 14, 0, true},
      {"HK", 15, 30, false},
      {"xx", 11, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(market_open(c.market, at(2024, 7, 10, c.hh, c.mm)), c.open)
        << c.market << " " << c.hh << ":" << c.mm;
  // The weekend is closed for every market but the early US session.
  for (const char* m : {"sh", "sz", "hk", "idx", ""}) {
    EXPECT_FALSE(market_open(m, at(2024, 7, 13, 10, 0))) << m;
    EXPECT_FALSE(market_open(m, at(2024, 7, 14, 14, 0))) << m;
  }
}

}  // namespace
}  // namespace glint
