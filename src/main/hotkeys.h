// Global hotkeys: the eight actions, registration with fallback, presses.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/app.h"
#include "util/text_util.h"

namespace glint {

struct HotkeyDefault {
  const char* action;
  const char* accelerator;
};

// The actions in registration order, with their default accelerators.
inline constexpr std::array<HotkeyDefault, 8> HOTKEY_DEFAULTS{{
    {"boss", "Ctrl+Shift+S"},
    {"stealth", "Ctrl+Shift+Alt+H"},
    {"settings", "Ctrl+Shift+Alt+S"},
    {"quit", "Ctrl+Shift+Alt+Q"},
    {"moveUp", "Ctrl+Shift+Alt+Up"},
    {"moveDown", "Ctrl+Shift+Alt+Down"},
    {"moveLeft", "Ctrl+Shift+Alt+Left"},
    {"moveRight", "Ctrl+Shift+Alt+Right"},
}};

using HotkeyList = std::vector<std::pair<std::string, std::string>>;  // (action, accelerator)


HotkeyList build_hotkey_list(const Json& value);
void apply_hotkey_list(App& app, const HotkeyList& list);
void apply_hotkeys(App& app, const std::string& hotkeys_json);
// Parses and registers one accelerator for the action; false when either fails.
bool register_hotkey(App& app, const std::string& action, const std::string& accelerator);
void handle_hotkey(const std::string& action, App& app, KeyState state);

}  // namespace glint
