/*
 * Loads state.json at start, builds the windows and opens or hides the chart window on demand.
 * setup calls load_state first, so every later read of the document sees a usable file or the
 * defaults. It then chooses native or webview mode, builds the main window at a checked position,
 * registers hotkeys and the tray, and applies the main pin. Native mode then hands over to
 * native_start; webview mode goes on to build the wake thread and the settings, rank and news
 * windows. The chart window is reused when it exists; its security travels through app.chart under
 * its mutex and a broadcast event.
 */
#include "main/setup.h"

#include <cmath>
#include <system_error>

#include "main/app_main.h"
#include "main/hotkeys.h"
#include "main/menus.h"
#include "main/positions.h"
#include "main/set_aside.h"
#include "main/setup_logic.h"
#include "main/state_store.h"
#include "main/visibility.h"
#include "main/window_events.h"
#include "platform/fs.h"
#include "util/json_util.h"

namespace glint {

namespace fs = std::filesystem;

// With no variable, a build number of 9000 and a webview, wants_native is true; with no native
// support that gives {false, true}.
ModeChoice choose_mode(bool native_env_present, std::optional<uint32_t> build_number,
                       bool has_webview, bool has_native) {
  const bool wants_native =
      native_env_present || !build_number || *build_number < 9200 || !has_webview;
  // Native runs only when it is both wanted and built in. Otherwise webview runs, and
  // native_unavailable records the wanted-but-missing case that setup logs.
  if (wants_native && has_native) return {true, false};
  return {false, wants_native};
}

std::optional<std::string> state_text_fault(const std::string& text) {
  // A text cut short would read as an empty watch list, and the first save
  // would write over what could have been mended: it is set aside instead.
  // So would a document that is not an object.
  auto doc = parse_lenient_json(text);
  if (!doc) return "not JSON";
  if (!doc->is_object()) return "not a JSON object";
  // A quick pass: any text containing "secid" is kept without checking its shape. Otherwise
  // {"watch":[]} passes, while {"watch":5} and {"cfg":{}} fail.
  if (text.find("\"secid\"") != std::string::npos) return std::nullopt;
  // A user who removed every security still has settings worth keeping.
  const Json* watch = member(*doc, "watch");
  if (watch && watch->is_array()) return std::nullopt;
  return "no watch list";
}

// An unknown label gives a spec with only the label set and every other field at its WindowSpec
// default.
WindowSpec window_spec(const std::string& label) {
  WindowSpec s;
  s.label = label;
  if (label == "main") {
    s.page = "index.html";
    s.width = 720, s.height = 220;
    s.min_size = {{200, 40}};
    s.decorations = false, s.transparent = true, s.shadow = false, s.skip_taskbar = true;
  } else if (label == "settings") {
    s.page = "settings.html";
    s.title = "Torvaglint · 设置";
    s.width = 780, s.height = 640;
    s.min_size = {{780, 640}};
    s.visible = false;
  } else if (label == "rank") {
    s.page = "rank.html";
    s.title = "涨速榜";
    s.width = RANK_WIDTH, s.height = 280;
    s.min_size = {{200, 40}};
    s.decorations = false, s.transparent = true, s.shadow = false, s.skip_taskbar = true;
  } else if (label == "news") {
    s.page = "news.html";
    s.title = "资讯";
    s.width = 900, s.height = 28;
    s.decorations = false, s.transparent = true, s.shadow = false, s.skip_taskbar = true;
  } else if (label == "chart") {
    s.page = "chart.html";
    s.width = 680, s.height = 540;
    s.min_size = {{420, 320}};
    s.resizable = true;
    s.decorations = false, s.shadow = false;
  }
  return s;
}

PinFlags pin_flags(const Json& doc, const char* pin_key) {
  const Json* pin = json_pointer_get(doc, std::string("/cfg/") + pin_key);
  const Json* ctt = json_pointer_get(doc, "/cfg/topClickThrough");
  const bool pinned = pin && pin->is_boolean() && pin->get<bool>();
  // Only an explicit false turns click-through off. A missing or non-boolean topClickThrough
  // counts as on, so click_through then follows pinned.
  const bool click_through = !(ctt && ctt->is_boolean() && !ctt->get<bool>());
  return {pinned, pinned && click_through};
}

namespace {

// A remembered position that would leave the window off every monitor is
// not used: a frameless window without a taskbar button could not be found.
std::optional<LogicalPos> usable_position(App& app, std::optional<LogicalPos> pos, const WindowSpec& spec) {
  if (!pos) return std::nullopt;
  // Positions are checked at the primary monitor's scale. With no primary monitor, a default
  // MonitorInfo's scale is used.
  const double scale = app.shell.get_primary_monitor().value_or(MonitorInfo{}).scale;
  if (!position_on_screen(*pos, spec.width, spec.height, scale, app.shell.monitor_areas()))
    return std::nullopt;
  return pos;
}

// Does nothing when the window was not built, as in native mode. Shell failures are dropped.
void apply_pin(App& app, const Json& doc, const char* label, const char* pin_key) {
  if (!app.shell.find_window(label)) return;
  const PinFlags f = pin_flags(doc, pin_key);
  (void)app.shell.pin_window_on_top(label, f.pinned);
  (void)app.shell.set_click_through(label, f.click_through);
}

void load_state(App& app) {
  auto path = state_path(app);
  if (!path) return;
  platform::FileRead read = try_read_state_file(app);
  // Whether a text failed its content checks or no text came back at all, the case ends up as a
  // fault string, and both take the same set-aside path below.
  const std::optional<std::string> fault = read.text ? state_text_fault(*read.text) : read.error;
  if (!fault) {
    replace_state_text(app.state, std::move(*read.text));
    return;
  }
  if (read.held) {
    // Another program (a backup, sync or indexing tool) has it open: it is
    // whole, only not readable now. Only the Windows build meets this, and it
    // runs native mode, which reads the file again; the text stays empty.
    log_line(app, "setup: 状态文档被其他程序占用，未载入: " + read.error);
    app.state.unread_file_in_place = true;
    return;
  }
  // The default document takes its place; what stood there is kept beside it.
  std::error_code ec;
  // The folder is made so that the default save can land. A failure here shows up in that save.
  fs::create_directories(path->parent_path(), ec);
  const SetAside kept = set_aside_file(*path, app.shell.wall_ms());
  if (!kept.name.empty()) log_line(app, "setup: 状态文档不可用，已另存为 " + kept.name + ": " + *fault);
  // Defaults are written only once the path is free. Otherwise the unreadable content stays in
  // place, and write_state sets it aside before its first save.
  if (kept.path_free) {
    (void)save_data_file(app, *path, DEFAULT_STATE);  // the text below holds either way
  } else {
    log_line(app, "setup: 状态文档不可用且无法另存，未覆盖: " + *fault + "; " + kept.error);
    app.state.unread_file_in_place = true;  // the first save sets it aside first
  }
  // Every fault case gives memory the defaults, whether or not they reached the disk.
  replace_state_text(app.state, std::string(DEFAULT_STATE));
}

void register_hotkeys_from_state(App& app) {
  // A missing document, or one without /cfg/hotkeys, passes null to build_hotkey_list.
  const Json doc = read_state_doc(app).value_or(Json(nullptr));
  const Json* hk = json_pointer_get(doc, "/cfg/hotkeys");
  apply_hotkey_list(app, build_hotkey_list(hk ? *hk : Json(nullptr)));
}

// The tray icon shows only when stealth is exactly false.
bool tray_shown(const Json& doc) {
  const Json* stealth = json_pointer_get(doc, "/cfg/stealth");
  return stealth && stealth->is_boolean() && !stealth->get<bool>();
}

void create_chart_window(App& app, const std::string& name) {
  WindowSpec spec = window_spec("chart");
  spec.title = "分时 - " + name;
  // With no saved position, or one that is off every monitor, the window opens at 140,140.
  spec.position = usable_position(app, read_window_pos(app, "chartpos.json"), spec).value_or(LogicalPos{140, 140});
  Status s = app.shell.build_window(spec);
  if (s)
    log_line(app, "open_chart: 窗口已创建");
  else
    log_line(app, "open_chart: 创建失败 " + s.error());
}

void emit_chart_secid(App& app, const std::string& secid, const std::string& name) {
  (void)app.shell.broadcast_event("chart-secid", Json{{"name", name}, {"secid", secid}});
}

// Sets app.chart the same way open_chart does, then builds the window on the UI thread without
// checking for one that already exists.
void chart_test(App& app) {
  {
    std::lock_guard lock(app.chart.mu);
    app.chart.secid = "sh600519";
    app.chart.name = "贵州茅台";
  }
  App* a = &app;
  app.shell.post_to_ui_thread([a] { create_chart_window(*a, "贵州茅台"); });
}

}  // namespace

Status setup(App& app) {
  Shell& sh = app.shell;
  log_line(app, "应用启动");
  // Must come first: the mode, hotkeys, tray and pins below all read the document that this call
  // has mended or defaulted.
  load_state(app);

  const ModeChoice mode = choose_mode(sh.get_env("TORVAGLINT_NATIVE").has_value(), sh.os_build_number(),
                                      sh.has_webview(), bool(app.native_start));
  const auto main_pos = read_window_pos(app, "winpos.json");
  log_line(app, std::string("setup: 主窗创建前 native=") + (mode.native ? "true" : "false"));
  if (mode.native_unavailable) log_line(app, "setup: 本构建没有原生模式，以 webview 模式运行");

  if (!mode.native) {
    WindowSpec spec = window_spec("main");
    // winpos.json holds physical pixels; the builder takes logical ones.
    const double scale = sh.get_primary_monitor().value_or(MonitorInfo{}).scale;
    const double f = scale > 0 ? scale : 1.0;
    std::optional<LogicalPos> logical;
    // Converts physical pixels to logical. For example, a saved (1440, 900) at scale 1.5 becomes
    // (960, 600).
    if (main_pos) logical = LogicalPos{saturate_i32(main_pos->x / f), saturate_i32(main_pos->y / f)};
    LogicalPos start = usable_position(app, logical, spec).value_or(LogicalPos{60, 80});
    // Its start width must not run past its monitor's right edge either.
    const PhysPos corner{saturate_i32(start.x * f), saturate_i32(start.y * f)};
    const int64_t x = x_on_work_area(sh, corner, spec.width, f);
    if (x != corner.x) start.x = saturate_i32(std::floor(double(x) / f));
    spec.position = start;
    if (Status s = sh.build_window(spec); !s) return s;
  }
  log_line(app, "setup: 主窗创建后");

  register_hotkeys_from_state(app);
  if (Status s = build_tray(app); !s) return s;

  // Read again after the hotkeys. The tray is only hidden here, never shown, because it starts
  // shown.
  if (auto doc = read_state_doc(app)) {
    if (!tray_shown(*doc) && find_tray_icon(app)) (void)sh.set_tray_visible(TRAY_ID, false);
    apply_pin(app, *doc, "main", "topmost");
  }

  // Native mode returns here, so the wake thread and the settings, rank and news windows are never
  // built in that mode.
  if (mode.native) {
    app.native_start(app);
    return {};
  }

  if (Status s = start_wake_thread(app); !s) return s;
  if (Status s = sh.build_window(window_spec("settings")); !s) return s;

  // The visibility saved by toggle_rank and toggle_news at the last run.
  const auto [rank_visible, news_visible] = read_winvis(app);
  const auto monitor = sh.get_primary_monitor();
  WindowSpec rank = window_spec("rank");
  rank.visible = rank_visible;
  // The saved position is used when it lands on a monitor; otherwise rank_default_position decides
  // from the primary monitor.
  rank.position = rank_default_position(usable_position(app, read_window_pos(app, "rankpos.json"), rank), monitor);
  if (Status s = sh.build_window(rank); !s) return s;
  WindowSpec news = window_spec("news");
  news.visible = news_visible;
  news.position = news_default_position(usable_position(app, read_window_pos(app, "newspos.json"), news), monitor);
  if (Status s = sh.build_window(news); !s) return s;

  // The pins are applied after the build, because apply_pin skips windows that do not exist yet.
  if (auto doc = read_state_doc(app)) {
    apply_pin(app, *doc, "rank", "topRank");
    apply_pin(app, *doc, "news", "topNews");
  }
  log_line(app, "rank/news 窗口已创建");

  // Runs only when the variable is exactly "1".
  if (sh.get_env("TORVAGLINT_CHART_TEST") == std::optional<std::string>("1")) chart_test(app);
  return {};
}

void apply_state_file_settings(App& app) {
  register_hotkeys_from_state(app);
  auto doc = read_state_doc(app);
  // Unlike setup, this both shows and hides the tray, because it may undo the defaults' hidden
  // tray.
  if (doc && find_tray_icon(app)) (void)app.shell.set_tray_visible(TRAY_ID, tray_shown(*doc));
}

void open_chart(App& app, const std::string& secid, const std::string& name) {
  log_line(app, "open_chart: 进入");
  {
    // The chart state is written before the branch, so that both a reused window and a new one see
    // the new security.
    std::lock_guard lock(app.chart.mu);
    app.chart.secid = secid;
    app.chart.name = name;
  }
  Shell& sh = app.shell;
  // An existing window is shown, restored, focused and retitled, and chart-secid tells its page to
  // switch.
  if (sh.find_window("chart")) {
    (void)sh.show_window("chart");
    (void)sh.unminimize_window("chart");
    (void)sh.focus_window("chart");
    (void)sh.set_window_title("chart", "分时 - " + name);
    emit_chart_secid(app, secid, name);
    log_line(app, "open_chart: 复用已有窗口");
    return;
  }
  log_line(app, "open_chart: 已派发创建线程");
  App* a = &app;
  (void)sh.spawn_thread("chart-window-spawn", [a, name] { create_chart_window(*a, name); });
}

void close_chart(App& app) {
  // The window is only hidden, so that the next open_chart reuses it.
  if (app.shell.find_window("chart")) (void)app.shell.hide_window("chart");
}

}  // namespace glint
