#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <utility>

#include "build_config.h"
#include "platform/capability.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/desktop.h"
#include "platform/thread.h"
#include "util/json_util.h"

namespace glint::gtk {

namespace {

constexpr const char* SCHEME = "glint";
constexpr const char* ORIGIN = "glint://app";

struct Closure {
  std::function<void()> fn;
};

gboolean run_closure(gpointer p) {
  std::unique_ptr<Closure> c(static_cast<Closure*>(p));
  c->fn();
  return G_SOURCE_REMOVE;
}

void pool_run(gpointer data, gpointer) {
  std::unique_ptr<Closure> c(static_cast<Closure*>(data));
  c->fn();
}

std::string js_string(const std::string& s) {
  return json_to_text(Json(s));
}

}  // namespace

struct GtkWin {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool click_through = false;
  int last_x = INT32_MIN, last_y = INT32_MIN;
  // The last button press in the page, for a window drag that the page starts.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;
  // Where the last right button press was over the window, for the menu the
  // page asks for next; taken by that menu.
  std::optional<MenuAnchor> menu_press;
  // A window is mapped only once its page has committed (see
  // show_when_committed); until then a show or focus is remembered.
  bool page_committed = false;
  bool show_pending = false;
  bool focus_pending = false;
  std::string uri;           // the page, loaded again when its web process ends
  bool transparent = false;  // see-through where the screen can show it
};

// A page call answered on the main thread through the window's webview.
class PageReply : public Reply {
 public:
  PageReply(GtkShell* shell, std::string label, uint64_t id)
      : shell_(shell), label_(std::move(label)), id_(id) {}
  void resolve(Json value) override { send(true, std::move(value)); }
  void reject(Json value) override { send(false, std::move(value)); }

