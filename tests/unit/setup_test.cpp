/*
 * Checks the start-up path. It first tests the pure choices made before any window exists: native
 * or webview mode, default window places, how far a window moves left to fit, whether a saved
 * state text is usable, pin flags, and which shell commands and URLs are allowed. It then runs
 * setup against a FakeShell whose data folder, clock, monitors, environment and failures each test
 * sets. setup writes state.json, builds the windows in the order main, settings, rank, news, and
 * logs as it goes. An unusable state.json is renamed to a stamped state.json.bad- name, and one
 * that cannot be moved is never written over.
 */
#include "main/setup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "main/commands.h"
#include "main/menus.h"
#include "main/positions.h"
#include "main/set_aside.h"
#include "main/setup_logic.h"
#include "main/state_store.h"
#include "platform/capability.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace glint {
namespace {

using test::AppTest;

// Each row gives env, build, has_webview and has_native, then the expected native and
// native_unavailable flags. Traced from the rows: build 9199 or an unknown build picks native and
// 9200 does not. A set env picks native even when its value is empty, and no webview forces
// native. Asking for native where has_native is false falls back to webview and sets
// native_unavailable, while not asking leaves it false.
TEST(ModeChoice, NativeWhenAskedForOrTheSystemIsOld) {
  struct Case {
    bool env;
    std::optional<uint32_t> build;
    bool has_webview, has_native;
    bool native, unavailable;
  } cases[] = {
      {false, 9199, true, true, true, false},
      {false, 9200, true, true, false, false},
      {false, std::nullopt, true, true, true, false},
      {true, 22631, true, true, true, false},  // present, even when empty
      {false, 22631, false, true, true, false},
      {true, 22631, true, false, false, true},  // a build without native mode
      {false, 22631, true, false, false, false},
  };
  for (const auto& c : cases) {
    ModeChoice m = choose_mode(c.env, c.build, c.has_webview, c.has_native);
    EXPECT_EQ(m.native, c.native) << c.env << " " << c.build.value_or(0);
    EXPECT_EQ(m.native_unavailable, c.unavailable);
  }
}

// The 360 px rank list window goes at the monitor's logical right edge minus its width, at y 100:
// 2560 / 1.25 = 2048, and 2048 - 360 = 1688. With no monitor the result matches a 1920 wide one,
// 1560. A stored position is returned unchanged.
TEST(DefaultPositions, FollowThePrimaryMonitor) {
  // The list window (360 px) lies wholly on the monitor, at its right edge.
  EXPECT_EQ(rank_default_position(std::nullopt, MonitorInfo{2560, 1440, 1.25}), (LogicalPos{1688, 100}));
  EXPECT_EQ(rank_default_position(std::nullopt, std::nullopt), (LogicalPos{1560, 100}));
  EXPECT_EQ(rank_default_position(std::nullopt, MonitorInfo{1920, 1080, 1.0}), (LogicalPos{1560, 100}));
  // 300 - 360 would be -60, so x is held at 0.
  EXPECT_EQ(rank_default_position(std::nullopt, MonitorInfo{300, 600, 1.0}), (LogicalPos{0, 100}));
  EXPECT_EQ(rank_default_position(LogicalPos{1700, 90}, MonitorInfo{1920, 1080, 1.0}), (LogicalPos{1700, 90}));
  // The news window sits at x 40 and 64 logical pixels above the bottom: 1440 / 1.5 = 960 and 960
  // - 64 = 896. With no monitor the height 1080 gives 1016.
  EXPECT_EQ(news_default_position(std::nullopt, MonitorInfo{2560, 1440, 1.5}), (LogicalPos{40, 896}));
  EXPECT_EQ(news_default_position(std::nullopt, std::nullopt), (LogicalPos{40, 1016}));
  EXPECT_EQ(news_default_position(LogicalPos{60, 80}, MonitorInfo{2560, 1440, 1.5}), (LogicalPos{60, 80}));
}

// fit_x_in_area moves x left by exactly the overhang past the area's right edge, and never past
// its left edge. Worked: 900 + 1217 = 2117 ends 197 past 1920, so x becomes 703. On the second
// monitor 2900 + 720 = 3620 ends 420 past 3200, giving 2480. A window that starts left of the area
// but does not reach its right edge keeps its x.
TEST(WindowFit, AWindowPastTheAreaMovesLeftOnlyAsFarAsNeeded) {
  const Shell::Rect area{0, 0, 1920, 1040};
  const Shell::Rect right{1920, 0, 1280, 1024};  // a second monitor beside the first
  struct Case {
    int64_t x, width;
    Shell::Rect area;
    int64_t fitted;
  } cases[] = {
      {120, 960, area, 120},     // fits: the user's place is kept
      {960, 960, area, 960},     // ends at the edge exactly
      {120, 1920, area, 0},      // as wide as the area
      {900, 1217, area, 703},    // past the edge by 197
      {-40, 2400, area, 0},      // wider than the area: at its left edge
      {-40, 800, area, -40},     // off the left edge but not past the right: kept
      {2900, 720, right, 2480},  // on the second monitor
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_x_in_area(c.x, c.width, c.area), c.fitted) << c.x << " + " << c.width;
}

// state_text_fault returns no value for a usable text and a short reason otherwise. The text must
// parse as JSON, so a broken text that merely contains "secid" is refused. It must also be an
// object, with a watch member that is an array, which may be empty.
TEST(StartupStateFile, KeepsWhatHoldsSettingsAndTellsWhyNot) {
  struct Case {
    const char* text;
    const char* fault;  // none: kept
  } cases[] = {
      {R"({"watch":[{"secid":"sh600519"}]})", nullptr},
      {"{ \"watch\": [ {\"secid\": \"sh600519\"} ] }\n", nullptr},
      {R"(broken but has "secid" inside)", "not JSON"},
      {R"({"watch":[{"secid":"sh600519","name":"贵)", "not JSON"},  // cut short
      {R"([{"secid":"sh600519"}])", "not a JSON object"},
      {R"({"watch":[],"cfg":{"interval":9}})", nullptr},
      {"{}", "no watch list"},
      {"[]", "not a JSON object"},
      {R"({"watch":{}})", "no watch list"},
      {"", "not JSON"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state_text_fault(c.text), c.fault ? std::optional<std::string>(c.fault) : std::nullopt)
        << c.text;
}

// pin_flags reads cfg under the key it is given. Only the JSON value true pins the window. Once
// pinned, click-through stays on unless topClickThrough is the boolean false, so a string or a
// number leaves it on. An unpinned window never reports click-through.
TEST(PinFlags, FollowTheSettings) {
  struct Case {
    const char* doc;
    bool pinned, click;
  } cases[] = {
      {R"({"cfg":{"topmost":true}})", true, true},
      {R"({"cfg":{"topmost":true,"topClickThrough":false}})", true, false},
      {R"({"cfg":{"topmost":true,"topClickThrough":"false"}})", true, true},
      {R"({"cfg":{"topmost":true,"topClickThrough":1}})", true, true},
      {R"({"cfg":{"topmost":1}})", false, false},
      {R"({"cfg":{}})", false, false},
  };
  for (const auto& c : cases) {
    PinFlags f = pin_flags(*parse_json(c.doc), "topmost");
    EXPECT_EQ(f.pinned, c.pinned) << c.doc;
    EXPECT_EQ(f.click_through, c.click) << c.doc;
  }
}

// capability_allows matches the label exactly, so mainx is refused, and the command exactly, so a
// plugin name with nothing after | is refused. Commands that move, close or pin a window, and the
// autostart and shortcut plugins, are refused for the label tried.
TEST(Capability, GrantsOnlyTheListedShellCommandsToTheFiveWindows) {
  struct Case {
    const char* label;
    const char* cmd;
    bool allowed;
  } cases[] = {
      {"main", "plugin:window|hide", true},
      {"rank", "plugin:window|start_dragging", true},
      {"chart", "plugin:window|unminimize", true},
      {"settings", "plugin:opener|open_url", true},
      {"news", "plugin:event|emit", true},
      {"main", "plugin:window|set_always_on_top", false},
      {"main", "plugin:window|close", false},
      {"main", "plugin:window|set_position", false},
      {"main", "plugin:autostart|enable", false},
      {"main", "plugin:global-shortcut|register", false},
      {"other", "plugin:window|hide", false},
      {"mainx", "plugin:window|hide", false},
      {"main", "plugin:window", false},
  };
  for (const auto& c : cases) EXPECT_EQ(capability_allows(c.label, c.cmd), c.allowed) << c.label << " " << c.cmd;
}

// opener_allows takes http, https, mailto and tel in any letter case. It refuses an https address
// without // after the scheme, an empty text and one holding a newline. file, javascript, ftp and
// the app's own scheme are refused as well.
TEST(Capability, OpensOnlyMailTelAndWebAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://www.cls.cn/detail/1", true}, {"http://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
      {"mailto:a@b.c", true},                {"tel:+861234", true},        {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},        {"https:evil", false},        {"glint://app/index.html", false},
      {"", false},                           {"https://a.b/\nx", false},   {"ftp://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

// Adds helpers for running setup against the test's data folder and for listing the window builds
// the shell recorded.
class SetupTest : public AppTest {
 protected:
  // The shell's recorded calls that match build_window, in call order, each like "build_window
  // main".
  std::vector<std::string> builds() const { return shell.calls_matching("build_window"); }

  // Starts at the given time with an unusable state.json holding the text;
  // the name that the log gives for its copy (empty when none).
  std::string start_with_bad_state(const std::string& text, int64_t wall) {
    put("state.json", text);
    // A separate FakeShell and App make each call a new program start against the same data
    // folder, with its own clock. Copies and log lines carry over between calls.
    fake::FakeShell sh;
    sh.data_dir = data();
    sh.wall = wall;
    App a(sh);
    EXPECT_TRUE(setup(a));
    const std::string said = "setup: 状态文档不可用，已另存为 ";
    std::string name;
    // The copy name is the text between the known prefix and the next ": " after it. When several
    // lines match, the last one wins.
    for (const std::string& line : log_messages())
      if (line.starts_with(said)) name = line.substr(said.size(), line.find(": ", said.size()) - said.size());
    return name;
  }
};

// On a first start the default document is both written and held in memory byte for byte. Only
// main is shown, at 60, 80, transparent and without decorations. rank and news get 1560, 100 and
// 40, 1016, the values DefaultPositions gives for a 1920 by 1080 monitor at scale 1.
TEST_F(SetupTest, FirstStartWritesTheDefaultDocumentAndBuildsTheWindows) {
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(file("state.json"), std::string(DEFAULT_STATE));
  EXPECT_EQ(copy_state_text(app.state), std::string(DEFAULT_STATE));
  EXPECT_EQ(builds(), (std::vector<std::string>{"build_window main", "build_window settings",
                                                "build_window rank", "build_window news"}));
  auto& main = shell.window("main");
  EXPECT_EQ(main.position, (PhysPos{60, 80}));
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.spec.transparent);
  EXPECT_FALSE(main.spec.decorations);
  EXPECT_FALSE(shell.window("settings").visible);
  EXPECT_EQ(shell.window("settings").title, "Torvaglint · 设置");
  EXPECT_FALSE(shell.window("rank").visible);
  EXPECT_EQ(shell.window("rank").position, (PhysPos{1560, 100}));
  EXPECT_EQ(shell.window("news").position, (PhysPos{40, 1016}));
  // stealth is on in the default document: the tray icon is hidden.
  EXPECT_FALSE(shell.tray_visible);
  auto log = log_messages();
  std::vector<std::string> want{"应用启动", "setup: 主窗创建前 native=false", "setup: 主窗创建后",
                                "rank/news 窗口已创建"};
  // Only the four wanted lines are kept, in log order. Other lines may fall between them, but
  // these must each appear exactly once and in this order.
  std::vector<std::string> got;
  std::copy_if(log.begin(), log.end(), std::back_inserter(got),
               [&](const std::string& l) { return std::find(want.begin(), want.end(), l) != want.end(); });
  EXPECT_EQ(got, want);
}

// 2024-03-05 01:02:03 UTC
constexpr int64_t MARCH_5 = 1709600523000;

// Names in the data folder that start with "state.json.bad-", in order.
std::vector<std::string> kept_copies(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("state.json.bad-")) out.push_back(n);
  }
  // Sorted as strings, so a suffix -10 comes before -8.
  std::sort(out.begin(), out.end());
  return out;
}

// Each case makes state.json unusable in a different way. setup must move it to a name stamped
// with the shell's wall time, write the default document in its place, and log the cause after the
// copy's name. A folder named state.json is moved whole, with its contents.
TEST_F(SetupTest, AReplacedDocumentIsKeptBesideItUnderADatedName) {
  const std::string gbk_name =
      "{\"watch\":[{\"secid\":\"sh600519\",\"name\":\"\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8\"}]}";
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: a folder with a file in it
    const char* cause;                // as the log tells it
  } cases[] = {
      {"not UTF-8", gbk_name, "not UTF-8"},
      {"cut short", std::string(R"({"watch":[{"secid":"sh600519"},{"secid":"sz3)"), "not JSON"},
      {"neither secid nor a watch array", std::string("{}"), "no watch list"},
      {"empty", std::string(), "not JSON"},
#ifdef _WIN32
      {"a folder", std::nullopt, "Windows error 5"},  // a folder does not open as a file there
#else
      {"a folder", std::nullopt, "not a regular file"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is cleared every round, so exactly one copy is expected each time.
    std::filesystem::remove_all(data());
    if (c.text)
      put("state.json", *c.text);
    else
      put("state.json/notes.txt", "mine");
    fake::FakeShell sh;
    sh.data_dir = data();
    sh.wall = MARCH_5;
    App a(sh);
    ASSERT_TRUE(setup(a));
    EXPECT_EQ(file("state.json"), std::string(DEFAULT_STATE));
    EXPECT_EQ(kept_copies(data()), std::vector<std::string>{"state.json.bad-20240305-010203"});
    if (c.text)
      EXPECT_EQ(file("state.json.bad-20240305-010203"), *c.text);
    else
      EXPECT_EQ(file("state.json.bad-20240305-010203/notes.txt"), "mine");
    auto log = log_messages();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  std::string("setup: 状态文档不可用，已另存为 state.json.bad-20240305-010203: ") + c.cause),
        log.end());
  }
}

