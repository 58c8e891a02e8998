// The tray icon as an AppIndicator (StatusNotifierItem). Without a tray host
// on the session bus the library falls back to an XEmbed icon, or shows
// nothing: either way the program runs on.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/gtk/desktop.h"

namespace glint::gtk {

namespace {

constexpr const char* ICON_NAME = "torvaglint-tray";

// Writes the tray PNG where the tray host can read it: a private folder under
// XDG_RUNTIME_DIR, else a fresh temporary one. The folder, or none.
std::optional<std::string> write_tray_icon() {
  std::string dir;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && g_path_is_absolute(runtime)) {
    dir = std::string(runtime) + "/torvaglint";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) dir.clear();
  }
  if (dir.empty()) {
    gchar* tmp = g_dir_make_tmp("torvaglint-XXXXXX", nullptr);
    if (!tmp) return std::nullopt;
    dir = tmp;
    g_free(tmp);
  }
  const std::string file = dir + "/" + ICON_NAME + ".png";
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(TRAY_PNG), gssize(TRAY_PNG_SIZE),
                           nullptr))
    return std::nullopt;
  return dir;
}

// D-Bus object paths take letters, digits and "_" only.
std::string indicator_id(const std::string& id) {
  std::string out = "torvaglint_";
  for (char c : id) out += g_ascii_isalnum(c) ? c : '_';
  return out;
}

struct Action {
  std::function<void()> fn;
};

void connect_action(GtkWidget* item, std::function<void()> fn) {
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) { static_cast<Action*>(p)->fn(); }),
      new Action{std::move(fn)}, [](gpointer p, GClosure*) { delete static_cast<Action*>(p); },
      GConnectFlags(0));
}

class IndicatorTray : public TrayHost {
 public:
  Status create(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                std::function<void(const TrayEvent&)> on_event) override {
    if (indicator_) return Status::fail("the tray icon exists already");
    const auto icon_dir = write_tray_icon();
    const std::string id = indicator_id(spec.id);
    indicator_ =
        icon_dir ? app_indicator_new_with_path(id.c_str(), ICON_NAME,
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str())
                 : app_indicator_new(id.c_str(), "application-x-executable",
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return Status::fail("cannot create the tray icon");
    app_indicator_set_title(indicator_, spec.tooltip.c_str());

    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      connect_action(mi, [on_menu, id = item.id] {
        if (on_menu) on_menu(id);
      });
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    // AppIndicator never reports a left click (it opens the menu); its
    // secondary activation (a middle click on most tray hosts) stands in for
    // it. The library only activates a visible item of the menu, so the item
    // sits in the submenu of a hidden one: it never shows.
    GtkWidget* holder = gtk_menu_item_new_with_label(spec.tooltip.c_str());
    GtkWidget* submenu = gtk_menu_new();
    GtkWidget* click = gtk_menu_item_new_with_label(spec.tooltip.c_str());
    connect_action(click, [on_event] {
      if (on_event) on_event(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
    });
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), click);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(holder), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), holder);
    gtk_widget_show_all(menu);
    gtk_widget_hide(holder);
    gtk_widget_set_no_show_all(holder, TRUE);

    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator_, click);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    id_ = spec.id;
    return {};
  }

  bool has(const std::string& id) override { return indicator_ && id == id_; }

  Status set_visible(const std::string& id, bool visible) override {
    if (!has(id)) return Status::fail("no tray icon");
    app_indicator_set_status(indicator_,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

 private:
  AppIndicator* indicator_ = nullptr;  // lives until the process ends
  std::string id_;
};

}  // namespace

std::unique_ptr<TrayHost> make_tray_host(GtkShell*) { return std::make_unique<IndicatorTray>(); }

}  // namespace glint::gtk
