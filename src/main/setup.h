// The setup hook, the mode choice and the chart window.
#pragma once

#include <optional>
#include <string>

#include "main/app.h"

namespace glint {

Status setup(App& app);
void open_chart(App& app, const std::string& secid, const std::string& name);
void close_chart(App& app);

}  // namespace glint
