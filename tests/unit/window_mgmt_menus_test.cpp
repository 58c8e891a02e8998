// The tray icon, the context menus and what each menu item does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "main/menus.h"
#include "main/state_store.h"
#include "main/visibility.h"
#include "support/test_support.h"

namespace glint {
namespace {

using test::AppTest;

// Menu labels in menu order. Tests compare them as a whole vector, so order matters.
std::vector<std::string> texts(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

// Menu item ids in menu order. handle_menu_event dispatches on these ids.
std::vector<std::string> ids(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

class MenusTest : public AppTest {
 protected:
  // reset() runs here and again before each case of EveryItemDoesItsAction, so every case starts
  // from the same windows, flags and empty data directory.
  MenusTest() { reset(); }
  // Main and list windows visible, settings and ticker hidden; no files.
  void reset() {
    shell.windows.clear();
    shell.add_window("main", true);
    shell.add_window("settings", false);
    shell.add_window("rank", true);
    shell.add_window("news", false);
    // Clears the calls and events made while the windows were being added, so counts in the checks
    // start at zero.
    shell.calls.clear();
    shell.events.clear();
    app.boss_hidden = app.rank_was_visible = app.news_was_visible = false;
    // Deletes the data directory, so state.json and winvis.json only exist if a test writes them.
    std::filesystem::remove_all(data());
  }
};

TEST_F(MenusTest, TrayIconAndItsMenu) {
  // Before build_tray nothing is found, which shows that find_tray_icon does not create the icon.
  EXPECT_FALSE(find_tray_icon(app));
  ASSERT_TRUE(build_tray(app));
  EXPECT_TRUE(find_tray_icon(app));
  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->id, "main-tray");
  EXPECT_EQ(shell.tray->tooltip, "Torvaglint");
  EXPECT_EQ(texts(shell.tray->menu),
            (std::vector<std::string>{"显示窗口", "隐藏窗口", "涨速榜", "资讯", "设置", "退出"}));
  EXPECT_EQ(ids(shell.tray->menu),
            (std::vector<std::string>{"show", "hide", "rank", "news", "settings", "quit"}));
}

TEST_F(MenusTest, TrayFailureIsReturned) {
  // Makes the shell's tray creation fail. build_tray must report it, and no icon may be left
  // behind to find.
  shell.fail.insert("create_tray_icon");
  EXPECT_FALSE(build_tray(app));
  EXPECT_FALSE(find_tray_icon(app));
}

TEST_F(MenusTest, MainMenuFirstItemFollowsTheWindow) {
  struct Case {
    bool visible;
    bool query_fails;
    const char* first_id;
  } cases[] = {{true, false, "hide"}, {false, false, "show"}, {false, true, "hide"}};
  for (const auto& c : cases) {
    shell.window("main").visible = c.visible;
    shell.fail.clear();
    if (c.query_fails) shell.fail.insert("is_window_visible main");
    shell.context_menus.clear();
    main_menu(app);
    // Exactly one menu is opened per main_menu call, attached to the window labelled "main".
    ASSERT_EQ(shell.context_menus.size(), 1u);
    EXPECT_EQ(shell.context_menus[0].first, "main");
    const auto& items = shell.context_menus[0].second;
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{c.first_id, "rank", "news", "main_pierce", "settings", "quit"}));
  }
  shell.window("main").visible = true;
  shell.fail.clear();
  shell.context_menus.clear();
  main_menu(app);
  EXPECT_EQ(texts(shell.context_menus[0].second),
            (std::vector<std::string>{"隐藏窗口", "涨速榜", "资讯", "点击穿透", "设置", "退出"}));
}

// The rank and news menus share labels but not ids: the pierce and hide ids carry the window
// label, so one handler can tell them apart.
TEST_F(MenusTest, ListAndTickerMenus) {
  rank_menu(app);
  news_menu(app);
  ASSERT_EQ(shell.context_menus.size(), 2u);
  EXPECT_EQ(shell.context_menus[0].first, "rank");
  EXPECT_EQ(ids(shell.context_menus[0].second),
            (std::vector<std::string>{"settings", "rank_pierce", "rank_hide", "quit"}));
  EXPECT_EQ(shell.context_menus[1].first, "news");
  EXPECT_EQ(ids(shell.context_menus[1].second),
            (std::vector<std::string>{"settings", "news_pierce", "news_hide", "quit"}));
  for (const auto& [label, items] : shell.context_menus)
    EXPECT_EQ(texts(items), (std::vector<std::string>{"设置", "点击穿透", "隐藏窗口", "退出"})) << label;
}

TEST_F(MenusTest, NoWindowNoMenu) {
  // With no windows, none of the three menu builders opens anything, not even a failed attempt.
  shell.windows.clear();
  main_menu(app);
  rank_menu(app);
  news_menu(app);
  EXPECT_TRUE(shell.context_menus.empty());
  EXPECT_TRUE(shell.calls_matching("open_context_menu").empty());
  // A popup that fails is dropped as well.
  shell.add_window("main");
  shell.fail.insert("open_context_menu");
  main_menu(app);
  EXPECT_TRUE(shell.context_menus.empty());
}

TEST_F(MenusTest, EveryItemDoesItsAction) {
  // topmost and topRank pin main and rank, and topNews leaves news unpinned. topClickThrough
  // starts false so "main_pierce" can be seen turning it on.
  const std::string doc =
      R"({"cfg":{"topmost":true,"topRank":true,"topNews":false,"topClickThrough":false}})";
  struct Case {
    const char* id;
    std::function<void()> check;
  } cases[] = {
      {"hide",
       [this] {
         // The boss hide takes down main and the visible rank window, and records that rank was
         // visible so a reveal can restore it.
         EXPECT_FALSE(shell.window("main").visible);
         EXPECT_FALSE(shell.window("rank").visible);
         EXPECT_TRUE(app.boss_hidden.load());
         EXPECT_TRUE(app.rank_was_visible.load());
       }},
      {"show",
       [this] {
         EXPECT_TRUE(shell.window("main").visible);
         // News was hidden before, so its flag is false and revealing main does not show it.
         EXPECT_FALSE(shell.window("news").visible);
         EXPECT_EQ(shell.calls_matching("focus_window main").size(), 1u);
       }},
      {"rank",
       [this] {
         EXPECT_FALSE(shell.window("rank").visible);
         EXPECT_EQ(log_messages(),
                   (std::vector<std::string>{"菜单事件: rank", "toggle_rank: 窗口存在, visible=true"}));
         // After a toggle, winvis.json records both list windows' current visibility, not just the
         // toggled one.
         EXPECT_EQ(file("winvis.json"), R"({"rank":false,"news":false})");
       }},
      {"news",
       [this] {
         EXPECT_TRUE(shell.window("news").visible);
         EXPECT_EQ(log_messages(),
                   (std::vector<std::string>{"菜单事件: news", "toggle_news: 窗口存在, visible=false",
                                             "toggle_news: show 已执行"}));
         EXPECT_EQ(file("winvis.json"), R"({"rank":false,"news":true})");
       }},
      {"settings",
       [this] {
         EXPECT_TRUE(shell.window("settings").visible);
         EXPECT_EQ(shell.calls_matching("center_window settings").size(), 1u);
       }},
      {"rank_hide",
       [this] {
         EXPECT_FALSE(shell.window("rank").visible);
         EXPECT_EQ(file("winvis.json"), R"({"rank":false,"news":false})");
         EXPECT_FALSE(app.boss_hidden.load());
         EXPECT_TRUE(shell.window("main").visible);
       }},
      {"news_hide",
       [this] {
         // News is already hidden, yet one hide call is still made and winvis.json is still
         // written.
         EXPECT_EQ(shell.calls_matching("hide_window").size(), 1u);
         EXPECT_EQ(file("winvis.json"), R"({"rank":false,"news":false})");
       }},
      {"main_pierce",
       [this] {
         // Pierce sets topClickThrough to true in the in-memory document. Main is pinned
         // (topmost), so click-through turns on, and one change event is sent.
         EXPECT_TRUE(shell.window("main").click_through);
         EXPECT_NE(copy_state_text(app.state)->find(R"("topClickThrough":true)"), std::string::npos);
         EXPECT_EQ(shell.events.size(), 1u);
       }},
      {"rank_pierce", [this] { EXPECT_TRUE(shell.window("rank").click_through); }},
      {"news_pierce",
       [this] {
         // News is not pinned (topNews false), so pierce sets its click-through to false even
         // though the document now enables it.
         EXPECT_EQ(shell.calls_matching("set_click_through"),
                   (std::vector<std::string>{"set_click_through news false"}));
       }},
      {"Quit",
       [this] {
         // Ids compare exactly, so "Quit" and "" do nothing and log nothing.
         EXPECT_TRUE(shell.calls.empty());
         EXPECT_TRUE(log_messages().empty());
       }},
      {"", [this] { EXPECT_TRUE(shell.calls.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    reset();
    // The document goes both to disk and into memory, since some actions read the file and pierce
    // edits the in-memory copy.
    put("state.json", doc);
    replace_state_text(app.state, doc);
    handle_menu_event(app, c.id);
    c.check();
  }
}

TEST_F(MenusTest, HideItemsOfMissingWindowsWriteNothing) {
  // With both list windows gone, their hide items must neither call the shell nor create
  // winvis.json.
  shell.windows.erase("rank");
  shell.windows.erase("news");
  handle_menu_event(app, "rank_hide");
  handle_menu_event(app, "news_hide");
  EXPECT_FALSE(file("winvis.json"));
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(MenusTest, QuitLogsAndEndsTheProcess) {
  EXPECT_THROW(handle_menu_event(app, "quit"), fake::ExitCalled);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"菜单: quit"}));
  // Quit ends the process without hiding main first.
  EXPECT_TRUE(shell.window("main").visible);
}

TEST_F(MenusTest, OnlyTheReleaseOfTheLeftButtonTogglesTheBossHide) {
  using K = TrayEvent::Kind;
  struct Case {
    TrayEvent event;
    bool toggles;
  } cases[] = {
      {{K::Click, MouseButton::Left, ButtonState::Up}, true},
      {{K::Click, MouseButton::Left, ButtonState::Down}, false},
      {{K::Click, MouseButton::Right, ButtonState::Up}, false},
      {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{K::Move, MouseButton::Left, ButtonState::Up}, false},
      {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    // Starting from false, the first case flips boss_hidden to true and every later case leaves it
    // there.
    const bool before = app.boss_hidden.load();
    handle_tray_click(app, c.event);
    EXPECT_EQ(app.boss_hidden.load(), c.toggles ? !before : before);
  }
  // One more left release after the loop undoes the hide the first case made, so main is visible
  // again.
  handle_tray_click(app, {K::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_FALSE(app.boss_hidden.load());
  EXPECT_TRUE(shell.window("main").visible);
}

}  // namespace
}  // namespace glint
