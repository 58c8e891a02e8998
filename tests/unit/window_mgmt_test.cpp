// Boss hide, single-window toggles, moving, pinning and click-through.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "main/menus.h"
#include "main/state_store.h"
#include "main/visibility.h"
#include "main/window_events.h"
#include "support/test_support.h"
#include "util/json_util.h"

namespace glint {
namespace {

using test::AppTest;

class WindowsTest : public AppTest {
 protected:
  // Main and rank start visible while settings and news start hidden, so a hide has one list
  // window to record and one to skip.
  WindowsTest() {
    shell.add_window("main", true);
    shell.add_window("settings", false);
    shell.add_window("rank", true);
    shell.add_window("news", false);
  }
  bool visible(const std::string& label) { return shell.window(label).visible; }
  // Checks all three flags together, so a test also sees flags it did not expect to change.
  void flags_are(bool hidden, bool rank, bool news) {
    EXPECT_EQ(app.boss_hidden.load(), hidden);
    EXPECT_EQ(app.rank_was_visible.load(), rank);
    EXPECT_EQ(app.news_was_visible.load(), news);
  }
};

TEST_F(WindowsTest, HideThenRevealBringsBackOnlyWhatWasVisible) {
  // The hide records per list window whether it was visible (rank true, news false). The reveal
  // uses these flags to show only rank, then clears all three.
  ASSERT_TRUE(hide_all_windows(app));
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(visible("rank"));
  EXPECT_FALSE(visible("news"));
  flags_are(true, true, false);

  ASSERT_TRUE(reveal_all_windows(app));
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(visible("rank"));
  EXPECT_FALSE(visible("news"));
  EXPECT_FALSE(visible("settings"));
  flags_are(false, false, false);
  EXPECT_TRUE(shell.calls_matching("show_window news").empty());
}

TEST_F(WindowsTest, RevealRunsMainStepsInOrder) {
  ASSERT_TRUE(hide_all_windows(app));
  shell.calls.clear();
  ASSERT_TRUE(reveal_all_windows(app));
  const std::vector<std::string> main_calls = {"unminimize_window main", "show_window main",
                                               "focus_window main"};
  std::vector<std::string> seen;
  // Keeps only calls whose last word is "main", so the order check ignores calls made for other
  // windows.
  for (const auto& c : shell.calls)
    if (c.size() > 5 && c.compare(c.size() - 5, 5, " main") == 0) seen.push_back(c);
  EXPECT_EQ(seen, main_calls);
}

TEST_F(WindowsTest, SecondHideRecordsNothingVisibleSoRevealShowsOnlyMain) {
  ASSERT_TRUE(hide_all_windows(app));
  // The second hide finds rank already hidden and overwrites its flag with false. The reveal
  // therefore brings back main alone.
  ASSERT_TRUE(hide_all_windows(app));
  flags_are(true, false, false);
  ASSERT_TRUE(reveal_all_windows(app));
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(visible("rank"));
  EXPECT_FALSE(visible("news"));
}

TEST_F(WindowsTest, FailedHideOfMainChangesNothing) {
  // Main is hidden first. When that fails, hide_all_windows returns before querying any list
  // window, so no flag or window changes.
  shell.fail.insert("hide_window main");
  EXPECT_FALSE(hide_all_windows(app));
  flags_are(false, false, false);
  EXPECT_TRUE(visible("rank"));
  EXPECT_TRUE(shell.calls_matching("is_window_visible").empty());

  // Through the toggle the error is dropped and the next press tries again.
  toggle_all_windows(app);
  flags_are(false, false, false);
  shell.fail.clear();
  // Because the failed toggle left boss_hidden false, this toggle hides again and now records rank
  // as visible.
  toggle_all_windows(app);
  flags_are(true, true, false);
}

TEST_F(WindowsTest, FailedRevealOfMainLeavesTheHideInForce) {
  ASSERT_TRUE(hide_all_windows(app));
  shell.fail.insert("show_window main");
  // A failed show of main stops the reveal before the list windows and before focus, and leaves
  // all three flags as they were.
  EXPECT_FALSE(reveal_all_windows(app));
  flags_are(true, true, false);
  EXPECT_FALSE(visible("rank"));
  EXPECT_TRUE(shell.calls_matching("focus_window main").empty());
}

TEST_F(WindowsTest, ClosingMainEntersTheHiddenStateAndTheNextToggleReveals) {
  WindowEvent close;
  close.kind = WindowEvent::Kind::CloseRequested;
  // Closing main is turned into the boss-hidden state, but only main is hidden. Rank keeps
  // running, and its flag stays false.
  handle_window_event(app, "main", close);
  EXPECT_FALSE(visible("main"));
  flags_are(true, false, false);

  shell.calls.clear();
  toggle_all_windows(app);
  EXPECT_TRUE(visible("main"));
  flags_are(false, false, false);
  // The list window was never hidden by the boss key: it is left alone.
  EXPECT_TRUE(shell.calls_matching("show_window rank").empty());
  EXPECT_TRUE(visible("rank"));
}

TEST_F(WindowsTest, MissingOrUnreadableListWindows) {
  // The news flag is preset to true to show that a hide leaves the flag of a missing window
  // untouched.
  app.news_was_visible = true;
  shell.windows.erase("news");
  shell.fail.insert("is_window_visible rank");
  ASSERT_TRUE(hide_all_windows(app));
  // A failed query counts as not visible; a missing window keeps its flag.
  flags_are(true, false, true);
  EXPECT_TRUE(visible("rank"));
  ASSERT_TRUE(reveal_all_windows(app));
  flags_are(false, false, false);
}

TEST_F(WindowsTest, NativeBossHideUsesTheHookAndSetsTheFlag) {
  int hides = 0;
  // Without a native_hide hook, only boss_hidden is set.
  native_boss_hide(app);  // no hook: only the flag
  EXPECT_TRUE(app.boss_hidden.load());
  app.boss_hidden = false;
  app.native_hide = [&] { ++hides; };
  native_boss_hide(app);
  EXPECT_EQ(hides, 1);
  EXPECT_TRUE(app.boss_hidden.load());
}

TEST_F(WindowsTest, ToggleListWindowsLogAndRecordVisibility) {
  for (std::string label : {"rank", "news"}) {
    SCOPED_TRACE(label);
    // Removes the log and winvis.json for each label, so log_messages() and the file show only
    // this pass.
    std::filesystem::remove(data() / "app.log");
    std::filesystem::remove(data() / "winvis.json");
    const std::string p = "toggle_" + label + ": ";
    // Both passes start from hidden so the first toggle shows. After the rank pass, rank is hidden
    // again, which is why the news pass writes rank as false.
    shell.window(label).visible = false;

    label == "rank" ? toggle_rank(app) : toggle_news(app);
    EXPECT_TRUE(visible(label));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{p + "窗口存在, visible=false", p + "show 已执行"}));
    EXPECT_EQ(file("winvis.json"),
              label == "rank" ? R"({"rank":true,"news":false})" : R"({"rank":false,"news":true})");

