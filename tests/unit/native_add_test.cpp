// The add-security window's rules: cleaning the typed text, the secid and
// market it stands for, and the item it adds.
#include <gtest/gtest.h>

#include <string>

#include "quotes/add_watch.h"
#include "support/test_support.h"

namespace glint {
namespace {

TEST(NativeAddRules, TypedTextToSecidAndMarket) {
  struct Case {
    const char* typed;
    const char* secid;
    const char* market;
  } cases[] = {
      {"600519", "sh600519", "sh"},
      {"  600519 ", "sh600519", "sh"},
      {"000001", "sz000001", "sz"},
      {"SH000001", "sh000001", "idx"},
      {"399001", "sz399001", "idx"},
      {"700", "hk00700", "hk"},
      {"00700", "hk00700", "hk"},
      {"HK700", "hk00700", "hk"},
      {"hk09988", "hk09988", "hk"},
      {"HK1234567", "hk34567", "hk"},  // the settings page keeps the last five digits
      {"aapl", "usAAPL", "us"},
      {"BRK.B", "usBRKB", "us"},
      {"US.AAPL", "usAAPL", "us"},
      // Shanghai funds and bonds go to Shanghai, as in the settings page (the
      // market rule counts every other "sh" + six characters as an index).
      {"510300", "sh510300", "idx"},
      {"113050", "sh113050", "idx"},
      {"SH510300", "sh510300", "idx"},
      {"123456", "sz123456", "sz"},
      {"200011", "sz200011", "sz"},
      {"700001", "sz700001", "sz"},
      {"830799", "bj830799", "bj"},
      {"430047", "bj430047", "bj"},
      {"920001", "bj920001", "bj"},
      {"A1", "szA1", "sz"},
      {"SH", "usSH", "us"},
      {"straße", "usSTRASSE", "us"},  // full Unicode upper case, as the page's
  };
  for (const Case& c : cases) {
    const auto secid = build_secid(clean_code_input(c.typed));
    ASSERT_TRUE(secid) << c.typed;
    EXPECT_EQ(*secid, c.secid) << c.typed;
    EXPECT_EQ(market_of_secid(*secid), c.market) << c.typed;
  }
  for (const char* nothing : {"", "   ", "贵州茅台", ".,;", "\xff\xfe"})
    EXPECT_FALSE(build_secid(clean_code_input(nothing)));
  EXPECT_TRUE(all_upper_letters(""));
  EXPECT_FALSE(all_upper_letters("AB1"));
}

class NativeAdd : public test::AppTest {
 protected:
  NativeAdd() {
    ctx.refresh_hook = [this] { ++refreshes; };
  }
  NativeContext ctx;
  int refreshes = 0;
};

TEST_F(NativeAdd, AppendsSavesAndRepaintsOnce) {
  put("state.json", R"({"watch":[{"secid":"hk00700"}],"cfg":{},"hist":[{"msg":"m","t":1}]})");
  native_load_state(ctx, app);
  EXPECT_EQ(add_watch_from_input(ctx, " 600519 "), AddResult::Added);
  EXPECT_EQ(file("state.json"), R"({"cfg":{},"hist":[{"msg":"m","t":1}],"watch":[{"secid":"hk00700"},)"
                                R"({"code":"600519","market":"sh","name":"600519","secid":"sh600519"}]})");
  EXPECT_EQ(refreshes, 1);

  // Already watched (also when typed differently): nothing added, saved or repainted.
  put("state.json", "unchanged");
  EXPECT_EQ(add_watch_from_input(ctx, "700"), AddResult::Duplicate);
  EXPECT_EQ(add_watch_from_input(ctx, "贵州茅台"), AddResult::Empty);
  EXPECT_EQ(file("state.json"), "unchanged");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(lock_native(ctx).state->watch.size(), 2u);
}

TEST_F(NativeAdd, WithoutStateOnlyRepaints) {
  EXPECT_EQ(add_watch_from_input(ctx, "600519"), AddResult::NoState);
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(file("state.json"));
}

}  // namespace
}  // namespace glint