// With no state.json nothing is set aside, and no log line contains the text the set-aside
// messages use.
TEST_F(SetupTest, AMissingDocumentLeavesNoCopy) {
  ASSERT_TRUE(setup(app));
  EXPECT_TRUE(kept_copies(data()).empty());
  for (const std::string& line : log_messages()) EXPECT_EQ(line.find("另存"), std::string::npos) << line;
}

// A document that could neither be used nor set aside at the start, in a
// folder that was read-only then, stays where it is while the program shows
// the default document. Once the folder can be written, the first save sets
// it aside before it writes: the user's bytes are never written over.
TEST_F(SetupTest, ADocumentThatCannotBeSetAsideIsNeverSavedOver) {
#ifdef _WIN32
  GTEST_SKIP() << "folder permissions are not enforced here";
#else
  const std::string users = R"({"watch":[{"secid":"sh600519","name":"贵州茅台"},{"secid":"hk00700"}],)"
                            R"("cfg":{"cost":{"sh600519":{"n":100,"p":1500}}},"hist":[{"msg":"m","t":1}]})";
  struct Doc {
    const char* what;
    std::string text;
    mode_t mode;
    const char* cause;
  } docs[] = {
      {"unreadable", users, 0, "Permission denied"},
      {"cut short", users.substr(0, 60), 0644, "not JSON"},
  };
  struct Save {
    const char* what;
    std::function<void(App&)> save;
    const char* pointer;  // what the save changed in the default document
    Json value;
  } saves[] = {
      {"a change in the settings window", [](App& a) { set_state(a, R"({"watch":[],"cfg":{"font":15}})"); },
       "/cfg/font", 15},
      {"a click-through toggle from the menu", [](App& a) { handle_menu_event(a, "main_pierce"); },
       "/cfg/topClickThrough", true},
      {"an alert's history entry", [](App& a) { append_hist(a, "alert"); }, "/hist/0/msg", "alert"},
  };
  namespace fs = std::filesystem;
  const std::string copy = "state.json.bad-20240305-010203";
  // Every unusable document is tried with every kind of save: a settings write, a menu toggle and
  // a history append.
  for (const Doc& d : docs) {
    for (const Save& s : saves) {
      SCOPED_TRACE(std::string(d.what) + ", " + s.what);
      fs::remove_all(data());
      put("state.json", d.text);
      ::chmod((data() / "state.json").c_str(), d.mode);
      // app.log exists before the folder turns read-only, so lines can still be appended to it
      // while no new file can be made there.
      put("app.log", "");
      // As a plain user: root renames in a read-only folder and reads any file.
      const auto run = [&] {
        fake::FakeShell sh;
        sh.data_dir = data();
        sh.wall = MARCH_5;
        App a(sh);
        // The folder turns read-only after App is built but before setup, so setup can neither
        // move the bad document aside nor write a new one.
        fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec);
        const bool shown = setup(a).ok() && copy_state_text(a.state) == std::string(DEFAULT_STATE);
        // The test expects the refusal of these two saves to be logged only once.
        s.save(a);  // refused: the folder is still read-only
        s.save(a);
        // Once the folder is writable, the third save first moves the user's document aside and
        // then writes the default document with the save's change.
        fs::permissions(data(), fs::perms::owner_all);
        s.save(a);
        return shown;
      };
      // The whole run must report that setup succeeded and held the default document in memory.
      ASSERT_EQ(test::answer_as_plain_user(tmp.path(), run), std::optional<bool>(true));
      EXPECT_EQ(kept_copies(data()), std::vector<std::string>{copy});
      ::chmod((data() / copy).c_str(), 0600);
      EXPECT_EQ(file(copy), d.text);
      const Json saved = parse_json(file("state.json").value_or("")).value_or(nullptr);
      // The save's change must be found at its pointer in the written file, e.g. 15 at /cfg/font.
      const Json* changed = json_pointer_get(saved, s.pointer);
      EXPECT_TRUE(changed && *changed == s.value) << saved;
      const auto log = log_messages();
      // Each of the three lines must appear exactly once: setup's refusal, the save's refusal and
      // the later set-aside.
      for (const std::string& line :
           {std::string("setup: 状态文档不可用且无法另存，未覆盖: ") + d.cause +
                "; rename: Permission denied",
            std::string("write_state: 状态文档未载入且无法另存，修改未保存: rename: Permission denied"),
            "write_state: 未载入的状态文档已另存为 " + copy})
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
    }
  }
