// The native context menu: its entries and what each command does to the
// native state, state.json, the tray and the window.
#include "quotes/native_menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main/menus.h"
#include "quotes/add_watch.h"
#include "support/test_support.h"

namespace glint {
namespace {

class FakeWindowOps : public NativeWindowOps {
 public:
  std::vector<std::string> calls;
  void open_add_window() override { calls.push_back("open_add_window"); }
  void set_topmost(bool on) override { calls.push_back(on ? "set_topmost true" : "set_topmost false"); }
  void hide() override { calls.push_back("hide"); }
};

class NativeMenuTest : public test::AppTest {
 protected:
  NativeMenuTest() {
    ctx.refresh_hook = [this] { ++refreshes; };
  }
  // Starts native mode on the document, as the setup hook would.
  void start(const std::string& doc) {
    put("state.json", doc);
    native_load_state(ctx, app);
  }
  // Picks the command from a menu shown just now.
  void run(int id) { run_native_menu_command(ctx, id, native_menu_generation(ctx), ops); }
  Json saved() { return Json::parse(file("state.json").value_or("null")); }
  Json cfg() { return lock_native(ctx).state->cfg; }

  NativeContext ctx;
  FakeWindowOps ops;
  int refreshes = 0;
};

std::vector<std::pair<int, std::string>> flat(const std::vector<NativeMenuEntry>& menu) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : menu) {
    out.emplace_back(e.id, e.text);
    for (const auto& s : e.submenu) out.emplace_back(s.id, "  " + s.text);
  }
  return out;
}

TEST_F(NativeMenuTest, EntriesFollowTheWatchListAndThePin) {
  start(R"({"watch":[{"name":"贵州茅台"},{"secid":"x"},{"name":"腾讯控股"}],"cfg":{"topmost":true}})");
  EXPECT_EQ(flat(build_native_menu(ctx).entries), (std::vector<std::pair<int, std::string>>{
                                                      {1001, "添加自选…"},
                                                      {0, "移除自选"},
                                                      {2000, "  移除 贵州茅台"},
                                                      {2001, "  移除 ?"},
                                                      {2002, "  移除 腾讯控股"},
                                                      {1021, "透明度 +10"},
                                                      {1022, "透明度 −10"},
                                                      {1031, "字体 +1"},
                                                      {1032, "字体 −1"},
                                                      {1041, "取消置顶"},
                                                      {1051, "切换托盘隐藏"},
                                                      {1061, "打开数据目录"},
                                                      {1071, "隐藏窗口"},
                                                      {1099, "退出"},
                                                  }));
  // No state: no remove submenu, and the pin entry offers pinning.
  NativeContext empty;
  const auto menu = build_native_menu(empty).entries;
  EXPECT_EQ(menu.size(), 10u);
  EXPECT_EQ(menu[5], (NativeMenuEntry{IDM_TOPMOST, "窗口置顶", {}}));
}

TEST_F(NativeMenuTest, OpacityAndFontStepsAreClampedAndSaved) {
  start(R"({"watch":[],"cfg":{"opacity":15,"font":30},"hist":[{"msg":"m","t":1}]})");
  struct Step {
    int id;
    const char* key;
    int want;
  } steps[] = {
      {IDM_OPACITY_UP, "opacity", 30},  // 15 reads as 20
      {IDM_OPACITY_DOWN, "opacity", 20}, {IDM_OPACITY_DOWN, "opacity", 20},
      {IDM_FONT_UP, "font", 24},  // 30 reads as 24
      {IDM_FONT_DOWN, "font", 23},
  };
  int n = 0;
  for (const Step& s : steps) {
    run(s.id);
    ++n;
    EXPECT_EQ(cfg()[s.key], s.want) << s.key;
    EXPECT_EQ(saved()["cfg"][s.key], s.want) << s.key;
    EXPECT_EQ(refreshes, n);
  }
  // The alert history survives every save.
  EXPECT_EQ(saved()["hist"], Json::parse(R"([{"msg":"m","t":1}])"));

  start(R"({"watch":[],"cfg":{"font":9}})");
  run(IDM_FONT_DOWN);
  EXPECT_EQ(saved()["cfg"]["font"], 9);
  EXPECT_TRUE(saved()["cfg"]["font"].is_number_integer());
  // Missing settings start from the defaults.
  start(R"({"watch":[],"cfg":{}})");
  run(IDM_OPACITY_UP);
  run(IDM_FONT_UP);
  EXPECT_EQ(saved()["cfg"], Json::parse(R"({"opacity":60,"font":14})"));
}

