// Process entry: the single-instance guard, the context, the shell's loop.
#pragma once

#include <functional>
#include <memory>

#include "main/app.h"
#include "main/context.h"

namespace glint {

using ShellFactory = std::function<std::unique_ptr<Shell>(const AppContext&)>;

// The exit code of the process. A second instance wakes the first and
// returns 0; the first runs the event loop until the process ends.
// configure runs once the App exists, before the event loop (backend,
// native mode).
int app_main(const ShellFactory& make_shell, const std::function<void(App&)>& configure = {});

// Starts the wake-up listener (webview mode); nothing when there is no event.
// A listener that cannot be started fails the start.
Status start_wake_thread(App& app);

// The handlers that connect the shell to the application.
AppHandlers make_handlers(App& app);

}  // namespace glint
