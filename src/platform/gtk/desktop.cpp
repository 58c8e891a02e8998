#include "platform/gtk/desktop.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <mutex>

namespace glint::gtk {

namespace {

struct MenuChoice {
  std::function<void(const std::string&)> on_menu;
  std::string id;
};

}  // namespace

Status popup_menu(GtkWidget* window, std::optional<MenuAnchor> at, const std::vector<MenuItem>& items,
                  std::function<void(const std::string&)> on_menu) {
  GdkWindow* over = gtk_widget_get_window(window);
  if (!over || !gtk_widget_get_visible(window)) return Status::fail("the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(over));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Status::fail("no pointer to place the menu at");
  if (!at) {
    MenuAnchor here;  // the time stays GDK_CURRENT_TIME
    gdk_window_get_device_position(over, pointer, &here.x, &here.y, nullptr);
    at = here;
  }
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    auto* choice = new MenuChoice{on_menu, item.id};
    g_signal_connect_data(
        mi, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          auto* c = static_cast<MenuChoice*>(p);
          if (c->on_menu) c->on_menu(c->id);
        }),
        choice, [](gpointer p, GClosure*) { delete static_cast<MenuChoice*>(p); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  // The menu goes once its item has been handled: "deactivate" comes before
  // "activate", so the destruction waits for an idle turn.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                     g_idle_add(
                         [](gpointer w) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                   }),
                   nullptr);
  // The press as GTK would have handed it to a button handler: the menu takes
  // its pointer grab, button and time from it.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(over));
  trigger->button.send_event = TRUE;
  trigger->button.time = at->time;
  trigger->button.x = at->x;
  trigger->button.y = at->y;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger, pointer);
  const GdkRectangle rect{at->x, at->y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), over, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
  return {};
}

Status send_notification(const std::string& title, const std::string& body) {
  // Talking to the notification service can block for seconds when none runs.
  static std::once_flag once;
  static GThreadPool* pool = nullptr;
  std::call_once(once, [] {
    pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
          auto* n = static_cast<std::pair<std::string, std::string>*>(data);
          if (!notify_is_initted()) notify_init("Torvaglint");
          // The body holds outside text (security names): a server that reads
          // markup must see it as plain text.
          std::string body = n->second;
          GList* caps = notify_get_server_caps();
          if (g_list_find_custom(caps, "body-markup", reinterpret_cast<GCompareFunc>(g_strcmp0))) {
            gchar* esc = g_markup_escape_text(body.c_str(), -1);
            body = esc;
            g_free(esc);
          }
          g_list_free_full(caps, g_free);
          NotifyNotification* nn = notify_notification_new(n->first.c_str(), body.c_str(), nullptr);
          (void)notify_notification_show(nn, nullptr);  // a missing service is not the caller's concern
          g_object_unref(nn);
          delete n;
        },
        nullptr, 1, FALSE, nullptr);
  });
  g_thread_pool_push(pool, new std::pair<std::string, std::string>(title, body), nullptr);
  return {};
}

}  // namespace glint::gtk
