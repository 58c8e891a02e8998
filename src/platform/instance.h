// The single-instance guard: a named lock that marks a running instance and a
// wake-up signal that a second launch sends to it.
#pragma once

#include <memory>

namespace glint::platform {

class WakeEvent {
 public:
  virtual ~WakeEvent() = default;
  // Blocks until a second launch signals; false when waiting failed, which
  // ends the listener.
  virtual bool wait() = 0;
};

struct InstanceClaim {
  enum class Kind {
    First,      // this process holds the guard; wake may still be null
    Second,     // another instance runs and has been signalled
    Unguarded,  // the guard could not be created: run without it
  };
  Kind kind = Kind::Unguarded;
  std::unique_ptr<WakeEvent> wake;
};

InstanceClaim claim_single_instance();

}  // namespace glint::platform
