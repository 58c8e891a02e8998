// The command dispatcher and the general commands the pages call.
#pragma once

#include <optional>
#include <string>

#include "main/app.h"

namespace glint {

// Matches the name against the command table, checks the argument kinds and
// runs the command (backend commands as tasks). False: no such command.
bool dispatch_command(App& app, CommandCall& call);

// Why a call's arguments were refused, or none when they fit the command.
// Unknown names give none; dispatch_command reports those as not handled.
std::optional<std::string> check_command_args(const std::string& name, const Json& args);

Status emit_state_changed(App& app);

std::optional<std::string> get_state(App& app);
void set_state(App& app, const std::string& payload);
std::string get_deploy_config();
Json get_app_info();
void notify(App& app, const std::string& title, const std::string& body);
std::string get_chart_info(App& app);
void log_msg(App& app, const std::string& msg);

}  // namespace glint
