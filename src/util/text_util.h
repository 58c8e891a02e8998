// Small text conversions for both builds: UTF-8 checks and repair, UTF-16
// for the Win32 text calls, and code points for names and aliases.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace glint {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text; every invalid sequence (maximal subpart) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Code points of valid UTF-8 (run utf8_lossy first on untrusted bytes).
std::u32string utf8_to_utf32(std::string_view text);
std::string utf32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// For the Win32 text calls (wchar_t is 16 bits there).
std::u16string utf8_to_utf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);

// Without leading and trailing Unicode white space (the ideographic space too).
std::u32string_view trim_unicode_space(std::u32string_view text);
std::string trim_unicode_space(std::string_view utf8);

// A decimal literal: an optional sign, digits with an optional point (a digit
// on one side of it), an optional exponent; nothing before or after it. Read
// the same in every locale. Beyond the range of a double it is the infinity
// of its sign; below the smallest one, zero. None when it is no such literal.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace glint
