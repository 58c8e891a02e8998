// Native mode's start and save: strict normalisation of watch items, loading
// state.json, and saving into the current document.
#include "quotes/native_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/state_store.h"
#include "support/test_support.h"

namespace glint {
namespace {

// Parses the text and runs norm_watch on it in place, so each case compares whole Json values and
// key order plays no part.
Json normed(const std::string& text) {
  Json item = Json::parse(text);
  norm_watch(item);
  return item;
}

// The cases show that a numeric legacy "ap" becomes apHi as a float. It sets al to true unless al
// is already present, so false and null stay, and it gives no apHi when apLo is set. "ap" itself
// is always dropped. Text-typed bounds, non-positive apHi or apPct and non-boolean day flags are
// removed. nick is trimmed of white space, U+0085 included but not the BOM, and removed when blank
// or not a string. Non-object items pass through unchanged.
TEST(NativeNormWatch, StrictTypesAndTheLegacyBound) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"secid":"a","ap":12})", R"({"al":true,"apHi":12.0,"secid":"a"})"},
      {R"({"ap":"12"})", R"({})"},
      {R"({"ap":5,"apLo":3})", R"({"apLo":3})"},
      {R"({"ap":5,"al":false})", R"({"al":false,"apHi":5.0})"},
      {R"({"ap":5,"al":null})", R"({"al":null,"apHi":5.0})"},
      {R"({"ap":5,"apHi":"7"})", R"({"al":true,"apHi":5.0})"},
      {R"({"ap":-1,"apHi":2.5})", R"({"apHi":2.5})"},
      {R"({"apHi":0,"apPct":-1,"aDayHi":"true","aDayLo":true})", R"({"aDayLo":true})"},
      {R"({"apLo":"3","apPct":"2","aDayHi":1})", R"({})"},
      {R"({"nick":"  abc \u0085"})", R"({"nick":"abc"})"},
      {R"({"nick":"\ufeffabc"})", R"({"nick":"\ufeffabc"})"},
      {R"({"nick":"   "})", R"({})"},
      {R"({"nick":12})", R"({})"},
      {R"({"nick":null})", R"({})"},
      {R"("sh600519")", R"("sh600519")"},
      {R"(5)", R"(5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(normed(c.in), Json::parse(c.out)) << c.in;
  // The saved text writes the migrated bound as a float.
  EXPECT_EQ(json_to_text(normed(R"({"ap":12})")), R"({"al":true,"apHi":12.0})");
}

TEST(NativeNormWatch, NickKeepsThirtyTwoCodePoints) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "😀";  // outside the BMP: one code point, two UTF-16 units
  std::string thirty_two;
  for (int i = 0; i < 32; ++i) thirty_two += "😀";
  // Forty emoji come back as thirty-two, so the cut counts code points rather than UTF-16 units or
  // bytes; forty 'x' likewise become thirty-two.
  EXPECT_EQ(normed(Json{{"nick", forty}}.dump()), (Json{{"nick", thirty_two}}));
  EXPECT_EQ(normed(Json{{"nick", std::string(40, 'x')}}.dump()), (Json{{"nick", std::string(32, 'x')}}));
}

// Each test gets a fresh NativeContext; app, put, file, data, shell and log_messages come from the
// AppTest base.
class NativeStart : public test::AppTest {
 protected:
  NativeContext ctx;
};

// Loading keeps the non-object item "x" as it is, copies cfg.dblHide into ctx.dbl_hide and stores
// the app pointer. It must leave state.json byte for byte unchanged even though the migrated item
// differs from the stored one.
TEST_F(NativeStart, LoadsAndNormalisesWithoutWriting) {
  const std::string doc =
      R"({"watch":[{"secid":"sh600519","ap":12},"x"],"cfg":{"dblHide":false,"topmost":true},"hist":[]})";
  put("state.json", doc);
  native_load_state(ctx, app);
  auto n = lock_native(ctx);
  ASSERT_TRUE(n.state);
  ASSERT_EQ(n.state->watch.size(), 2u);
  EXPECT_EQ(n.state->watch[0], Json::parse(R"({"secid":"sh600519","al":true,"apHi":12.0})"));
  EXPECT_EQ(n.state->watch[1], Json("x"));
  EXPECT_FALSE(ctx.dbl_hide);
  EXPECT_EQ(ctx.app, &app);
  EXPECT_EQ(file("state.json"), doc);
}

