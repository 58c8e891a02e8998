// The setup hook, the mode choice and the chart window.
#pragma once

#include <optional>
#include <string>

#include "main/app.h"

namespace glint {

Status setup(App& app);
// Registers the hotkeys and shows or hides the tray icon as state.json says.
// Native mode calls it again once it reads a state.json that another program
// held at the start, when the setup could only take the defaults.
void apply_state_file_settings(App& app);
void open_chart(App& app, const std::string& secid, const std::string& name);
void close_chart(App& app);

}  // namespace glint
