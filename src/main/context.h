// The application context: fixed at build time, built once before the shell.
#pragma once

#include "platform/shell.h"

namespace glint {

struct AppContext {
  AppIdentity identity;
};

AppContext context_thread_body();

}  // namespace glint
