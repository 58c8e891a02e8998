/*
 * Turns typed text into a watch-list entry. The text is first filtered down to digits and
 * upper-case letters. It is then mapped to a prefixed secid, either by an explicit market prefix
 * or by its leading digits. The market is read back from that secid. The item is appended inside
 * update_native_state, and the duplicate check runs under the same update.
 */
#include "quotes/add_watch.h"

#include "util/text_util.h"

namespace glint {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// Upper case of one code point, ASCII letters only: the full Unicode case
// mappings that produce a letter A-Z (others cannot survive the filter).
std::string_view ascii_upper(char32_t cp) {
  static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (cp >= 'a' && cp <= 'z') return letters.substr(cp - 'a', 1);
  if (cp >= 'A' && cp <= 'Z') return letters.substr(cp - 'A', 1);
  switch (cp) {
    case 0xDF:
      return "SS";  // ß
    case 0x131:
      return "I";  // dotless i
    case 0x17F:
      return "S";  // long s
    case 0x149:
      return "N";  // ŉ -> ʼN
    case 0x1F0:
      return "J";  // ǰ -> J + caron
    case 0x1E96:
      return "H";  // ẖ
    case 0x1E97:
      return "T";  // ẗ
    case 0x1E98:
      return "W";  // ẘ
    case 0x1E99:
      return "Y";  // ẙ
    case 0x1E9A:
      return "A";  // ẚ -> Aʾ
    case 0xFB00:
      return "FF";
    case 0xFB01:
      return "FI";
    case 0xFB02:
      return "FL";
    case 0xFB03:
      return "FFI";
    case 0xFB04:
      return "FFL";
    case 0xFB05:
      return "ST";
    case 0xFB06:
      return "ST";
    default:
      return {};
  }
}

// Pads on the left with zeros to five characters, then keeps the last five, so longer input is cut
// from the front: "700" gives "00700" and "1234567" gives "34567".
std::string pad_hk(std::string_view rest) {
  std::string s(rest);
  if (s.size() < 5) s.insert(0, 5 - s.size(), '0');
  return s.substr(s.size() - 5);
}

}  // namespace

// Spaces, punctuation and other scripts have no mapping and vanish, so "hk 700" becomes "HK700"
// and "ﬁ" becomes "FI".
std::string clean_code_input(std::string_view typed_utf8) {
  std::string out;
  for (char32_t cp : utf8_to_utf32(utf8_lossy(typed_utf8))) {
    if (cp >= '0' && cp <= '9')
      out.push_back(char(cp));
    else
      out.append(ascii_upper(cp));
  }
  return out;
}

bool all_upper_letters(std::string_view text) {
  for (char c : text)
    if (!is_upper(c)) return false;
  return true;
}

std::optional<std::string> build_secid(std::string_view t) {
  if (t.empty()) return std::nullopt;
  for (std::string_view prefix : {"SH", "SZ", "BJ", "HK", "US"}) {
    // A bare "SH" or "HK" is too short for the prefix rule and falls through to the digit rules.
    // "HK700" gives "hk00700", and "SZ000001" gives "sz000001".
    if (t.size() > 2 && t.starts_with(prefix)) {
      const std::string_view rest = t.substr(2);
      if (prefix == "US") return "us" + std::string(rest);
      if (prefix == "HK") return "hk" + pad_hk(rest);
      std::string lower{char(prefix[0] - 'A' + 'a'), char(prefix[1] - 'A' + 'a')};
      return lower + std::string(rest);
    }
  }
  bool all_digits = true;
  for (char c : t) all_digits = all_digits && is_digit(c);
  // Up to five digits means Hong Kong: "700" gives "hk00700". Six digits go on to the
  // leading-digit rules below, so "600519" gives "sh600519".
  if (all_digits && t.size() <= 5) return "hk" + pad_hk(t);
  const std::string s(t);
  if (t[0] == '6') return "sh" + s;
  if (t[0] == '0' || t[0] == '3') return "sz" + s;
  // Shanghai bonds (11...) and funds (5...).
  if (t.starts_with("11") || t[0] == '5') return "sh" + s;
  if (t[0] == '4' || t[0] == '8' || t[0] == '9') return "bj" + s;
  // Pure letters such as "AAPL" give "usAAPL". Anything mixed that no rule above matched falls
  // back to sz.
  if (all_upper_letters(t)) return "us" + s;
  return "sz" + s;
}

std::string market_of_secid(std::string_view s) {
  if (s.starts_with("hk")) return "hk";
  if (s.starts_with("us")) return "us";
  if (s.starts_with("bj")) return "bj";
  // This must come before the plain sh test. "sh000001" is idx because it has eight characters and
  // no 6 after the prefix, while "sh600519" stays sh.
  if (s.starts_with("sh") && s.size() == 8 && s[2] != '6') return "idx";
  if (s.starts_with("sz39")) return "idx";
  if (s.starts_with("sh")) return "sh";
  return "sz";
}

Json new_watch_item(const std::string& secid) {
  // A secid of two characters or fewer gives an empty code and name.
  const std::string code = secid.size() > 2 ? secid.substr(2) : std::string();
  Json item = Json::object();
  item["code"] = code;
  item["market"] = market_of_secid(secid);
  item["name"] = code;
  item["secid"] = secid;
  return item;
}

AddResult add_watch_from_input(NativeContext& ctx, std::string_view typed_utf8) {
  const auto secid = build_secid(clean_code_input(typed_utf8));
  if (!secid) return AddResult::Empty;
  // Stays NoState only if the callback never runs.
  AddResult result = AddResult::NoState;
  const bool stored = update_native_state(ctx, [&](NativeState& s) {
    for (const Json& item : s.watch) {
      const std::string* existing = member_string(item, "secid");
      if (existing && *existing == *secid) {
        result = AddResult::Duplicate;
        return false;
      }
    }
    s.watch.push_back(new_watch_item(*secid));
    result = AddResult::Added;
    return true;
  });
  // A refresh is posted when the update reports nothing stored, or when the item was added.
  if (!stored || result == AddResult::Added) post_refresh(ctx);
  return result;
}

}  // namespace glint
