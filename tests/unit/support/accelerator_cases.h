// One table of accelerator texts, run against every backend's parser: the
// shared grammar, the fake shell, the X11 keysyms and the Windows virtual keys.
#pragma once

#include <cstdint>

#include "platform/accelerator.h"

namespace glint::test {

struct AcceleratorCase {
  const char* text;
  bool accepted;
  unsigned modifiers;    // platform::Accelerator::Modifier bits
  unsigned long keysym;  // X11
  uint32_t vk;           // Windows virtual-key code
};

namespace accel {
inline constexpr unsigned C = platform::Accelerator::CTRL;
inline constexpr unsigned S = platform::Accelerator::SHIFT;
inline constexpr unsigned A = platform::Accelerator::ALT;
inline constexpr unsigned W = platform::Accelerator::SUPER;
}  // namespace accel

inline constexpr AcceleratorCase ACCELERATOR_CASES[] = {
    // The defaults and what the settings page writes.
    {"Ctrl+Shift+S", true, accel::C | accel::S, 0x73, 'S'},
    {"Ctrl+Shift+Alt+H", true, accel::C | accel::S | accel::A, 0x68, 'H'},
    {"Ctrl+Shift+Alt+Q", true, accel::C | accel::S | accel::A, 0x71, 'Q'},
    {"Ctrl+Shift+Alt+Up", true, accel::C | accel::S | accel::A, 0xff52, 0x26},
    {"Ctrl+Shift+Alt+Down", true, accel::C | accel::S | accel::A, 0xff54, 0x28},
    {"Ctrl+Shift+Alt+Left", true, accel::C | accel::S | accel::A, 0xff51, 0x25},
    {"Ctrl+Shift+Alt+Right", true, accel::C | accel::S | accel::A, 0xff53, 0x27},
    {"Ctrl+Alt+Super+Z", true, accel::C | accel::A | accel::W, 0x7a, 'Z'},
    {"Super+7", true, accel::W, 0x37, '7'},
    {"Alt+0", true, accel::A, 0x30, '0'},
    {"Shift+F10", true, accel::S, 0xffc7, 0x79},
    // A function key may stand alone.
    {"F1", true, 0, 0xffbe, 0x70},
    {"F9", true, 0, 0xffc6, 0x78},
    {"F12", true, 0, 0xffc9, 0x7b},
    // Any order, any letter case.
    {"shift+ctrl+a", true, accel::C | accel::S, 0x61, 'A'},
    {"ALT+CTRL+f5", true, accel::C | accel::A, 0xffc2, 0x74},
    {"Ctrl+Shift+Alt+up", true, accel::C | accel::S | accel::A, 0xff52, 0x26},
    // Not the grammar: empty parts, no key, a key without a modifier.
    {"", false, 0, 0, 0},
    {"+", false, 0, 0, 0},
    {"Ctrl+", false, 0, 0, 0},
    {"+S", false, 0, 0, 0},
    {"Ctrl++S", false, 0, 0, 0},
    {"Ctrl+Shift", false, 0, 0, 0},
    {"S", false, 0, 0, 0},
    {"7", false, 0, 0, 0},
    {"Up", false, 0, 0, 0},
    {"S+Ctrl", false, 0, 0, 0},
    {"Ctrl+Q+S", false, 0, 0, 0},
    // A modifier twice.
    {"Ctrl+Ctrl+S", false, 0, 0, 0},
    {"ctrl+Shift+CTRL+S", false, 0, 0, 0},
    // Blanks: the hotkey list trims the ends before the parser sees the text.
    {" Ctrl + S ", false, 0, 0, 0},
    {" Ctrl+S", false, 0, 0, 0},
    {"Ctrl+S ", false, 0, 0, 0},
    {"Ctrl +S", false, 0, 0, 0},
    {"Ctrl+\tS", false, 0, 0, 0},
    // Other modifier names.
    {"CmdOrCtrl+S", false, 0, 0, 0},
    {"CommandOrControl+S", false, 0, 0, 0},
    {"Control+S", false, 0, 0, 0},
    {"Option+S", false, 0, 0, 0},
    {"Win+S", false, 0, 0, 0},
    {"Meta+S", false, 0, 0, 0},
    {"Cmd+S", false, 0, 0, 0},
    {"Hyper+S", false, 0, 0, 0},
    // Other key names.
    {"Ctrl+F13", false, 0, 0, 0},
    {"F24", false, 0, 0, 0},
    {"F0", false, 0, 0, 0},
    {"Ctrl+F01", false, 0, 0, 0},
    {"Ctrl+Space", false, 0, 0, 0},
    {"Ctrl+Esc", false, 0, 0, 0},
    {"Ctrl+Enter", false, 0, 0, 0},
    {"Ctrl+KeyS", false, 0, 0, 0},
    {"Ctrl+ArrowUp", false, 0, 0, 0},
    {"Ctrl+SS", false, 0, 0, 0},
    {"Ctrl+Shift+Alt+Nope", false, 0, 0, 0},
    {"Ctrl+!", false, 0, 0, 0},
    {"Ctrl+\xc3\x9c", false, 0, 0, 0},  // Ü
};

}  // namespace glint::test