#endif
}

TEST_F(SetupTest, OnlyTheFiveNewestCopiesAreKept) {
  for (const char* old :
       {"20231231-235959", "20240101-000000", "20240201-120000", "20240301-080000", "20240305-010202"})
    put(std::string("state.json.bad-") + old, old);
  put("state.json.bak", "not a copy of ours");
  // Two starts within one second: the second copy gets a suffix and sorts last.
  for (const char* text : {"first", "second"}) start_with_bad_state(text, MARCH_5);
  EXPECT_EQ(kept_copies(data()),
            (std::vector<std::string>{"state.json.bad-20240201-120000", "state.json.bad-20240301-080000",
                                      "state.json.bad-20240305-010202", "state.json.bad-20240305-010203",
                                      "state.json.bad-20240305-010203-2"}));
  // The second start in the same second takes the suffix -2.
  EXPECT_EQ(file("state.json.bad-20240305-010203-2"), "second");
  EXPECT_EQ(file("state.json.bak"), "not a copy of ours");
}

// Twelve starts 50 ms apart all fall within one second, so the names run base, base-2 and so on up
// to base-12. The five made last, -8 to -12, are kept, although kept_copies lists them as sorted
// strings.
TEST_F(SetupTest, ManyCopiesWithinOneSecondLeaveTheNewestFive) {
  for (int i = 1; i <= 12; ++i) {
    const std::string text = "copy " + std::to_string(i);
    const std::string name = start_with_bad_state(text, MARCH_5 + i * 50);
    // The name read from the log must lead to the copy holding this start's text.
    EXPECT_EQ(file(name), text) << "the logged copy of start " << i;
  }
  const std::string base = "state.json.bad-20240305-010203";
  EXPECT_EQ(kept_copies(data()),
            (std::vector<std::string>{base + "-10", base + "-11", base + "-12", base + "-8", base + "-9"}));
  EXPECT_EQ(file(base + "-12"), "copy 12");
  EXPECT_EQ(file(base + "-8"), "copy 8");
}