TEST_F(NativeMenuTest, TopmostTogglesPinsAndSaves) {
  start(R"({"watch":[],"cfg":{}})");
  run(IDM_TOPMOST);
  EXPECT_EQ(saved()["cfg"]["topmost"], true);
  EXPECT_EQ(build_native_menu(ctx).entries[5].text, "取消置顶");
  run(IDM_TOPMOST);
  EXPECT_EQ(saved()["cfg"]["topmost"], false);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"set_topmost true", "set_topmost false"}));
  EXPECT_EQ(refreshes, 2);
}

TEST_F(NativeMenuTest, TrayToggleShowsTheIconWhenStealthTurnsOff) {
  ASSERT_TRUE(shell.create_tray_icon(TraySpec{TRAY_ID, "Torvaglint", {}}));
  start(R"({"watch":[],"cfg":{}})");
  run(IDM_TRAY_TOGGLE);
  EXPECT_EQ(saved()["cfg"]["stealth"], false);
  EXPECT_TRUE(shell.tray_visible);
  run(IDM_TRAY_TOGGLE);
  EXPECT_EQ(saved()["cfg"]["stealth"], true);
  EXPECT_FALSE(shell.tray_visible);
  EXPECT_EQ(refreshes, 0);

  // Without the application handle the setting still changes and is saved,
  // but no tray icon is touched.
  shell.calls.clear();
  ctx.app = nullptr;
  run(IDM_TRAY_TOGGLE);
  EXPECT_EQ(cfg()["stealth"], false);
  EXPECT_TRUE(shell.calls_matching("set_tray_visible").empty());
}

TEST_F(NativeMenuTest, RemoveDeletesTheItemAndSaves) {
  start(R"({"watch":[{"secid":"a"},{"secid":"b"},{"secid":"c"}],"cfg":{},"hist":[]})");
  run(IDM_REMOVE_BASE + 1);
  EXPECT_EQ(saved(), Json::parse(R"({"watch":[{"secid":"a"},{"secid":"c"}],"cfg":{},"hist":[]})"));
  // An index beyond the end removes and saves nothing, but repaints.
  put("state.json", "unchanged");
  run(IDM_REMOVE_BASE + 2);
  EXPECT_EQ(file("state.json"), "unchanged");
  EXPECT_EQ(lock_native(ctx).state->watch.size(), 2u);
  EXPECT_EQ(refreshes, 2);
}

TEST_F(NativeMenuTest, WindowFolderAndQuitCommands) {
  start(R"({"watch":[],"cfg":{}})");
  run(IDM_ADD_WATCH);
  run(IDM_HIDE);
  run(0);
  run(1500);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"open_add_window", "hide"}));

  run(IDM_OPEN_DATA_DIR);
  const std::u8string dir = data().u8string();
  EXPECT_EQ(shell.calls_matching("open_in_shell"),
            (std::vector<std::string>{"open_in_shell " + std::string(dir.begin(), dir.end())}));
  shell.fail.insert("resolve_data_dir");
  run(IDM_OPEN_DATA_DIR);
  EXPECT_EQ(shell.calls_matching("open_in_shell").size(), 1u);

  EXPECT_THROW(run(IDM_QUIT), fake::ExitCalled);
  ctx.app = nullptr;
  EXPECT_NO_THROW(run(IDM_QUIT));
}