    label == "rank" ? toggle_rank(app) : toggle_news(app);
    EXPECT_FALSE(visible(label));
    EXPECT_EQ(log_messages().back(), p + "窗口存在, visible=true");
    EXPECT_EQ(file("winvis.json"), R"({"rank":false,"news":false})");
  }
  EXPECT_FALSE(app.boss_hidden.load());
  EXPECT_FALSE(app.rank_was_visible.load());
}

TEST_F(WindowsTest, ToggleOfAMissingListWindowOnlyLogs) {
  shell.windows.erase("rank");
  shell.windows.erase("news");
  toggle_rank(app);
  toggle_news(app);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"toggle_rank: 窗口未找到", "toggle_news: 窗口未找到"}));
  EXPECT_FALSE(file("winvis.json"));
}

TEST_F(WindowsTest, ToggleSettingsHidesOrShowsCentred) {
  toggle_settings(app);
  EXPECT_TRUE(visible("settings"));
  EXPECT_EQ(shell.calls_matching("center_window settings").size(), 1u);
  const auto n = shell.calls.size();
  toggle_settings(app);
  EXPECT_FALSE(visible("settings"));
  std::vector<std::string> after(shell.calls.begin() + n, shell.calls.end());
  // When settings is visible, the toggle only queries and hides: no centring and no focus.
  EXPECT_EQ(after, (std::vector<std::string>{"is_window_visible settings", "hide_window settings"}));

  // A failed query shows it, centred again.
  shell.fail.insert("is_window_visible settings");
  toggle_settings(app);
  EXPECT_TRUE(visible("settings"));
  EXPECT_EQ(shell.calls_matching("center_window settings").size(), 2u);
  EXPECT_FALSE(file("winvis.json"));
}