TEST_F(SetupTest, ACopyMadeAfterTheClockWasSetBackIsKept) {
  for (const char* old :
       {"20240301-080000", "20240302-080000", "20240303-080000", "20240304-080000", "20240305-010202"})
    put(std::string("state.json.bad-") + old, old);
  // A year earlier, then a second after that: each new copy stays, though
  // its name is older than the ones already there.
  const int64_t year_before = MARCH_5 - 366LL * 24 * 3600 * 1000;
  // Each start is 366 days before MARCH_5 or a second after that. The copy made with the clock set
  // back is kept while the count stays at KEPT_BAD_COPIES, so another copy is removed instead of
  // the new one.
  for (int64_t wall : {year_before, year_before + 1000}) {
    const std::string name = start_with_bad_state("made at " + std::to_string(wall), wall);
    EXPECT_EQ(file(name), "made at " + std::to_string(wall)) << name;
    EXPECT_EQ(kept_copies(data()).size(), KEPT_BAD_COPIES);
  }
}

// Stored settings win. winvis.json shows rank and hides news, and winpos.json places main.
// topmost, topRank and topNews pin all three windows, and topClickThrough false keeps
// click-through off. stealth false shows the tray icon.
TEST_F(SetupTest, RemembersVisibilityPositionsAndPinning) {
  put("state.json", R"({"watch":[{"secid":"sh600519"}],"cfg":{"topmost":true,"topRank":true,"topNews":true,"topClickThrough":false,"stealth":false}})");
  put("winvis.json", R"({"rank":true,"news":false})");
  put("winpos.json", R"({"x":300,"y":400})");
  // rankpos.json holds an array rather than an x and y object; the test expects rank at 60, 80.
  put("rankpos.json", "[]");
  put("newspos.json", R"({"x":-9000,"y":-9000})");
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(shell.window("main").position, (PhysPos{300, 400}));
  EXPECT_TRUE(shell.window("rank").visible);
  EXPECT_FALSE(shell.window("news").visible);
  EXPECT_EQ(shell.window("rank").position, (PhysPos{60, 80}));
  // Off every monitor: the default place instead.
  EXPECT_EQ(shell.window("news").position, (PhysPos{40, 1016}));
  for (const char* label : {"main", "rank", "news"}) {
    EXPECT_TRUE(shell.window(label).pinned) << label;
    EXPECT_FALSE(shell.window(label).click_through) << label;
  }
  EXPECT_TRUE(shell.tray_visible);
}

