/*
 * Keeps one process running the program and runs its event loop. app_main claims the
 * single-instance slot, holds the first instance's wake event in WAKE_EVENT, builds the context on
 * a joined thread with a larger stack, asks the factory for a shell and wraps it in an App that is
 * never freed. It then runs configure and hands the shell the handlers from make_handlers, each
 * forwarding to the command, window, menu or tray code. start_wake_thread, once called, turns each
 * signal on that event into a reveal of every window.
 */
#include "main/app_main.h"

#include "build_config.h"
#include "main/commands.h"
#include "main/menus.h"
#include "main/setup.h"
#include "main/visibility.h"
#include "main/window_events.h"
#include "platform/instance.h"
#include "platform/thread.h"

namespace glint {

namespace {

// The wake-up event of the first instance; lives until the process ends.
std::unique_ptr<platform::WakeEvent> WAKE_EVENT;

// Stack size of the thread that runs context_thread_body: 8 MiB.
constexpr size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

}  // namespace

AppContext context_thread_body() {
  AppContext ctx;
  ctx.identity = {build::PRODUCT_NAME, build::VERSION, build::IDENTIFIER};
  return ctx;
}

// With no event there is nothing to listen for, and the start succeeds. The thread loops for as
// long as wait() returns true and reveals every window on each wake.
Status start_wake_thread(App& app) {
  if (!WAKE_EVENT) return {};
  platform::WakeEvent* wake = WAKE_EVENT.get();
  App* a = &app;
  if (!app.shell.spawn_thread("", [a, wake] {
        while (wake->wait()) (void)reveal_all_windows(*a);
      }))
    return Status::fail("cannot start the wake-up listener");
  return {};
}

// Every handler captures a raw App pointer, which stays valid because app_main never deletes the
// App.
AppHandlers make_handlers(App& app) {
  App* a = &app;
  AppHandlers h;
  h.setup = [a] { return setup(*a); };
  h.command = [a](CommandCall& call) { return dispatch_command(*a, call); };
  h.window_event = [a](const std::string& label, WindowEvent& ev) { handle_window_event(*a, label, ev); };
  h.menu_event = [a](const std::string& id) { handle_menu_event(*a, id); };
  h.tray_event = [a](const TrayEvent& ev) { handle_tray_click(*a, ev); };
  return h;
}

int app_main(const ShellFactory& make_shell, const std::function<void(App&)>& configure) {
  platform::InstanceClaim claim = platform::claim_single_instance();
  if (claim.kind == platform::InstanceClaim::Kind::Second) return 0;
  WAKE_EVENT = std::move(claim.wake);

  AppContext ctx;
  // ctx is assigned inside the thread and read only after the join. A thread that cannot be run
  // ends the process with exit code 1.
  if (!platform::run_joined_with_stack(CONTEXT_STACK_BYTES, [&ctx] { ctx = context_thread_body(); }))
    return 1;

  std::unique_ptr<Shell> shell = make_shell(ctx);
  if (!shell) return 1;
  // Threads keep references to both until the process ends.
  App* app = new App(*shell.release());
  if (configure) configure(*app);
  return app->shell.run(make_handlers(*app));
}

}  // namespace glint
