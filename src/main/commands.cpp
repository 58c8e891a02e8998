/*
 * Routes page commands through a fixed table of 29 entries, each giving a name, the expected kind
 * of each argument and either a function run at once or null for a backend command.
 * dispatch_command finds the entry and replaces non-object arguments with an empty object. A
 * synchronous command is checked with check_params and run on the calling thread, and its Json
 * result resolves the reply. A backend command is handed to a task that checks the arguments there
 * and calls BackendCommands through run_backend. The file also holds the general commands: the
 * state text, the build information, notifications, the chart info and logging.
 */
#include "main/commands.h"

#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

#include "build_config.h"
#include "main/hotkeys.h"
#include "main/menus.h"
#include "main/setup.h"
#include "main/state_store.h"
#include "main/visibility.h"
#include "util/json_util.h"

namespace glint {

namespace {

// The Opt kinds also accept a missing member or null, while the others require the member to be
// present.
enum class Kind { Text, Bool, Number, OptText, OptUint };

struct Param {
  const char* name;
  Kind kind;
};

// Arguments that passed their kind check; reading them cannot fail.
class Args {
 public:
  // Holds only a reference, so the Json must outlive the Args. Each accessor assumes check_params
  // has already passed the same command's parameters, because text() dereferences member_string
  // without a check.
  explicit Args(const Json& obj) : obj_(obj) {}
  const std::string& text(const char* k) const { return *member_string(obj_, k); }
  bool boolean(const char* k) const { return member(obj_, k)->get<bool>(); }
  double number(const char* k) const { return member(obj_, k)->get<double>(); }
  std::optional<std::string> opt_text(const char* k) const {
    const Json* v = member(obj_, k);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<std::string>();
  }
  // A float that passed fits, such as 5000.0, is read here as the integer 5000.
  std::optional<uint64_t> opt_uint(const char* k) const {
    const Json* v = member(obj_, k);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<uint64_t>();
  }

 private:
  const Json& obj_;
};

using SyncFn = Json (*)(App&, const Args&);

struct Command {
  const char* name;
  std::initializer_list<Param> params;
  SyncFn run;  // null: a backend command, run as a task
};

// The wording of the expected kind in a rejection message. The trailing "" is reached only for a
// value outside the enum.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Text: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::OptText: return "a string or null";
    case Kind::OptUint: return "a non-negative integer or null";
  }
  return "";
}

// A null v means the member is absent. For OptUint, a negative integer such as -1 is refused, and
// a float must be finite, whole and non-negative. The bound of 1.8e19 keeps it below the uint64
// maximum (about 1.84e19), so the later get<uint64_t> stays in range. For example, 2.5 is refused
// and 5e3 is accepted.
bool fits(const Json* v, Kind k) {
  switch (k) {
    case Kind::Text: return v && v->is_string();
    case Kind::Bool: return v && v->is_boolean();
    case Kind::Number: return v && v->is_number();
    case Kind::OptText: return !v || v->is_null() || v->is_string();
    case Kind::OptUint:
      if (!v || v->is_null() || v->is_number_unsigned()) return true;
      if (v->is_number_integer()) return v->get<int64_t>() >= 0;
      // 5e3 arrives from a page as a float that is still a whole number.
      if (v->is_number_float()) {
        double d = v->get<double>();
        return std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 1.8e19;
      }
      return false;
  }
  return false;
}