// At scale 2 the stored 1000, 600 comes out halved as 500, 300.
TEST_F(SetupTest, MainPositionIsTakenFromPhysicalPixels) {
  shell.primary_monitor = MonitorInfo{3840, 2160, 2.0};
  shell.monitors = {{0, 0, 3840, 2160}};
  put("winpos.json", R"({"x":1000,"y":600})");
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(shell.window("main").position, (PhysPos{500, 300}));
}

// The main window is 720 px wide. Worked: 1500 + 720 = 2220 is 300 past 1920, so x becomes 1200.
// At scale 2 the stored 1400, 200 halves to 700, 100, and the 960 wide logical area moves x to 960
// - 720 = 240. A 1860 wide work area gives 1140. On the second monitor 2800 + 720 ends 320 past
// 3200, giving 2480.
TEST_F(SetupTest, MainWindowDoesNotStartPastItsMonitorsRightEdge) {
  using Rect = Shell::Rect;
  const Rect hd{0, 0, 1920, 1080};
  struct Case {
    const char* what;
    std::vector<Rect> monitors, work_areas;
    double scale;
    const char* winpos;
    LogicalPos want;  // where the 720 px wide window is built
  } cases[] = {
      {"fits: the stored place", {hd}, {}, 1, R"({"x":1200,"y":400})", {1200, 400}},
      {"past the edge: left only as far as needed", {hd}, {}, 1, R"({"x":1500,"y":400})", {1200, 400}},
      {"at scale 2 the stored place is physical", {hd}, {}, 2, R"({"x":1400,"y":200})", {240, 100}},
      {"a panel on the right", {hd}, {{0, 0, 1860, 1080}}, 1, R"({"x":1200,"y":400})", {1140, 400}},
      {"on the second monitor", {hd, {1920, 0, 1280, 1024}}, {}, 1, R"({"x":2800,"y":100})", {2480, 100}},
  };
  for (const Case& c : cases) {
    fake::FakeShell s;
    // Each case gets its own sub-folder, named by its index in cases, so stored files do not carry
    // over.
    s.data_dir = data() / std::to_string(&c - cases);
    s.monitors = c.monitors;
    // When no work areas are given, the monitor rectangles bound the fit, as the cases without a
    // panel show.
    s.work_areas = c.work_areas;
    s.primary_monitor = MonitorInfo{1920, 1080, c.scale};
    test::spit(*s.data_dir / "winpos.json", c.winpos);
    App a(s);
    ASSERT_TRUE(setup(a)) << c.what;
    EXPECT_EQ(s.window("main").spec.position, c.want) << c.what;
  }
}

