// The quote thread's cycle: the wait, the host switch, alerts, what a reply
// stores and what a failure leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quotes/poller.h"
#include "support/test_support.h"

namespace glint {
namespace {

// Wednesday 2024-07-10 10:00 at UTC+8 (A-shares open), and Saturday.
constexpr int64_t WED_10AM = (19914LL * 86400 + 2 * 3600) * 1000;
// Three whole days after Wednesday 10:00 is Saturday 10:00, so only the weekday differs between
// the two instants.
constexpr int64_t SAT_10AM = WED_10AM + 3LL * 86400 * 1000;

// Records every fetch and answers from a queue of prepared replies. Once the queue is empty, each
// further fetch fails with a connect error, so tests can count requests without preparing a reply
// for each one. The size argument is ignored.
class FakeTransport : public QuoteTransport {
 public:
  struct Call {
    std::string host, request;
  };
  // Host and request head of each fetch, in call order. Tests read its size as the number of
  // requests and each host to see the switch.
  std::vector<Call> calls;
  std::deque<BytesOrError> replies;
  BytesOrError fetch(const std::string& host, const std::string& request, size_t) override {
    calls.push_back({host, request});
    // An empty queue gives a failure, not a success, so tests that run many cycles keep feeding
    // the failure count.
    if (replies.empty()) return BytesOrError::failure("connect: refused");
    BytesOrError r = std::move(replies.front());
    replies.pop_front();
    return r;
  }
};

// Wraps a body in a 200 status line, one extra header and the blank line that ends the head.
// Everything after that blank line is the body.
std::string ok_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
}

// Builds one line of a reply body with 40 tilde-separated fields: name at 1, code at 2, price at
// 3, time at 30, change fixed to 0.5 at 31 and percentage at 32. The code is the secid without its
// first two characters, so "sh600519" gives "600519".
std::string quote_record(const std::string& secid, const std::string& name, const std::string& price,
                         const std::string& pct, const std::string& time = "20240710100001") {
  std::string f[40];
  f[1] = name;
  f[2] = secid.substr(2);
  f[3] = price;
  f[30] = time;
  f[31] = "0.5";
  f[32] = pct;
  std::string rec;
  // The separator goes before every field but the first, which gives exactly 39 tildes.
  for (int i = 0; i < 40; ++i) rec += (i ? "~" : "") + f[i];
  return "v_" + secid + "=\"" + rec + "\";\n";
}

// Test fixture whose clock returns the now field and whose repaint hook counts refreshes. Tests
// set the native state directly instead of loading state.json.
class NativePoller : public test::AppTest {
 protected:
  NativePoller() {
    ctx.clock = [this] { return now; };
    ctx.refresh_hook = [this] { ++refreshes; };
  }
  // Replaces any existing state with a fresh one. Only the watch list and settings are filled;
  // quotes and armed flags start empty.
  void set_state(std::vector<Json> watch, Json cfg) {
    auto n = lock_native(ctx);
    n.state.emplace();
    n.state->watch = std::move(watch);
    n.state->cfg = std::move(cfg);
  }
  // Runs one cycle against the fake transport. Returns the wait it asks for in seconds, or nothing
  // when the cycle ends the loop.
  std::optional<int64_t> cycle() {
    const auto wait = run_quote_cycle(ctx, app, transport, nullptr, poller);
    return wait ? std::optional(wait->seconds) : std::nullopt;
  }
  // Copies the state under the lock so the assertions read one consistent view. It dereferences
  // the state, so call it only while a state exists.
  NativeState snapshot() {
    auto n = lock_native(ctx);
    return *n.state;
  }

