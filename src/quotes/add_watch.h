// The add-security window's logic: the typed text cleaned, the secid and
// market it stands for (the settings page's automatic rules), and the new
// watch item appended and saved. The Win32 window only collects the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quotes/native_state.h"
#include "util/json_util.h"

namespace glint {

inline constexpr std::string_view ADD_WINDOW_CLASS = "GlintInput";
inline constexpr std::string_view ADD_WINDOW_TITLE = "添加自选（自动识别市场：600519 / hk00700 / AAPL）";
inline constexpr std::string_view ADD_BUTTON_TEXT = "添加";
inline constexpr int IDC_CODE_EDIT = 11;
inline constexpr int IDC_ADD_BUTTON = 12;

// Trimmed, upper-cased by the Unicode rules (ß gives SS, ı gives I), then
// only 0-9 and A-Z kept, in order.
std::string clean_code_input(std::string_view typed_utf8);
// True when every character is A-Z (also for the empty text).
bool all_upper_letters(std::string_view text);
// The secid of a cleaned code; none for the empty text.
std::optional<std::string> build_secid(std::string_view cleaned);
// hk, us, bj, idx (sh + six characters not starting with 6, or sz39...), sh or sz.
std::string market_of_secid(std::string_view secid);
// {code, market, name, secid}; code and name are the secid without its prefix.
Json new_watch_item(const std::string& secid);

enum class AddResult {
  Empty,      // the text cleans to nothing
  NoState,    // no NativeState: nothing added, a repaint requested
  Duplicate,  // already watched: nothing added or saved
  Added,      // appended, saved (update_native_state), repaint requested
};
// The add button's steps after reading the edit field. The window closes
// afterwards whatever the result.
AddResult add_watch_from_input(NativeContext& ctx, std::string_view typed_utf8);

}  // namespace glint