// Positions are int32 and the offset wraps. max-10+32 = max+22, which wraps to min+21. min+5-32 =
// min-27, which wraps to max-26.
TEST_F(WindowsTest, MoveWindowByWrapsOn32Bits) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  struct Case {
    PhysPos from;
    int32_t dx, dy;
    PhysPos to;
  } cases[] = {
      {{100, 200}, 0, -32, {100, 168}},
      {{max - 10, 0}, 32, 0, {min + 21, 0}},
      {{0, min + 5}, 0, -32, {0, max - 26}},
  };
  for (const auto& c : cases) {
    shell.window("main").position = c.from;
    move_window_by(app, "main", c.dx, c.dy);
    EXPECT_EQ(shell.window("main").position, c.to);
  }
  // A failed position read and an unknown label both give up before moving, so the count stays at
  // the 3 moves from the cases.
  shell.fail.insert("get_window_position");
  move_window_by(app, "main", 1, 1);
  move_window_by(app, "chart", 1, 1);
  EXPECT_EQ(shell.calls_matching("move_window").size(), 3u);
}

TEST_F(WindowsTest, MovePinnedWindowsMovesOnlyThosePinned) {
  shell.window("main").position = {100, 200};
  shell.window("rank").position = {10, 10};
  shell.window("news").position = {20, 20};
  // topNews is the string "true", not a boolean, so news counts as not pinned and is not moved.
  // Rank has no flag and is not moved either.
  put("state.json", R"({"cfg":{"topmost":true,"topNews":"true"}})");
  move_pinned_windows(app, 0, -32);
  EXPECT_EQ(shell.window("main").position, (PhysPos{100, 168}));
  EXPECT_EQ(shell.window("rank").position, (PhysPos{10, 10}));
  EXPECT_EQ(shell.window("news").position, (PhysPos{20, 20}));

  // Truncated JSON reads as no pin flags, so main stays where the first move left it.
  put("state.json", R"({"cfg":{"topmost":true,)");
  move_pinned_windows(app, 0, -32);
  EXPECT_EQ(shell.window("main").position, (PhysPos{100, 168}));
}

// Click-through is pin && topClickThrough. Only a boolean false turns it off. A missing file,
// missing key, non-boolean value or bad JSON all count as true.
TEST_F(WindowsTest, PinAndClickThroughFollowTopClickThrough) {
  struct Case {
    const char* state;  // nullptr: no state.json
    bool ctt;
  } cases[] = {
      {nullptr, true},
      {R"({"cfg":{}})", true},
      {R"({"cfg":{"topClickThrough":false}})", false},
      {R"({"cfg":{"topClickThrough":"false"}})", true},
      {R"({"cfg":{"topClickThrough":1}})", true},
      {R"({"cfg":{"topClickThrough":true}})", true},
      {"not json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "(missing)");
    std::filesystem::remove(data() / "state.json");
    if (c.state) put("state.json", c.state);
    for (bool pinned : {true, false}) {
      // Each window is pinned both on and off, so the check also sees click-through cleared when
      // the pin is removed.
      apply_topmost(app, pinned);
      EXPECT_EQ(shell.window("main").pinned, pinned);
      EXPECT_EQ(shell.window("main").click_through, pinned && c.ctt);
      // Rank and news get opposite pins, to show that each flag reaches its own window.
      apply_top_windows(app, pinned, !pinned);
      EXPECT_EQ(shell.window("rank").pinned, pinned);
      EXPECT_EQ(shell.window("rank").click_through, pinned && c.ctt);
      EXPECT_EQ(shell.window("news").pinned, !pinned);
      EXPECT_EQ(shell.window("news").click_through, !pinned && c.ctt);
    }
  }
}

TEST_F(WindowsTest, PinningSkipsMissingWindows) {
  shell.windows.clear();
  apply_topmost(app, true);
  apply_top_windows(app, true, true);
  EXPECT_TRUE(shell.calls_matching("pin_window_on_top").empty());
  EXPECT_TRUE(shell.calls_matching("set_click_through").empty());
}

class PierceTest : public WindowsTest {
 protected:
  // Stores the document both in memory and in state.json, as set_state does.
  void store(const std::string& text) {
    replace_state_text(app.state, text);
    put("state.json", text);
  }
};

// topClickThrough starts false and main's click-through starts on. After pierce, the document says
// true, but topmost is false, so main's click-through is turned off.
TEST_F(PierceTest, TurnsClickThroughOnInTheDocumentAndAppliesThePinFlag) {
  store(R"({"watch":[],"cfg":{"topmost":false,"font":13,"topClickThrough":false}})");
  shell.window("main").click_through = true;
  apply_pierce(app, "main");
  // The document is written back with keys in sorted order, both in memory and in state.json.
  const std::string expected = R"({"cfg":{"font":13,"topClickThrough":true,"topmost":false},"watch":[]})";
  EXPECT_EQ(copy_state_text(app.state), expected);
  EXPECT_EQ(file("state.json"), expected);
  EXPECT_FALSE(shell.window("main").click_through);
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "state-changed");
  // A state-changed event with a null payload tells listeners to reload the state.
  EXPECT_TRUE(shell.events[0].second.is_null());
}