// The declared size must equal the number of entries, 29 now. Extra slots would hold a null name,
// which find_command compares against. The table is a function-local static, so it is built once,
// and pointers into it stay valid for the whole process, which the backend task relies on.
const std::array<Command, 29>& command_table() {
  static const std::array<Command, 29> table{{
      {"get_state", {}, [](App& a, const Args&) -> Json {
         auto t = get_state(a);
         // null tells the page that neither held text nor a readable state file exists.
         return t ? Json(*t) : Json(nullptr);
       }},
      {"set_state", {{"payload", Kind::Text}}, [](App& a, const Args& x) -> Json {
         set_state(a, x.text("payload"));
         return nullptr;
       }},
      {"toggle_rank", {}, [](App& a, const Args&) -> Json { toggle_rank(a); return nullptr; }},
      {"toggle_news", {}, [](App& a, const Args&) -> Json { toggle_news(a); return nullptr; }},
      {"toggle_settings", {}, [](App& a, const Args&) -> Json { toggle_settings(a); return nullptr; }},
      {"apply_hotkeys", {{"hotkeysJson", Kind::Text}}, [](App& a, const Args& x) -> Json {
         apply_hotkeys(a, x.text("hotkeysJson"));
         return nullptr;
       }},
      {"get_deploy_config", {}, [](App&, const Args&) -> Json { return get_deploy_config(); }},
      {"get_app_info", {}, [](App&, const Args&) -> Json { return get_app_info(); }},
      {"append_hist", {{"msg", Kind::Text}}, [](App& a, const Args& x) -> Json {
         append_hist(a, x.text("msg"));
         return nullptr;
       }},
      {"notify", {{"title", Kind::Text}, {"body", Kind::Text}}, [](App& a, const Args& x) -> Json {
         notify(a, x.text("title"), x.text("body"));
         return nullptr;
       }},
      {"get_chart_info", {}, [](App& a, const Args&) -> Json { return get_chart_info(a); }},
      {"close_chart", {}, [](App& a, const Args&) -> Json { close_chart(a); return nullptr; }},
      {"open_chart", {{"secid", Kind::Text}, {"name", Kind::Text}}, [](App& a, const Args& x) -> Json {
         open_chart(a, x.text("secid"), x.text("name"));
         return nullptr;
       }},
      {"log_msg", {{"msg", Kind::Text}}, [](App& a, const Args& x) -> Json {
         log_msg(a, x.text("msg"));
         return nullptr;
       }},
      {"main_menu", {}, [](App& a, const Args&) -> Json { main_menu(a); return nullptr; }},
      {"rank_menu", {}, [](App& a, const Args&) -> Json { rank_menu(a); return nullptr; }},
      {"news_menu", {}, [](App& a, const Args&) -> Json { news_menu(a); return nullptr; }},
      {"hide_main_cmd", {}, [](App& a, const Args&) -> Json {
         (void)hide_all_windows(a);  // errors stay with the shell
         return nullptr;
       }},
      {"apply_stealth", {{"stealth", Kind::Bool}}, [](App& a, const Args& x) -> Json {
         apply_stealth(a, x.boolean("stealth"));
         return nullptr;
       }},
      {"set_autostart", {{"enabled", Kind::Bool}}, [](App& a, const Args& x) -> Json {
         set_autostart(a, x.boolean("enabled"));
         return nullptr;
       }},
      {"get_autostart", {}, [](App& a, const Args&) -> Json { return get_autostart(a); }},
      {"pierce", {{"label", Kind::Text}}, [](App& a, const Args& x) -> Json {
         apply_pierce(a, x.text("label"));
         return nullptr;
       }},
      {"apply_top_windows", {{"rank", Kind::Bool}, {"news", Kind::Bool}}, [](App& a, const Args& x) -> Json {
         apply_top_windows(a, x.boolean("rank"), x.boolean("news"));
         return nullptr;
       }},
      {"apply_topmost", {{"topmost", Kind::Bool}}, [](App& a, const Args& x) -> Json {
         apply_topmost(a, x.boolean("topmost"));
         return nullptr;
       }},
      {"resize_main", {{"w", Kind::Number}, {"h", Kind::Number}}, [](App& a, const Args& x) -> Json {
         resize_main(a, x.number("w"), x.number("h"));
         return nullptr;
       }},
      {"reveal_main", {}, [](App& a, const Args&) -> Json {
         (void)reveal_all_windows(a);  // errors stay with the shell
         return nullptr;
       }},
      {"glint_api", {{"path", Kind::Text}, {"bodyJson", Kind::OptText}}, nullptr},
      {"http_get", {{"url", Kind::Text}, {"timeoutMs", Kind::OptUint}}, nullptr},
      {"http_post", {{"url", Kind::Text}, {"body", Kind::OptText}, {"timeoutMs", Kind::OptUint}}, nullptr},
  }};
  return table;
}

