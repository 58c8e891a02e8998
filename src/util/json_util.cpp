#include "util/json_util.h"

namespace glint {

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

// The value of four hex digits at i, or -1.
int hex4(std::string_view s, size_t i) {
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

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int cp = text[i + 1] == 'u' ? hex4(text, i + 2) : -1;
    if (cp < 0xD800 || cp > 0xDFFF) {
      out.append(text.substr(i, 2));  // any other escape, kept whole
      i += 2;
      continue;
    }
    if (cp <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const int low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

}  // namespace

std::optional<Json> parse_script_json(std::string_view text) {
  if (auto v = parse_json(text)) return v;
  return parse_json(replace_lone_surrogates(text));
}

std::string json_to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Json* json_pointer_get(const Json& doc, const std::string& pointer) {
  if (pointer.empty()) return &doc;
  if (pointer.front() != '/') return nullptr;
  const Json* cur = &doc;
  size_t pos = 1;
  for (;;) {
    size_t end = pointer.find('/', pos);
    std::string token = pointer.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::string key;
    for (size_t i = 0; i < token.size(); ++i) {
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
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

}  // namespace glint