 private:
  void send(bool ok, Json value) {
    GtkShell* shell = shell_;
    std::string label = label_;
    uint64_t id = id_;
    shell->post_to_ui_thread(
        [shell, label, id, ok, value = std::move(value)] { shell->answer(label, id, ok, value); });
  }
  GtkShell* shell_;
  std::string label_;
  uint64_t id_;
};

namespace {

void on_uri_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedPage* page = shell->page(path ? path : "");
  std::optional<std::string> bytes;
  if (page) bytes = decompress_page(*page);
  if (!bytes) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gb = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(gb)));
  webkit_uri_scheme_response_set_content_type(resp, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only the page's own inline script runs: no remote code, and no markup
  // that slips into the page can bring script of its own.
  soup_message_headers_append(headers, "Content-Security-Policy", page->policy);
  soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

bool same_origin(const char* uri) {
  if (!uri) return false;
  const std::string u = uri;
  const std::string o = std::string(ORIGIN) + "/";
  return u.compare(0, o.size(), o) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (!same_origin(webkit_uri_request_get_uri(req))) {
      // Pages never leave the program's origin; links open through the opener.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_script_message_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  win->shell->on_script_message(*win, s);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (ev->type == GDK_BUTTON_PRESS) {
    win->press_button = ev->button;
    win->press_x = gint(ev->x_root);
    win->press_y = gint(ev->y_root);
    win->press_time = ev->time;
    GdkWindow* top = gtk_widget_get_window(win->window);
    if (ev->button == GDK_BUTTON_SECONDARY && top) {
      gint ox = 0, oy = 0;
      gdk_window_get_origin(top, &ox, &oy);
      win->menu_press = MenuAnchor{gint(ev->x_root) - ox, gint(ev->y_root) - oy, ev->time};
    }
  }
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->shell->on_window_moved(*win);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  return win->shell->on_close_requested(*win) ? TRUE : FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the pages bring their own menus
}

void apply_input_shape(GtkWin& w) {
  GdkWindow* gw = gtk_widget_get_window(w.window);
  if (!gw) return;
  if (w.click_through) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
}

void on_realize(GtkWidget*, gpointer data) {
  apply_input_shape(*static_cast<GtkWin*>(data));
}

// A see-through window needs an RGBA visual, which shows as such only while a
// compositing manager runs.
GdkVisual* wanted_visual(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  return rgba && gdk_screen_is_composited(screen) ? rgba : gdk_screen_get_system_visual(screen);
}

// WebKit paints a page with a transparent background wrongly in software:
// each update is drawn over what its reused buffer held, so changed figures
// pile up on the old ones. A window with an RGBA visual keeps its transparent
// background and is composited by WebKit, which clears every frame. A window
// without one shows black behind its page anyway: the page gets that black
// as an opaque background and is painted in software, at a fraction of the
// cost.
void apply_paint_mode(GtkWin& w) {
  const bool see_through = gdk_visual_get_depth(gtk_widget_get_visual(w.window)) == 32;
  const GdkRGBA background{0, 0, 0, see_through ? 0.0 : 1.0};
  webkit_web_view_set_background_color(w.view, &background);
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(w.view),
      see_through ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// A compositing manager started: a see-through window takes the RGBA visual,
// which needs a new X window (hidden and shown again where it was), and the
// painting that fits it. One that stops leaves the windows as they are: an
// RGBA window still paints right without it, and WebKit does not come back
// from compositing to software painting.
void on_composited_changed(GdkScreen*, gpointer data) {
  static_cast<GtkShell*>(data)->refit_see_through_windows();
}

// Hides a shown window so that it shows again where it was.
void hide_keeping_place(GtkWin& w) {
  GtkWindow* gw = GTK_WINDOW(w.window);
  int x = 0, y = 0;
  gtk_window_get_position(gw, &x, &y);
  gtk_widget_hide(w.window);
  gtk_window_move(gw, x, y);
}

void show_win(GtkWin& w, bool focus) {
  if (!w.page_committed) {
    w.show_pending = true;
    w.focus_pending = w.focus_pending || focus;
    return;
  }
  gtk_widget_show(w.window);
  apply_input_shape(w);
  if (focus) gtk_window_present(GTK_WINDOW(w.window));
}

// Software-painted views that share one web process never start their pages
// when their windows are mapped before that process has taken the load, so a
// window is mapped once its page has committed (or failed, or lost its web
// process: an empty window beats none).
void show_when_committed(GtkWin& w) {
  if (w.page_committed) return;
  w.page_committed = true;
  const bool show = w.show_pending, focus = w.focus_pending;
  w.show_pending = w.focus_pending = false;
  if (show) show_win(w, focus);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
    show_when_committed(*static_cast<GtkWin*>(data));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  show_when_committed(*static_cast<GtkWin*>(data));
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<GtkWin*>(data);
  show_when_committed(*w);
  w->shell->on_web_process_ended(*w, reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                         ? "exceeded its memory limit"
                                         : "terminated");
}

GdkPixbuf* window_icon() {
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

void GtkShell::refit_see_through_windows() {
  for (auto& [label, w] : windows_) {
    if (!w->transparent) continue;
    GdkVisual* visual = wanted_visual(w->window);
    if (gdk_visual_get_depth(visual) != 32 || visual == gtk_widget_get_visual(w->window)) continue;
    const bool shown = gtk_widget_get_visible(w->window);
    hide_keeping_place(*w);
    gtk_widget_unrealize(w->window);
    gtk_widget_set_visual(w->window, visual);
    apply_paint_mode(*w);
    if (shown) gtk_widget_show(w->window);
  }
}

GtkShell::~GtkShell() = default;

const EmbeddedPage* GtkShell::page(const std::string& path) const {
  return find_page(path);
}
const std::string& GtkShell::scheme_origin() const {
  static const std::string o = ORIGIN;
  return o;
}

template <class T>
T GtkShell::on_ui(std::function<T()> fn) {
  if (on_ui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = task->get_future();
  post_to_ui_thread([task] { (*task)(); });
  return result.get();
}

GtkWin* GtkShell::win(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::find_window(const std::string& label) {
  return on_ui<bool>([this, label] { return win(label) != nullptr; });
}

Status GtkShell::build_window(const WindowSpec& spec) {
  return on_ui<Status>([this, spec] { return build_window_here(spec); });
}

Status GtkShell::build_window_here(const WindowSpec& spec) {
  if (win(spec.label)) return Status::fail("a window with the label `" + spec.label + "` already exists");
  if (!web_context_) {
    auto dir = resolve_data_dir();
    std::string base = dir ? (*dir / "webview").string() : std::string();
    WebKitWebsiteDataManager* dm =
        base.empty()
            ? webkit_website_data_manager_new(nullptr)
            : webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                              (base + "/cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    webkit_web_context_register_uri_scheme(web_context_, SCHEME, on_uri_scheme, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, SCHEME);
  }
  auto w = std::make_unique<GtkWin>();
  GtkWin* wp = w.get();
  w->shell = this;
  w->label = spec.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_decorated(gw, spec.decorations);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
  gtk_window_set_resizable(gw, spec.resizable);
  gtk_window_set_role(gw, spec.label.c_str());
  w->transparent = spec.transparent;
  if (spec.transparent) {
    gtk_widget_set_visual(w->window, wanted_visual(w->window));
    gtk_widget_set_app_paintable(w->window, TRUE);
  }
  if (spec.resizable) {
    gtk_window_set_default_size(gw, int(spec.width), int(spec.height));
    if (spec.min_size) {
      GdkGeometry geo{};
      geo.min_width = int(spec.min_size->first);
      geo.min_height = int(spec.min_size->second);
      gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
  } else {
    gtk_widget_set_size_request(w->window, int(spec.width), int(spec.height));
  }
  if (spec.position) gtk_window_move(gw, spec.position->x, spec.position->y);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, "script-message-received::glint", G_CALLBACK(on_script_message_cb), wp);
  webkit_user_content_manager_register_script_message_handler(ucm, "glint");
  // Every window's page runs in the first window's web process: one process
  // instead of one per window. Windows are never destroyed, so that view
  // lives as long as the program.
  if (process_view_) {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", process_view_,
                                           "user-content-manager", ucm, nullptr));
  } else {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                           "user-content-manager", ucm, nullptr));
    process_view_ = w->view;
  }
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Opaque pages are painted in software: a few cells at a time cost far less
  // than a GL compositor with its threads and buffers for every view.
  if (w->transparent)
    apply_paint_mode(*w);
  else
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), wp);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), wp);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), wp);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), wp);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), wp);
  g_signal_connect(w->window, "realize", G_CALLBACK(on_realize), wp);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), wp);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), wp);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), wp);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  w->uri = std::string(ORIGIN) + "/" + spec.page;
  webkit_web_view_load_uri(w->view, w->uri.c_str());
  windows_[spec.label] = std::move(w);
  if (spec.visible) show_win(*wp, false);
  return {};
}