const Command* find_command(const std::string& name) {
  // Names are 6 to 17 bytes long; anything else cannot match.
  if (name.size() < 6 || name.size() > 17) return nullptr;
  // A linear scan in table order. The names are all distinct, so the first match is the only one.
  for (const Command& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

// Stops at the first parameter, in table order, that does not fit, and members not named in the
// table are ignored. For example, http_post with url 5 gives "invalid args `url` for command
// `http_post`: expected a string".
std::optional<std::string> check_params(const Command& c, const Json& args) {
  for (const Param& p : c.params) {
    if (!fits(member(args, p.name), p.kind))
      return std::string("invalid args `") + p.name + "` for command `" + c.name + "`: expected " +
             kind_name(p.kind);
  }
  return std::nullopt;
}

// Called only for the three entries whose run is null. Any name other than glint_api and http_get
// is treated as http_post. glint_api always resolves with the backend's string, while the two HTTP
// calls resolve or reject according to HttpOutcome.ok.
void run_backend(App& app, const std::string& name, const Json& args, Reply& reply) {
  const Args x(args);
  if (!app.backend) {
    reply.reject("HTTPS client not available in this build");
    return;
  }
  if (name == "glint_api") {
    reply.resolve(app.backend->glint_api(x.text("path"), x.opt_text("bodyJson")));
    return;
  }
  HttpOutcome out = name == "http_get"
                        ? app.backend->http_get(x.text("url"), x.opt_uint("timeoutMs"))
                        : app.backend->http_post(x.text("url"), x.opt_text("body"), x.opt_uint("timeoutMs"));
  if (out.ok)
    reply.resolve(std::move(out.text));
  else
    reply.reject(std::move(out.text));
}

}  // namespace

// Checks a non-object argument value as an empty object, so required kinds fail on it and optional
// kinds pass.
std::optional<std::string> check_command_args(const std::string& name, const Json& args) {
  const Command* c = find_command(name);
  if (!c) return std::nullopt;
  return check_params(*c, args.is_object() ? args : Json::object());
}

// Returns true for every known command, including one whose arguments are rejected, because the
// reply has then been answered.
bool dispatch_command(App& app, CommandCall& call) {
  const Command* c = find_command(call.name);
  if (!c) return false;
  // Both paths see an object from here on. For example, notify called with null arguments is
  // rejected with "`title` ... expected a string".
  if (!call.args.is_object()) call.args = Json::object();
  if (!c->run) {
    // The main thread does not wait: the task checks the arguments and answers.
    App* a = &app;
    // args and name are captured by copy, so the task does not depend on call after dispatch
    // returns. cmd points into the static table.
    app.shell.spawn_task([a, reply = call.reply, args = call.args, name = call.name, cmd = c] {
      if (auto err = check_params(*cmd, args)) {
        reply->reject(*err);
        return;
      }
      run_backend(*a, name, args, *reply);
    });
    return true;
  }
  if (auto err = check_params(*c, call.args)) {
    call.reply->reject(*err);
    return true;
  }
  // Commands that give no value resolve with null.
  call.reply->resolve(c->run(app, Args(call.args)));
  return true;
}

Status emit_state_changed(App& app) { return app.shell.broadcast_event("state-changed", nullptr); }

// The text held in memory wins, and the state file is read only when none is held.
std::optional<std::string> get_state(App& app) {
  if (auto text = copy_state_text(app.state)) return text;
  return read_state_file(app);
}

// Memory is updated before the file write and the event, so a page that calls get_state on
// state-changed receives the new payload through copy_state_text.
void set_state(App& app, const std::string& payload) {
  replace_state_text(app.state, payload);
  write_state(app, payload);
  (void)emit_state_changed(app);  // pages re-read on their own timers as well
}

// Returns JSON text, not a Json value: a one-member object that carries the build's backend base
// URL.
std::string get_deploy_config() {
  return json_to_text(Json{{"backend_base_url", build::BACKEND_BASE_URL}});
}

Json get_app_info() { return Json{{"name", build::PRODUCT_NAME}, {"version", build::VERSION}}; }

void notify(App& app, const std::string& title, const std::string& body) {
  (void)app.shell.show_notification(title, body);  // a missing notification service is not an error
}

// Both fields are read under chart.mu, so name and secid come from one consistent moment for any
// writer that holds the same lock.
std::string get_chart_info(App& app) {
  std::lock_guard lock(app.chart.mu);
  return json_to_text(Json{{"name", app.chart.name}, {"secid", app.chart.secid}});
}

void log_msg(App& app, const std::string& msg) { log_line(app, msg); }

}  // namespace glint
