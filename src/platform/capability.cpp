/*
 * Two checks against lists fixed in build_config: whether a window may run a shell command, and
 * whether a URL's scheme may be opened.
 */
#include "platform/capability.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "build_config.h"

namespace glint {

// Turns "plugin:ns|cmd" into "ns:cmd" and looks that up in CAPABILITY_ALLOW, so
// "plugin:shell|open" is checked as "shell:open". This happens only for a label listed in
// CAPABILITY_WINDOWS. Text without the prefix or a "|" is refused, and the split is at the first
// "|".
bool capability_allows(std::string_view label, std::string_view cmd) {
  const auto& wins = build::CAPABILITY_WINDOWS;
  if (std::find(std::begin(wins), std::end(wins), label) == std::end(wins)) return false;
  constexpr std::string_view prefix = "plugin:";
  if (cmd.substr(0, prefix.size()) != prefix) return false;
  cmd.remove_prefix(prefix.size());
  const size_t bar = cmd.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string perm = std::string(cmd.substr(0, bar)) + ":" + std::string(cmd.substr(bar + 1));
  const auto& allow = build::CAPABILITY_ALLOW;
  return std::find(std::begin(allow), std::end(allow), perm) != std::end(allow);
}

bool opener_allows(std::string_view url) {
  // A URL with no colon, or one starting with a colon, has no scheme and is refused.
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    scheme += char(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme == "http" || scheme == "https") {
    // An address needs a host: "https:evil" or "https:/x" is not one.
    if (url.substr(colon, 3) != "://" || url.size() <= colon + 3) return false;
  }
  const auto& schemes = build::OPENER_SCHEMES;
  if (std::find(std::begin(schemes), std::end(schemes), scheme) == std::end(schemes)) return false;
  // Control characters could split a command line further down.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace glint
