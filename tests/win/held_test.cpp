// state.json held by another program (a backup, sync or indexing tool) that
// shares no reading: the file is whole, only not readable for a while. It is
// neither set aside nor replaced, and native mode saves nothing over it until
// it has read it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/setup.h"
#include "main/state_store.h"
#include "platform/fs.h"
#include "quotes/add_watch.h"
#include "quotes/native_menu.h"
#include "quotes/native_state.h"
#include "support/test_support.h"

namespace glint {
namespace {

namespace fs = std::filesystem;

const std::string USERS_DOC =
    R"({"watch":[{"secid":"sh600519","name":"贵州茅台"},{"secid":"hk00700","name":"腾讯控股"}],)"
    R"("cfg":{"opacity":40,"font":15},"hist":[{"msg":"m","t":1}]})";

struct Sharing {
  const char* what;
  DWORD share;
};
const Sharing HOLDERS[] = {
    {"sharing nothing", 0},
    {"sharing only deletion", FILE_SHARE_DELETE},
};

// Another handle on the file, as the holding program has; let go when destroyed.
class Holder {
 public:
  Holder(const fs::path& path, DWORD share)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Holder() { let_go(); }
  bool holds() const { return h_ != INVALID_HANDLE_VALUE; }
  void let_go() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

TEST(HeldFileRead, SaysTheFileIsHeldAndWhy) {
  test::TempDir dir;
  const fs::path file = dir.path() / "state.json";
  test::spit(file, "{}");
  for (const Sharing& s : HOLDERS) {
    SCOPED_TRACE(s.what);
    Holder holder(file, s.share);
    ASSERT_TRUE(holder.holds());
    const platform::FileRead r = platform::try_read_file(file, 1024);
    EXPECT_FALSE(r.text);
    EXPECT_TRUE(r.held);
    EXPECT_EQ(r.error, "Windows error 32");
  }
  {
    SCOPED_TRACE("missing");
    const platform::FileRead r = platform::try_read_file(dir.path() / "none.json", 1024);
    EXPECT_FALSE(r.text);
    EXPECT_FALSE(r.held);
  }
  EXPECT_EQ(platform::try_read_file(file, 1024).text, "{}");
}

class HeldStateTest : public test::AppTest {
 protected:
  fs::path state() const { return data() / "state.json"; }
  // Names in the data folder other than state.json and app.log.
  std::vector<std::string> others() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) {
      const std::string n = e.path().filename().string();
      if (n != "state.json" && n != "app.log") out.push_back(n);
    }
    return out;
  }
  // A program of its own for one case, on a data folder holding only doc.
  struct Run {
    fake::FakeShell sh;
    App app{sh};
  };
  std::unique_ptr<Run> start_over(const std::string& doc) {
    fs::remove_all(data());
    put("state.json", doc);
    auto run = std::make_unique<Run>();
    run->sh.data_dir = data();
    return run;
  }
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& l : log_messages())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_F(HeldStateTest, SetupNeitherSetsAsideNorReplacesAHeldDocument) {
  for (const Sharing& s : HOLDERS) {
    SCOPED_TRACE(s.what);
    auto run = start_over(USERS_DOC);
    App& a = run->app;
    {
      Holder holder(state(), s.share);
      ASSERT_TRUE(holder.holds());
      ASSERT_TRUE(setup(a));
    }
    EXPECT_EQ(file("state.json"), USERS_DOC);
    EXPECT_EQ(others(), std::vector<std::string>{});
    // Nothing stands in for it: get_state reads the file once it can.
    EXPECT_EQ(copy_state_text(a.state), std::nullopt);
    EXPECT_EQ(lines_with("状态文档"),
              std::vector<std::string>{"setup: 状态文档被其他程序占用，未载入: Windows error 32"});
  }
}

class FakeWindowOps : public NativeWindowOps {
 public:
  void open_add_window() override {}
  void set_topmost(bool) override {}
  void hide() override {}
};

// Picks the command from a menu shown just now.
void pick(NativeContext& ctx, int id) {
  FakeWindowOps ops;
  run_native_menu_command(ctx, id, native_menu_generation(ctx), ops);
}

TEST_F(HeldStateTest, NativeModeSavesNothingUntilItHasReadTheDocumentThenAppliesTheChangeToIt) {
  for (const Sharing& s : HOLDERS) {
    SCOPED_TRACE(s.what);
    auto run = start_over(USERS_DOC);
    App& a = run->app;
    NativeContext ctx;
    int repaints = 0;
    ctx.refresh_hook = [&] { ++repaints; };
    Holder holder(state(), s.share);
    ASSERT_TRUE(holder.holds());

    native_load_state(ctx, a);
    EXPECT_TRUE(lock_native(ctx).state->watch.empty());
    // Changes while it is held show, but reach no file.
    pick(ctx, IDM_OPACITY_UP);
    pick(ctx, IDM_FONT_UP);
    EXPECT_EQ(add_watch_from_input(ctx, "000001"), AddResult::Added);
    EXPECT_EQ(lock_native(ctx).state->watch.size(), 1u);

    holder.let_go();
    EXPECT_EQ(file("state.json"), USERS_DOC);
    EXPECT_EQ(others(), std::vector<std::string>{});

    repaints = 0;
    pick(ctx, IDM_OPACITY_UP);
    const Json saved = Json::parse(file("state.json").value_or("null"));
    // What the file holds wins over what was changed while it was held.
    EXPECT_EQ(saved["watch"], Json::parse(USERS_DOC)["watch"]);
    EXPECT_EQ(saved["cfg"], Json::parse(R"({"opacity":50,"font":15})"));
    EXPECT_EQ(saved["hist"], Json::parse(R"([{"msg":"m","t":1}])"));
    EXPECT_EQ(lock_native(ctx).state->watch, Json::parse(USERS_DOC)["watch"].get<std::vector<Json>>());
    EXPECT_GE(repaints, 1);
    // Once, with the true cause, however many changes met the held file.
    EXPECT_EQ(lines_with("native: "),
              (std::vector<std::string>{"native: 状态文档被其他程序占用，修改未保存: Windows error 32",
                                        "native: 状态文档已可读取，修改照常保存"}));
  }
}

// The menu showed sz000001, added while the file was held, at place 0; the
// list read since has the user's first item there. Whether the pick itself
// reads it or the quote thread does while the menu is up, the remove
// removes nothing.
TEST_F(HeldStateTest, ARemoveChosenWhileHeldRemovesNothingFromTheListReadSince) {
  struct Case {
    const char* what;
    bool quote_thread_reads;
  } cases[] = {{"read by the pick", false}, {"read by the quote thread while the menu is up", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = start_over(USERS_DOC);
    App& a = run->app;
    NativeContext ctx;
    FakeWindowOps ops;
    Holder holder(state(), 0);
    ASSERT_TRUE(holder.holds());
    native_load_state(ctx, a);
    ASSERT_EQ(add_watch_from_input(ctx, "000001"), AddResult::Added);
    const auto menu = build_native_menu(ctx);
    holder.let_go();
    if (c.quote_thread_reads) retry_native_load(ctx, a, 1, [] {});
    run_native_menu_command(ctx, IDM_REMOVE_BASE, menu.generation, ops);
    EXPECT_EQ(file("state.json"), USERS_DOC);
    EXPECT_EQ(lock_native(ctx).state->watch, Json::parse(USERS_DOC)["watch"].get<std::vector<Json>>());
  }
}

TEST_F(HeldStateTest, TheStartReadsAgainWhileTheFileIsHeldAndStopsOnceItReads) {
  put("state.json", USERS_DOC);
  NativeContext ctx;
  int repaints = 0;
  ctx.refresh_hook = [&] { ++repaints; };
  Holder holder(state(), 0);
  ASSERT_TRUE(holder.holds());
  native_load_state(ctx, app);
  ASSERT_TRUE(lock_native(ctx).state->watch.empty());

  struct Case {
    const char* what;
    int let_go_at_pause;  // 0: never
    int pauses;
    size_t watch;
  } cases[] = {
      {"held throughout: gives up after its tries", 0, 3, 0},
      {"let go after the second pause: read then", 2, 2, 2},
      {"read already: nothing to do", 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pauses = 0;
    repaints = 0;
    retry_native_load(ctx, app, 3, [&] {
      if (++pauses == c.let_go_at_pause) holder.let_go();
    });
    EXPECT_EQ(pauses, c.pauses);
    auto native = lock_native(ctx);
    EXPECT_EQ(native.state->watch.size(), c.watch);
    EXPECT_EQ(repaints, c.let_go_at_pause ? 1 : 0);
  }
  EXPECT_EQ(file("state.json"), USERS_DOC);
  EXPECT_EQ(ctx.dbl_hide, true);
}

TEST_F(HeldStateTest, HotkeysAndTrayFollowTheDocumentOnceItReads) {
  // The setup took the defaults: the icon shown, the default boss key.
  const std::string doc =
      R"({"watch":[{"secid":"sh600519"}],"cfg":{"stealth":true,"hotkeys":{"boss":"Ctrl+Alt+B"}}})";
  struct Case {
    const char* what;
    bool by_change;  // read by a change from the menu, else by the start's reading again
  } cases[] = {{"read again at the start", false}, {"read by a change", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = start_over(doc);
    fake::FakeShell& sh = run->sh;
    App& a = run->app;
    NativeContext ctx;
    Holder holder(state(), 0);
    ASSERT_TRUE(holder.holds());
    ASSERT_TRUE(setup(a));
    native_load_state(ctx, a);
    ASSERT_TRUE(sh.tray_visible);
    holder.let_go();
    if (c.by_change)
      pick(ctx, IDM_FONT_UP);
    else
      retry_native_load(ctx, a, 1, [] {});
    EXPECT_FALSE(sh.tray_visible);
    EXPECT_TRUE(sh.press("Ctrl+Alt+B"));
    EXPECT_FALSE(sh.press("Ctrl+Shift+S"));
    // A change saved over the document it has just read sets nothing aside.
    EXPECT_EQ(others(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace glint
