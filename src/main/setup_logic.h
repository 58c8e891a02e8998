// The pure decisions of the setup hook, kept apart so tests reach them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell.h"
#include "util/json_util.h"

namespace glint {

struct ModeChoice {
  bool native = false;
  // Native mode was asked for but this build has none: webview runs.
  bool native_unavailable = false;
};

// Native when the variable is present, the OS build cannot be read or is
// below 9200, or the build has no webview windows.
ModeChoice choose_mode(bool native_env_present, std::optional<uint32_t> build_number,
                       bool has_webview, bool has_native);

// Why a state.json text is not kept at start ("not JSON", ...), or none when
// it is: only a text that the lenient reader reads.
std::optional<std::string> state_text_fault(const std::string& text);

// The builder settings of a window (label: main, settings, rank, news, chart).
WindowSpec window_spec(const std::string& label);

struct PinFlags {
  bool pinned = false;
  bool click_through = false;
};
// From the state document: pinned when /cfg/<pin_key> is true; click-through
// when pinned and /cfg/topClickThrough is not false.
PinFlags pin_flags(const Json& doc, const char* pin_key);

}  // namespace glint
