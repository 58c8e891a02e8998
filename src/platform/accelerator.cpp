/*
 * Parses a hotkey text into an Accelerator by splitting it at each "+". Every part before the last
 * must name a modifier not yet seen, and the last part must name a key.
 */
#include "platform/accelerator.h"

#include <utility>

namespace glint::platform {

namespace {

// Compares letter by letter with ASCII letters folded to lower case, so "CTRL" and "ctrl" both
// match "Ctrl"; texts of different length never match.
bool same_name(std::string_view part, std::string_view name) {
  if (part.size() != name.size()) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    char n = name[i];
    if (n >= 'A' && n <= 'Z') n = char(n - 'A' + 'a');
    if (c != n) return false;
  }
  return true;
}

std::optional<unsigned> modifier_of(std::string_view part) {
  if (same_name(part, "Ctrl")) return Accelerator::CTRL;
  if (same_name(part, "Shift")) return Accelerator::SHIFT;
  if (same_name(part, "Alt")) return Accelerator::ALT;
  if (same_name(part, "Super")) return Accelerator::SUPER;
  return std::nullopt;
}

// The key and its index; none for any other name.
std::optional<std::pair<Accelerator::Key, int>> key_of(std::string_view part) {
  using Key = Accelerator::Key;
  if (part.empty()) return std::nullopt;
  // A single character is a letter or digit key, so "F" alone is the letter F with index 5, not a
  // function key.
  if (part.size() == 1) {
    const char c = part[0];
    if (c >= 'A' && c <= 'Z') return std::pair{Key::Letter, c - 'A'};
    if (c >= 'a' && c <= 'z') return std::pair{Key::Letter, c - 'a'};
    if (c >= '0' && c <= '9') return std::pair{Key::Digit, c - '0'};
    return std::nullopt;
  }
  // Handles two- or three-character names starting with F. "F1" to "F9" take the second character,
  // and "F10" to "F12" give 10 plus the third; "F13" and "F0" give none. The checks above
  // guarantee at least two characters here.
  if ((part[0] == 'F' || part[0] == 'f') && part.size() <= 3 && part[1] >= '1' && part[1] <= '9') {
    if (part.size() == 2) return std::pair{Key::Function, part[1] - '0'};
    if (part[1] == '1' && part[2] >= '0' && part[2] <= '2')
      return std::pair{Key::Function, 10 + (part[2] - '0')};
    return std::nullopt;
  }
  if (same_name(part, "Up")) return std::pair{Key::Up, 0};
  if (same_name(part, "Down")) return std::pair{Key::Down, 0};
  if (same_name(part, "Left")) return std::pair{Key::Left, 0};
  if (same_name(part, "Right")) return std::pair{Key::Right, 0};
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  // Trace of "Ctrl+Shift+Up": "Ctrl" sets bit 1 and "Shift" bit 2, giving modifiers 3. No "+"
  // remains, so "Up" is parsed as the key with index 0.
  for (;;) {
    const size_t plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const auto bit = modifier_of(text.substr(0, plus));
    // An unknown name or a modifier given twice, as in "Ctrl+ctrl+A", rejects the whole text. A
    // trailing "+" leaves an empty key part, which key_of also rejects.
    if (!bit || (acc.modifiers & *bit)) return std::nullopt;
    acc.modifiers |= *bit;
    text.remove_prefix(plus + 1);
  }
  const auto key = key_of(text);
  if (!key) return std::nullopt;
  acc.key = key->first;
  acc.index = key->second;
  // Only a function key may stand alone: "F5" passes, while "A" does not.
  if (acc.modifiers == 0 && acc.key != Accelerator::Key::Function) return std::nullopt;
  return acc;
}

}  // namespace glint::platform
