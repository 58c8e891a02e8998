// The page bridge of the Linux program in a real WebKitGTK webview: which calls
// the permission set lets through, the opener's scheme check, program
// commands reaching the application with the calling window's label, and the
// content-security policy that each embedded page is served with.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_shell.h"
#include "support/test_support.h"
#include "util/json_util.h"

namespace glint {
namespace {

namespace fs = std::filesystem;
using Answers = std::map<std::string, std::string>;

constexpr const char* HTTPS_URL = "https://example.com/quote?code=600519";

// The five pages, by the label of their window.
const std::map<std::string, std::string> PAGES = {
    {"main", "index.html"}, {"settings", "settings.html"}, {"rank", "rank.html"},
    {"news", "news.html"},  {"chart", "chart.html"},
};

// The window that is hidden right after it is built.
const std::string HIDDEN_AT_ONCE = "settings";

// Runs fn on the main loop after ms milliseconds.
void later(guint ms, std::function<void()> fn) {
  g_timeout_add(
      ms,
      [](gpointer p) -> gboolean {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)));
}

// One page call (or, with `script`, that script's result) and what to record around it.
struct Step {
  Step(std::string name, std::string cmd, std::string args = "{}",
       std::function<void(gtk::GtkShell&)> before = {},
       std::function<void(gtk::GtkShell&, Answers&)> after = {})
      : name(std::move(name)),
        cmd(std::move(cmd)),
        args(std::move(args)),
        before(std::move(before)),
        after(std::move(after)) {}
  std::string name;
  std::string cmd;
  std::string args;
  std::function<void(gtk::GtkShell&)> before;
  std::function<void(gtk::GtkShell&, Answers&)> after;
  std::string script;           // an async function body run in the page instead of the call
  std::function<bool()> ready;  // the step waits until this holds
};

Step script_step(std::string name, std::string script, std::function<bool()> ready = {},
                 std::function<void(gtk::GtkShell&)> before = {}) {
  Step s(std::move(name), "", "{}", std::move(before));
  s.script = std::move(script);
  s.ready = std::move(ready);
  return s;
}

// The page's visibility once it has become `want`, or what it still is after 5 s.
Step visibility_step(std::string name, const std::string& want) {
  Step s(std::move(name), "");
  s.script = "if (document.visibilityState === '" + want +
             "') return document.visibilityState;"
             " return await new Promise((r) => {"
             "  document.addEventListener('visibilitychange', () => r(document.visibilityState));"
             "  setTimeout(() => r(document.visibilityState), 5000); });";
  return s;
}

// The main window's webview, found the way a user's press reaches it.
GtkWidget* page_view(const char* label) {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* view = nullptr;
  for (GList* l = tops; l; l = l->next)
    if (g_strcmp0(gtk_window_get_role(GTK_WINDOW(l->data)), label) == 0)
      view = gtk_bin_get_child(GTK_BIN(l->data));
  g_list_free(tops);
  return view;
}

// A left-button press in the page, as the window system would deliver it.
void press_in_page(const char* label) {
  GtkWidget* view = page_view(label);
  ASSERT_NE(view, nullptr);
  GdkWindow* gw = gtk_widget_get_window(view);
  ASSERT_NE(gw, nullptr);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
  ev->button.window = GDK_WINDOW(g_object_ref(gw));
  ev->button.send_event = TRUE;
  ev->button.time = GDK_CURRENT_TIME;
  ev->button.x = 20;
  ev->button.y = 20;
  ev->button.x_root = ox + 20;
  ev->button.y_root = oy + 20;
  ev->button.button = 1;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view))));
  gtk_widget_event(view, ev);
  gdk_event_free(ev);
}

// Runs the steps in the page one after another, then calls done.
class Driver {
 public:
  Driver(gtk::GtkShell& shell, std::vector<Step> steps, Answers& answers, std::function<void()> done)
      : shell_(shell), steps_(std::move(steps)), answers_(answers), done_(std::move(done)) {}

  void start() { wait_for_bridge(0); }

 private:
  void wait_for_bridge(int tries) {
    shell_.evaluate_for_test(
        "main",
        "return location.href.startsWith('glint://app/') && typeof window.__GLINT__ === 'object'"
        " ? 'ready' : 'not yet';",
        [this, tries](std::string r) {
          if (r == "ready") return next(0);
          if (tries > 300) {
            ADD_FAILURE() << "the page bridge never appeared: " << r;
            return gtk_main_quit();
          }
          later(100, [this, tries] { wait_for_bridge(tries + 1); });
        });
  }

