#include "quotes/quote_parse.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "util/text_util.h"

namespace glint {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != b[i]) return false;
  return true;
}

std::optional<std::string_view> field_at(const std::vector<std::string_view>& fields, size_t i) {
  if (i >= fields.size()) return std::nullopt;
  return fields[i];
}

std::optional<double> number_at(const std::vector<std::string_view>& fields, size_t i) {
  auto f = field_at(fields, i);
  return f ? read_number(*f) : std::nullopt;
}

std::optional<double> positive_at(const std::vector<std::string_view>& fields, size_t i) {
  auto v = number_at(fields, i);
  if (v && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

std::optional<double> read_number(std::string_view field) {
  std::string_view s = field;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  if (equals_ci(s, "inf") || equals_ci(s, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ci(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Grammar check: digits [. digits] [e [sign] digits], a digit on one side of the point.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // from_chars takes no leading "+" and no leading "." in some library
  // versions; give it "0." in front of a bare fraction.
  std::string text;
  if (s[0] == '.') text.push_back('0');
  text.append(s);
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond a double: infinity when the decimal magnitude is large, else zero.
    long long magnitude = 0;
    size_t k = 0;
    bool seen_nonzero = false;
    for (; k < mantissa_end && s[k] != '.'; ++k) {
      seen_nonzero = seen_nonzero || s[k] != '0';
      if (seen_nonzero) ++magnitude;
    }
    if (!seen_nonzero && k < mantissa_end) {
      for (++k; k < mantissa_end && s[k] == '0'; ++k) --magnitude;
    }
    long long exp = 0;
    if (mantissa_end < s.size()) {
      size_t e = mantissa_end + 1;
      const bool eneg = s[e] == '-';
      if (s[e] == '+' || s[e] == '-') ++e;
      for (; e < s.size() && exp < 1000000; ++e) exp = exp * 10 + (s[e] - '0');
      if (eneg) exp = -exp;
    }
    value = magnitude + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<size_t> find_bytes(std::string_view bytes, std::string_view pattern) {
  if (pattern.empty() || pattern.size() > bytes.size()) return std::nullopt;
  const size_t at = bytes.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string dechunk(std::string_view body) {
  std::string out;
  std::string_view rest = body;
  while (rest.size() >= 2) {
    const size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos) break;
    std::string_view line = rest.substr(0, eol);
    const std::string size_text = trim_unicode_space(line);
    std::string_view hex = size_text;
    if (!hex.empty() && hex[0] == '+') hex.remove_prefix(1);
    if (hex.empty()) break;
    uint64_t size = 0;
    const auto res = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
    if (res.ec != std::errc() || res.ptr != hex.data() + hex.size()) break;  // not hex, or over 64 bits
    if (size == 0) break;
    rest.remove_prefix(eol + 2);
    const size_t take = size < rest.size() ? size_t(size) : rest.size();
    out.append(rest.substr(0, take));
    // Skip the data and the CR LF after it (not examined).
    if (size >= rest.size() || rest.size() - size_t(size) <= 2) {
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
    const size_t tilde = record.find('~', start);
    fields.push_back(
        record.substr(start, tilde == std::string_view::npos ? std::string_view::npos : tilde - start));
    if (tilde == std::string_view::npos) break;
    start = tilde + 1;
  }

  Quote q;
  q.secid = secid;
  q.price = positive_at(fields, 3);
  if (q.price) {
    q.pct = number_at(fields, 32).value_or(0.0);
    q.change = number_at(fields, 31).value_or(0.0);
    q.open = number_at(fields, 5);
  }
  const double volume = number_at(fields, 36).value_or(0.0);
  const double amount = number_at(fields, 37).value_or(0.0);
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
    std::optional<std::string> decoded = gbk ? gbk(*name) : std::nullopt;
    q.name = decoded ? utf8_lossy(*decoded) : utf8_lossy(*name);
  } else {
    q.name = secid;
  }
  const auto code = field_at(fields, 2);
  q.code = code && !code->empty() ? utf8_lossy(*code) : secid;
  const auto time = field_at(fields, 30);
  q.time = time ? utf8_lossy(*time) : std::string();
  return q;
}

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
