/* The desktop's notification service as the end-to-end tests need it (Xvfb
 * brings none, and without one no notification is ever sent): owns
 * org.freedesktop.Notifications on the session bus, answers as a minimal
 * server and prints each notification it is given as one line of JSON,
 * {"title":"…","body":"…"}.
 *
 *   glint-notify-daemon   prints "ready" once it owns the name, or "taken"
 *                         and exits when another service has it; then runs
 *                         until killed */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Introspection data for the methods this server answers. Notify takes, in order: app name,
   replaces id, icon, summary, body, actions, hints and timeout, and the g_variant_get format in
   on_call must follow that order. */
static const char INTERFACE_XML[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "</method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

static void print_json_text(const char* s) {
  putchar('"');
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    if (*p == '"' || *p == '\\')
      printf("\\%c", *p);
    else if (*p < 0x20)
      printf("\\u%04x", *p);
    else
      putchar(*p);
  }
  putchar('"');
}

static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)data;
  /* Ids start at 1 and grow with each Notify. The replaces id is not used, so every call gets a
     new id. */
  static guint32 last_id = 0;
  if (strcmp(method, "Notify") == 0) {
    const gchar *title = "", *body = "";
    /* The &s forms borrow strings from params for the length of this call. Only summary and body
       are kept; NULL skips each of the other arguments. */
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", NULL, NULL, NULL, &title, &body, NULL, NULL, NULL);
    fputs("{\"title\":", stdout);
    print_json_text(title);
    fputs(",\"body\":", stdout);
    print_json_text(body);
    fputs("}\n", stdout);
    /* Flushed after each line, so a test that reads the pipe sees every notification at once. */
    fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", ++last_id));
  } else if (strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(ssss)", "glint-notify-daemon", "torvaglint", "1", "1.2"));
  } else {
    /* CloseNotification gets an empty reply; NotificationClosed is never emitted. */
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

static void on_acquired(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  puts("ready");
  fflush(stdout);
}

static void on_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  puts("taken");
  fflush(stdout);
  /* With DO_NOT_QUEUE the request does not wait for the name, so losing it means another service
     holds it, and the process ends. */
  exit(1);
}

int main(void) {
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, NULL);
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  /* The object is registered before the name is requested, so a call that arrives right after
     "ready" finds it. */
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, NULL,
                                    NULL, NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_acquired, on_lost, NULL, NULL);
  /* The loop is never quit; the process ends when it is killed or when on_lost exits. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