TEST_F(PierceTest, PinFlagPerLabel) {
  store(R"({"cfg":{"topmost":true,"topRank":true,"topNews":false}})");
  struct Case {
    const char* label;
    bool click_through;
  } cases[] = {{"main", true}, {"rank", true}, {"news", false}, {"settings", false}};
  for (const auto& c : cases) {
    shell.window(c.label).click_through = !c.click_through;
    apply_pierce(app, c.label);
    EXPECT_EQ(shell.window(c.label).click_through, c.click_through) << c.label;
  }
  apply_pierce(app, "Main");  // labels compare exactly; no such window
  EXPECT_TRUE(shell.calls_matching("set_click_through Main").empty());
  // Four labels plus "Main" give 5 events: the document is updated and the event sent even when no
  // window matches the label.
  EXPECT_EQ(shell.events.size(), 5u);
}

TEST_F(PierceTest, DocumentShapes) {
  struct Case {
    const char* stored;
    const char* after;  // nullptr: left as it was, nothing written
  } cases[] = {
      {R"({"cfg":null,"b":1})", R"({"b":1,"cfg":{"topClickThrough":true}})"},
      {R"({"cfg":[1,2], "b":1})", R"({"b":1,"cfg":[1,2]})"},
      {R"({"cfg":"x"})", R"({"cfg":"x"})"},
      {R"({"watch":[]})", R"({"watch":[]})"},
      {R"([{"cfg":{}}])", R"([{"cfg":{}}])"},
      {R"({"cfg":{)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store(c.stored);
    apply_pierce(app, "rank");
    // Bad JSON is left exactly as stored in memory and on disk.
    EXPECT_EQ(copy_state_text(app.state), c.after ? c.after : c.stored);
    EXPECT_EQ(file("state.json"), c.after ? c.after : c.stored);
    EXPECT_FALSE(shell.window("rank").click_through);
  }
  // One event per case, including the bad-JSON case.
  EXPECT_EQ(shell.events.size(), std::size(cases));
}

TEST_F(PierceTest, NothingInMemoryWritesNothing) {
  put("state.json", R"({"cfg":{"topNews":true}})");
  apply_pierce(app, "news");
  // With no document in memory, none is created or written. News's click-through is still set from
  // topNews in state.json.
  EXPECT_FALSE(copy_state_text(app.state));
  EXPECT_EQ(file("state.json"), R"({"cfg":{"topNews":true}})");
  EXPECT_TRUE(shell.window("news").click_through);
}

TEST_F(WindowsTest, ResizeMainIgnoresBadSizesAndClampsToTheWindowLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    double w, h;
    bool resized;
    double rw, rh;
  } cases[] = {
      // 1920: the width of the fake shell's monitor.
      {720, 220.5, true, 720, 220.5}, {100, 10, true, 200, 40}, {5000, 2000, true, 1920, 620},
      {nan, 200, false, 0, 0},        {300, nan, false, 0, 0},  {inf, 200, false, 0, 0},
      {300, -inf, false, 0, 0},       {0, 200, false, 0, 0},    {300, -5, false, 0, 0},
  };
  for (const auto& c : cases) {
    // Sizes are reset to 0 so an ignored call can be told apart from a resize.
    shell.window("main").width = shell.window("main").height = 0;
    const auto before = shell.calls_matching("resize_window").size();
    resize_main(app, c.w, c.h);
    EXPECT_EQ(shell.calls_matching("resize_window").size(), before + (c.resized ? 1 : 0))
        << c.w << "x" << c.h;
    EXPECT_EQ(shell.window("main").width, c.rw);
    EXPECT_EQ(shell.window("main").height, c.rh);
  }
  // Without a main window, resize_main makes no shell call at all.
  shell.windows.erase("main");
  const auto before = shell.calls.size();
  resize_main(app, 720, 220);
  EXPECT_EQ(shell.calls.size(), before);
}

