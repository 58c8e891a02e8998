// Placeholder tray until the AppIndicator tray lands: remembers the icon.
#include "platform/gtk/desktop.h"

namespace glint::gtk {

namespace {
class MemoryTray : public TrayHost {
 public:
  Status create(const TraySpec& spec, std::function<void(const std::string&)>,
                std::function<void(const TrayEvent&)>) override {
    id_ = spec.id;
    return {};
  }
  bool has(const std::string& id) override { return !id_.empty() && id == id_; }
  Status set_visible(const std::string& id, bool) override {
    return has(id) ? Status{} : Status::fail("no tray icon");
  }

 private:
  std::string id_;
};
}  // namespace

std::unique_ptr<TrayHost> make_tray_host(GtkShell*) { return std::make_unique<MemoryTray>(); }

}  // namespace glint::gtk
