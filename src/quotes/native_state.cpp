#include "quotes/native_state.h"

#include <limits>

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
  std::vector<Json> watch;
  Json cfg = Json::object();
  if (auto doc = read_state_doc(app); doc && doc->is_object()) {
    if (const Json* w = member(*doc, "watch"); w && w->is_array()) watch.assign(w->begin(), w->end());
    if (const Json* c = member(*doc, "cfg")) cfg = *c;
  }
  for (Json& item : watch) norm_watch(item);
  ctx.dbl_hide = cfg_flag(cfg, "dblHide", true);

  std::lock_guard lock(ctx.native_mu);
  ctx.native.emplace();
  ctx.native->watch = std::move(watch);
  ctx.native->cfg = std::move(cfg);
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
  Json doc = Json::object();
  if (auto current = read_state_doc(app); current && current->is_object()) {
    doc = std::move(*current);
  } else if (state_file_present(app)) {
    log_line(app, "native: 状态文档无法解析，修改未保存");
    return;
  }
  doc["cfg"] = cfg;
  doc["watch"] = Json(watch);
  std::string text = json_to_text(doc);
  replace_state_text(app.state, text);
  write_state(app, text);
}

}  // namespace glint