TEST_F(WindowsTest, ResizeMainTakesTheMainWindowAsWideAsTheWidestMonitor) {
  using Rect = Shell::Rect;
  struct Case {
    const char* what;
    std::vector<Rect> monitors;
    double scale;  // of the primary monitor
    double w, want;
  } cases[] = {
      {"one monitor", {{0, 0, 1920, 1080}}, 1, 1200, 1200},
      {"beyond one monitor", {{0, 0, 1920, 1080}}, 1, 5000, 1920},
      {"beyond the widest of two", {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}, 1, 5000, 2560},
      {"physical pixels at scale 2", {{0, 0, 3840, 2160}}, 2, 5000, 1920},
      {"a monitor narrower than the column table", {{0, 0, 800, 600}}, 1, 1200, 900},
      {"no monitor known", {}, 1, 1200, 900},
  };
  for (const Case& c : cases) {
    shell.monitors = c.monitors;
    shell.primary_monitor = MonitorInfo{1920, 1080, c.scale};
    resize_main(app, c.w, 300);
    EXPECT_EQ(shell.window("main").width, c.want) << c.what;
  }
}

TEST_F(WindowsTest, AMainWindowGrownPastItsMonitorsEdgeMovesBackOntoIt) {
  using Rect = Shell::Rect;
  const Rect hd{0, 0, 1920, 1080};
  const Rect short_of_panel{0, 0, 1860, 1080};  // the work area beside a panel on the right
  const Rect right_of_hd{1920, 0, 2560, 1440}, left_of_hd{-1280, 0, 1280, 1024};
  struct Case {
    const char* what;
    std::vector<Rect> monitors, work_areas;
    double scale;  // of the window and the primary monitor
    PhysPos at;
    double w;
    PhysPos want;
  } cases[] = {
      {"fits: the user's place is kept", {hd}, {}, 1, {120, 100}, 1200, {120, 100}},
      {"ends at the edge exactly", {hd}, {}, 1, {720, 100}, 1200, {720, 100}},
      {"past the edge: left only as far as needed", {hd}, {}, 1, {900, 100}, 1217, {703, 100}},
      {"as wide as the monitor at scale 2: at its left edge", {hd}, {}, 2, {120, 100}, 5000, {0, 100}},
      {"a panel on the right: short of it", {hd}, {short_of_panel}, 1, {700, 40}, 1200, {660, 40}},
      {"on the second monitor: inside that one", {hd, right_of_hd}, {}, 1, {3000, 500}, 1600, {2880, 500}},
      {"left of the primary: not pushed onto it", {left_of_hd, hd}, {}, 1, {-1000, 50}, 1200, {-1200, 50}},
      {"no monitor known: left where it is", {}, {}, 1, {1500, 100}, 1200, {1500, 100}},
  };
  for (const Case& c : cases) {
    shell.monitors = c.monitors;
    shell.work_areas = c.work_areas;
    shell.primary_monitor = MonitorInfo{1920, 1080, c.scale};
    shell.window("main").scale = c.scale;
    shell.window("main").position = c.at;
    shell.calls.clear();
    resize_main(app, c.w, 300);
    EXPECT_EQ(shell.window("main").position, c.want) << c.what;
    // A window that fits is not moved at all, so no position is saved for it.
    EXPECT_EQ(shell.calls_matching("move_window").size(), c.want == c.at ? 0u : 1u) << c.what;
  }
}

TEST_F(WindowsTest, StealthShowsOrHidesTheTrayOnlyWhenItExists) {
  // Without a tray icon, stealth makes no call to the shell.
  apply_stealth(app, false);
  EXPECT_TRUE(shell.calls_matching("set_tray_visible").empty());
  ASSERT_TRUE(build_tray(app));
  apply_stealth(app, true);
  EXPECT_FALSE(shell.tray_visible);
  apply_stealth(app, false);
  EXPECT_TRUE(shell.tray_visible);
}

TEST_F(WindowsTest, Autostart) {
  set_autostart(app, true);
  EXPECT_TRUE(get_autostart(app));
  set_autostart(app, false);
  EXPECT_FALSE(get_autostart(app));
  shell.autostart_enabled = true;
  // A failed query reads as disabled, even though autostart is on in the shell.
  shell.fail.insert("is_autostart_enabled");
  EXPECT_FALSE(get_autostart(app));
  shell.fail.insert("enable_autostart");
  // A failed enable is not reported to the caller.
  set_autostart(app, true);  // dropped
}

}  // namespace
}  // namespace glint
