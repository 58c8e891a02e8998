/*
 * Tests how window events keep state in files through the fake shell. Moves write position files,
 * throttled by the shell's monotonic clock; close requests hide the window and record visibility;
 * and the readers of these files fall back when they meet malformed input. The fixture's helpers
 * build a WindowEvent and pass it to handle_window_event.
 */
#include "main/window_events.h"

#include <gtest/gtest.h>

#include "main/positions.h"
#include "support/test_support.h"
#include "util/json_util.h"

namespace glint {
namespace {

using test::AppTest;

class WindowEventsTest : public AppTest {
 protected:
  void move(const std::string& label, int32_t x, int32_t y) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Moved;
    ev.position = {x, y};
    handle_window_event(app, label, ev);
  }
  // Returns the event after handling it, so a test can see whether close_cancelled was set.
  WindowEvent close(const std::string& label) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::CloseRequested;
    handle_window_event(app, label, ev);
    return ev;
  }
};

// At scale 1.5, main keeps its physical 1500,300, while rank stores 1500/1.5=1000 and 300/1.5=200.
// Chart stores -800 and 4, since 7/1.5 is about 4.67 and the fraction is dropped. Settings gets no
// file, and no winpos.tmp is left behind.
TEST_F(WindowEventsTest, PositionsAreStoredPhysicalForMainAndLogicalForTheOthers) {
  for (const char* l : {"main", "rank", "news", "chart", "settings"}) shell.add_window(l).scale = 1.5;
  move("main", 1500, 300);
  EXPECT_EQ(file("winpos.json"), R"({"x":1500,"y":300})");
  // Each advance of 300 ms clears the throttle gap, so the next move saves at once.
  shell.advance(300);
  move("rank", 1500, 300);
  EXPECT_EQ(file("rankpos.json"), R"({"x":1000,"y":200})");
  shell.advance(300);
  move("chart", -1200, 7);
  EXPECT_EQ(file("chartpos.json"), R"({"x":-800,"y":4})");
  shell.advance(300);
  move("settings", 5, 5);
  EXPECT_FALSE(file("settingspos.json"));
  EXPECT_FALSE(file("winpos.tmp"));
}

TEST_F(WindowEventsTest, ThrottleDropsQuickMovesButSavesTheLastPositionLater) {
  shell.add_window("main");
  shell.add_window("news");
  move("main", 1, 1);
  EXPECT_EQ(file("winpos.json"), R"({"x":1,"y":1})");
  shell.advance(299);
  // The gap is shared by all windows: the news move inside main's gap waits as well.
  move("news", 2, 2);  // another window inside the gap: dropped for now
  move("main", 3, 3);
  EXPECT_FALSE(file("newspos.json"));
  EXPECT_EQ(file("winpos.json"), R"({"x":1,"y":1})");
  // At 300 ms both held positions are saved: news at 2,2 and main's newest, 3,3.
  shell.advance(1);  // the gap has passed: the latest positions are saved
  EXPECT_EQ(file("newspos.json"), R"({"x":2,"y":2})");
  EXPECT_EQ(file("winpos.json"), R"({"x":3,"y":3})");
  shell.advance(300);
  move("main", 4, 4);  // 300 ms after the last save: at once
  EXPECT_EQ(file("winpos.json"), R"({"x":4,"y":4})");
}

TEST_F(WindowEventsTest, ThrottleIgnoresTheWallClock) {
  shell.add_window("main");
  move("main", 1, 1);
  // Only the shell's monotonic clock counts, so moving the wall clock back an hour does not hold
  // the save.
  shell.wall -= 3'600'000;  // the system clock is set back an hour
  shell.advance(300);
  move("main", 2, 2);
  EXPECT_EQ(file("winpos.json"), R"({"x":2,"y":2})");
}

