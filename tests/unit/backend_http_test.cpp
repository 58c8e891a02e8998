// glint_api, http_get and http_post against a loopback server started here.
#include <curl/curl.h>

#include <atomic>
#include <thread>

#include "backend/backend.h"
#include "backend/curl_client.h"
#include "backend/text_decode.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "util/json_util.h"

namespace glint {
namespace {

using test::CannedReply;
using test::HttpTestServer;
using test::SeenRequest;

// Builds a curl-backed client with the environment proxy turned off, so requests go straight to
// the loopback server. Passing reuse=false makes each call open its own connection, as the last
// test counts.
std::shared_ptr<HttpClient> loopback_client(bool reuse = true) {
  return std::make_shared<CurlHttpClient>(CurlHttpClient::Options{reuse, /*use_env_proxy=*/false});
}

class BackendTest : public test::AppTest {
 protected:
  // Stores a 32-character device id and the token tok-9. The GlintApi tests expect that id inside
  // request bodies and "Bearer tok-9" in the Authorization header.
  BackendTest() {
    put("device.json", R"({"device_id":"0123456789abcdef0123456789abcdef","user_token":"tok-9"})");
  }
  std::vector<SeenRequest> seen() const { return server.requests(); }

  // Requests reach respond only through the server lambda below, which looks it up on each
  // request. A test can therefore swap replies between calls without restarting the server.
  // respond is declared before server and backend after it, so each member exists when the next
  // one is built from it.
  std::function<CannedReply(const SeenRequest&)> respond = [](const SeenRequest&) {
    return CannedReply{200, {}, "ok"};
  };
  HttpTestServer server{[this](const SeenRequest& r) { return respond(r); }};
  BackendClient backend{app, server.base_url(), loopback_client()};
};

// Must equal the device_id stored in device.json by the fixture's constructor.
constexpr const char* ID = "0123456789abcdef0123456789abcdef";

TEST_F(BackendTest, GlintApiAddsTheDeviceIdToThePageBody) {
  // The body expected for an empty object, an absent body or unparsable text: both ids are set to
  // ID, with keys in sorted order.
  const std::string both = std::string(R"({"current_device_id":")") + ID + R"(","device_id":")" + ID + "\"}";
  struct Case {
    std::optional<std::string> body_json;
    std::string sent;
  };
  // An array, a string or null is sent unchanged; only an object gains ids. A device_id already in
  // the object is kept, even a number such as 7. A page-supplied current_device_id is kept too.
  // Keys come out sorted: alpha, current_device_id, device_id, zeta.
  const Case cases[] = {
      {"{}", both},
      {std::nullopt, both},
      {"not json {", both},
      {"[1,2]", "[1,2]"},
      {"\"text\"", "\"text\""},
      {"null", "null"},
      {R"({"zeta":1,"device_id":7,"alpha":"a"})",
       std::string(R"({"alpha":"a","current_device_id":")") + ID + R"(","device_id":7,"zeta":1})"},
      {R"({"current_device_id":"page"})",
       std::string(R"({"current_device_id":"page","device_id":")") + ID + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_json.value_or("(absent)"));
    respond = [](const SeenRequest&) { return CannedReply{200, {}, R"({"code":0,"msg":"","data":{}})"}; };
    // Counting first lets each case check that exactly one new request arrived.
    const size_t before = seen().size();
    EXPECT_EQ(backend.glint_api("/api/rank", c.body_json), R"({"code":0,"msg":"","data":{}})");
    const auto reqs = seen();
    ASSERT_EQ(reqs.size(), before + 1);
    const SeenRequest& r = reqs.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/rank");
    EXPECT_EQ(r.body, c.sent);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

// Error statuses are not turned into the error envelope. A 500 text/plain body and a 404 JSON body
// both come back exactly as sent.
TEST_F(BackendTest, GlintApiPassesAnyReplyThroughUnchanged) {
  respond = [](const SeenRequest&) {
    return CannedReply{500, {{"Content-Type", "text/plain"}}, "boom: <b>"};
  };
  EXPECT_EQ(backend.glint_api("/api/news", std::nullopt), "boom: <b>");
  respond = [](const SeenRequest&) { return CannedReply{404, {}, "{\"code\":404}"}; };
  EXPECT_EQ(backend.glint_api("/api/news", std::nullopt), "{\"code\":404}");
  // Bytes that are not UTF-8 arrive replaced, not dropped.
  respond = [](const SeenRequest&) {
    // The literal is split so that the hex escape ends at \xff; otherwise the following b would be
    // read as another hex digit.
    return CannedReply{200,
                       {},
                       "a\xff"
                       "b"};
  };
  // One invalid byte becomes the three-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(backend.glint_api("/api/news", std::nullopt),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(BackendTest, GlintApiAnswersAnUnreachableBackendWithTheErrorReply) {
  // A port with nothing listening gives a connection failure rather than an HTTP status.
  BackendClient gone(app, "http://127.0.0.1:" + std::to_string(HttpTestServer::unused_port()),
                     loopback_client());
  const auto reply = parse_json(gone.glint_api("/api/rank", "{}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["code"], -1);
  EXPECT_TRUE((*reply)["data"].is_null());
  // The message is the fixed prefix followed by the client's own error text, which here names the
  // host.
  const std::string msg = (*reply)["msg"];
  const std::string prefix = "网络错误：";
  ASSERT_GT(msg.size(), prefix.size());
  EXPECT_EQ(msg.substr(0, prefix.size()), prefix);
  EXPECT_NE(msg.find("127.0.0.1"), std::string::npos) << msg;  // the client's own text follows
}

TEST_F(BackendTest, GlintApiSendsNothingForAPathThatCouldLeaveTheBackend) {
  // Each path is appended directly to the base URL. "@evil.example/api" would turn the loopback
  // address into user info in front of another host, ".evil.example/api" would extend the host
  // name and ":8080/api" would add a second port. All of them, plus the empty path and a path
  // without a leading slash, get the error envelope and nothing is sent.
  for (const char* path : {"", "api/rank", ".evil.example/api", "@evil.example/api", ":8080/api"}) {
    SCOPED_TRACE(path);
    const auto reply = parse_json(backend.glint_api(path, "{}"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["code"], -1);
    EXPECT_TRUE((*reply)["data"].is_null());
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(BackendTest, GlintApiWithoutAUsableTokenSendsNothing) {
  const std::string id = std::string(R"({"device_id":")") + ID + "\"";
  // One stored file has no token at all. The other has a token containing CR LF, which would start
  // an extra header line. Both are refused before any request is made.
  for (const std::string& stored : {id + "}", id + R"(,"user_token":"t\r\nX-Injected: 1"})"}) {
    SCOPED_TRACE(stored);
    put("device.json", stored);
    const auto reply = parse_json(backend.glint_api("/api/rank", "{}"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["code"], -1);
    EXPECT_TRUE((*reply)["data"].is_null());
  }
  EXPECT_TRUE(seen().empty());
}

TEST(ApiErrorJson, ComposesTheEnvelopeInItsOrder) {
  // Keys come out in the order code, data, msg, and the quotes inside the message are escaped.
  EXPECT_EQ(api_error_json("网络错误：x \"y\""), R"({"code":-1,"data":null,"msg":"网络错误：x \"y\""})");
}

TEST_F(BackendTest, HttpGetAnswersTheBodyOnlyFor2xx) {
  struct Case {
    int status;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {200, true, "body"}, {204, true, ""}, {404, false, "HTTP 404"}, {500, false, "HTTP 500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    respond = [&](const SeenRequest&) { return CannedReply{c.status, {}, c.status == 204 ? "" : "body"}; };
    const HttpOutcome out = backend.http_get(server.base_url() + "/x?y=1", std::nullopt);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.text, c.text);
  }
  // Only the last request is inspected. http_get adds neither the bearer token nor a JSON content
  // type.
  const SeenRequest r = seen().back();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/x?y=1");
  EXPECT_FALSE(r.has_header("Authorization"));
  EXPECT_FALSE(r.has_header("Content-Type"));
}

TEST_F(BackendTest, HttpGetDecodesTheBodyByItsCharset) {
  const std::string gbk = "v_sh600000=\"1~\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0~600000\";";
  const std::string utf8 = "v_sh600000=\"1~浦发银行~600000\";";
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  // Both the GBK and gb2312 labels decode, with or without quotes, and the GB18030 label also
  // accepts a four-byte sequence. With no charset, text that is not valid UTF-8 falls back to
  // GB18030, while valid UTF-8 passes unchanged. A declared utf-8 body with a stray byte, and an
  // iso-8859-1 body, get U+FFFD in place of the bad byte.
  const Case cases[] = {
      {"text/html; charset=GBK", gbk, utf8},
      {"text/html;charset=\"gb2312\"", gbk, utf8},
      {"application/x-javascript; charset=GB18030", gbk + "\x95\x32\x82\x36", utf8 + "\xF0\xA0\x80\x80"},
      {"text/plain", gbk, utf8},  // no charset, not UTF-8: GB18030
      {"", utf8, utf8},           // no charset, valid UTF-8
      {"text/plain; charset=utf-8",
       "a\xC6"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"text/plain; charset=iso-8859-1", "caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    respond = [&](const SeenRequest&) {
      CannedReply r{200, {}, c.body};
      if (!c.content_type.empty()) r.headers.emplace_back("Content-Type", c.content_type);
      return r;
    };
    const HttpOutcome out = backend.http_get(server.base_url() + "/q=sh600000", 6000);
    EXPECT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, c.text);
  }
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  // A truncated sequence yields one replacement. The overlong pair yields two and the encoded
  // surrogate yields three, one per rejected byte. A valid four-byte sequence is kept.
  EXPECT_EQ(utf8_lossy("ok\xE6\xB5"), "ok\xEF\xBF\xBD");                          // cut off
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy("浦\xF0\x9F\x98\x80"), "浦\xF0\x9F\x98\x80");
}

TEST_F(BackendTest, TimeOutsEndTheExchange) {
  // The fourth field delays the reply by 3000 ms, well past the client's 300 ms limit. The search
  // for "imed out" matches the client's time-out text whatever the case of its first letter.
  respond = [](const SeenRequest&) { return CannedReply{200, {}, "late", 3000}; };
  const HttpOutcome late = backend.http_get(server.base_url() + "/slow", 300);
  EXPECT_FALSE(late.ok);
  EXPECT_NE(late.text.find("imed out"), std::string::npos) << late.text;

  // 0 is an immediate time-out, not "no limit".
  const size_t before = seen().size();
  // A limit of 0 fails before the server ever sees a request, for GET and POST alike.
  const HttpOutcome zero = backend.http_get(server.base_url() + "/slow", 0);
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(seen().size(), before);
  const HttpOutcome zero_post = backend.http_post(server.base_url() + "/slow", std::nullopt, 0);
  EXPECT_FALSE(zero_post.ok);
}

// Records what would be sent instead of sending it.
struct RecordingClient : HttpClient {
  // Each request is copied here, and the reply is 200 with an empty body, so the limits
  // BackendClient sets can be read without any network.
  std::vector<HttpRequest> sent;
  HttpResult send(const HttpRequest& r) override {
    sent.push_back(r);
    HttpResult out;
    out.ok = true;
    out.response.status = 200;
    return out;
  }
};

TEST_F(BackendTest, LimitsOfEachCommand) {
  auto rec = std::make_shared<RecordingClient>();
  // None of these URLs is contacted; every request ends in the recording client.
  BackendClient b(app, "https://api.torvaglint.com", rec);
  b.http_get("https://qt.gtimg.cn/q=sh600000", std::nullopt);
  b.http_get("https://qt.gtimg.cn/q=sh600000", 1500);
  b.http_post("https://api.torvaglint.com/x", std::nullopt, std::nullopt);
  b.glint_api("/api/rank", std::nullopt);
  ASSERT_EQ(rec->sent.size(), 4u);
  // With no time-out given, each command uses 8000 ms; an explicit 1500 is passed through
  // unchanged.
  EXPECT_EQ(rec->sent[0].timeout_ms, 8000u);
  EXPECT_EQ(rec->sent[1].timeout_ms, 1500u);
  EXPECT_EQ(rec->sent[2].timeout_ms, 8000u);
  EXPECT_EQ(rec->sent[3].timeout_ms, 8000u);
  for (int i : {0, 1, 2}) EXPECT_EQ(rec->sent[i].max_redirects, 5);
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(rec->sent[i].max_body, 8u * 1024 * 1024);
  // The bearer token is never carried along a redirect.
  EXPECT_EQ(rec->sent[3].max_redirects, 0);
}

TEST_F(BackendTest, RedirectsAreFollowedAFewTimesAndOnlyToHttp) {
  // /hop redirects once to /final. /ftp redirects to a non-HTTP scheme. /loopN always redirects to
  // /loopN+1, so that chain never ends.
  respond = [&](const SeenRequest& r) {
    if (r.target == "/hop") return CannedReply{302, {{"Location", "/final"}}, "moved"};
    if (r.target == "/ftp") return CannedReply{302, {{"Location", "ftp://127.0.0.1/x"}}, ""};
    if (r.target.rfind("/loop", 0) == 0) {
      // substr(5) skips the five characters of "/loop", leaving the number.
      const int n = std::stoi(r.target.substr(5));
      return CannedReply{302, {{"Location", "/loop" + std::to_string(n + 1)}}, ""};
    }
    return CannedReply{200, {}, "arrived"};
  };
  const HttpOutcome hop = backend.http_get(server.base_url() + "/hop", std::nullopt);
  EXPECT_TRUE(hop.ok);
  EXPECT_EQ(hop.text, "arrived");
  EXPECT_FALSE(backend.http_get(server.base_url() + "/ftp", std::nullopt).ok);
  EXPECT_FALSE(backend.http_get(server.base_url() + "/loop0", std::nullopt).ok);
  // The total is /hop plus /final, then /ftp alone because its redirect is not followed, then
  // /loop0 through /loop5, which is the first request and five followed redirects.
  EXPECT_EQ(seen().size(), 2u + 1u + 6u);  // the sixth redirect is not followed
}

TEST_F(BackendTest, OnlyHttpAndHttpsAreFetched) {
  // No request arrives for any of these schemes, so the refusal happens before anything is sent.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    const HttpOutcome out = backend.http_get(url, std::nullopt);
    EXPECT_FALSE(out.ok) << url;
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(BackendTest, BodiesOver8MiBFail) {
  // One byte over the 8 MiB cap fails, while exactly 8 MiB succeeds.
  const std::string big(8 * 1024 * 1024 + 1, 'x');
  respond = [&](const SeenRequest& r) {
    return CannedReply{200, {}, r.target == "/big" ? big : std::string(8 * 1024 * 1024, 'y')};
  };
  EXPECT_FALSE(backend.http_get(server.base_url() + "/big", std::nullopt).ok);
  respond = [&](const SeenRequest&) { return CannedReply{404, {}, big}; };
  // A 404 is still reported by its status even when its body exceeds the cap.
  EXPECT_EQ(backend.http_get(server.base_url() + "/big", std::nullopt).text, "HTTP 404");
  respond = [&](const SeenRequest& r) {
    return CannedReply{200, {}, r.target == "/big" ? big : std::string(8 * 1024 * 1024, 'y')};
  };
  const HttpOutcome fits = backend.http_get(server.base_url() + "/fits", std::nullopt);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.text.size(), 8u * 1024 * 1024);
}

// A backend that never stops sending must not be buffered for the whole
// time-out: beyond 8 MiB the page gets the error reply.
TEST_F(BackendTest, GlintApiAnswersABodyOver8MiBWithTheErrorReply) {
  const std::string fits(8 * 1024 * 1024, 'y');
  const std::string big = fits + "y";
  // The fifth field sends the body without a declared length. The cap therefore has to hold both
  // when the size is known up front and when it is only found while reading.
  for (bool unsized : {false, true}) {
    SCOPED_TRACE(unsized ? "without a length" : "with a length");
    respond = [&](const SeenRequest& r) {
      return CannedReply{500, {}, r.target == "/big" ? big : fits, 0, unsized};
    };
    const auto reply = parse_json(backend.glint_api("/big", "{}"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["code"], -1);
    EXPECT_TRUE((*reply)["data"].is_null());
    EXPECT_EQ((*reply)["msg"], std::string("网络错误：") + curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
    // A 500 carrying exactly 8 MiB still passes through unchanged, as any reply does.
    EXPECT_EQ(backend.glint_api("/fits", "{}"), fits);
  }
}

TEST(UrlInOrigin, ComparesSchemeHostAndPortExactly) {
  const std::string base = "https://api.torvaglint.com";
  struct Case {
    std::string url;
    bool allowed;
  };
  // The URL must begin with the base exactly, followed by the end, "/", "?" or "#". An explicit
  // default port :443, a different letter case, user info, a longer host name or a different
  // scheme are all refused.
  const Case cases[] = {
      {base, true},
      {base + "/", true},
      {base + "/api/notice?x=1&y=2", true},
      {base + "?q=1", true},
      {base + "#frag", true},
      {base + ".other.example/", false},
      {base + "@other.example/", false},
      {base + ":443/", false},
      {base + ":8443/api", false},
      {base + "x/", false},
      {"http://api.torvaglint.com/", false},
      {"HTTPS://api.torvaglint.com/", false},
      {"https://API.TORVAGLINT.COM/", false},
      {"https://user@api.torvaglint.com/", false},
      {"https://api.torvaglint.co", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_in_origin(base, c.url), c.allowed) << c.url;
}

TEST_F(BackendTest, HttpPostGoesOnlyToTheBackend) {
  const std::string base = server.base_url();
  const HttpOutcome refused =
      backend.http_post("http://127.0.0.1:" + std::to_string(server.port()) + "0/x", "{}", std::nullopt);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "URL 不在允许列表内");
  EXPECT_EQ(
      backend.http_post("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/", "{}", std::nullopt).text,
      "URL 不在允许列表内");
  EXPECT_TRUE(seen().empty());

  respond = [](const SeenRequest& r) { return CannedReply{200, {}, "echo:" + r.body}; };
  const HttpOutcome with_body = backend.http_post(base + "/api/x?y=1", R"({"a":1})", std::nullopt);
  EXPECT_TRUE(with_body.ok);
  EXPECT_EQ(with_body.text, R"(echo:{"a":1})");
  // A bare base URL with no body is still posted. It arrives with an empty body and Content-Length
  // 0.
  const HttpOutcome empty = backend.http_post(base, std::nullopt, std::nullopt);
  EXPECT_TRUE(empty.ok);
  const auto reqs = seen();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/x?y=1");
  // Posts carry a JSON content type but never the bearer token.
  for (const SeenRequest& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.has_header("Authorization"));
  }
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].header("Content-Length"), "0");

  respond = [](const SeenRequest&) { return CannedReply{404, {}, "nope"}; };
  EXPECT_EQ(backend.http_post(base + "/gone", "{}", std::nullopt).text, "HTTP 404");
}

TEST_F(BackendTest, ConnectionsAreReusedAcrossCallsAndThreads) {
  // Five calls in a row reuse a single connection.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(backend.http_get(server.base_url() + "/a", std::nullopt).ok);
  EXPECT_EQ(server.connections(), 1);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) ok += backend.http_get(server.base_url() + "/b", std::nullopt).ok;
    });
  for (auto& t : threads) t.join();
  // 8 threads times 20 calls each makes 160 successes. At most 9 connections means the one already
  // kept open plus no more than one per thread.
  EXPECT_EQ(ok, 160);
  EXPECT_LE(server.connections(), 9);

  // A separate server starts its connection count at zero. With reuse off, three calls open three
  // connections.
  HttpTestServer other{[](const SeenRequest&) { return CannedReply{200, {}, "x"}; }};
  BackendClient fresh(app, other.base_url(), loopback_client(/*reuse=*/false));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fresh.http_get(other.base_url() + "/a", std::nullopt).ok);
  EXPECT_EQ(other.connections(), 3);
}

}  // namespace
}  // namespace glint
