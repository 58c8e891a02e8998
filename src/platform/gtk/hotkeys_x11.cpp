// Placeholder until X11 global hotkeys land.
#include "platform/gtk/desktop.h"

namespace glint::gtk {

namespace {
class NoHotkeys : public HotkeyHost {
 public:
  Status add(const std::string&, std::function<void(KeyState)>) override {
    return Status::fail("global hotkeys not available");
  }
  Status clear() override { return {}; }
};
}  // namespace

std::unique_ptr<HotkeyHost> make_hotkey_host(GtkShell*) { return std::make_unique<NoHotkeys>(); }

}  // namespace glint::gtk
