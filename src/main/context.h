// The application context: fixed at build time, built once before the shell.
#pragma once

#include <string>

namespace glint {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct AppContext {
  AppIdentity identity;
};

AppContext context_thread_body();

}  // namespace glint