TEST_F(NativeStart, UnusableDocumentsGiveAnEmptyStart) {
  struct Case {
    std::optional<std::string> text;
    size_t watch;
    Json cfg;
    bool dbl_hide;
  } cases[] = {
      {std::nullopt, 0, Json::object(), true},
      {"not json", 0, Json::object(), true},
      {"[1,2]", 0, Json::object(), true},
      {R"({"watch":{"a":1},"cfg":7})", 0, Json(7), true},
      {R"({"watch":[],"cfg":{"dblHide":"false"}})", 0, Json{{"dblHide", "false"}}, true},
      {R"({"watch":[{}],"cfg":{"dblHide":null}})", 1, Json{{"dblHide", nullptr}}, true},
  };
  for (const Case& c : cases) {
    // Removed each round so the missing-file case has no file and no case reads the previous one's
    // document.
    std::filesystem::remove(data() / "state.json");
    if (c.text) put("state.json", *c.text);
    // Set to false first, so the expected true shows that loading wrote it.
    ctx.dbl_hide = false;
    native_load_state(ctx, app);
    auto n = lock_native(ctx);
    EXPECT_EQ(n.state->watch.size(), c.watch) << c.text.value_or("(missing)");
    EXPECT_EQ(n.state->cfg, c.cfg) << c.text.value_or("(missing)");
    EXPECT_EQ(ctx.dbl_hide, c.dbl_hide) << c.text.value_or("(missing)");
  }
}

TEST_F(NativeStart, StartsTheWindowThreadThenTheQuoteThread) {
  std::vector<std::string> order;
  // The window callback must run before the quotes callback, and the state must be loaded once
  // start returns true.
  ASSERT_TRUE(native_start(
      ctx, app, [&](App&) { order.push_back("window"); }, [&](App&) { order.push_back("quotes"); }));
  EXPECT_EQ(order, (std::vector<std::string>{"window", "quotes"}));
  EXPECT_TRUE(lock_native(ctx).state);

  // Makes thread creation fail, so start must report false.
  shell.fail.insert("spawn_thread");
  EXPECT_FALSE(native_start(
      ctx, app, [](App&) {}, [](App&) {}));
}

TEST_F(NativeStart, SaveKeepsTheOtherMembersOfTheDocument) {
  const std::string doc = R"({"watch":[],"cfg":{"font":13},"hist":[{"msg":"m","t":1}],"extra":{"k":true}})";
  put("state.json", doc);
  save_native_state(ctx, {Json{{"secid", "sh600519"}, {"apHi", 12.0}}}, Json{{"font", 14}});
  EXPECT_EQ(file("state.json"), doc);  // no application handle yet: nothing written

  // Loading records the application handle that saving needs.
  native_load_state(ctx, app);
  save_native_state(ctx, {Json{{"secid", "sh600519"}, {"apHi", 12.0}}}, Json{{"font", 14}});
  // Only watch and cfg are replaced; hist and extra stay, and members come out in sorted key
  // order.
  EXPECT_EQ(file("state.json"), R"({"cfg":{"font":14},"extra":{"k":true},"hist":[{"msg":"m","t":1}],)"
                                R"("watch":[{"apHi":12.0,"secid":"sh600519"}]})");
  // The in-memory copy in app.state must match the written text.
  EXPECT_EQ(copy_state_text(app.state), file("state.json"));

  // A missing document gets one with watch and cfg.
  std::filesystem::remove(data() / "state.json");
  save_native_state(ctx, {}, Json::object());
  EXPECT_EQ(file("state.json"), R"({"cfg":{},"watch":[]})");
}

TEST_F(NativeStart, SaveNeverWritesOverADocumentItCannotRead) {
  // Native mode started from it with an empty list; saving that list would
  // lose the user's.
  const std::string deep =
      R"({"watch":[],"cfg":{"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}}";
  // A truncated object, an array root, a bad leading byte and the deep document.
  const std::string olds[] = {R"({"watch":[{"secid":"sh600519"}],)", "[1]", "\xff\"secid\"", deep};
  for (const std::string& old : olds) {
    SCOPED_TRACE(old.substr(0, 40));
    put("state.json", old);
    native_load_state(ctx, app);
    save_native_state(ctx, {Json{{"secid", "sz000001"}}}, Json::object());
    // Each must be left byte for byte as it was.
    EXPECT_EQ(file("state.json"), old);
  }
  // Once for the file and this cause, not at every change.
  EXPECT_EQ(log_messages(), std::vector<std::string>{"native: 状态文档无法解析，修改未保存"});
}

}  // namespace
}  // namespace glint
