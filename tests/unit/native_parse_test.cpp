// Native mode's reading of the quote service: numbers, chunked bodies,
// records, fields and the quote time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "quotes/poller.h"
#include "quotes/quote_parse.h"

namespace glint {
namespace {

// GBK bytes of the names used below, as a stand-in for the platform decoder
// (these tests also run under wine).
std::optional<std::string> fake_gbk(std::string_view bytes) {
  static const std::map<std::string, std::string> table = {
      {"\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8", "贵州茅台"},
      {"\xcc\xda\xd1\xb6\xbf\xd8\xb9\xc9", "腾讯控股"},
  };
  auto it = table.find(std::string(bytes));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// A record of n fields, all empty but the given ones.
std::string record(std::map<int, std::string> fields, int n = 50) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '~';
    if (auto it = fields.find(i); it != fields.end()) out += it->second;
  }
  return out;
}

// Values that are no finite number (inf, nan, beyond a double) are no numbers.
TEST(NativeNumbers, WholeFieldMustBeAFiniteFloatLiteral) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"12.50", 12.5}, {"-3.2", -3.2}, {"+7", 7},       {".5", 0.5},    {"5.", 5},      {"1e3", 1000},
      {"1E-2", 0.01},  {"2.5e+1", 25}, {"1e-999", 0},   {"12.50 ", {}}, {" 12.50", {}}, {"12.5abc", {}},
      {"", {}},        {"-", {}},      {".", {}},       {"1e", {}},     {"1e+", {}},    {"0x1A", {}},
      {"1,000", {}},   {"--5", {}},    {"infinit", {}}, {"12.5.1", {}}, {"inf", {}},    {"-Infinity", {}},
      {"NaN", {}},     {"nan", {}},    {"-nan", {}},    {"1e999", {}},  {"-1e400", {}},
  };
  for (const Case& c : cases) {
    auto got = read_number(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got && c.want) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
    }
  }
}

TEST(NativeDechunk, DecodesSizesAndStopsWhereTheFormatEnds) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      // 1a and 1A both mean 26 bytes.
      {"1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", "abcdefghijklmnopqrstuvwxyz"},
      {"1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", "abcdefghijklmnopqrstuvwxyz"},
      // Blanks around the size are allowed, a leading + too.
      {" 3 \r\nabc\r\n+2\r\nde\r\n0\r\n\r\n", "abcde"},
      // An extension after the size stops the decoding.
      {"1a;name=x\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", ""},
      {"3\r\nabc\r\n2;x\r\nde\r\n0\r\n\r\n", "abc"},
      // A size that does not fit 64 bits, or is not hex, stops it.
      {"3\r\nabc\r\n10000000000000000\r\nde\r\n", "abc"},
      {"3\r\nabc\r\nzz\r\nde\r\n", "abc"},
      {"3\r\nabc\r\n-2\r\nde\r\n", "abc"},
      // A chunk longer than the rest takes what is there.
      {"ffffffffffffffff\r\nshort", "short"},
      {"a\r\nshort", "short"},
      // No size line end, or a body of under 2 bytes.
      {"5hello", ""},
      {"5", ""},
      // The bytes after the chunk are skipped unexamined.
      {"2\r\nabXY1\r\nc\r\n0\r\n\r\n", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(dechunk(c.body), c.want) << c.body;
}

TEST(NativeRecords, FindsEachSecidsRecordInOrder) {
  const std::string body =
      "v_hk00700=\"100~x~00700~300.00\";\n"
      "v_sh600519=\"1~y~600519~1688.00\";\n"
      "v_sz000001=\"\";\n"
      "v_bj830799=\"unterminated\n";
  const auto got = extract_records(body, {"sh600519", "hk00700", "sz000001", "bj830799", "usAAPL"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"sh600519", "1~y~600519~1688.00"}));
  EXPECT_EQ(got[1].first, "hk00700");
  EXPECT_EQ(got[2], (std::pair<std::string, std::string>{"sz000001", ""}));

  EXPECT_FALSE(find_bytes("abc", ""));
  EXPECT_FALSE(find_bytes("ab", "abc"));
  EXPECT_EQ(find_bytes("xabcabc", "abc"), 1u);
}