  NativeContext ctx;
  FakeTransport transport;
  PollerState poller;
  int64_t now = WED_10AM;
  int refreshes = 0;
};

Json item(const std::string& secid, const std::string& market) {
  return Json{{"secid", secid}, {"market", market}};
}

TEST(NativeWait, IntervalIsAJsonIntegerOfAtLeastTwoSeconds) {
  // Values below 2 are raised to 2. A fractional number, a string, null, a missing key or a cfg
  // that is no object all give 5; 5.0 gives 5 whether it is read or not.
  struct Case {
    Json cfg;
    int64_t want;
  } cases[] = {
      {Json{{"interval", 1}}, 2},       {Json{{"interval", 0}}, 2},   {Json{{"interval", -5}}, 2},
      {Json{{"interval", 10}}, 10},     {Json{{"interval", 7.5}}, 5}, {Json{{"interval", 5.0}}, 5},
      {Json{{"interval", "10"}}, 5},    {Json::object(), 5},          {Json(3), 5},
      {Json{{"interval", nullptr}}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(wait_seconds(c.cfg, true), c.want) << c.cfg.dump();
  // With no market open, the configured interval is ignored and the wait is 300 seconds.
  EXPECT_EQ(wait_seconds(Json{{"interval", 10}}, false), 300);
}

TEST(NativeWait, HostSwitchesWhenTheFailureCountBecomesTwo) {
  PollerState p;
  std::vector<size_t> hosts;
  // Each character is one fetch outcome. The host index is taken after each step, so the vector
  // shows exactly when it changes.
  const char* steps = "ffffsff";  // fail, fail, fail, fail, success, fail, fail
  for (const char* s = steps; *s; ++s) {
    if (*s == 'f')
      note_fetch_failure(p);
    else
      note_fetch_success(p);
    hosts.push_back(p.host_idx);
  }
  // Two failures switch to the backup; more failures stay there; a success
  // and two new failures switch back.
  EXPECT_EQ(hosts, (std::vector<size_t>{0, 1, 1, 1, 1, 1, 0}));
}

TEST_F(NativePoller, WaitsFiveMinutesWhenNoWatchedMarketIsOpen) {
  // Interval 3 applies only while the watched sh market is open. On Saturday the same settings
  // give the closed wait of 300.
  set_state({item("sh600519", "sh")}, Json{{"interval", 3}});
  now = SAT_10AM;
  transport.replies.push_back(BytesOrError::success(ok_reply("")));
  EXPECT_EQ(cycle(), 300);
  now = WED_10AM;
  transport.replies.push_back(BytesOrError::success(ok_reply("")));
  EXPECT_EQ(cycle(), 3);
}

TEST_F(NativePoller, EmptyWatchListRequestsNothing) {
  set_state({}, Json{{"interval", 3}});
  // An empty list gives the closed wait, with neither a fetch nor a repaint.
  EXPECT_EQ(cycle(), 300);
  EXPECT_TRUE(transport.calls.empty());
  EXPECT_EQ(refreshes, 0);
  // No state at all ends the loop.
  lock_native(ctx).state.reset();
  // A missing state makes the cycle return nothing, which is the signal that ends the loop.
  EXPECT_EQ(cycle(), std::nullopt);
}

TEST_F(NativePoller, StoresQuotesWithAPriceAndKeepsTheRest) {
  // "bad id" holds a blank, so it is left out of the request path. hk00700 arrives with price "0"
  // and is not stored. sz000001 gets no record at all. That leaves one stored quote.
  set_state({item("sh600519", "sh"), item("hk00700", "hk"), item("sz000001", "sz"), item("bad id", "sz")},
            Json::object());
  transport.replies.push_back(BytesOrError::success(ok_reply(
      quote_record("sh600519", "Moutai", "1688.00", "0.75") + quote_record("hk00700", "Tencent", "0", "1"))));
  ASSERT_EQ(cycle(), 5);
  ASSERT_EQ(transport.calls.size(), 1u);
  EXPECT_EQ(transport.calls[0].host, "qt.gtimg.cn");
  // The path lists the secids in watch-list order.
  EXPECT_TRUE(transport.calls[0].request.starts_with("GET /q=sh600519,hk00700,sz000001 HTTP/1.1\r\n"));
  NativeState s = snapshot();
  ASSERT_EQ(s.quotes.size(), 1u);
  EXPECT_EQ(s.quotes.at("sh600519").name, "Moutai");
  EXPECT_EQ(s.last_quote_time, "10:00:01");
  // The update time is the clock reading of the cycle that stored quotes.
  EXPECT_EQ(s.last_update_ms, WED_10AM);
  EXPECT_EQ(refreshes, 1);

  // Next cycle: the record of sh600519 is missing, its quote stays; the quote
  // time of a later quote without a time is cleared.
  now += 5000;
  // The time field "1430" cannot be formatted, so the stored quote time becomes empty rather than
  // keeping "10:00:01".
  transport.replies.push_back(
      BytesOrError::success(ok_reply(quote_record("sz000001", "PAB", "11.20", "-1", "1430"))));
  cycle();
  s = snapshot();
  EXPECT_EQ(s.quotes.size(), 2u);
  EXPECT_EQ(s.quotes.at("sh600519").price, 1688.0);
  EXPECT_EQ(s.last_quote_time, std::nullopt);
  EXPECT_EQ(s.last_update_ms, WED_10AM + 5000);

  // A reply without any record is a success that stores nothing.
  now += 5000;
  transport.replies.push_back(BytesOrError::success(ok_reply("")));
  cycle();
  // A reply with no record stores nothing, so the update time stays. The cycle still repaints:
  // three cycles, three refreshes.
  EXPECT_EQ(snapshot().last_update_ms, WED_10AM + 5000);
  EXPECT_EQ(refreshes, 3);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(NativePoller, FailuresAreLoggedSwitchHostsAndStillRepaint) {
  set_state({item("sh600519", "sh")}, Json::object());
  // The first cycle succeeds. The next three fail: a transport error, a 404 status and a timeout.
  // The second failure switches the host, so only the fourth request goes to the backup.
  transport.replies.push_back(
      BytesOrError::success(ok_reply(quote_record("sh600519", "Moutai", "1688.00", "0.75"))));
  cycle();
  transport.replies.push_back(BytesOrError::failure("dns: no such host"));
  transport.replies.push_back(BytesOrError::success("HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n"));
  transport.replies.push_back(BytesOrError::failure("read: timed out"));
  cycle();
  cycle();
  cycle();
  ASSERT_EQ(transport.calls.size(), 4u);
  EXPECT_EQ(transport.calls[1].host, "qt.gtimg.cn");
  EXPECT_EQ(transport.calls[2].host, "qt.gtimg.cn");
  EXPECT_EQ(transport.calls[3].host, "web.sqt.gtimg.cn");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"行情拉取失败: dns: no such host",
                                                      "行情拉取失败: http status: HTTP/1.1 404 Not Found",
                                                      "行情拉取失败: read: timed out"}));
  // Every cycle repaints, so the status line can turn stale during an outage;
  // the stored quote stays.
  EXPECT_EQ(refreshes, 4);
  EXPECT_EQ(snapshot().quotes.size(), 1u);
  // Failures leave the update time at the last successful cycle.
  EXPECT_EQ(snapshot().last_update_ms, WED_10AM);
}

// With threshold 3: 3.2 fires and disarms, 3.5 stays silent, 2.9 drops below the threshold and
// re-arms, and -3.0 reaches the threshold on the other side and fires. Both directions share one
// flag.
TEST_F(NativePoller, PercentAlertsFireOncePerCrossing) {
  set_state({item("sh600519", "sh")}, Json{{"alert", 3}});
  std::vector<std::string> expected_notices;
  struct Step {
    const char* pct;
    const char* body;  // nullptr: no notification
  } steps[] = {{"3.2", "Moutai 涨 3.20%"}, {"3.5", nullptr}, {"2.9", nullptr}, {"-3.0", "Moutai 跌 3.00%"}};
  for (const Step& s : steps) {
    transport.replies.push_back(
        BytesOrError::success(ok_reply(quote_record("sh600519", "Moutai", "10", s.pct))));
    cycle();
    if (s.body) expected_notices.push_back(s.body);
  }
  ASSERT_EQ(shell.notifications.size(), expected_notices.size());
  for (size_t i = 0; i < expected_notices.size(); ++i) {
    // The notification title is the app name. The log line joins "预警", the title and the body.
    EXPECT_EQ(shell.notifications[i].first, "Torvaglint");
    EXPECT_EQ(shell.notifications[i].second, expected_notices[i]);
  }
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"预警 Torvaglint Moutai 涨 3.20%", "预警 Torvaglint Moutai 跌 3.00%"}));
}