Status GtkShell::with_window(const std::string& label, std::function<void(GtkWin&)> fn) {
  return on_ui<Status>([this, label, fn]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    fn(*w);
    return {};
  });
}

Status GtkShell::show_window(const std::string& label) {
  return with_window(label, [](GtkWin& w) { show_win(w, false); });
}

Status GtkShell::hide_window(const std::string& label) {
  return with_window(label, [](GtkWin& w) {
    w.show_pending = w.focus_pending = false;
    gtk_widget_hide(w.window);
  });
}
Status GtkShell::unminimize_window(const std::string& label) {
  return with_window(label, [](GtkWin& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}
Status GtkShell::focus_window(const std::string& label) {
  return with_window(label, [](GtkWin& w) { show_win(w, true); });
}
Status GtkShell::center_window(const std::string& label) {
  return with_window(label, [](GtkWin& w) {
    GtkWindow* gw = GTK_WINDOW(w.window);
    GdkDisplay* d = gtk_widget_get_display(w.window);
    GdkWindow* gdkw = gtk_widget_get_window(w.window);
    GdkMonitor* m = gdkw ? gdk_display_get_monitor_at_window(d, gdkw) : gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (m) {
      GdkRectangle area;
      gdk_monitor_get_workarea(m, &area);
      int ww = 0, wh = 0;
      gtk_window_get_size(gw, &ww, &wh);
      gtk_window_move(gw, area.x + (area.width - ww) / 2, area.y + (area.height - wh) / 2);
    }
  });
}

Status GtkShell::set_window_title(const std::string& label, const std::string& title) {
  return on_ui<Status>([this, label, title]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return {};
  });
}

std::optional<bool> GtkShell::is_window_visible(const std::string& label) {
  return on_ui<std::optional<bool>>([this, label]() -> std::optional<bool> {
    GtkWin* w = win(label);
    if (!w) return std::nullopt;
    return w->show_pending || gtk_widget_get_visible(w->window) != FALSE;
  });
}

std::optional<PhysPos> GtkShell::get_window_position(const std::string& label) {
  return on_ui<std::optional<PhysPos>>([this, label]() -> std::optional<PhysPos> {
    GtkWin* w = win(label);
    if (!w) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    const int s = gtk_widget_get_scale_factor(w->window);
    return PhysPos{int32_t(x * s), int32_t(y * s)};
  });
}

Status GtkShell::move_window(const std::string& label, PhysPos pos) {
  return on_ui<Status>([this, label, pos]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    const int s = std::max(1, gtk_widget_get_scale_factor(w->window));
    gtk_window_move(GTK_WINDOW(w->window), pos.x / s, pos.y / s);
    return {};
  });
}

