/*
 * Parses JSON and reads values out of it. parse_json first runs a keep-nothing SAX pass that
 * rejects syntax errors and nesting beyond MAX_JSON_DEPTH, and only then builds the value.
 * parse_lenient_json retries a failed parse after mend_script_json rewrites lone surrogate escapes
 * and infinite numbers outside strings. member, member_string and json_pointer_get return pointers
 * into an existing value, or nullptr.
 */
#include "util/json_util.h"

#include <cmath>

#include "util/text_util.h"

namespace glint {

namespace {

// Reads a text without keeping anything, and stops at its first error or at
// the first array or object nested deeper than MAX_JSON_DEPTH.
class DepthCheck : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  // Depth counts open arrays and objects; returning false at MAX_JSON_DEPTH + 1 makes sax_parse
  // stop and report failure, so the building parse never sees such a text.
  bool start_object(std::size_t) override { return ++depth_ <= MAX_JSON_DEPTH; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= MAX_JSON_DEPTH; }
  bool end_array() override { return --depth_, true; }
  // Returning false on a syntax error makes sax_parse stop and return false.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

 private:
  size_t depth_ = 0;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  // The library reads any depth, but writing, comparing or copying a value
  // recurses: a deeper document must not get past this point.
  DepthCheck check;
  if (!Json::sax_parse(text, &check)) return std::nullopt;
  // The text goes through the parser a second time, now building the value with exceptions off, so
  // failure shows as a discarded value.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

// The value of four hex digits at i, or -1.
int hex4(std::string_view s, size_t i) {
  // Fewer than four characters left, or any non-hex character, gives -1: "00e9" gives 233 and
  // "12g4" gives -1.
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return -1;
    v = v * 16 + d;
  }
  return v;
}

constexpr std::string_view LARGEST_DOUBLE = "1.7976931348623157e308";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool starts_number(char c) {
  return c == '-' || is_digit(c);
}
bool in_number(char c) {
  return starts_number(c) || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The escape at text[i] (a backslash) inside a string, written to out; a lone
// surrogate becomes \ufffd. Returns the index after it.
size_t mend_escape(std::string_view text, size_t i, std::string& out) {
  // A backslash at the very end is copied alone.
  if (i + 1 >= text.size()) {
    out += text[i];
    return i + 1;
  }
  const int cp = text[i + 1] == 'u' ? hex4(text, i + 2) : -1;
  if (cp < 0xD800 || cp > 0xDFFF) {
    out.append(text.substr(i, 2));  // any other escape, kept whole
    return i + 2;
  }
  // A high surrogate followed directly by a low-surrogate escape is a valid pair, kept as all
  // twelve characters.
  if (cp <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
    const int low = hex4(text, i + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text.substr(i, 12));
      return i + 12;
    }
  }
  out += "\\ufffd";
  return i + 6;
}

// The text with lone surrogate escapes and numbers beyond a double mended;
// everything else is copied unchanged.
std::string mend_script_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        i = mend_escape(text, i, out);
        continue;
      }
      // Escapes are consumed by mend_escape, so an escaped quote never reaches this line and only
      // a bare quote ends the string.
      in_string = c != '"';
      out += c;
      ++i;
    } else if (starts_number(c)) {
      // A token runs over every character that can appear in a number, stray signs and points
      // included; a token that is not a valid JSON number is copied unchanged for the parser to
      // reject.
      size_t end = i;
      while (end < text.size() && in_number(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      const auto v = is_json_number(token) ? parse_decimal(token) : std::nullopt;
      // Example: 1e999 is written as 1.7976931348623157e308 and -1e999 as its negative; finite
      // numbers keep their original text.
      if (v && std::isinf(*v))
        out.append(*v < 0 ? "-" : "").append(LARGEST_DOUBLE);
      else
        out.append(token);
      i = end;
    } else {
      in_string = c == '"';
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<Json> parse_lenient_json(std::string_view text) {
  // The mended text is tried only after the strict parse fails, so input that parses is never
  // rewritten.
  if (auto v = parse_json(text)) return v;
  return parse_json(mend_script_json(text));
}

std::string json_to_text(const Json& value) {
  // Compact output with non-ASCII kept as UTF-8; invalid UTF-8 in strings is replaced instead of
  // throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Json* json_pointer_get(const Json& doc, const std::string& pointer) {
  // An empty pointer names the whole document; any other pointer must start with "/".
  if (pointer.empty()) return &doc;
  if (pointer.front() != '/') return nullptr;
  const Json* cur = &doc;
  size_t pos = 1;
  for (;;) {
    size_t end = pointer.find('/', pos);
    std::string token = pointer.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::string key;
    for (size_t i = 0; i < token.size(); ++i) {
      // "~0" becomes "~" and "~1" becomes "/", and any other tilde is kept; so "/a~1b/0" looks up
      // key "a/b", then index 0.
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        key += token[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        key += token[i];
      }
    }
    if (cur->is_object()) {
      cur = member(*cur, key);
      if (!cur) return nullptr;
    } else if (cur->is_array()) {
      // Array indexes are plain decimals without leading zeros and at most 18 digits long; "-" or
      // any non-digit gives nullptr, as does an index past the end.
      if (key.empty() || key.size() > 18 || (key.size() > 1 && key[0] == '0')) return nullptr;
      size_t idx = 0;
      for (char c : key) {
        if (c < '0' || c > '9') return nullptr;
        idx = idx * 10 + size_t(c - '0');
      }
      if (idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
    if (end == std::string::npos) return cur;
    pos = end + 1;
  }
}

const std::string* member_string(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  // The pointer refers into obj; it is null for a missing key, for an obj that is not an object,
  // or for a value that is not a string.
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

}  // namespace glint