TEST_F(NativePoller, PercentagesThatAreNoNumbersRaiseNoAlert) {
  // A field that is no finite number reads as 0, like any other unparsable one.
  for (const char* pct : {"nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e400", "-1e400"}) {
    SCOPED_TRACE(pct);
    set_state({item("sh600519", "sh")}, Json{{"alert", 3}});
    transport.replies.push_back(
        BytesOrError::success(ok_reply(quote_record("sh600519", "Moutai", "10", pct))));
    cycle();
    EXPECT_TRUE(shell.notifications.empty());
    // The price is valid, so the quote is still stored with percentage 0.
    ASSERT_EQ(snapshot().quotes.count("sh600519"), 1u);
    EXPECT_EQ(snapshot().quotes.at("sh600519").pct, 0.0);
  }
  EXPECT_TRUE(log_messages().empty());
}

// A record whose percentage does not read shows 0 but says nothing about a
// crossing: the alert that fired stays fired through it.
TEST_F(NativePoller, ARecordWithoutAReadablePercentageNeitherFiresNorReArms) {
  // The empty field, "-" and "3.2%" are unreadable too. Across the steps, the flag changes only on
  // readable values: 2.0 re-arms and 3.1 fires a second notice.
  for (const std::string bad : {"nan", "inf", "-Infinity", "1e400", "", "-", "3.2%"}) {
    SCOPED_TRACE(bad);
    shell.notifications.clear();
    set_state({item("sh600519", "sh")}, Json{{"alert", 3}});
    struct Step {
      std::string pct;
      size_t notices;  // so far
      bool armed;
    } steps[] = {{"3.2", 1, false}, {bad, 1, false}, {"3.5", 1, false}, {bad, 1, false},
                 {"2.0", 1, true},  {bad, 1, true},  {"3.1", 2, false}};
    for (const Step& step : steps) {
      transport.replies.push_back(
          BytesOrError::success(ok_reply(quote_record("sh600519", "Moutai", "10", step.pct))));
      cycle();
      const NativeState s = snapshot();
      EXPECT_EQ(shell.notifications.size(), step.notices) << "after " << step.pct;
      // The armed flag is kept under the secid followed by "%".
      EXPECT_EQ(s.alert_armed.at("sh600519%"), step.armed) << "after " << step.pct;
      if (step.pct == bad) {
        EXPECT_EQ(s.quotes.at("sh600519").pct, 0.0);
      }
    }
  }
}

