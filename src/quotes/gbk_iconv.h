// GBK to UTF-8 through glibc iconv (Linux builds only; Windows decodes with
// MultiByteToWideChar in its platform code).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glint {

// A GbkDecoder: none when the bytes are not valid GBK.
std::optional<std::string> gbk_to_utf8_iconv(std::string_view bytes);

}  // namespace glint