  void next(size_t i, int tries = 0) {
    if (i == steps_.size()) return done_();
    const Step& s = steps_[i];
    if (s.ready && !s.ready()) {
      if (tries > 300) {
        answers_[s.name] = "never ready";
        return next(i + 1);
      }
      return later(100, [this, i, tries] { next(i, tries + 1); });
    }
    if (s.before) s.before(shell_);
    const std::string body =
        !s.script.empty()
            ? s.script
            : "return await window.__GLINT__.core.invoke(" + json_to_text(Json(s.cmd)) + ", " + s.args +
                  ").then(v => 'ok:' + JSON.stringify(v), e => 'rejected:' + String(e));";
    shell_.evaluate_for_test("main", body, [this, i](std::string r) {
      const Step& s = steps_[i];
      answers_[s.name] = r;
      if (s.after) s.after(shell_, answers_);
      next(i + 1);
    });
  }

  gtk::GtkShell& shell_;
  std::vector<Step> steps_;
  Answers& answers_;
  std::function<void()> done_;
};

// Opens the other four pages, waits until each page's own script has called
// the program, then runs the policy probe in every page and ends the loop.
class PolicyCheck {
 public:
  PolicyCheck(gtk::GtkShell& shell, const std::set<std::string>& callers, std::string probe, Answers& answers)
      : shell_(shell), callers_(callers), probe_(std::move(probe)), answers_(answers) {}

  void start() {
    for (const auto& [label, page] : PAGES) {
      if (shell_.find_window(label)) continue;
      WindowSpec spec;
      spec.label = label;
      spec.page = page;
      spec.title = label;
      spec.width = 360;
      spec.height = 480;
      if (!shell_.build_window(spec)) {
        answers_["policy " + label] = "window not built";
        continue;
      }
      // Shown windows are mapped once their page has committed; until then
      // they count as shown, and a hide in between holds.
      const auto v = shell_.is_window_visible(label);
      answers_["shown when built " + label] = v && *v ? "yes" : "no";
      if (label == HIDDEN_AT_ONCE) (void)shell_.hide_window(label);
    }
    wait_for_pages(0);
  }

 private:
  // A page that never calls is reported by the test rather than waited for.
  void wait_for_pages(int tries) {
    if (callers_.size() == PAGES.size() || tries > 300) return probe(PAGES.begin());
    later(100, [this, tries] { wait_for_pages(tries + 1); });
  }

  void probe(std::map<std::string, std::string>::const_iterator it) {
    if (it == PAGES.end()) return gtk_main_quit();
    const std::string label = it->first;
    answers_["started " + label] = callers_.count(label) ? "yes" : "no";
    GtkWidget* view = page_view(label.c_str());
    answers_["mapped " + label] = view && gtk_widget_get_mapped(gtk_widget_get_toplevel(view)) ? "yes" : "no";
    shell_.evaluate_for_test(label, probe_, [this, label, it](std::string r) {
      answers_["policy " + label] = r;
      probe(std::next(it));
    });
  }

  gtk::GtkShell& shell_;
  const std::set<std::string>& callers_;
  std::string probe_;
  Answers& answers_;
};

std::string visible(gtk::GtkShell& shell) {
  auto v = shell.is_window_visible("main");
  return v ? (*v ? "visible" : "hidden") : "no window";
}