// A NaN or infinite percentage adds no notice and leaves the flag exactly as it was. That holds
// for all three starting cases, including a flag that stays absent.
TEST(NativeAlerts, APercentageThatIsNoNumberLeavesTheArmedFlagAsItWas) {
  const double inf = std::numeric_limits<double>::infinity();
  for (std::optional<bool> armed :
       {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    for (double pct : {std::nan(""), inf, -inf}) {
      SCOPED_TRACE(std::to_string(pct) + " armed " + (armed ? std::to_string(*armed) : "absent"));
      NativeState s;
      s.watch = {Json{{"secid", "a"}}};
      s.cfg = Json{{"alert", 3}};
      if (armed) s.alert_armed["a%"] = *armed;
      Quote q;
      q.secid = "a";
      q.name = "N";
      q.price = 10;
      q.pct = pct;
      std::vector<PendingNotice> pending;
      check_pct_alerts(s, q, pending);
      EXPECT_TRUE(pending.empty());
      EXPECT_EQ(s.alert_armed.count("a%") ? std::optional<bool>(s.alert_armed.at("a%")) : std::nullopt,
                armed);
    }
  }
}

TEST(NativeAlerts, ThresholdsAndTheOnSwitch) {
  auto quote = [](const std::string& secid, double pct) {
    Quote q;
    q.secid = secid;
    q.name = "N";
    q.price = 10;
    q.pct = pct;
    return q;
  };
  NativeState s;
  std::vector<PendingNotice> pending;

  // An item's own apPct wins over the global threshold.
  s.watch = {Json{{"secid", "a"}, {"apPct", 1.5}}, Json{{"secid", "a"}, {"apPct", 9}}};
  s.cfg = Json{{"alert", 5}};
  check_pct_alerts(s, quote("a", 1.6), pending);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], (PendingNotice{"Torvaglint", "N 涨 1.60%"}));

  // Thresholds only as JSON numbers: "3" is no threshold.
  pending.clear();
  s.watch = {Json{{"secid", "b"}}};
  s.cfg = Json{{"alert", "3"}};
  check_pct_alerts(s, quote("b", 9), pending);
  EXPECT_TRUE(pending.empty());
  // Without a usable threshold, no flag is even created.
  EXPECT_FALSE(s.alert_armed.count("b%"));

  // alertOn false neither fires nor re-arms; once on again, a quote still
  // beyond the threshold fires only when it was armed.
  s.cfg = Json{{"alert", 3}};
  // Notices accumulate in pending, so later size checks count everything since the clear.
  check_pct_alerts(s, quote("b", 4), pending);  // fires, disarms
  EXPECT_EQ(pending.size(), 1u);
  s.cfg = Json{{"alert", 3}, {"alertOn", false}};
  check_pct_alerts(s, quote("b", 1), pending);  // would re-arm
  EXPECT_FALSE(s.alert_armed.at("b%"));
  s.cfg = Json{{"alert", 3}, {"alertOn", true}};
  check_pct_alerts(s, quote("b", 4), pending);
  // Still one notice: alerts are on again, but the flag stayed disarmed while they were off.
  EXPECT_EQ(pending.size(), 1u);
  // A non-boolean alertOn means on.
  s.cfg = Json{{"alert", 3}, {"alertOn", "false"}};
  check_pct_alerts(s, quote("b", 1), pending);
  // The string "false" is no boolean, so alerts stay on and a move of 1, below 3, re-arms.
  EXPECT_TRUE(s.alert_armed.at("b%"));
}

