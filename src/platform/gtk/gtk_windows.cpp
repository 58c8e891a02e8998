/*
 * Creates and drives the program's top-level GTK windows. Each public call hops to the UI thread
 * through on_ui, looks up the GtkWin record by label in windows_, and acts on its GtkWindow, so an
 * unknown label gives a failed Status or an empty optional. build_window_here creates the window,
 * has build_view add its webview, connects the window's signals with the record as their data, and
 * then stores the record. Every show goes through show_win, which holds it back until the page has
 * committed. Positions cross this boundary in physical pixels, converted here with the widget's or
 * monitor's GDK scale factor.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/gtk/gtk_win.h"

namespace glint::gtk {

namespace {

// Records only single presses; double and triple clicks come as other event types and are skipped.
// Root coordinates are kept because gtk_window_begin_move_drag takes them for start_dragging. A
// right press also stores its place relative to the window's origin as the anchor for the next
// context menu. Returning FALSE lets the webview still receive the press.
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

// Fires for moves and resizes alike; on_window_moved drops the ones that leave the position
// unchanged.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->shell->on_window_moved(*win);
  return FALSE;
}

// TRUE stops GTK's default handling and keeps the window open; that happens only when
// on_close_requested reports the close as cancelled.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  return win->shell->on_close_requested(*win) ? TRUE : FALSE;
}

// An empty input region lets every pointer event fall through to whatever lies beneath the window;
// a null region restores the default shape covering the whole window. Before the window is
// realised there is no GdkWindow, so nothing is done here and on_realize applies the shape later.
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

// Runs once the GdkWindow exists, so a click-through state set while the window was never shown
// still takes effect.
void on_realize(GtkWidget*, gpointer data) {
  apply_input_shape(*static_cast<GtkWin*>(data));
}

}  // namespace

// A see-through window needs an RGBA visual, which shows as such only while a
// compositing manager runs.
GdkVisual* wanted_visual(GtkWidget* window) {
  // Falls back to the system visual when the screen has no RGBA visual or nothing composites;
  // apply_paint_mode then sees a depth other than 32 and paints the page opaque.
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  return rgba && gdk_screen_is_composited(screen) ? rgba : gdk_screen_get_system_visual(screen);
}

// Hides a shown window so that it shows again where it was.
void hide_keeping_place(GtkWin& w) {
  // The position is read before hiding and set again afterwards so that the next show puts the
  // window back at that place.
  GtkWindow* gw = GTK_WINDOW(w.window);
  int x = 0, y = 0;
  gtk_window_get_position(gw, &x, &y);
  gtk_widget_hide(w.window);
  gtk_window_move(gw, x, y);
}

void show_win(GtkWin& w, bool focus) {
  // Until the page commits, a show is only remembered; focus is ORed in so that a later plain show
  // cannot drop an earlier focus request. show_when_committed replays it.
  if (!w.page_committed) {
    w.show_pending = true;
    w.focus_pending = w.focus_pending || focus;
    return;
  }
  gtk_widget_show(w.window);
  // Reapplied on each show so the current click-through state holds on the mapped window.
  apply_input_shape(w);
  if (focus) gtk_window_present(GTK_WINDOW(w.window));
}

// Returns nullptr for an unknown label. Callers here reach it inside on_ui or from signal
// handlers, both on the UI thread.
GtkWin* GtkShell::win(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::find_window(const std::string& label) {
  return on_ui<bool>([this, label] { return win(label) != nullptr; });
}

Status GtkShell::build_window(const WindowSpec& spec) {
  // The spec is copied into the task because it may run on the UI thread while this caller blocks
  // on the result.
  return on_ui<Status>([this, spec] { return build_window_here(spec); });
}

Status GtkShell::build_window_here(const WindowSpec& spec) {
  // Labels are unique keys of windows_; a duplicate is refused before anything is created.
  if (win(spec.label)) return Status::fail("a window with the label `" + spec.label + "` already exists");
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
  // The visual is fixed before the window is realised. App-paintable keeps GTK from painting an
  // opaque background under the view.
  if (spec.transparent) {
    gtk_widget_set_visual(w->window, wanted_visual(w->window));
    gtk_widget_set_app_paintable(w->window, TRUE);
  }
  // For a resizable window the size is only the initial default, with an optional minimum through
  // geometry hints; a fixed window takes it as a size request instead.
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

  // build_view must run first: it creates w->view, which the button-press handler is connected to.
  build_view(*wp, spec.page);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), wp);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), wp);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), wp);
  g_signal_connect(w->window, "realize", G_CALLBACK(on_realize), wp);
  // The unique_ptr moves into the map but the GtkWin stays at wp, the address every connected
  // handler holds.
  windows_[spec.label] = std::move(w);
  // Marks the show as pending; the window is mapped once its page commits.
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
    // Clearing the pending flags keeps a later page commit from showing a window hidden in the
    // meantime.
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
// Centres on the work area of the monitor holding the window, else the primary, else the first.
// For example, a work area at x 0 and 1920 wide with an 800-wide window gives x = 0 + (1920 - 800)
// / 2 = 560. With no monitor the window stays put and the call still succeeds.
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
    // A pending show counts as visible, so a window waiting for its page already reads as shown.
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
    // Logical to physical: a window at (100, 50) with scale 2 reports (200, 100).
    return PhysPos{int32_t(x * s), int32_t(y * s)};
  });
}

Status GtkShell::move_window(const std::string& label, PhysPos pos) {
  return on_ui<Status>([this, label, pos]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    // At least 1 to avoid dividing by zero; the integer division truncates, so x 201 at scale 2
    // moves to 100.
    const int s = std::max(1, gtk_widget_get_scale_factor(w->window));
    gtk_window_move(GTK_WINDOW(w->window), pos.x / s, pos.y / s);
    return {};
  });
}

Status GtkShell::resize_window(const std::string& label, double width, double height) {
  return on_ui<Status>([this, label, width, height]() -> Status {
    GtkWin* w = win(label);
    if (!w) return Status::fail("window `" + label + "` not found");
    // A fixed-size window takes its size from the size request set when it was built, so that
    // request is changed here.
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
    // Geometry is logical; a 1920 by 1080 monitor at scale 2 reports 3840 by 2160.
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

std::optional<Shell::Rect> GtkShell::work_area_at(PhysPos point) {
  return on_ui<std::optional<Rect>>([point]() -> std::optional<Rect> {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || gdk_display_get_n_monitors(d) == 0) return std::nullopt;
    // GDK places the monitors in logical pixels, every one at the same scale on X11.
    const double s = std::max(1, gdk_monitor_get_scale_factor(gdk_display_get_monitor(d, 0)));
    GdkMonitor* m =
        gdk_display_get_monitor_at_point(d, int(std::floor(point.x / s)), int(std::floor(point.y / s)));
    if (!m) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    const int64_t ms = gdk_monitor_get_scale_factor(m);
    // The work area is scaled back to physical pixels with the found monitor's own factor.
    return Rect{r.x * ms, r.y * ms, r.width * ms, r.height * ms};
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

void GtkShell::on_window_moved(GtkWin& w) {
  // Hidden windows report nothing. last_x starts at INT32_MIN, so the first real position is only
  // recorded, never reported.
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
  // Sent in physical pixels, matching get_window_position.
  ev.position = {int32_t(x * s), int32_t(y * s)};
  if (handlers_.window_event) handlers_.window_event(w.label, ev);
}

bool GtkShell::on_close_requested(GtkWin& w) {
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  if (handlers_.window_event) handlers_.window_event(w.label, ev);
  // The window stays open only if the handler, when there is one, set close_cancelled on the
  // event.
  return ev.close_cancelled;
}

}  // namespace glint::gtk
