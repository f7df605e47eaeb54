// zel::threading::critical_section: a re-entrant lock that can be shared.
//
// Where a lock must outlive the table that hands it out (the per-entry locks
// of the pendra module), hold it through std::shared_ptr: a thread that holds
// the lock keeps it valid after its table entry was erased.
#pragma once

#include "framework/utils/platform/thread.h"

namespace zel::threading {

class critical_section {
 public:
  critical_section() = default;
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;

  void enter() { native_.Enter(); }
  void leave() { native_.Leave(); }

  // Enters on construction, leaves on every exit path.
  class guard {
   public:
    explicit guard(critical_section& section) : section_(section) { section_.enter(); }
    ~guard() { section_.leave(); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

   private:
    critical_section& section_;
  };

 private:
  platform::CriticalSection native_;
};

}  // namespace zel::threading
