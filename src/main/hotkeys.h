// Global hotkeys: the eight actions, registration with fallback, presses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "main/app.h"

namespace glint {

using HotkeyList = std::vector<std::pair<std::string, std::string>>;  // (action, accelerator)

HotkeyList build_hotkey_list(const Json& value);
void apply_hotkey_list(App& app, const HotkeyList& list);
void apply_hotkeys(App& app, const std::string& hotkeys_json);

}  // namespace glint