TEST(NativeQuoteLoop, SleepsTheWaitInOneSecondSteps) {
  test::TempDir tmp;
  fake::FakeShell shell;
  shell.data_dir = tmp.path();
  // With an empty list on Saturday, every wait is 300 seconds. The loop sleeps once per second and
  // checks for the state between sleeps, so removing the state on the 300th sleep ends it after
  // exactly one wait.
  App app{shell};
  NativeContext ctx;
  ctx.clock = [] { return SAT_10AM; };
  {
    auto n = lock_native(ctx);
    n.state.emplace();
  }
  FakeTransport transport;
  int sleeps = 0;
  // The loop ends when the state is gone; remove it after the first wait.
  quote_loop(ctx, app, transport, nullptr, [&] {
    if (++sleeps == 300) lock_native(ctx).state.reset();
  });
  EXPECT_EQ(sleeps, 300);
}

// A wait ends early for what it would leave unseen: a watched market that
// opens during a closed wait, or a secid that has not been asked for yet (an
// add, a list read late from state.json). Nothing else shortens it.
TEST(NativeQuoteLoop, AWaitEndsAtAnOpeningAndWhenTheListGainsASecurity) {
  // Converts a Wednesday clock time into milliseconds from the 10:00 reference.
  const auto wed_at = [](int h, int m, int s) { return WED_10AM + ((h - 10) * 3600LL + m * 60 + s) * 1000; };
  const std::vector<Json> maotai{item("sh600519", "sh")};
  using Change = std::function<void(NativeState&)>;
  const auto add = [](Json it) -> Change { return [it](NativeState& s) { s.watch.push_back(it); }; };
  const Change settings = [](NativeState& s) { s.cfg["interval"] = 2; };
  const Change drop_last = [](NativeState& s) { s.watch.pop_back(); };
  const Change read_late = [maotai](NativeState& s) {
    s.watch = maotai;
    s.loaded = true;
  };
  const int64_t wed_8pm = wed_at(20, 0, 0);
  struct Case {
    const char* what;
    int64_t start;
    std::vector<Json> watch;
    int64_t interval;
    Change after_three_sleeps;
    // Example, first case: at 09:29:50 the market is closed, but the opening comes 10 sleeps later
    // and forces the second request. After that the 5-second interval puts the third at 15.
    std::vector<int> asked_at;  // sleeps before each of the first three requests
  } cases[] = {
      {"A shares open at 09:30", wed_at(9, 29, 50), maotai, 5, nullptr, {0, 10, 15}},
      {"US opens at 21:30 in summer", wed_at(21, 29, 50), {item("usAAPL", "us")}, 5, nullptr, {0, 10, 15}},
      {"no opening on a Saturday", SAT_10AM - 10000, maotai, 5, nullptr, {0, 300, 600}},
      {"an open market keeps the interval", WED_10AM, maotai, 10, nullptr, {0, 10, 20}},
      {"an add while closed", wed_8pm, maotai, 5, add(item("hk00700", "hk")), {0, 3, 303}},
      {"an add while open", WED_10AM, maotai, 60, add(item("hk00700", "hk")), {0, 3, 63}},
      {"a change of settings", wed_8pm, maotai, 5, settings, {0, 300, 600}},
      {"secids asked for before", wed_8pm, {item("hk00700", "hk"), maotai[0]}, 5, drop_last, {0, 300, 600}},
      {"a secid that is never requested", wed_8pm, maotai, 5, add(item("sh 600000", "sh")), {0, 300, 600}},
      {"the list read late from state.json", wed_8pm, {}, 5, read_late, {3, 303, 603}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    fake::FakeShell shell;
    shell.data_dir = tmp.path();
    App app{shell};
    NativeContext ctx;
    int64_t now = c.start;
    ctx.clock = [&now] { return now; };
    {
      NativeState& s = lock_native(ctx).state.emplace();
      s.watch = c.watch;
      s.cfg = Json{{"interval", c.interval}};
      // Only a non-empty starting list counts as loaded. The read_late case starts unloaded and
      // empty, so its first request waits for the list.
      s.loaded = !c.watch.empty();
    }
    // Every fetch fails: a security asked for counts whether or not it is answered.
    FakeTransport transport;
    int sleeps = 0;
    std::vector<int> asked_at;
    quote_loop(ctx, app, transport, nullptr, [&] {
      while (asked_at.size() < transport.calls.size()) asked_at.push_back(sleeps);
      ++sleeps;
      // The clock advances one second per sleep, so openings come due at the matching step.
      now += 1000;
      auto n = lock_native(ctx);
      if (sleeps == 3 && c.after_three_sleeps) c.after_three_sleeps(*n.state);
      // The 1000-sleep limit ends the loop even if fewer than three requests ever happen.
      if (asked_at.size() >= 3 || sleeps > 1000) n.state.reset();  // ends the loop
    });
    EXPECT_EQ(asked_at, c.asked_at);
  }
}

}  // namespace
}  // namespace glint