// A document that could not be read at the start (here cut short, then
// mended by hand) is read again before a change is saved. What it holds
// replaces the stand-in the table showed meanwhile, and the change applies
// to it; nothing changed on the stand-in is saved over it.
TEST_F(NativeMenuTest, AChangeAfterTheDocumentReadsAgainAppliesToWhatItHolds) {
  const std::string cut = R"({"watch":[{"secid":"sh600519"},{"secid":"hk00)";
  const std::string mended =
      R"({"watch":[{"secid":"sh600519"},{"secid":"hk00700"}],"cfg":{"opacity":40,"topmost":false},)"
      R"("hist":[{"msg":"m","t":1}]})";
  const auto add = [&](const char* code) { (void)add_watch_from_input(ctx, code); };
  struct Case {
    const char* what;
    std::function<void()> before;  // while the document does not read
    std::function<void()> after;   // once it reads
    const char* watch;             // saved and shown
    const char* cfg;               // saved
  } cases[] = {
      {"opacity stepped twice, then once more", [&] { run(IDM_OPACITY_UP), run(IDM_OPACITY_UP); },
       [&] { run(IDM_OPACITY_UP); }, R"([{"secid":"sh600519"},{"secid":"hk00700"}])",
       R"({"opacity":50,"topmost":false})"},
      {"pinned from a menu that showed it unpinned", [&] { run(IDM_FONT_UP); }, [&] { run(IDM_TOPMOST); },
       R"([{"secid":"sh600519"},{"secid":"hk00700"}])", R"({"opacity":40,"topmost":true})"},
      {"an item added, then one added after", [&] { add("600000"); }, [&] { add("000001"); },
       R"([{"secid":"sh600519"},{"secid":"hk00700"},)"
       R"({"code":"000001","market":"sz","name":"000001","secid":"sz000001"}])",
       R"({"opacity":40,"topmost":false})"},
      {"an item added, then removed from the place the menu showed it at", [&] { add("600000"); },
       [&] { run(IDM_REMOVE_BASE); }, R"([{"secid":"sh600519"},{"secid":"hk00700"}])",
       R"({"opacity":40,"topmost":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t logged = log_messages().size();
    start(cut);
    c.before();
    c.before();
    EXPECT_EQ(file("state.json"), cut);
    put("state.json", mended);
    c.after();
    const Json doc = saved();
    EXPECT_EQ(doc["watch"], Json::parse(c.watch));
    EXPECT_EQ(doc["cfg"], Json::parse(c.cfg));
    EXPECT_EQ(doc["hist"], Json::parse(R"([{"msg":"m","t":1}])"));
    EXPECT_EQ(Json(lock_native(ctx).state->watch), Json::parse(c.watch));
    const auto lines = log_messages();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + std::ptrdiff_t(logged), lines.end()),
              (std::vector<std::string>{"native: 状态文档无法解析，修改未保存",
                                        "native: 状态文档已可读取，修改照常保存"}));
  }
}

// The menu is modal, but the quote thread may read the document while it is
// up; here another change reads it between the menu being shown and the pick.
TEST_F(NativeMenuTest, ARemovePickedFromAMenuShownBeforeTheDocumentWasReadRemovesNothing) {
  const std::string mended = R"({"watch":[{"secid":"sh600519"},{"secid":"hk00700"}],"cfg":{}})";
  start(R"({"watch":[{"secid":"sh600519"},{"secid":"hk00)");
  (void)add_watch_from_input(ctx, "600000");
  const auto menu = build_native_menu(ctx);
  ASSERT_EQ(flat(menu.entries)[2], (std::pair<int, std::string>{IDM_REMOVE_BASE, "  移除 600000"}));
  put("state.json", mended);
  run(IDM_FONT_UP);
  run_native_menu_command(ctx, IDM_REMOVE_BASE, menu.generation, ops);
  EXPECT_EQ(saved()["watch"], Json::parse(mended)["watch"]);
  EXPECT_EQ(Json(lock_native(ctx).state->watch), Json::parse(mended)["watch"]);
}

TEST_F(NativeMenuTest, SettingsCommandsWithoutStateOnlyRepaint) {
  NativeContext empty;
  int repaints = 0;
  empty.refresh_hook = [&] { ++repaints; };
  for (int id : {IDM_OPACITY_UP, IDM_FONT_DOWN, IDM_TOPMOST, IDM_REMOVE_BASE})
    run_native_menu_command(empty, id, 0, ops);
  EXPECT_EQ(repaints, 4);
  EXPECT_FALSE(file("state.json"));
}

}  // namespace
}  // namespace glint