TEST_F(WindowEventsTest, CloseOnlyHidesAndKeepsTheBooks) {
  for (const char* l : {"main", "rank", "news", "settings", "chart"}) shell.add_window(l);
  put("winvis.json", R"({"rank":true,"news":true})");
  // Closing news hides it and records news as false. Closing main sets boss_hidden, and settings
  // and chart never touch winvis.json.
  EXPECT_TRUE(close("news").close_cancelled);
  EXPECT_FALSE(shell.window("news").visible);
  EXPECT_EQ(file("winvis.json"), R"({"rank":true,"news":false})");
  EXPECT_FALSE(app.boss_hidden);
  close("main");
  EXPECT_TRUE(app.boss_hidden);
  shell.fail.insert("hide_window");
  // Visibility is recorded as false even though hiding failed.
  EXPECT_TRUE(close("rank").close_cancelled);  // the close is cancelled even when hiding fails
  EXPECT_EQ(file("winvis.json"), R"({"rank":false,"news":false})");
  shell.fail.clear();
  close("settings");
  close("chart");
  EXPECT_EQ(file("winvis.json"), R"({"rank":false,"news":false})");
}

// A missing or unparsable file gives nullopt. Otherwise each field that is not a plain integer
// falls back on its own, x to 60 and y to 80, including 12.5, 12.0, 1e2, a string, an absent key
// and a 20-digit number.
TEST_F(WindowEventsTest, PositionFileReadRules) {
  struct Case {
    const char* text;  // null: no file
    std::optional<LogicalPos> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {"not json", std::nullopt},
      {R"({"x":12.5,"y":40})", LogicalPos{60, 40}},
      {R"({"x":12.0,"y":1e2})", LogicalPos{60, 80}},
      {"[]", LogicalPos{60, 80}},
      {"7", LogicalPos{60, 80}},
      {R"({"x":"5","y":-3})", LogicalPos{60, -3}},
      {R"({"x":4294967396,"y":-1200})", LogicalPos{100, -1200}},
      {R"({"x":99999999999999999999,"y":1})", LogicalPos{60, 1}},
      {R"({"y":5})", LogicalPos{60, 5}},
  };
  for (const auto& c : cases) {
    // Removing the file first keeps the previous case's file from answering the nullptr case.
    std::filesystem::remove(data() / "winpos.json");
    if (c.text) put("winpos.json", c.text);
    EXPECT_EQ(read_window_pos(app, "winpos.json"), c.want) << (c.text ? c.text : "(none)");
  }
}

TEST_F(WindowEventsTest, VisibilityFileReadRules) {
  struct Case {
    const char* text;
    std::pair<bool, bool> want;
  } cases[] = {
      {R"({"rank":"true","news":false})", {false, false}},
      {R"({"news":true})", {false, true}},
      {R"({"rank":true,"news":true})", {true, true}},
      {"oops", {false, false}},
  };
  for (const auto& c : cases) {
    put("winvis.json", c.text);
    EXPECT_EQ(read_winvis(app), c.want) << c.text;
  }
  // The last file was "oops", so news starts from false and only rank changes.
  store_winvis(app, "rank", true);
  EXPECT_EQ(file("winvis.json"), R"({"rank":true,"news":false})");
}

TEST(PositionText, IsCompactWithSignedValues) {
  EXPECT_EQ(pos_file_text(-1200, 0), R"({"x":-1200,"y":0})");
  EXPECT_EQ(winvis_text(false, true), R"({"rank":false,"news":true})");
  // saturate_i32 clamps to the int32 range, drops the fraction toward zero (-2.7 gives -2) and
  // maps NaN to 0.
  EXPECT_EQ(saturate_i32(1e12), INT32_MAX);
  EXPECT_EQ(saturate_i32(-1e12), INT32_MIN);
  EXPECT_EQ(saturate_i32(-2.7), -2);
  EXPECT_EQ(saturate_i32(std::nan("")), 0);
}

}  // namespace
}  // namespace glint
