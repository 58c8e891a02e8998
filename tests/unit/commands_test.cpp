/*
 * Tests for how the app's commands are dispatched, what they answer, and the JSON readers they
 * depend on. CommandsTest::call wraps a name and its arguments in a CommandCall with a
 * RecordingReply, then passes it to dispatch_command, which returns false for a name it does not
 * handle. The fixture's app, fake shell and its file and put helpers let the state tests check
 * memory, the data folder and emitted events together. Backend commands are answered from shell
 * tasks, so those tests queue the tasks and run them before checking any reply.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "main/state_store.h"
#include "support/test_support.h"
#include "util/json_util.h"

namespace glint {
namespace {

using test::AppTest;

// Counts every resolve and reject so a test can require exactly one answer per call; value keeps
// whatever the last answer carried.
struct RecordingReply : Reply {
  int answers = 0;
  bool rejected = false;
  Json value;
  void resolve(Json v) override { ++answers, value = std::move(v); }
  void reject(Json v) override { ++answers, rejected = true, value = std::move(v); }
};

class CommandsTest : public AppTest {
 protected:
  // Dispatches a call; the reply, or nullptr when the name was not handled.
  std::shared_ptr<RecordingReply> call(const std::string& name, Json args = Json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    // The reply is held by a shared pointer, so it outlives dispatch and can still be answered by
    // a task that runs later.
    CommandCall c{name, std::move(args), "main", reply};
    if (!dispatch_command(app, c)) return nullptr;
    return reply;
  }
};

TEST_F(CommandsTest, ArgumentKindsAreCheckedBeforeTheCommandRuns) {
  struct Case {
    const char* name;
    const char* args;
    bool rejected;
  } cases[] = {
      {"set_state", R"({})", true},
      {"set_state", R"({"payload":1})", true},
      {"set_state", R"({"payload":null})", true},
      {"set_state", R"({"payload":"x","extra":[1]})", false},
      {"apply_topmost", R"({"topmost":1})", true},
      {"apply_topmost", R"({"topmost":"true"})", true},
      {"apply_topmost", R"({"topmost":false})", false},
      {"resize_main", R"({"w":720,"h":220.5})", false},
      {"resize_main", R"({"w":"720","h":220})", true},
      {"notify", R"({"title":"t"})", true},
      {"apply_top_windows", R"({"rank":true,"news":false})", false},
      {"get_state", R"({"anything":1})", false},
  };
  // Only one set_state case passes the check, and its extra argument is ignored, so the state must
  // end up as "x" after all the cases have run.
  for (const auto& c : cases) {
    auto r = call(c.name, *parse_json(c.args));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->answers, 1) << c.name << " " << c.args;
    EXPECT_EQ(r->rejected, c.rejected) << c.name << " " << c.args;
    // A rejection carries a string that names the command, so get<std::string> holds for every
    // rejected case.
    if (c.rejected) {
      EXPECT_NE(r->value.get<std::string>().find(c.name), std::string::npos);
    }
  }
  // The rejected set_state calls changed nothing.
  EXPECT_EQ(copy_state_text(app.state), "x");
}

// For timeoutMs, absent and null are both accepted, while any value other than a non-negative
// integer is rejected with an error naming that field; a missing url is named in the same way.
TEST_F(CommandsTest, OptionalArgumentKinds) {
  struct Case {
    const char* args;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"url":"u"})", std::nullopt},
      {R"({"url":"u","timeoutMs":null})", std::nullopt},
      {R"({"url":"u","timeoutMs":5000})", std::nullopt},
      {R"({"url":"u","timeoutMs":-1})", "timeoutMs"},
      {R"({"url":"u","timeoutMs":1.5})", "timeoutMs"},
      {R"({"url":"u","timeoutMs":"5"})", "timeoutMs"},
      {R"({"timeoutMs":5})", "url"},
  };
  for (const auto& c : cases) {
    auto err = check_command_args("http_get", *parse_json(c.args));
    EXPECT_EQ(err.has_value(), c.error.has_value()) << c.args;
    if (err && c.error) {
      EXPECT_NE(err->find(*c.error), std::string::npos) << *err;
    }
  }
  EXPECT_TRUE(check_command_args("glint_api", *parse_json(R"({"path":"/api/rank","bodyJson":null})")) == std::nullopt);
  // An object given as bodyJson yields an error, whereas null is accepted like an absent body.
  EXPECT_TRUE(check_command_args("glint_api", *parse_json(R"({"path":"/api/rank","bodyJson":{}})")));
}

// Matching is exact and case-sensitive, with no prefix match, so near misses and plugin-style
// names fall through as unhandled.
TEST_F(CommandsTest, NamesMatchExactly) {
  for (const char* name : {"Get_state", "get_statex", "get_stat", "", "x", "get_deploy_configs", "plugin:opener|open_url"})
    EXPECT_EQ(call(name), nullptr) << name;
  EXPECT_NE(call("get_deploy_config"), nullptr);
}

// Page messages and the stored document are JSON.stringify's output: a lone
// surrogate (a name cut inside an emoji) or a number beyond a double (a hand
// edit) must not make the whole text unreadable.
TEST(LenientJson, LoneSurrogatesReadAsU_FFFDAndHugeNumbersAsTheLargestDouble) {
  struct Case {
    const char* text;
    const char* want;  // the value as compact text, or nullptr: no parse
  };
  // Mending touches only lone surrogate escapes and out-of-range numbers outside strings: "1e400"
  // inside a string, or after an escaped quote or backslash, stays as text, and malformed numbers
  // such as 1e400x or 01e400 still fail the parse.
  const Case cases[] = {
      {R"({"m":"a\ud83d"})", "{\"m\":\"a\xEF\xBF\xBD\"}"},
      {R"({"m":"\udc00b\ud800"})",
       "{\"m\":\"\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\"}"},
      {R"({"m":"\ud83d\ude00"})", "{\"m\":\"\xF0\x9F\x98\x80\"}"},  // a pair stays a pair
      {R"({"m":"\\ud800"})", R"({"m":"\\ud800"})"},                 // an escaped backslash, not an escape
      {R"({"m":"\u00e9\n"})", "{\"m\":\"\xC3\xA9\\n\"}"},
      {R"({"m":)", nullptr},
      {R"({"a":1e400,"b":-1E+999})", R"({"a":1.7976931348623157e+308,"b":-1.7976931348623157e+308})"},
      {R"([1e-400,2.5e3,-0.0])", R"([0.0,2500.0,-0.0])"},
      {R"({"s":"1e400","n":1e400})", R"({"n":1.7976931348623157e+308,"s":"1e400"})"},
      {R"({"s":"\"1e400\\","n":1e400})", R"({"n":1.7976931348623157e+308,"s":"\"1e400\\"})"},
      {R"({"m":"\ud83d","n":1e400})", "{\"m\":\"\xEF\xBF\xBD\",\"n\":1.7976931348623157e+308}"},
      {R"({"a":1e400x})", nullptr},
      {R"({"a":01e400})", nullptr},
  };
  for (const Case& c : cases) {
    auto v = parse_lenient_json(c.text);
    if (!c.want) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json_to_text(*v), c.want) << c.text;
  }
  // A 400-digit integer is beyond a double too.
  auto big = parse_lenient_json("[" + std::string(400, '9') + "]");
  ASSERT_TRUE(big);
  // The 400 nines exceed any double, so they read as numeric_limits<double>::max() just as 1e400
  // does.
  EXPECT_EQ((*big)[0].get<double>(), std::numeric_limits<double>::max());
}

// n levels of open around inner, closed again.
std::string nested(size_t n, std::string_view open, std::string_view close, std::string_view inner = "") {
  // For example, nested(2, "[", "]", "1") gives "[[1]]"; the reserve call sizes the buffer exactly
  // for this output.
  std::string out;
  out.reserve(n * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < n; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < n; ++i) out += close;
  return out;
}

// Writing a value recurses, so no reader of outside text may hand on one that
// is nested deeper than the limit; brackets inside strings are no nesting.
TEST(JsonDepth, DocumentsNestedBeyondTheLimitAreUnreadable) {
  // Depth counts every open array or object. "objects at the limit" nests limit minus 1 objects
  // inside one array, which makes 512 levels, and each mixed step adds two levels, so 256 steps
  // also make 512.
  const size_t limit = 512;
  const std::string brackets(100000, '[');
  struct Case {
    std::string name, text;
    bool readable;
  } cases[] = {
      {"arrays at the limit", nested(limit, "[", "]"), true},
      {"arrays one beyond", nested(limit + 1, "[", "]"), false},
      {"arrays 200000 deep", nested(200000, "[", "]"), false},
      {"arrays 200000 deep, never closed", brackets + brackets, false},
      {"objects at the limit", "[" + nested(limit - 1, R"({"a":)", "}", "1") + "]", true},
      {"objects one beyond", "[" + nested(limit, R"({"a":)", "}", "1") + "]", false},
      {"mixed at the limit", nested(limit / 2, R"({"k":[)", "]}"), true},
      {"mixed one beyond", "[" + nested(limit / 2, R"({"k":[)", "]}") + "]", false},
      {"mixed 200000 deep", nested(100000, R"({"k":[)", "]}", "0"), false},
      {"deep siblings at the limit",
       "[" + nested(limit - 1, "[", "]") + "," + nested(limit - 1, "{\"x\":", "}", "0") + "]", true},
      {"brackets in a string", R"({"s":")" + brackets + R"(","t":"{{{{"})", true},
      {"brackets after an escaped quote", R"(["\")" + brackets + R"(\""])", true},
      {"brackets in a key", "{\"" + brackets + "\":" + nested(limit - 1, "[", "]") + "}", true},
  };
  // The strict and lenient readers must agree on every case, including 200000 unclosed brackets,
  // which have to fail without exhausting the stack.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.readable) << c.name;
    EXPECT_EQ(parse_lenient_json(c.text).has_value(), c.readable) << c.name;
  }
  // The mended second reading has the same limit.
  const std::string lone = R"("\ud800")";
  // The lenient reader mends the lone surrogate and then reads the text a second time; that second
  // reading is bounded by the same 512 levels, whether the mending was for a surrogate or for
  // 1e400.
  auto mended = parse_lenient_json(nested(limit, "[", "]", lone));
  ASSERT_TRUE(mended);
  EXPECT_EQ(json_to_text(*mended), nested(limit, "[", "]", "\"\xEF\xBF\xBD\""));
  EXPECT_FALSE(parse_lenient_json(nested(limit + 1, "[", "]", lone)));
  EXPECT_FALSE(parse_lenient_json(nested(200000, "[", "]", "1e400")));
}

TEST_F(CommandsTest, SetStateStoresAnyTextAndGetStateAnswersIt) {
  // set_state resolves to null, keeps the text in memory, writes it verbatim to state.json and
  // emits one "state-changed" event with a null payload.
  auto r = call("set_state", {{"payload", "two words"}});
  EXPECT_TRUE(r->value.is_null());
  EXPECT_EQ(call("get_state")->value, "two words");
  EXPECT_EQ(file("state.json"), "two words");
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "state-changed");
  EXPECT_TRUE(shell.events[0].second.is_null());
}

TEST_F(CommandsTest, GetStateFallsBackToTheFileThenNull) {
  // With nothing in memory and no file, get_state answers null; once the file exists it answers
  // the file's text without loading it into the app state.
  EXPECT_TRUE(call("get_state")->value.is_null());
  put("state.json", R"({"watch":[]})");
  EXPECT_EQ(call("get_state")->value, R"({"watch":[]})");
  EXPECT_FALSE(copy_state_text(app.state));  // the file's text is not taken in
}

TEST_F(CommandsTest, SetStateWhoseWriteFailsStillAnswersAndNotifies) {
  // A failing resolve_data_dir makes the write impossible, yet the in-memory state, the null
  // answer and the event all still happen.
  shell.fail.insert("resolve_data_dir");
  EXPECT_TRUE(call("set_state", {{"payload", "{}"}})->value.is_null());
  EXPECT_EQ(call("get_state")->value, "{}");
  EXPECT_EQ(shell.events.size(), 1u);
}

TEST_F(CommandsTest, InfoCommands) {
  // get_chart_info and get_deploy_config answer JSON as text, which is why the deploy config is
  // parsed again before its field is checked.
  EXPECT_EQ(call("get_app_info")->value, (Json{{"name", "Torvaglint"}, {"version", "0.2.4"}}));
  EXPECT_EQ(call("get_chart_info")->value, R"({"name":"","secid":""})");
  auto cfg = parse_json(call("get_deploy_config")->value.get<std::string>());
  ASSERT_TRUE(cfg);
  EXPECT_TRUE((*cfg)["backend_base_url"].is_string());
}

TEST_F(CommandsTest, NotifyAndLogMsgSwallowFailures) {
  // notify resolves null even when the notification fails; log_msg passes non-ASCII text to the
  // log unchanged.
  shell.fail.insert("show_notification");
  EXPECT_TRUE(call("notify", {{"title", "t"}, {"body", "b"}})->value.is_null());
  shell.fail.clear();
  call("notify", {{"title", "t"}, {"body", "b"}});
  ASSERT_EQ(shell.notifications.size(), 1u);
  call("log_msg", {{"msg", "行情源连续失败，切换备源 → x"}});
  EXPECT_EQ(log_messages().back(), "行情源连续失败，切换备源 → x");
}

// Echoes its arguments back, using "-" for an absent optional, so a test can see exactly what the
// command passed through; the url "bad" yields a failed outcome.
struct FakeBackend : BackendCommands {
  std::string glint_api(const std::string& path, const std::optional<std::string>& body) override {
    return "api " + path + " " + body.value_or("-");
  }
  HttpOutcome http_get(const std::string& url, std::optional<uint64_t> t) override {
    if (url == "bad") return {false, "HTTP 404"};
    return {true, "get " + url + " " + (t ? std::to_string(*t) : "-")};
  }
  HttpOutcome http_post(const std::string& url, const std::optional<std::string>&, std::optional<uint64_t>) override {
    return {false, "URL 不在允许列表内 " + url};
  }
};

TEST_F(CommandsTest, BackendCommandsRunAsTasksAndAnswerFromThere) {
  FakeBackend backend;
  app.backend = &backend;
  // Queued tasks wait until run_tasks is called, which makes it possible to check that nothing has
  // been answered during dispatch.
  shell.queue_tasks = true;
  auto a = call("glint_api", {{"path", "/api/rank"}});
  auto b = call("http_get", {{"url", "bad"}});
  auto c = call("http_get", {{"url", "u"}, {"timeoutMs", 5000}});
  auto d = call("http_post", {{"url", "u"}, {"timeoutMs", "x"}});
  // Even d, whose non-integer timeoutMs is rejected, receives its answer only once the tasks have
  // run.
  EXPECT_EQ(a->answers + b->answers + c->answers + d->answers, 0);
  shell.run_tasks();
  EXPECT_EQ(a->value, "api /api/rank -");
  EXPECT_TRUE(b->rejected);
  EXPECT_EQ(b->value, "HTTP 404");
  EXPECT_EQ(c->value, "get u 5000");
  EXPECT_TRUE(d->rejected);
  EXPECT_NE(d->value.get<std::string>().find("timeoutMs"), std::string::npos);
}

TEST_F(CommandsTest, BackendCommandsWithoutClientReject) {
  // Without app.backend set, backend commands reject instead of running.
  auto r = call("http_get", {{"url", "https://x/"}});
  EXPECT_TRUE(r->rejected);
}

}  // namespace
}  // namespace glint
