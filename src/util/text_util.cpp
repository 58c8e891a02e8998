/*
 * Decodes, checks, repairs and converts UTF-8 text, trims Unicode white space, and reads decimal
 * literals the same way in every locale. Everything rests on decode_one, which reads one
 * well-formed UTF-8 sequence at a time and, on failure, reports how long the maximal invalid
 * subpart is. That lets is_valid_utf8, utf8_lossy, utf8_to_utf32 and the byte-level trim agree on
 * where a bad sequence ends. The UTF-16 and UTF-32 conversions pass through code points, and
 * append_utf8 is their one encoder: it turns surrogates and values above U+10FFFF into U+FFFD.
 * parse_decimal checks the grammar itself before it hands the digits to std::from_chars.
 */
#include "util/text_util.h"

#include <charconv>
#include <limits>

namespace glint {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Length of the valid sequence at i, and its code point; 0 when the bytes at i
// do not start one. *consumed tells how many bytes form the maximal invalid
// subpart in that case.
size_t decode_one(std::string_view s, size_t i, char32_t& cp, size_t& consumed) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // consumed starts at 1, so a bad lead byte is one invalid subpart on its own. It grows with each
  // continuation byte that passes: E2 82 followed by 'A' gives consumed 2, and one U+FFFD covers
  // both bytes.
  consumed = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  // Only the first continuation byte has narrower bounds. E0 needs A0..BF (no overlong forms), ED
  // needs 80..9F (no surrogates), F0 needs 90..BF (no overlong forms) and F4 needs 80..8F (nothing
  // above U+10FFFF); C0 and C1 would only start overlong forms, so two-byte leads start at C2.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes 80..BF and lead bytes F5..FF never start a sequence.
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of the input is invalid; consumed then covers the continuation
    // bytes that were present.
    if (i + k >= s.size()) return 0;
    const unsigned char cc = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) return 0;
    cp = (cp << 6) | (cc & 0x3F);
    consumed = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  size_t consumed;
  for (size_t i = 0; i < s.size();) {
    const size_t len = decode_one(s, i, cp, consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Valid sequences are copied byte for byte, and each invalid subpart becomes one U+FFFD. So FF FE
// becomes two U+FFFD, six bytes in all, because each of those bytes is its own subpart.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    size_t consumed = 1;
    const size_t len = decode_one(bytes, i, cp, consumed);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      append_utf8(out, REPLACEMENT);
      i += consumed;
    }
  }
  return out;
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t consumed = 1;
    const size_t len = decode_one(text, i, cp, consumed);
    out.push_back(len ? cp : REPLACEMENT);
    i += len ? len : consumed;
  }
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// Code points come from utf8_to_utf32, which never yields a surrogate. Above the BMP, U+1F600
// becomes 0xF600 after the subtraction, which gives the pair D83D DE00.
std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  for (char32_t cp : utf8_to_utf32(text)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // Only a high surrogate directly followed by a low one combines: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);  // a lone surrogate turns into U+FFFD there
    }
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::u32string_view trim_unicode_space(std::u32string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_unicode_space(text[b])) ++b;
  while (e > b && is_unicode_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string trim_unicode_space(std::string_view s) {
  // Bytes that are not UTF-8 count as text and stay as they are.
  size_t first = std::string_view::npos, last_end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t consumed = 0;
    const size_t len = decode_one(s, i, cp, consumed);
    const size_t step = len ? len : consumed;
    // An undecodable run counts as text, so it can set the start and extend the end; last_end is
    // the byte offset just past the last non-space.
    if (!(len && is_unicode_space(cp))) {
      if (first == std::string_view::npos) first = i;
      last_end = i + step;
    }
    i += step;
  }
  // Empty or all-space input gives an empty string.
  return first == std::string_view::npos ? std::string() : std::string(s.substr(first, last_end - first));
}

namespace {
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // An empty text, a sign alone or a lone point has no digits and is rejected here, while ".5" and
  // "5." pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything after the literal, a space included, rejects the whole text.
  if (i != s.size()) return std::nullopt;

  // from_chars takes no leading "+" and, in some library versions, no bare
  // fraction: give it "0." in front of one.
  std::string digits;
  // s is not empty here, since at least one digit was seen. The sign is already removed:
  // from_chars gets the literal without it, and the sign is applied at the end.
  if (s[0] == '.') digits.push_back('0');
  digits.append(s);
  double value = 0;
  const auto res =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  // Worked cases: "1e400" has one integer digit, so magnitude is 1; with exponent 400 the sum is
  // 401 > 0, giving infinity. "0.001e-400" has no nonzero integer digit, and its two zeros after
  // the point give magnitude -2; the sum is -402, giving 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the decimal exponent of the first significant
    // digit tells which.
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
      // Stopping once exp reaches a million keeps the accumulation from overflowing.
      for (; e < s.size() && exp < 1000000; ++e) exp = exp * 10 + (s[e] - '0');
      if (eneg) exp = -exp;
    }
    value = magnitude + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  // A negative literal that underflows gives -0.
  return negative ? -value : value;
}

}  // namespace glint
