// The windows' permission set for the shell's own commands ("plugin:ns|cmd").
// The program's own commands need no permission.
#pragma once

#include <string_view>

namespace glint {

bool capability_allows(std::string_view label, std::string_view shell_command);

// Whether a URL may be opened from a page: scheme mailto, tel, http or https.
bool opener_allows(std::string_view url);

}  // namespace glint
