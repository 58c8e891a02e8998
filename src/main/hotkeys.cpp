#include "main/hotkeys.h"

#include "main/json_util.h"
#include "main/state_store.h"
#include "main/visibility.h"

namespace glint {

namespace {

constexpr int32_t MOVE_STEP = 32;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at i and its length in bytes; a malformed byte
// counts as one non-space unit.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, len};
}

// Start of the code point that ends at byte end (exclusive).
size_t start_of_last(std::string_view s, size_t end) {
  size_t i = end - 1;
  for (size_t back = 0; back < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++back) --i;
  return i;
}

const char* default_accelerator(const std::string& action) {
  for (const auto& row : HOTKEY_DEFAULTS)
    if (action == row.action) return row.accelerator;
  return nullptr;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    auto [c, len] = decode_at(text, begin);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  while (end > begin) {
    const size_t start = start_of_last(text, end);
    auto [c, len] = decode_at(text, start);
    if (start + len != end || !is_unicode_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

HotkeyList build_hotkey_list(const Json& value) {
  HotkeyList list;
  for (const auto& row : HOTKEY_DEFAULTS) {
    const std::string* given = value.is_object() ? member_string(value, row.action) : nullptr;
    list.emplace_back(row.action, trim_unicode_space(given ? *given : row.accelerator));
  }
  return list;
}

bool register_hotkey(App& app, const std::string& action, const std::string& accelerator) {
  App* a = &app;
  return app.shell
      .register_global_hotkey(accelerator, [a, action](KeyState state) { handle_hotkey(action, *a, state); })
      .ok();
}

void apply_hotkey_list(App& app, const HotkeyList& list) {
  (void)app.shell.unregister_all_hotkeys();  // registration goes on regardless
  std::vector<std::string> registered;
  for (const auto& [action, accelerator] : list) {
    if (accelerator.empty()) continue;
    if (register_hotkey(app, action, accelerator)) {
      registered.push_back(accelerator);
      continue;
    }
    log_line(app, "注册快捷键失败 " + action + ": " + accelerator + "，回退默认值");
    const char* fallback = default_accelerator(action);
    if (!fallback || !*fallback || accelerator == fallback) continue;
    if (register_hotkey(app, action, fallback)) registered.emplace_back(fallback);
  }
  std::lock_guard lock(app.state.hotkeys_mu);
  app.state.registered_hotkeys = std::move(registered);
}

void apply_hotkeys(App& app, const std::string& hotkeys_json) {
  const Json value = parse_json(hotkeys_json).value_or(Json(nullptr));
  apply_hotkey_list(app, build_hotkey_list(value));
}

void handle_hotkey(const std::string& action, App& app, KeyState state) {
  if (state != KeyState::Pressed) return;
  if (action == "boss") {
    toggle_all_windows(app);
  } else if (action == "stealth") {
    (void)reveal_all_windows(app);  // nothing to tell the user from a key press
  } else if (action == "settings") {
    toggle_settings(app);
  } else if (action == "quit") {
    log_line(app, "快捷键: quit");
    app.shell.exit_app();
  } else if (action == "moveUp") {
    move_pinned_windows(app, 0, -MOVE_STEP);
  } else if (action == "moveDown") {
    move_pinned_windows(app, 0, MOVE_STEP);
  } else if (action == "moveLeft") {
    move_pinned_windows(app, -MOVE_STEP, 0);
  } else if (action == "moveRight") {
    move_pinned_windows(app, MOVE_STEP, 0);
  }
}

}  // namespace glint
