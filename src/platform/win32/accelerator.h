// Accelerator texts ("Ctrl+Shift+Alt+Up") as RegisterHotKey takes them:
// modifier flags and a virtual-key code. Free of Win32 headers so that the
// mapping is tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace glint::win32 {

inline constexpr uint32_t ACCEL_MOD_ALT = 0x1;
inline constexpr uint32_t ACCEL_MOD_CONTROL = 0x2;
inline constexpr uint32_t ACCEL_MOD_SHIFT = 0x4;
inline constexpr uint32_t ACCEL_MOD_WIN = 0x8;

struct Accelerator {
  uint32_t modifiers = 0;
  uint32_t vk = 0;
  bool operator==(const Accelerator&) const = default;
};

// The text read with the shared grammar (platform/accelerator.h); none for
// text outside it.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace glint::win32