// A set TORVAGLINT_NATIVE, even an empty one, calls app.native_start instead of building any
// webview window. Both main-window lines are still logged and a tray is still made, but the
// rank/news line is not.
TEST_F(SetupTest, NativeModeBuildsNoWebviewWindows) {
  bool started = false;
  app.native_start = [&](App&) { started = true; };
  shell.env["TORVAGLINT_NATIVE"] = "";
  ASSERT_TRUE(setup(app));
  EXPECT_TRUE(started);
  EXPECT_TRUE(builds().empty());
  auto log = log_messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "setup: 主窗创建前 native=true"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "setup: 主窗创建后"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "rank/news 窗口已创建"), log.end());
  EXPECT_TRUE(shell.tray.has_value());
}

// has_native is false here, so the value 1 still gives webview mode, and exactly one log line
// contains the native-mode text.
TEST_F(SetupTest, NativeAskedForInABuildWithoutItRunsWebviewAndSaysSo) {
  shell.env["TORVAGLINT_NATIVE"] = "1";
  ASSERT_TRUE(setup(app));
  EXPECT_TRUE(shell.find_window("main"));
  auto log = log_messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "setup: 主窗创建前 native=false"), log.end());
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.find("原生模式") != std::string::npos; }), 1);
}

// Windows are built in order, so a failed rank build fails setup and news is never built.
TEST_F(SetupTest, AWindowThatCannotBeBuiltFailsTheStart) {
  shell.fail.insert("build_window rank");
  EXPECT_FALSE(setup(app));
  EXPECT_FALSE(shell.find_window("news"));
}

