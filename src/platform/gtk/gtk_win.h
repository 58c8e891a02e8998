// What the Linux backend's files share: the record of one window with its
// webview, the helpers that both the windows and the views use, and the call
// that runs on the main thread. Not for the application.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <optional>
#include <string>

#include "platform/gtk/desktop.h"
#include "platform/gtk/gtk_shell.h"

namespace glint::gtk {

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

template <class T>
T GtkShell::on_ui(std::function<T()> fn) {
  if (on_ui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = task->get_future();
  post_to_ui_thread([task] { (*task)(); });
  return result.get();
}

// Windows (gtk_windows.cpp).
GdkVisual* wanted_visual(GtkWidget* window);
void hide_keeping_place(GtkWin& w);
void show_win(GtkWin& w, bool focus);

// Views (gtk_views.cpp).
void apply_paint_mode(GtkWin& w);
void on_composited_changed(GdkScreen*, gpointer data);

}  // namespace glint::gtk
