/*
 * Turns a quote reply body into Quote values: dechunk joins chunked data, extract_records cuts out
 * each requested secid's record, and parse_quote splits a record on "~" and reads fixed field
 * positions. read_number is the single gate for numeric fields, so missing or non-finite fields
 * stay empty or fall back to 0 where a value is needed. Only the name goes through the optional
 * GBK decoder.
 */
#include "quotes/quote_parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/text_util.h"

namespace glint {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::string_view> field_at(const std::vector<std::string_view>& fields, size_t i) {
  if (i >= fields.size()) return std::nullopt;
  return fields[i];
}

std::optional<double> number_at(const std::vector<std::string_view>& fields, size_t i) {
  auto f = field_at(fields, i);
  return f ? read_number(*f) : std::nullopt;
}

// Used for price, bid and ask, where 0 or a negative value counts as absent.
std::optional<double> positive_at(const std::vector<std::string_view>& fields, size_t i) {
  auto v = number_at(fields, i);
  if (v && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

std::optional<double> read_number(std::string_view field) {
  // The service never sends inf or nan; taken at face value they would pass
  // "above 0" as a price or slip past the alert threshold.
  const auto v = parse_decimal(field);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<size_t> find_bytes(std::string_view bytes, std::string_view pattern) {
  // The early size check also covers an empty body; an empty pattern gives none instead of index
  // 0.
  if (pattern.empty() || pattern.size() > bytes.size()) return std::nullopt;
  const size_t at = bytes.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string dechunk(std::string_view body) {
  std::string out;
  std::string_view rest = body;
  // A remainder shorter than two bytes cannot hold a CR LF-ended size line, so the loop ends
  // there.
  while (rest.size() >= 2) {
    const size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos) break;
    std::string_view line = rest.substr(0, eol);
    const std::string size_text = trim_unicode_space(line);
    std::string_view hex = size_text;
    // from_chars does not accept a leading plus, so it is stripped here; a size line of only
    // spaces ends decoding.
    if (!hex.empty() && hex[0] == '+') hex.remove_prefix(1);
    if (hex.empty()) break;
    uint64_t size = 0;
    const auto res = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
    if (res.ec != std::errc() || res.ptr != hex.data() + hex.size()) break;  // not hex, or over 64 bits
    if (size == 0) break;
    rest.remove_prefix(eol + 2);
    // A chunk cut short keeps whatever data arrived.
    const size_t take = size < rest.size() ? size_t(size) : rest.size();
    out.append(rest.substr(0, take));
    // Skip the data and the CR LF after it (not examined).
    if (size >= rest.size() || rest.size() - size_t(size) <= 2) {
      // Example: with "hello\r\n" left and size 5, 7 - 5 = 2, so the rest is emptied; with
      // "hello\r\n0\r\n\r\n" left, 7 bytes are removed and the next size line, 0, ends decoding.
      rest = {};
    } else {
      rest.remove_prefix(size_t(size) + 2);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> extract_records(std::string_view body,
                                                                 const std::vector<std::string>& secids) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& secid : secids) {
    // Each search starts at the body's beginning, so a secid listed twice yields the same record
    // twice.
    const std::string marker = "v_" + secid + "=\"";
    const auto at = find_bytes(body, marker);
    if (!at) continue;
    const std::string_view after = body.substr(*at + marker.size());
    const auto end = find_bytes(after, "\";");
    if (!end) continue;
    out.emplace_back(secid, std::string(after.substr(0, *end)));
  }
  return out;
}

Quote parse_quote(const std::string& secid, std::string_view record, GbkDecoder gbk) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    // Empty fields are kept: "a~~b" gives three fields and an empty record gives one, so field
    // positions stay fixed.
    const size_t tilde = record.find('~', start);
    fields.push_back(
        record.substr(start, tilde == std::string_view::npos ? std::string_view::npos : tilde - start));
    if (tilde == std::string_view::npos) break;
    start = tilde + 1;
  }

  Quote q;
  q.secid = secid;
  q.price = positive_at(fields, 3);
  // pct, change and open are read only for a priced quote; an unreadable pct becomes 0 with
  // pct_unread set.
  if (q.price) {
    const auto pct = number_at(fields, 32);
    q.pct = pct.value_or(0.0);
    q.pct_unread = !pct;
    q.change = number_at(fields, 31).value_or(0.0);
    q.open = number_at(fields, 5);
  }
  const double volume = number_at(fields, 36).value_or(0.0);
  const double amount = number_at(fields, 37).value_or(0.0);
  // Example: amount 5000 and volume 100 give 5000 for an sh, sz or bj secid and 50 for any other;
  // a zero or unreadable volume or amount leaves avg empty and avoids dividing by zero.
  if (volume > 0 && amount > 0) {
    // A-share volumes are in lots of 100 shares.
    const bool a_share = secid.starts_with("sh") || secid.starts_with("sz") || secid.starts_with("bj");
    q.avg = a_share ? amount * 100 / volume : amount / volume;
  }
  q.bid1 = positive_at(fields, 9);
  q.ask1 = positive_at(fields, 19);
  q.prev_close = number_at(fields, 4);
  q.high = number_at(fields, 33);
  q.low = number_at(fields, 34);

  const auto name = field_at(fields, 1);
  if (name && !name->empty()) {
    // With no decoder, or when the decoder rejects the bytes, the raw bytes go through utf8_lossy
    // instead.
    std::optional<std::string> decoded = gbk ? gbk(*name) : std::nullopt;
    q.name = decoded ? utf8_lossy(*decoded) : utf8_lossy(*name);
  } else {
    // An empty or missing name, like an empty or missing code below, falls back to the secid.
    q.name = secid;
  }
  const auto code = field_at(fields, 2);
  q.code = code && !code->empty() ? utf8_lossy(*code) : secid;
  const auto time = field_at(fields, 30);
  q.time = time ? utf8_lossy(*time) : std::string();
  return q;
}

// Example: a 14-digit stamp ending in 093005 gives "09:30:05", and text holding " 14:01:59" gives
// "14:01:59"; digit values are not range-checked, so "99:99:99" passes.
std::optional<std::string> format_quote_time(std::string_view f) {
  if (f.empty()) return std::nullopt;
  bool all_digits = true;
  for (char c : f) all_digits = all_digits && is_digit(c);
  if (f.size() == 14 && all_digits)
    return std::string(f.substr(8, 2)) + ":" + std::string(f.substr(10, 2)) + ":" +
           std::string(f.substr(12, 2));
  for (size_t i = 0; i + 8 <= f.size(); ++i) {
    const std::string_view w = f.substr(i, 8);
    if (is_digit(w[0]) && is_digit(w[1]) && w[2] == ':' && is_digit(w[3]) && is_digit(w[4]) && w[5] == ':' &&
        is_digit(w[6]) && is_digit(w[7]))
      return std::string(w);
  }
  return std::nullopt;
}

}  // namespace glint