Status GtkShell::resize_window(const std::string& label, double width, double height) {
  return on_ui<Status>([this, label, width, height]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    if (gtk_window_get_resizable(GTK_WINDOW(w->window)))
      gtk_window_resize(GTK_WINDOW(w->window), int(width), int(height));
    else
      gtk_widget_set_size_request(w->window, int(width), int(height));
    return {};
  });
}

std::optional<double> GtkShell::get_scale_factor(const std::string& label) {
  return on_ui<std::optional<double>>([this, label]() -> std::optional<double> {
    GtkWin* w = win(label);
    if (!w) return std::nullopt;
    return double(gtk_widget_get_scale_factor(w->window));
  });
}

std::optional<MonitorInfo> GtkShell::get_primary_monitor() {
  return on_ui<std::optional<MonitorInfo>>([]() -> std::optional<MonitorInfo> {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int s = gdk_monitor_get_scale_factor(m);
    return MonitorInfo{int64_t(r.width) * s, int64_t(r.height) * s, double(s)};
  });
}

std::vector<Shell::Rect> GtkShell::monitor_areas() {
  return on_ui<std::vector<Rect>>([] {
    std::vector<Rect> out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int s = gdk_monitor_get_scale_factor(m);
      out.push_back({int64_t(r.x) * s, int64_t(r.y) * s, int64_t(r.width) * s, int64_t(r.height) * s});
    }
    return out;
  });
}

Status GtkShell::pin_window_on_top(const std::string& label, bool on) {
  return on_ui<Status>([this, label, on]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
    return {};
  });
}

Status GtkShell::set_click_through(const std::string& label, bool on) {
  return on_ui<Status>([this, label, on]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    w->click_through = on;
    apply_input_shape(*w);  // a hidden window gets it when it is realised
    return {};
  });
}

Status GtkShell::broadcast_event(const std::string& name, const Json& payload) {
  const std::string script = "window.__GLINT_EVENT__ && window.__GLINT_EVENT__(" + js_string(name) + ", " +
                             json_to_text(payload) + ");";
  post_to_ui_thread([this, script] {
    for (auto& [label, w] : windows_)
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  });
  return {};
}

Status GtkShell::open_context_menu(const std::string& label, const std::vector<MenuItem>& items) {
  return on_ui<Status>([this, label, items]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    // The page asks once per right click; a menu opened otherwise (the
    // keyboard's menu key) must not reuse an old press.
    const std::optional<MenuAnchor> at = std::exchange(w->menu_press, std::nullopt);
    return popup_menu(w->window, at, items, handlers_.menu_event);
  });
}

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

void GtkShell::exit_app() {
  std::fflush(nullptr);
  _exit(0);
}

std::optional<std::filesystem::path> GtkShell::resolve_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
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

void GtkShell::on_window_moved(GtkWin& w) {
  if (!gtk_widget_get_visible(w.window)) return;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
  if (x == w.last_x && y == w.last_y) return;
  const bool first = w.last_x == INT32_MIN;
  w.last_x = x, w.last_y = y;
  if (first) return;  // the window manager placing a new window is not a move
  const int s = gtk_widget_get_scale_factor(w.window);
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Moved;
  ev.position = {int32_t(x * s), int32_t(y * s)};
  if (handlers_.window_event) handlers_.window_event(w.label, ev);
}

// Every view shares one web process, so its end stops every page at once:
// each view reports it. The first report logs it and schedules one reload of
// every page; a process that keeps ending is reloaded less and less often.
void GtkShell::on_web_process_ended(GtkWin& w, const char* reason) {
  if (reload_pending_) return;
  reload_pending_ = true;
  reload_delay_ms_ = web_reload_delay(steady_ms() - last_reload_ms_, reload_delay_ms_);
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::PageProcessEnded;
  ev.reason = reason;
  if (handlers_.window_event) handlers_.window_event(w.label, ev);
  run_after(reload_delay_ms_, [this] { reload_pages(); });
}

