// Turning reply bodies into UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "util/text_util.h"

namespace glint {

// GB18030 (a superset of GBK and GB2312) to UTF-8; an undecodable byte
// becomes U+FFFD.
std::string gb18030_to_utf8(std::string_view bytes);

// The charset parameter of a Content-Type value, lower-cased and unquoted;
// empty when there is none.
std::string charset_of(std::string_view content_type);

// The body by its declared charset: GBK, GB2312 and GB18030 through
// GB18030, any other as UTF-8; without a charset UTF-8 when the bytes are
// valid UTF-8, else GB18030.
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace glint
