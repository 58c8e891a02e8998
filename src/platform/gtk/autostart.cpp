// Placeholder until the XDG autostart entry lands.
#include "platform/gtk/desktop.h"

namespace glint::gtk {

Status autostart_enable() { return Status::fail("autostart not available"); }
Status autostart_disable() { return Status::fail("autostart not available"); }
std::optional<bool> autostart_query() { return std::nullopt; }

}  // namespace glint::gtk
