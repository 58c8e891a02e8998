#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace glint::platform {

// Runs fn on a new thread with the given stack size and waits for it.
// False when the thread could not be started.
bool run_joined_with_stack(size_t stack_bytes, std::function<void()> fn);

// Starts a detached thread, named when name is not empty (cut to what the OS
// allows). False when it could not be started.
bool start_detached(const std::string& name, std::function<void()> fn);

}  // namespace glint::platform
