/*
 * Translates an accelerator read by the shared grammar into what RegisterHotKey takes. Each
 * platform modifier bit becomes its ACCEL_MOD_ flag, and the key kind with its index becomes a
 * virtual-key code.
 */
#include "platform/win32/accelerator.h"

#include "platform/accelerator.h"

namespace glint::win32 {

namespace {

uint32_t vk_of(const platform::Accelerator& a) {
  using Key = platform::Accelerator::Key;
  switch (a.key) {
    case Key::Letter:
      return uint32_t('A' + a.index);
    case Key::Digit:
      return uint32_t('0' + a.index);
    case Key::Function:
      // Function keys count from 1, so index 1 gives 0x70 and index 12 gives 0x7B.
      return uint32_t(0x70 + a.index - 1);  // VK_F1..VK_F12
    case Key::Left:
      return 0x25;
    case Key::Up:
      return 0x26;
    case Key::Right:
      return 0x27;
    case Key::Down:
      return 0x28;
  }
  // Reached only for a key kind outside the cases above; 0 then stands for no key.
  return 0;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  const auto parsed = platform::parse_accelerator(text);
  if (!parsed) return std::nullopt;
  Accelerator a;
  if (parsed->modifiers & platform::Accelerator::CTRL) a.modifiers |= ACCEL_MOD_CONTROL;
  if (parsed->modifiers & platform::Accelerator::SHIFT) a.modifiers |= ACCEL_MOD_SHIFT;
  if (parsed->modifiers & platform::Accelerator::ALT) a.modifiers |= ACCEL_MOD_ALT;
  if (parsed->modifiers & platform::Accelerator::SUPER) a.modifiers |= ACCEL_MOD_WIN;
  a.vk = vk_of(*parsed);
  return a;
}

}  // namespace glint::win32
