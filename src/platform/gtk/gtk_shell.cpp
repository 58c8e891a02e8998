/*
 * Runs the Shell interface on GTK and GLib. The constructor records the calling thread as the UI
 * thread, initialises GTK, starts a pool of up to four worker threads and creates the tray and
 * hotkey hosts. Work crosses threads as heap-allocated Closures, each run once and then freed,
 * either as idle and timeout sources on the main loop or as pool tasks. Tray and hotkey calls go
 * through on_ui and wait for their result. run stores the handlers, queues setup as a
 * high-priority idle source and enters gtk_main; a failed setup ends the process with status 1.
 */
#include "platform/gtk/gtk_shell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/gtk/gtk_win.h"
#include "platform/thread.h"

namespace glint::gtk {

namespace {

// Carries a std::function through a single gpointer; whoever runs it owns it and deletes it.
struct Closure {
  std::function<void()> fn;
};

// Returning G_SOURCE_REMOVE makes each idle or timeout closure run once; the unique_ptr then frees
// it.
gboolean run_closure(gpointer p) {
  std::unique_ptr<Closure> c(static_cast<Closure*>(p));
  c->fn();
  return G_SOURCE_REMOVE;
}

void pool_run(gpointer data, gpointer) {
  std::unique_ptr<Closure> c(static_cast<Closure*>(data));
  c->fn();
}

GdkPixbuf* window_icon() {
  // Decoded on the first call only. The extra reference keeps the pixbuf alive after the loader is
  // released. A failed decode stays null, so no default icon is set.
  static GdkPixbuf* icon = [] {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pb = nullptr;
    if (gdk_pixbuf_loader_write(loader, ICON_ICO, ICON_ICO_SIZE, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pb = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pb) g_object_ref(pb);
    }
    g_object_unref(loader);
    return pb;
  }();
  return icon;
}

}  // namespace

GtkShell::GtkShell(const AppIdentity& identity, int* argc, char*** argv)
    : identity_(identity), ui_thread_(std::this_thread::get_id()) {
  // The see-through windows are composited by WebKit (see apply_paint_mode).
  // Rasterising a small table on the CPU costs less CPU time and memory than
  // through GL, and much less where GL itself runs in software. A choice
  // made in the environment stays.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  gtk_init(argc, argv);
  pool_ = g_thread_pool_new(pool_run, nullptr, 4, FALSE, nullptr);
  tray_ = make_tray_host(this);
  hotkeys_ = make_hotkey_host(this);
  if (GdkPixbuf* icon = window_icon()) gtk_window_set_default_icon(icon);
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
}

GtkShell::~GtkShell() = default;

// The callbacks are copied from handlers_ here, so an icon created before run gets empty ones.
Status GtkShell::create_tray_icon(const TraySpec& spec) {
  return on_ui<Status>(
      [this, spec] { return tray_->create(spec, handlers_.menu_event, handlers_.tray_event); });
}
bool GtkShell::find_tray_icon(const std::string& id) {
  return on_ui<bool>([this, id] { return tray_->has(id); });
}
Status GtkShell::set_tray_visible(const std::string& id, bool visible) {
  return on_ui<Status>([this, id, visible] { return tray_->set_visible(id, visible); });
}

Status GtkShell::register_global_hotkey(const std::string& accelerator,
                                        std::function<void(KeyState)> handler) {
  return on_ui<Status>([this, accelerator, handler] { return hotkeys_->add(accelerator, handler); });
}
Status GtkShell::unregister_all_hotkeys() {
  return on_ui<Status>([this] { return hotkeys_->clear(); });
}

Status GtkShell::show_notification(const std::string& title, const std::string& body) {
  return send_notification(title, body);
}
Status GtkShell::enable_autostart() {
  return autostart_enable();
}
Status GtkShell::disable_autostart() {
  return autostart_disable();
}
std::optional<bool> GtkShell::is_autostart_enabled() {
  return autostart_query();
}

Status GtkShell::open_in_shell(const std::string& target) {
  GError* err = nullptr;
  std::string uri = target;
  // An absolute path becomes a file URI. If g_filename_to_uri fails, the path is passed on
  // unchanged, as is any other target.
  if (!target.empty() && target[0] == '/') {
    gchar* u = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (u) uri = u;
    g_free(u);
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "cannot open";
    if (err) g_error_free(err);
    return Status::fail(msg);
  }
  return {};
}

// _exit skips destructors and atexit handlers, so the stdio buffers are flushed by hand first.
void GtkShell::exit_app() {
  std::fflush(nullptr);
  _exit(0);
}

std::optional<std::filesystem::path> GtkShell::resolve_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored. For example, HOME=/home/a gives
  // /home/a/.local/share followed by identity_.identifier.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / identity_.identifier;
}

std::optional<std::string> GtkShell::get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Linux has no Windows build number; it reports a system that shows webviews.
std::optional<uint32_t> GtkShell::os_build_number() {
  return UINT32_MAX;
}
bool GtkShell::has_webview() {
  return true;
}

int64_t GtkShell::wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t GtkShell::steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// On the UI thread fn runs before this returns; from any other thread it is queued and runs later
// on the main loop.
void GtkShell::post_to_ui_thread(std::function<void()> fn) {
  if (on_ui_thread()) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new Closure{std::move(fn)}, nullptr);
}

bool GtkShell::on_ui_thread() { return std::this_thread::get_id() == ui_thread_; }

void GtkShell::spawn_task(std::function<void()> fn) {
  g_thread_pool_push(pool_, new Closure{std::move(fn)}, nullptr);
}

void GtkShell::run_after(int64_t delay_ms, std::function<void()> fn) {
  // Negative delays become 0 and longer ones are capped, so 5000000000 becomes 2147483647. The
  // timeout starts when the posted step runs on the UI thread, not at this call.
  const guint ms = guint(std::clamp<int64_t>(delay_ms, 0, INT32_MAX));
  auto* c = new Closure{std::move(fn)};
  post_to_ui_thread([ms, c] { g_timeout_add(ms, run_closure, c); });
}

bool GtkShell::spawn_thread(const std::string& name, std::function<void()> fn) {
  return platform::start_detached(name, std::move(fn));
}

int GtkShell::run(AppHandlers handlers) {
  handlers_ = std::move(handlers);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<GtkShell*>(p);
        // A missing setup handler counts as success. A failure prints its error and leaves through
        // _exit without returning to the loop.
        Status s = self->handlers_.setup ? self->handlers_.setup() : Status{};
        if (!s) {
          std::fprintf(stderr, "torvaglint: start failed: %s\n", s.error().c_str());
          std::fflush(nullptr);
          _exit(1);
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  return 0;
}

}  // namespace glint::gtk
