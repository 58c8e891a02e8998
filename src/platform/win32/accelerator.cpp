#include "platform/win32/accelerator.h"

#include <string>
#include <vector>

namespace glint::win32 {

namespace {

std::string lower_trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  std::string out(s.substr(b, e - b));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::optional<uint32_t> modifier_of(const std::string& t) {
  if (t == "ctrl" || t == "control" || t == "cmdorctrl" || t == "commandorcontrol" || t == "cmdorcontrol" ||
      t == "commandorctrl")
    return ACCEL_MOD_CONTROL;
  if (t == "shift") return ACCEL_MOD_SHIFT;
  if (t == "alt" || t == "option") return ACCEL_MOD_ALT;
  if (t == "super" || t == "win" || t == "meta" || t == "cmd" || t == "command") return ACCEL_MOD_WIN;
  return std::nullopt;
}

std::optional<uint32_t> key_of(std::string t) {
  if (t.size() == 4 && t.starts_with("key")) t = t.substr(3);    // KeyA
  if (t.size() == 6 && t.starts_with("digit")) t = t.substr(5);  // Digit1
  if (t.starts_with("arrow")) t = t.substr(5);                   // ArrowUp
  if (t.size() == 1) {
    const char c = t[0];
    if (c >= 'a' && c <= 'z') return uint32_t('A' + (c - 'a'));
    if (c >= '0' && c <= '9') return uint32_t(c);
    return std::nullopt;
  }
  if (t[0] == 'f' && t.size() <= 3) {
    int n = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    if (n >= 1 && n <= 24 && t[1] != '0') return uint32_t(0x70 + n - 1);  // VK_F1..VK_F24
    return std::nullopt;
  }
  static const struct {
    const char* name;
    uint32_t vk;
  } named[] = {{"up", 0x26},     {"down", 0x28},     {"left", 0x25},   {"right", 0x27},    {"space", 0x20},
               {"enter", 0x0D},  {"return", 0x0D},   {"tab", 0x09},    {"esc", 0x1B},      {"escape", 0x1B},
               {"home", 0x24},   {"end", 0x23},      {"pageup", 0x21}, {"pagedown", 0x22}, {"insert", 0x2D},
               {"delete", 0x2E}, {"backspace", 0x08}};
  for (const auto& n : named)
    if (t == n.name) return n.vk;
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    parts.push_back(
        lower_trimmed(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator a;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifier_of(parts[i]);
    if (!m) return std::nullopt;
    a.modifiers |= *m;
  }
  if (parts.back().empty()) return std::nullopt;
  auto vk = key_of(parts.back());
  if (!vk) return std::nullopt;
  a.vk = *vk;
  return a;
}

}  // namespace glint::win32
