// The Linux GBK decoder on the bytes the quote service sends.
#include <gtest/gtest.h>

#include "quotes/gbk_iconv.h"
#include "quotes/quote_parse.h"

namespace glint {
namespace {

TEST(NativeGbk, DecodesNamesAndRefusesBrokenBytes) {
  EXPECT_EQ(gbk_to_utf8_iconv("\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8"), "贵州茅台");
  EXPECT_EQ(gbk_to_utf8_iconv("\xc9\xcf\xd6\xa4\xd6\xb8\xca\xfd"), "上证指数");
  EXPECT_EQ(gbk_to_utf8_iconv("ABC"), "ABC");
  // The one-byte euro sign grows threefold.
  std::string euros;
  for (int i = 0; i < 12; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(gbk_to_utf8_iconv(std::string(12, '\x80')), euros);
  EXPECT_EQ(gbk_to_utf8_iconv("\xb9"), std::nullopt);  // half a character
  EXPECT_EQ(gbk_to_utf8_iconv("\xff\xff"), std::nullopt);

  const Quote q =
      parse_quote("sh000001", "1~\xc9\xcf\xd6\xa4\xd6\xb8\xca\xfd~000001~3000.12", gbk_to_utf8_iconv);
  EXPECT_EQ(q.name, "上证指数");
  EXPECT_EQ(parse_quote("x", "1~\xb9~x~1", gbk_to_utf8_iconv).name, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace glint