// One real shell for the whole suite: GTK starts once per process.
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp = new test::TempDir();
    const fs::path root = tmp->path();
    for (const char* d : {"data", "config", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    unsetenv("GTK_USE_PORTAL");
    // The opener hands https addresses to this stand-in browser, which writes them down.
    const fs::path opener = root / "open-url";
    test::spit(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root / "opened").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    test::spit(root / "data" / "applications" / "glint-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\nExec=" +
                   opener.string() + " %u\nMimeType=x-scheme-handler/https;\n");
    test::spit(root / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=glint-test-browser.desktop\n");

    static int argc = 1;
    static char arg0[] = "bridge_test";
    static char* args[] = {arg0, nullptr};
    static char** argv = args;
    shell = new gtk::GtkShell({"Torvaglint", "0.0.0", "com.torvaglint.glint"}, &argc, &argv);

    const std::string https_args = "{\"url\":" + json_to_text(Json(HTTPS_URL)) + "}";
    std::vector<Step> steps = {
        {"always on top", "plugin:window|set_always_on_top", "{\"value\":true}"},
        {"close", "plugin:window|close", "{}", nullptr,
         [](gtk::GtkShell& s, Answers& a) { a["after close"] = s.find_window("main") ? "open" : "gone"; }},
        {"hide", "plugin:window|hide", "{}", nullptr,
         [](gtk::GtkShell& s, Answers& a) { a["after hide"] = visible(s); }},
        visibility_step("page while hidden", "hidden"),
        {"show", "plugin:window|show", "{}", nullptr,
         [](gtk::GtkShell& s, Answers& a) { a["after show"] = visible(s); }},
        visibility_step("page once shown", "visible"),
        {"set focus", "plugin:window|set_focus"},
        {"unminimize", "plugin:window|unminimize"},
        {"drag without press", "plugin:window|start_dragging"},
        {"drag", "plugin:window|start_dragging", "{}", [](gtk::GtkShell&) { press_in_page("main"); }},
        {"open file url", "plugin:opener|open_url", "{\"url\":\"file:///etc/passwd\"}"},
        {"open without url", "plugin:opener|open_url"},
        {"open https url", "plugin:opener|open_url", https_args},
        {"unknown plugin command", "plugin:window|frobnicate"},
        {"program command", "echo", "{\"n\":7}"},
        {"unknown program command", "no_such_command"},
        // A call left open when the page reloads, then as many calls of the new
        // page, whose numbers start again: the old answer must settle none of them.
        script_step("call left open",
                    "window.__GLINT__.core.invoke('hold', {}).catch(() => {}); return 'sent';"),
        script_step("reload", "setTimeout(() => location.reload(), 50); return 'reloading';"),
        script_step("calls of the new page",
                    "window.__holds = Array.from({ length: " + std::to_string(NEW_PAGE_CALLS) +
                        " }, () => window.__GLINT__.core.invoke('hold', {}).catch(() => 'rejected'));"
                        " return 'sent';",
                    [] { return app_info_calls >= 2; }),
        script_step(
            "answers of the new page",
            "const got = await Promise.all(window.__holds);"
            " const wrong = got.map((v, i) => [i, v]).filter(([i, v]) => v !== i);"
            " return wrong.length ? JSON.stringify(wrong) : 'each its own';",
            [] { return held.size() == NEW_PAGE_CALLS + 1; },
            [](gtk::GtkShell&) {
              held[0]->resolve("old");
              for (size_t i = 1; i < held.size(); ++i) held[i]->resolve(Json(i - 1));
            }),
    };
    const std::string probe =
        test::slurp(GLINT_POLICY_PROBE).value_or("return 'no probe at " GLINT_POLICY_PROBE "';");
    PolicyCheck policy(*shell, callers, probe, answers);
    Driver driver(*shell, std::move(steps), answers, [&policy] { policy.start(); });

    AppHandlers h;
    h.setup = [&driver]() -> Status {
      WindowSpec spec;
      spec.label = "main";
      spec.page = "index.html";
      spec.title = "main";
      spec.width = 360;
      spec.height = 480;
      Status s = shell->build_window(spec);
      if (s) driver.start();
      return s;
    };
    h.command = [](CommandCall& call) {
      callers.insert(call.label);
      if (call.label == "main") {
        if (held.empty()) ++main_calls_before_hold;
        if (call.name == "get_app_info") ++app_info_calls;
        if (call.name == "hold") {
          held.push_back(call.reply);
          return true;
        }
      }
      if (call.name != "echo") return false;
      call.reply->resolve(Json{{"label", call.label}, {"args", call.args}});
      return true;
    };
    // Never hang: a page that stops answering fails the suite instead.
    const guint failsafe = g_timeout_add_seconds(
        90,
        [](gpointer) -> gboolean {
          ADD_FAILURE() << "the page calls did not finish within 90 s";
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    shell->run(std::move(h));
    g_source_remove(failsafe);
  }

  static void TearDownTestSuite() {
    // The shell's windows and WebKit's helper processes live until the process ends.
    delete tmp;
  }

  static std::string answer(const std::string& name) {
    auto it = answers.find(name);
    return it == answers.end() ? "(no answer)" : it->second;
  }

  static inline test::TempDir* tmp = nullptr;
  static inline gtk::GtkShell* shell = nullptr;
  static inline Answers answers;
  static inline std::set<std::string> callers;  // labels of the pages that called a program command
  // Calls left unanswered by the main page: the one before its reload, then the new page's.
  static constexpr size_t NEW_PAGE_CALLS = 1000;
  static inline std::vector<std::shared_ptr<Reply>> held;
  static inline int main_calls_before_hold = 0;
  static inline int app_info_calls = 0;  // one per start of the main page
};

TEST_F(BridgeTest, CommandsOutsideThePermissionSetAreRejected) {
  EXPECT_EQ(answer("always on top"), "rejected:plugin:window|set_always_on_top not allowed");
  EXPECT_EQ(answer("close"), "rejected:plugin:window|close not allowed");
  EXPECT_EQ(answer("after close"), "open");
  EXPECT_EQ(answer("unknown plugin command"), "rejected:plugin:window|frobnicate not allowed");
}

TEST_F(BridgeTest, AllowedWindowCommandsPassAndAct) {
  for (const char* name : {"hide", "show", "set focus", "unminimize", "drag"})
    EXPECT_EQ(answer(name), "ok:null") << name;
  EXPECT_EQ(answer("after hide"), "hidden");
  EXPECT_EQ(answer("after show"), "visible");
  // WebKit tells the page: a hidden window's page can stop its visual work.
  EXPECT_EQ(answer("page while hidden"), "hidden");
  EXPECT_EQ(answer("page once shown"), "visible");
  // Allowed, but a drag needs a press in the page to start from.
  EXPECT_EQ(answer("drag without press"), "rejected:no button press to drag from");
}

TEST_F(BridgeTest, OpenerTakesOnlyItsSchemes) {
  EXPECT_EQ(answer("open file url"), "rejected:URL not allowed");
  EXPECT_EQ(answer("open without url"), "rejected:URL not allowed");
  EXPECT_EQ(answer("open https url"), "ok:null");
  // The stand-in browser runs on its own; give it a moment to write the address down.
  const fs::path opened = tmp->path() / "opened";
  std::optional<std::string> text;
  for (int i = 0; i < 100 && !(text = test::slurp(opened)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(text.value_or("(nothing opened)"), std::string(HTTPS_URL) + "\n");
}

TEST_F(BridgeTest, ProgramCommandsReachTheApplication) {
  EXPECT_EQ(answer("program command"), "ok:{\"args\":{\"n\":7},\"label\":\"main\"}");
  EXPECT_EQ(answer("unknown program command"), "rejected:command no_such_command not found");
}

// A page whose web process ended is loaded again while its calls are still
// running: their answers go nowhere, not to the calls of the new page.
TEST_F(BridgeTest, AnAnswerToAPageBeforeAReloadSettlesNoCallOfTheNewPage) {
  ASSERT_EQ(answer("calls of the new page"), "sent");
  // The old call's number lies among the new page's.
  EXPECT_LT(main_calls_before_hold + 100, int(NEW_PAGE_CALLS));
  EXPECT_EQ(answer("answers of the new page"), "each its own");
}

TEST_F(BridgeTest, ShownWindowsAppearOnceTheirPagesStartAndAnEarlyHideHolds) {
  for (const auto& [label, page] : PAGES) {
    if (label == "main") continue;
    EXPECT_EQ(answer("shown when built " + label), "yes") << page;
    EXPECT_EQ(answer("started " + label), "yes") << page;
    EXPECT_EQ(answer("mapped " + label), label == HIDDEN_AT_ONCE ? "no" : "yes") << page;
  }
}

// Markup with an inline handler and a script element, put into each page as a
// missed escape would, run nothing; the page's own script ran under its hash.
TEST_F(BridgeTest, EachPageRunsOnlyItsOwnScript) {
  for (const auto& [label, page] : PAGES) {
    EXPECT_EQ(answer("started " + label), "yes") << page;
    const std::string text = answer("policy " + label);
    const std::optional<Json> probe = parse_json(text);
    ASSERT_TRUE(probe && probe->is_object()) << page << ": " << text;
    const Json* ran = member(*probe, "ran");
    const Json* refused = member(*probe, "refused");
    EXPECT_TRUE(ran && ran->is_array() && ran->empty()) << page << ": " << text;
    EXPECT_TRUE(refused && refused->is_array() && refused->size() == 2) << page << ": " << text;
  }
}

// A web process that keeps ending is reloaded later and later, never more
// than a minute apart; one that ran for a minute starts the count again.
TEST(WebProcessReload, BacksOffWhileTheProcessKeepsEnding) {
  using gtk::web_reload_delay;
  struct Case {
    int64_t since_last_reload, previous, delay;
  } cases[] = {
      {INT64_MAX / 2, 500, 500},                         // the first end
      {2000, 500, 1000},                                 // ended again soon after a reload
      {2000, 1000, 2000},        {59999, 32000, 60000},  // capped
      {100, 60000, 60000},       {60000, 60000, 500},    // a minute without ending
  };
  for (const auto& c : cases)
    EXPECT_EQ(web_reload_delay(c.since_last_reload, c.previous), c.delay)
        << c.since_last_reload << " " << c.previous;
}

}  // namespace
}  // namespace glint
