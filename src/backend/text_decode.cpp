/*
 * Turns an HTTP body into UTF-8 by the charset named in its Content-Type. charset_of pulls out the
 * lower-cased charset parameter. decode_body sends the GB family through gb18030_to_utf8 and any
 * other named charset through lossy UTF-8. With no charset it keeps valid UTF-8 and otherwise
 * tries GB18030. The iconv conversion works in 4 KiB chunks and puts U+FFFD where bytes do not
 * convert.
 */
#include "backend/text_decode.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "util/text_util.h"

namespace glint {

namespace {

// ASCII-only, so the result does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// GBK and GB2312 are subsets of GB18030, so one conversion serves all three; without iconv support
// the bytes are read as lossy UTF-8.
std::string gb18030_to_utf8(std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  if (cd == iconv_t(-1)) return utf8_lossy(bytes);
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, size_t(o - buf));
    if (r != size_t(-1)) continue;
    // A full output buffer was already appended above, so converting simply continues.
    if (errno == E2BIG) continue;
    append_utf8(out, 0xFFFD);
    if (errno == EINVAL) break;  // a sequence cut off at the end
    ++in;                        // EILSEQ: skip the byte that does not fit
    --in_left;
  }
  ::iconv_close(cd);
  return out;
}

// Example: "text/html; Charset=\"GBK\"" gives "gbk". Only parameters after a ';' count, one
// without '=' is skipped, and the first charset parameter wins.
std::string charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    // pos becomes the absolute index of the next ';', or npos to end the loop.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name;
    for (char c : trim(param.substr(0, eq))) name.push_back(lower(c));
    if (name != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    std::string cs;
    for (char c : trim(value)) cs.push_back(lower(c));
    return cs;
  }
  return {};
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  const std::string cs = charset_of(content_type);
  if (cs == "gbk" || cs == "gb2312" || cs == "gb18030") return gb18030_to_utf8(bytes);
  if (!cs.empty()) return utf8_lossy(bytes);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return gb18030_to_utf8(bytes);
}

}  // namespace glint
