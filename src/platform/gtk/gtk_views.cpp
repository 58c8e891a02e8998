#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "platform/capability.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/gtk_win.h"
#include "util/json_util.h"

namespace glint::gtk {

namespace {

constexpr const char* SCHEME = "glint";
constexpr const char* ORIGIN = "glint://app";

std::string js_string(const std::string& s) {
  return json_to_text(Json(s));
}

}  // namespace

// A page call answered on the main thread through the window's webview.
class PageReply : public Reply {
 public:
  PageReply(GtkShell* shell, std::string label, PageCallId id)
      : shell_(shell), label_(std::move(label)), id_(std::move(id)) {}
  void resolve(Json value) override { send(true, std::move(value)); }
  void reject(Json value) override { send(false, std::move(value)); }

 private:
  void send(bool ok, Json value) {
    GtkShell* shell = shell_;
    std::string label = label_;
    PageCallId id = id_;
    shell->post_to_ui_thread(
        [shell, label, id, ok, value = std::move(value)] { shell->answer(label, id, ok, value); });
  }
  GtkShell* shell_;
  std::string label_;
  PageCallId id_;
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

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the pages bring their own menus
}

}  // namespace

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

namespace {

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

}  // namespace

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

const EmbeddedPage* GtkShell::page(const std::string& path) const {
  return find_page(path);
}
const std::string& GtkShell::scheme_origin() const {
  static const std::string o = ORIGIN;
  return o;
}

void GtkShell::build_view(GtkWin& w, const std::string& page) {
  GtkWin* wp = &w;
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
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", process_view_,
                                          "user-content-manager", ucm, nullptr));
  } else {
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                          "user-content-manager", ucm, nullptr));
    process_view_ = w.view;
  }
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Opaque pages are painted in software: a few cells at a time cost far less
  // than a GL compositor with its threads and buffers for every view.
  if (w.transparent)
    apply_paint_mode(w);
  else
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), wp);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), wp);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), wp);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), wp);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), wp);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  w.uri = std::string(ORIGIN) + "/" + page;
  webkit_web_view_load_uri(w.view, w.uri.c_str());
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

void GtkShell::answer(const std::string& label, const PageCallId& id, bool ok, const Json& value) {
  GtkWin* w = win(label);
  if (!w) return;
  const std::string script = "window.__GLINT_REPLY__ && window.__GLINT_REPLY__(" +
                             json_to_text(Json(id.page)) + ", " + std::to_string(id.n) + ", " +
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
  const std::string* page = member_string(*msg, "page");
  const PageCallId call_id{page ? *page : std::string(), id->get<uint64_t>()};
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

void GtkShell::shell_command(GtkWin& w, const PageCallId& id, const std::string& cmd, const Json& args) {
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