void GtkShell::reload_pages() {
  reload_pending_ = false;
  last_reload_ms_ = steady_ms();
  for (auto& [label, w] : windows_) {
    // A shown view would not start its new page (see show_when_committed):
    // hide it until the page has committed, then show it where it was.
    if (gtk_widget_get_visible(w->window)) {
      hide_keeping_place(*w);
      w->show_pending = true;
    }
    w->page_committed = false;
    webkit_web_view_load_uri(w->view, w->uri.c_str());
  }
}

int64_t web_reload_delay(int64_t since_last_reload_ms, int64_t previous_delay_ms) {
  if (since_last_reload_ms >= WEB_PROCESS_STABLE_MS) return WEB_RELOAD_FIRST_MS;
  return std::min(previous_delay_ms * 2, WEB_RELOAD_MAX_MS);
}

bool GtkShell::on_close_requested(GtkWin& w) {
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  if (handlers_.window_event) handlers_.window_event(w.label, ev);
  return ev.close_cancelled;
}

void GtkShell::answer(const std::string& label, uint64_t id, bool ok, const Json& value) {
  GtkWin* w = win(label);
  if (!w) return;
  const std::string script = "window.__GLINT_REPLY__ && window.__GLINT_REPLY__(" + std::to_string(id) + ", " +
                             (ok ? "true" : "false") + ", " + json_to_text(value) + ");";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkShell::on_script_message(GtkWin& w, const std::string& text) {
  // Only the program's own pages get answers.
  if (!same_origin(webkit_web_view_get_uri(w.view))) return;
  auto msg = parse_lenient_json(text);
  if (!msg || !msg->is_object()) return;
  const Json* id = member(*msg, "id");
  const std::string* cmd = member_string(*msg, "cmd");
  if (!id || !id->is_number_unsigned() || !cmd) return;
  const uint64_t call_id = id->get<uint64_t>();
  const Json* args = member(*msg, "args");
  Json a = args && args->is_object() ? *args : Json::object();
  if (cmd->rfind("plugin:", 0) == 0) {
    shell_command(w, call_id, *cmd, a);
    return;
  }
  CommandCall call{*cmd, std::move(a), w.label, std::make_shared<PageReply>(this, w.label, call_id)};
  if (!handlers_.command || !handlers_.command(call))
    answer(w.label, call_id, false, "command " + *cmd + " not found");
}

void GtkShell::shell_command(GtkWin& w, uint64_t id, const std::string& cmd, const Json& args) {
  if (!capability_allows(w.label, cmd)) {
    answer(w.label, id, false, cmd + " not allowed");
    return;
  }
  auto done = [&](Status s) { answer(w.label, id, s.ok(), s.ok() ? Json(nullptr) : Json(s.error())); };
  if (cmd == "plugin:window|hide") return done(hide_window(w.label));
  if (cmd == "plugin:window|show") return done(show_window(w.label));
  if (cmd == "plugin:window|set_focus") return done(focus_window(w.label));
  if (cmd == "plugin:window|unminimize") return done(unminimize_window(w.label));
  if (cmd == "plugin:window|start_dragging") {
    if (w.press_button == 0) return done(Status::fail("no button press to drag from"));
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), gint(w.press_button), w.press_x, w.press_y,
                               w.press_time);
    return done({});
  }
  if (cmd == "plugin:event|emit") {
    const std::string* name = member_string(args, "event");
    if (!name) return done(Status::fail("event name missing"));
    const Json* payload = member(args, "payload");
    return done(broadcast_event(*name, payload ? *payload : Json(nullptr)));
  }
  if (cmd == "plugin:opener|open_url") {
    const std::string* url = member_string(args, "url");
    if (!url || !opener_allows(*url)) return done(Status::fail("URL not allowed"));
    return done(open_in_shell(*url));
  }
  answer(w.label, id, false, cmd + " not found");
}

void GtkShell::evaluate_for_test(const std::string& label, const std::string& body,
                                 std::function<void(std::string)> done) {
  GtkWin* w = win(label);
  if (!w) return done("error: window `" + label + "` not found");
  using Done = std::function<void(std::string)>;
  auto* cb = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
        std::string out;
        if (!v) {
          out = std::string("error: ") + (err ? err->message : "no result");
          if (err) g_error_free(err);
        } else {
          char* text = jsc_value_to_string(v);
          out = text ? text : "";
          g_free(text);
          g_object_unref(v);
        }
        (*done)(out);
      },
      cb);
}

}  // namespace glint::gtk
