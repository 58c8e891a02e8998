#include "platform/win32/wtext.h"

#include "util/text_util.h"

namespace glint::win32 {

// wchar_t is 16 bits on Windows: the shared UTF-16 helpers serve as they are.
std::wstring widen(std::string_view utf8) {
  const std::u16string u = utf8_to_utf16(utf8_lossy(utf8));
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) {
  const std::u16string u(utf16.begin(), utf16.end());
  return utf16_to_utf8(u);
}

}  // namespace glint::win32
