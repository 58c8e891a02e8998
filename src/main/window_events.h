// Window events (moves, close requests) and the position and visibility files.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "main/app.h"

namespace glint {

void handle_window_event(App& app, const std::string& label, WindowEvent& event);
std::optional<LogicalPos> read_window_pos(App& app, const std::string& file_name);
std::pair<bool, bool> read_winvis(App& app);
void store_winvis(App& app, const std::string& label, bool visible);

}  // namespace glint
