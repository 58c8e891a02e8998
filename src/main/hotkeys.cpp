/*
 * Manages the global hotkeys for the eight actions in HOTKEY_DEFAULTS. apply_hotkeys parses the
 * page's JSON, and build_hotkey_list turns it into one trimmed accelerator per action in table
 * order, using the default where the JSON gives none. apply_hotkey_list clears every registration,
 * registers each non-empty accelerator, falls back to the action's default when registration
 * fails, and finally stores the accelerators that took in app.state. Presses then reach
 * handle_hotkey through the callback set in register_hotkey.
 */
#include "main/hotkeys.h"

#include "main/state_store.h"
#include "main/visibility.h"
#include "util/json_util.h"
#include "util/text_util.h"

namespace glint {

namespace {

// How far the pinned windows move for each press of a move key.
constexpr int32_t MOVE_STEP = 32;

const char* default_accelerator(const std::string& action) {
  for (const auto& row : HOTKEY_DEFAULTS)
    if (action == row.action) return row.accelerator;
  return nullptr;
}

}  // namespace

HotkeyList build_hotkey_list(const Json& value) {
  HotkeyList list;
  for (const auto& row : HOTKEY_DEFAULTS) {
    // A non-object value, such as null from text that failed to parse, or a member that is not a
    // string, leaves the default in place. A member that trims to empty leaves the action
    // unregistered.
    const std::string* given = value.is_object() ? member_string(value, row.action) : nullptr;
    list.emplace_back(row.action, trim_unicode_space(given ? *given : row.accelerator));
  }
  return list;
}

bool register_hotkey(App& app, const std::string& action, const std::string& accelerator) {
  App* a = &app;
  // The callback keeps a copy of action and the App pointer, both needed whenever the key fires
  // later.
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
    // No second try when the action has no default, the default is empty, or the accelerator that
    // just failed already was the default.
    if (!fallback || !*fallback || accelerator == fallback) continue;
    if (register_hotkey(app, action, fallback)) registered.emplace_back(fallback);
  }
  // The whole list is replaced at once under hotkeys_mu. It holds only what actually registered,
  // fallbacks included.
  std::lock_guard lock(app.state.hotkeys_mu);
  app.state.registered_hotkeys = std::move(registered);
}

void apply_hotkeys(App& app, const std::string& hotkeys_json) {
  // The same reading as at start, which takes what JSON.stringify writes.
  const Json value = parse_lenient_json(hotkeys_json).value_or(Json(nullptr));
  apply_hotkey_list(app, build_hotkey_list(value));
}

void handle_hotkey(const std::string& action, App& app, KeyState state) {
  // Only presses act: releases and unknown action names do nothing.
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
