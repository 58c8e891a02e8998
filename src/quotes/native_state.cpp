#include "quotes/native_state.h"

#include <limits>

#include "main/setup.h"
#include "main/state_store.h"
#include "util/text_util.h"

namespace glint {

namespace {

// A member counts as a number only when it is a JSON number.
double json_num(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

void clean_nick(Json& item) {
  auto it = item.find("nick");
  if (it == item.end()) return;
  if (!it->is_string()) {
    item.erase(it);
    return;
  }
  const std::u32string cps = utf8_to_utf32(it->get_ref<const std::string&>());
  const std::u32string_view nick = trim_unicode_space(std::u32string_view(cps)).substr(0, 32);
  if (nick.empty()) {
    item.erase(it);
    return;
  }
  *it = utf32_to_utf8(nick);
}

// What a read of state.json gave native mode.
struct NativeDoc {
  enum Kind { Loaded, Held, Unusable } kind = Unusable;
  Json doc = Json::object();  // Loaded: the document; an empty object when there is none
  std::string error;          // Held: what the system said
};

NativeDoc read_native_doc(App& app) {
  platform::FileRead read = try_read_state_file(app);
  if (read.text) {
    auto doc = parse_lenient_json(*read.text);
    if (doc && doc->is_object()) return {NativeDoc::Loaded, std::move(*doc), {}};
    return {};
  }
  if (read.held) return {NativeDoc::Held, Json::object(), read.error};
  // Nothing there to lose: the first save makes the document.
  if (!state_file_present(app)) return {NativeDoc::Loaded, Json::object(), {}};
  return {};
}

// The failed reads in App::save_failures: their causes begin with this.
constexpr std::string_view READ_CAUSE = "read: ";

// Logs a failed read once per cause, and forgets the causes once the file
// reads again, so that a later failure is told again. True when it read.
bool note_read(App& app, const NativeDoc& d) {
  const auto path = state_path(app);
  if (!path) return d.kind == NativeDoc::Loaded;
  if (d.kind == NativeDoc::Loaded) {
    if (forget_file_failures(app, *path, READ_CAUSE)) log_line(app, "native: 状态文档已可读取，修改照常保存");
    return true;
  }
  const bool held = d.kind == NativeDoc::Held;
  if (note_file_failure(app, *path, std::string(READ_CAUSE) + (held ? d.error : "unparsable")))
    log_line(app, held ? "native: 状态文档被其他程序占用，修改未保存: " + d.error
                       : std::string("native: 状态文档无法解析，修改未保存"));
  return false;
}

// Takes watch and cfg from the document, normalised, and DBL_HIDE from cfg.
void take_document(NativeContext& ctx, NativeState& s, const Json& doc) {
  s.watch.clear();
  if (const Json* w = member(doc, "watch"); w && w->is_array()) s.watch.assign(w->begin(), w->end());
  const Json* c = member(doc, "cfg");
  s.cfg = c ? *c : Json::object();
  for (Json& item : s.watch) norm_watch(item);
  ctx.dbl_hide = cfg_flag(s.cfg, "dblHide", true);
  s.loaded = true;
  ++s.generation;
}

// A state.json read after the start: the table repaints with it, and the
// hotkeys and the tray icon, which the setup could only take as defaults,
// follow it on the main thread.
void took_document_late(NativeContext& ctx, App& app) {
  post_refresh(ctx);
  App* a = &app;
  app.shell.post_to_ui_thread([a] { apply_state_file_settings(*a); });
}

}  // namespace

NativeContext& native_context() {
  static NativeContext ctx;
  return ctx;
}

NativeLock lock_native(NativeContext& ctx) {
  return {std::unique_lock(ctx.native_mu), ctx.native};
}

AppHandleLock lock_app_handle(NativeContext& ctx) {
  std::unique_lock lock(ctx.app_mu);
  App* app = ctx.app;
  return {std::move(lock), app};
}

void post_refresh(NativeContext& ctx) {
  if (ctx.refresh_hook) ctx.refresh_hook();
}

void norm_watch(Json& item) {
  if (!item.is_object()) return;
  const double ap = json_num(item, "ap");
  if (ap > 0 && !(json_num(item, "apHi") > 0) && !(json_num(item, "apLo") > 0)) {
    item["apHi"] = ap;  // a double: 12 is written back as 12.0
    if (!item.contains("al")) item["al"] = true;
  }
  item.erase("ap");
  for (const char* key : {"apHi", "apLo", "apPct"})
    if (!(json_num(item, key) > 0)) item.erase(key);
  for (const char* key : {"aDayHi", "aDayLo"}) {
    const Json* v = member(item, key);
    if (!(v && v->is_boolean() && v->get<bool>())) item.erase(key);
  }
  clean_nick(item);
}

std::optional<int64_t> cfg_int(const Json& cfg, std::string_view key) {
  const Json* v = member(cfg, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                             : int64_t(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

bool cfg_flag(const Json& cfg, std::string_view key, bool fallback) {
  const Json* v = member(cfg, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

void native_load_state(NativeContext& ctx, App& app) {
  {
    std::lock_guard lock(ctx.app_mu);
    ctx.app = &app;
  }
  const NativeDoc d = read_native_doc(app);
  // A document that does not parse is told by the first change instead.
  if (d.kind != NativeDoc::Unusable) note_read(app, d);

  std::lock_guard lock(ctx.native_mu);
  ctx.native.emplace();
  if (d.kind == NativeDoc::Loaded)
    take_document(ctx, *ctx.native, d.doc);
  else
    ctx.dbl_hide = true;
}

void retry_native_load(NativeContext& ctx, App& app, int tries, const std::function<void()>& pause) {
  for (int i = 0; i < tries; ++i) {
    {
      auto native = lock_native(ctx);
      if (!native.state || native.state->loaded) return;
    }
    pause();
    const NativeDoc d = read_native_doc(app);
    if (d.kind == NativeDoc::Unusable) return;  // damaged, not held: waiting does not help
    note_read(app, d);                          // without NATIVE: the quote thread logs without it
    if (d.kind == NativeDoc::Held) continue;
    {
      auto native = lock_native(ctx);
      // A change from the menu may have loaded it meanwhile.
      if (!native.state || native.state->loaded) return;
      take_document(ctx, *native.state, d.doc);
    }
    took_document_late(ctx, app);
    return;
  }
}

bool update_native_state(NativeContext& ctx, const NativeChange& change) {
  auto native = lock_native(ctx);
  if (!native.state) return false;
  NativeState& s = *native.state;
  App* reloaded_for = nullptr;
  if (!s.loaded) {
    if (App* app = lock_app_handle(ctx).app) {
      const NativeDoc d = read_native_doc(*app);
      if (note_read(*app, d)) {
        take_document(ctx, s, d.doc);
        reloaded_for = app;
      }
    }
  }
  if (change(s) && s.loaded) save_native_state(ctx, s.watch, s.cfg);
  if (reloaded_for) took_document_late(ctx, *reloaded_for);
  return true;
}

Status native_start(NativeContext& ctx, App& app, std::function<void(App&)> window_thread_body,
                    std::function<void(App&)> quote_thread_body) {
  native_load_state(ctx, app);
  App* a = &app;
  if (!app.shell.spawn_thread("glint-native-ui", [a, body = std::move(window_thread_body)] { body(*a); }))
    return Status::fail("原生窗口线程无法启动");
  if (!app.shell.spawn_thread("glint-quotes", [a, body = std::move(quote_thread_body)] { body(*a); }))
    return Status::fail("行情线程无法启动");
  return {};
}

void save_native_state(NativeContext& ctx, const std::vector<Json>& watch, const Json& cfg) {
  auto handle = lock_app_handle(ctx);
  if (!handle.app) return;
  App& app = *handle.app;
  // The pages keep hist and other members in the same document: update
  // watch and cfg in place instead of writing a two-member document. A
  // document that is there but unreadable is the user's: never written over.
  NativeDoc current = read_native_doc(app);
  if (!note_read(app, current)) return;
  Json& doc = current.doc;
  doc["cfg"] = cfg;
  doc["watch"] = Json(watch);
  std::string text = json_to_text(doc);
  replace_state_text(app.state, text);
  // Made from what was just read: the file needs no setting aside first,
  // even when the start could not read it.
  app.state.unread_file_in_place = false;
  write_state(app, text);
}

}  // namespace glint
