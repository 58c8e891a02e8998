// The idle floor: what GTK and WebKitGTK cost with nothing happening. Four
// windows the size and kind of the program's main, settings, list and ticker
// windows, their views sharing one web process, each showing a static 26-row
// quote table and no script. The labels given as arguments are shown; the
// others stay hidden, as the program keeps its hidden windows.
// Run: bench_floor main [rank] [news] [settings]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

struct View {
  const char* label;
  int width, height;
  bool framed;
};

constexpr View VIEWS[] = {
    {"main", 720, 220, false},
    {"settings", 780, 640, true},
    {"rank", 360, 280, false},
    {"news", 900, 28, false},
};

// A quote table like the main window's: a header, a code and a Chinese name,
// then ten figures per row.
std::string table_page() {
  static const char* const NAMES[] = {"上证指数", "深证成指", "贵州茅台", "宁德时代", "中国平安",
                                      "腾讯控股", "招商银行", "比亚迪",   "五粮液",   "美的集团",
                                      "隆基绿能", "中信证券", "万科A"};
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
      "html,body{margin:0;background:transparent;color:#fff;font:13px sans-serif}"
      "table{border-collapse:collapse;background:rgba(0,0,0,.5)}td,th{padding:1px 6px;height:20px}"
      "</style></head><body><table><tr>";
  for (const char* h : {"代码", "名称", "最新价", "均价", "涨幅%", "涨跌", "当天收益", "总收益", "收益率%",
                        "买1", "卖1", "分时"})
    html += std::string("<th>") + h + "</th>";
  html += "</tr>";
  for (int r = 0; r < 26; ++r) {
    html += "<tr><td>" + std::to_string(600000 + r) + "</td><td>" + NAMES[r % 13] + "</td>";
    for (int c = 0; c < 10; ++c) html += "<td>" + std::to_string(r * 12 + c) + ".00</td>";
    html += "</tr>";
  }
  return html + "</table></body></html>";
}

bool shown(const char* label, int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], label) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string page = table_page();
  WebKitWebView* first = nullptr;
  for (const View& v : VIEWS) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), v.label);
    gtk_window_set_role(GTK_WINDOW(window), v.label);
    gtk_window_set_decorated(GTK_WINDOW(window), v.framed);
    gtk_widget_set_size_request(window, v.width, v.height);
    if (!v.framed) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
      if (visual && gdk_screen_is_composited(screen)) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    // Related views share the first view's web process.
    WebKitWebView* view = first ? WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(first))
                                : WEBKIT_WEB_VIEW(webkit_web_view_new());
    if (!first) first = view;
    if (!v.framed) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_html(view, page.c_str(), "about:blank");
    if (shown(v.label, argc, argv)) gtk_widget_show(window);
  }
  gtk_main();
  return 0;
}