TEST(NativeParseQuote, ReadsARealShapedRecordWithAGbkName) {
  // Shape of the service's A-share record: price, previous close, open,
  // bid1 (9), ask1 (19), time (30), change, pct, high, low, volume (36) and
  // amount in units of 10,000 (37).
  const std::string rec =
      "1~\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8~600519~1688.00~1675.50~1680.00~23456~12000~11456~1687.99~12~1687."
      "98~3"
      "~1687.97~5~1687.96~1~1687.95~2~1688.00~4~1688.01~6~1688.02~1~1688.03~2~1688.04~3~~20240105143001~12."
      "50~0.75"
      "~1695.00~1672.10~1688.00/23456/395000~23456~395000~0.19~25.10~~1695.00~1672.10~1.37";
  const Quote q = parse_quote("sh600519", rec, fake_gbk);
  EXPECT_EQ(q.name, "贵州茅台");
  EXPECT_EQ(q.code, "600519");
  EXPECT_EQ(q.secid, "sh600519");
  EXPECT_EQ(q.time, "20240105143001");
  EXPECT_EQ(q.price, 1688.0);
  EXPECT_EQ(q.prev_close, 1675.5);
  EXPECT_EQ(q.open, 1680.0);
  EXPECT_EQ(q.bid1, 1687.99);
  EXPECT_EQ(q.ask1, 1688.0);
  EXPECT_EQ(q.change, 12.5);
  EXPECT_EQ(q.pct, 0.75);
  EXPECT_EQ(q.high, 1695.0);
  EXPECT_EQ(q.low, 1672.1);
  ASSERT_TRUE(q.avg);
  EXPECT_DOUBLE_EQ(*q.avg, 395000.0 * 100 / 23456);
}

TEST(NativeParseQuote, SplitsOnTildeBeforeDecodingAndOnlyDecodesTheName) {
  // Field 2 holds UTF-8, which a GBK decode of the whole record would mangle.
  const Quote q = parse_quote(
      "hk00700", record({{1, "\xcc\xda\xd1\xb6\xbf\xd8\xb9\xc9"}, {2, "代码"}, {3, "300.2"}}), fake_gbk);
  EXPECT_EQ(q.name, "腾讯控股");
  EXPECT_EQ(q.code, "代码");

  // A name the decoder refuses is read as UTF-8, broken bytes as U+FFFD.
  EXPECT_EQ(parse_quote("x", record({{1, "Tencent\xff"}, {3, "1"}}), fake_gbk).name, "Tencent\xEF\xBF\xBD");
  EXPECT_EQ(parse_quote("x", record({{1, "abc"}, {3, "1"}}), nullptr).name, "abc");
  // Empty or missing fields fall back to the secid.
  const Quote empty = parse_quote("sh600000", "", fake_gbk);
  EXPECT_EQ(empty.name, "sh600000");
  EXPECT_EQ(empty.code, "sh600000");
  EXPECT_EQ(empty.time, "");
  EXPECT_FALSE(empty.price);
}

TEST(NativeParseQuote, PriceRulesAndShortRecords) {
  // Suspended (0), "-" and a trailing blank give no price, and nothing that depends on it.
  for (const char* price : {"0", "-", "12.50 ", "-1", "inf", "nan", "1e400"}) {
    const Quote q =
        parse_quote("sh600519", record({{3, price}, {4, "10"}, {5, "11"}, {31, "1"}, {32, "2"}}), nullptr);
    EXPECT_FALSE(q.price) << price;
    EXPECT_FALSE(q.pct) << price;
    EXPECT_FALSE(q.change) << price;
    EXPECT_FALSE(q.open) << price;
    EXPECT_EQ(q.prev_close, 10.0) << price;
  }
  // Fewer than 32 fields with a valid price: pct and change 0, no high or low.
  const Quote short_rec = parse_quote("sz000001", record({{3, "10.5"}}, 30), nullptr);
  EXPECT_EQ(short_rec.price, 10.5);
  EXPECT_EQ(short_rec.pct, 0.0);
  EXPECT_EQ(short_rec.change, 0.0);
  EXPECT_FALSE(short_rec.high);
  EXPECT_FALSE(short_rec.low);
  // Bid and ask only above 0.
  const Quote no_book = parse_quote("sz000001", record({{3, "10.5"}, {9, "0"}, {19, "x"}}), nullptr);
  EXPECT_FALSE(no_book.bid1);
  EXPECT_FALSE(no_book.ask1);
}