// Only the exact value 1 opens the chart window at start; true, 01 and a leading space do not.
// Each of those runs in its own sub-folder, named by the value.
TEST_F(SetupTest, ChartTestRunsOnlyForExactlyOne) {
  for (const char* v : {"true", "01", " 1"}) {
    fake::FakeShell s;
    s.data_dir = data() / v;
    s.env["TORVAGLINT_CHART_TEST"] = v;
    App a(s);
    ASSERT_TRUE(setup(a));
    EXPECT_FALSE(s.find_window("chart")) << v;
  }
  shell.env["TORVAGLINT_CHART_TEST"] = "1";
  ASSERT_TRUE(setup(app));
  ASSERT_TRUE(shell.find_window("chart"));
  EXPECT_EQ(shell.window("chart").title, "分时 - 贵州茅台");
  // The chart opens for sh600519 at 140, 140, and its creation is the last line logged.
  EXPECT_EQ(shell.window("chart").position, (PhysPos{140, 140}));
  EXPECT_EQ(get_chart_info(app), R"({"name":"贵州茅台","secid":"sh600519"})");
  auto log = log_messages();
  EXPECT_EQ(log.back(), "open_chart: 窗口已创建");
}

// The first open_chart builds the window on a thread named chart-window-spawn and emits no event.
// After close_chart hides it, the next open shows the same window, retitles it and emits one
// chart-secid event carrying name and secid.
TEST_F(SetupTest, OpenChartCreatesThenReuses) {
  open_chart(app, "sz300750", "宁德时代");
  EXPECT_EQ(shell.thread_names, std::vector<std::string>{"chart-window-spawn"});
  EXPECT_EQ(shell.window("chart").title, "分时 - 宁德时代");
  EXPECT_TRUE(shell.events.empty());
  close_chart(app);
  EXPECT_FALSE(shell.window("chart").visible);
  open_chart(app, "sh600519", "贵州茅台");
  EXPECT_TRUE(shell.window("chart").visible);
  EXPECT_EQ(shell.window("chart").title, "分时 - 贵州茅台");
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "chart-secid");
  EXPECT_EQ(shell.events[0].second.dump(), R"({"name":"贵州茅台","secid":"sh600519"})");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"open_chart: 进入", "open_chart: 已派发创建线程",
                                                       "open_chart: 窗口已创建", "open_chart: 进入",
                                                       "open_chart: 复用已有窗口"}));
}

// When the build fails, the error text is logged after the failure message, yet get_chart_info
// already reports the requested item.
TEST_F(SetupTest, AFailedChartBuildIsLogged) {
  shell.fail.insert("build_window chart");
  open_chart(app, "sz300750", "宁德时代");
  EXPECT_EQ(log_messages().back(), "open_chart: 创建失败 injected failure");
  EXPECT_EQ(get_chart_info(app), R"({"name":"宁德时代","secid":"sz300750"})");
}

}  // namespace
}  // namespace glint
