#include "quotes/gbk_iconv.h"

#include <iconv.h>

#include <cerrno>

namespace glint {

std::optional<std::string> gbk_to_utf8_iconv(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == iconv_t(-1)) return std::nullopt;
  // At most 3 UTF-8 bytes per input byte: the single byte 0x80 is the euro sign.
  std::string out(bytes.size() * 3 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = out.data();
  size_t out_left = out.size();
  const size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (r == size_t(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace glint