TEST(NativeParseQuote, AveragePriceCountsASharesInLots) {
  const std::string fields = record({{36, "200"}, {37, "30"}});
  struct Case {
    const char* secid;
    double avg;
  } cases[] = {{"sh600519", 15}, {"sz000001", 15}, {"bj830799", 15}, {"hk00700", 0.15}, {"usAAPL", 0.15}};
  for (const Case& c : cases) {
    const Quote q = parse_quote(c.secid, fields, nullptr);
    ASSERT_TRUE(q.avg) << c.secid;
    EXPECT_DOUBLE_EQ(*q.avg, c.avg) << c.secid;
  }
  EXPECT_FALSE(parse_quote("sh600519", record({{36, "0"}, {37, "30"}}), nullptr).avg);
  EXPECT_FALSE(parse_quote("sh600519", record({{36, "200"}}), nullptr).avg);
}

TEST(NativeQuoteTime, TakesTheTimeOutOfAStampOrAClock) {
  struct Case {
    const char* field;
    std::optional<std::string> want;
  } cases[] = {
      {"20240105143001", "14:30:01"},
      {"2024-01-05 14:30:01", "14:30:01"},
      {"x 09:05:07 y 10:00:00", "09:05:07"},
      {"1430", {}},
      {"", {}},
      {"2024010514300", {}},  // 13 digits
      {"2024010514300a", {}},
      {"14:30", {}},
      {"1:30:01", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(format_quote_time(c.field), c.want) << c.field;
}

TEST(NativeResponse, SplitsHeadAndBodyAndChecksTheStatusLineOnly) {
  EXPECT_EQ(handle_response("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc").bytes, "abc");
  EXPECT_EQ(handle_response("HTTP/1.1 200\r\n\r\nabc").bytes, "abc");
  // Transfer-Encoding in any letter case means chunked.
  const auto chunked =
      handle_response("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_TRUE(chunked.ok);
  EXPECT_EQ(chunked.bytes, "abc");

  struct Case {
    std::string reply;
    std::string error;
  } failures[] = {
      {"HTTP/1.1 404 Not Found\r\nServer: x\r\nX-A: 1\r\n\r\nbody", "http status: HTTP/1.1 404 Not Found"},
      // A " 200 " in a later header line does not make the reply a success.
      {"HTTP/1.1 500 Error\r\nX-Note: 200 ok\r\n\r\n", "http status: HTTP/1.1 500 Error"},
      {"HTTP/1.1 2000 Odd\r\n\r\n", "http status: HTTP/1.1 2000 Odd"},
      {"\r\n\r\nbody", "http status: "},
      {"HTTP/1.1 200 OK\r\n", "bad response"},
      {"abc", "bad response"},
  };
  for (const Case& c : failures) {
    const auto got = handle_response(c.reply);
    EXPECT_FALSE(got.ok) << c.reply;
    EXPECT_EQ(got.error, c.error) << c.reply;
  }
}

TEST(NativeResponse, RejectsRepliesOverTheCap) {
  std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
  reply.resize(MAX_REPLY_BYTES, 'x');
  EXPECT_TRUE(handle_response(reply).ok);
  reply.push_back('x');
  const auto got = handle_response(reply);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, ERR_TOO_LARGE);
}

TEST(NativeRequest, BuildsThePathAndHeadAndLeavesOutUnsafeSecids) {
  EXPECT_EQ(quote_path({"sh600519", "hk00700"}), "/q=sh600519,hk00700");
  EXPECT_EQ(build_request_head("qt.gtimg.cn", "/q=sh600519,hk00700"),
            "GET /q=sh600519,hk00700 HTTP/1.1\r\nHost: qt.gtimg.cn\r\nUser-Agent: Mozilla/5.0\r\n"
            "Accept: */*\r\nConnection: close\r\n\r\n");
  const std::vector<Json> watch = {
      Json{{"secid", "sh600519"}},
      Json{{"secid", "sh600519 HTTP/1.1\r\nX-Evil: 1"}},
      Json{{"secid", "hk00700/../x"}},
      Json{{"secid", ""}},
      Json{{"secid", 600519}},
      Json{{"code", "x"}},
      Json("sz000001"),
      Json{{"secid", "usAAPL"}},
      Json{{"secid", "sh600519"}},
  };
  EXPECT_EQ(request_secids(watch), (std::vector<std::string>{"sh600519", "usAAPL", "sh600519"}));
}

}  // namespace
}  // namespace glint
