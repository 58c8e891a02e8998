// Accelerator texts of the global hotkeys ("Ctrl+Shift+Alt+Up"), one grammar
// for every backend: the modifiers Ctrl, Shift, Alt and Super, each at most
// once and in any order, then one key: A-Z, 0-9, F1-F12, Up, Down, Left or
// Right; parts joined by "+" without blanks, names in any letter case. Only a
// function key may stand alone: a bare letter would take that key from every
// other program. The backends map the result to their own key codes.
#pragma once

#include <optional>
#include <string_view>

namespace glint::platform {

struct Accelerator {
  enum Modifier : unsigned { CTRL = 1, SHIFT = 2, ALT = 4, SUPER = 8 };
  enum class Key { Letter, Digit, Function, Up, Down, Left, Right };
  unsigned modifiers = 0;
  Key key = Key::Letter;
  // Letter: 0 for A to 25 for Z; Digit: the digit; Function: 1 to 12.
  int index = 0;
  bool operator==(const Accelerator&) const = default;
};

// None for text outside the grammar.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace glint::platform
