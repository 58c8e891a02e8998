/*
 * Starts pthreads that each receive a heap Start record holding the function and the name; the
 * trampoline takes ownership of it and frees it after running. Joined runs block until the
 * function ends, with an optional stack size, while detached runs return at once and, on Linux,
 * carry a name.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <memory>

namespace glint::platform {

namespace {

struct Start {
  std::function<void()> fn;
  std::string name;
};

void* trampoline(void* p) {
  std::unique_ptr<Start> s(static_cast<Start*>(p));
#if defined(__linux__)
  if (!s->name.empty()) {
    // Linux allows 15 bytes plus the terminator; a longer name is cut.
    std::string n = s->name.substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
  }
#endif
  s->fn();
  return nullptr;
}

bool start(size_t stack, bool detached, std::function<void()> fn, const std::string& name) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // A stack of zero keeps the default size.
  if (stack) pthread_attr_setstacksize(&attr, stack);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* s = new Start{std::move(fn), name};
  pthread_t t;
  int rc = pthread_create(&t, &attr, trampoline, s);
  pthread_attr_destroy(&attr);
  // Creation failed, so the trampoline never took the record: free it here.
  if (rc != 0) {
    delete s;
    return false;
  }
  // A joined run returns only after fn has finished.
  if (!detached) pthread_join(t, nullptr);
  return true;
}

}  // namespace

bool run_joined_with_stack(size_t stack_bytes, std::function<void()> fn) {
  return start(stack_bytes, false, std::move(fn), {});
}

bool start_detached(const std::string& name, std::function<void()> fn) {
  return start(0, true, std::move(fn), name);
}

}  // namespace glint::platform
