// Placeholder bodies until global hotkeys land.
#include "main/hotkeys.h"

namespace glint {

HotkeyList build_hotkey_list(const Json&) { return {}; }
void apply_hotkey_list(App&, const HotkeyList&) {}
void apply_hotkeys(App&, const std::string&) {}

}  // namespace glint
