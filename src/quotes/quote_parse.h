// The quote service's reply: chunked bodies, the v_<secid>="...";
// records, and the "~"-separated fields of one record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glint {

// GBK (code page 936) bytes to UTF-8; none when the bytes do not convert.
// Linux passes gbk_to_utf8_iconv, Windows a MultiByteToWideChar one; tests
// may pass a small table. nullptr decodes nothing (names are then read as UTF-8).
using GbkDecoder = std::optional<std::string> (*)(std::string_view bytes);

// One parsed quote; only quotes with a price are ever stored.
struct Quote {
  std::optional<double> price;
  std::optional<double> prev_close;
  std::optional<double> open;
  std::optional<double> avg;
  std::optional<double> change;
  std::optional<double> pct;
  // Field 32 did not read as a number: pct shows 0 but tells nothing about
  // a crossing, so the alerts skip it.
  bool pct_unread = false;
  std::optional<double> high;
  std::optional<double> low;
  std::optional<double> bid1;
  std::optional<double> ask1;
  std::string secid;
  std::string name;
  std::string code;
  std::string time;
};

// A field is a number only when the whole field is a decimal float literal
// (sign, digits with an optional point, optional exponent) of a finite value.
// No blanks around it; inf, nan and literals beyond a double are no numbers.
std::optional<double> read_number(std::string_view field);

// Index of the first occurrence; none when the pattern is empty, longer than
// the bytes, or absent.
std::optional<size_t> find_bytes(std::string_view bytes, std::string_view pattern);

// The joined data of a chunked body. Stops at a size line that is not plain
// hex (an extension after ";" included), at size 0, or when the data runs out.
std::string dechunk(std::string_view body);

// (secid, record bytes) in the order of secids, without secids whose record
// is missing. The record is the bytes between v_<secid>=" and the first ";
std::vector<std::pair<std::string, std::string>> extract_records(std::string_view body,
                                                                 const std::vector<std::string>& secids);

// Splits the raw record on "~" before any decoding; only field 1 (the name)
// is GBK.
Quote parse_quote(const std::string& secid, std::string_view record, GbkDecoder gbk);

// hh:mm:ss from field 30: the last six digits of a 14-digit stamp, else the
// first "dd:dd:dd" in the text; none otherwise.
std::optional<std::string> format_quote_time(std::string_view field);

}  // namespace glint
