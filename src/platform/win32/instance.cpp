// The single-instance guard on Windows: a named mutex marks the running
// instance of this logon and an auto-reset event carries the wake-up.
#include "platform/instance.h"

#include <windows.h>

namespace glint::platform {

namespace {

class EventWake : public WakeEvent {
 public:
  explicit EventWake(HANDLE h) : h_(h) {}
  // The handle lives until the process ends.
  bool wait() override { return WaitForSingleObject(h_, INFINITE) == WAIT_OBJECT_0; }

 private:
  HANDLE h_;
};

}  // namespace

InstanceClaim claim_single_instance() {
  InstanceClaim claim;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TorvaglintSingleInstance");
  if (!mutex) return claim;  // no guard, no event
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    HANDLE ev = OpenEventW(0x1F0003 /* EVENT_ALL_ACCESS */, FALSE, L"Local\\TorvaglintWakeUp");
    if (ev) {
      (void)SetEvent(ev);
      (void)CloseHandle(ev);
    }
    (void)CloseHandle(mutex);
    claim.kind = InstanceClaim::Kind::Second;
    return claim;
  }
  // The mutex handle stays open for the life of the process.
  claim.kind = InstanceClaim::Kind::First;
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, L"Local\\TorvaglintWakeUp");
  if (ev) claim.wake = std::make_unique<EventWake>(ev);
  return claim;
}

}  // namespace glint::platform
