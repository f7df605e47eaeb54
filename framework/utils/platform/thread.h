// Thread identity and the platform critical section.
//
// CriticalSection is re-entrant for its owner (CRITICAL_SECTION on Windows,
// a recursive mutex elsewhere); it is neither copyable nor movable.
#pragma once

#include <cstdint>

namespace zel::platform {

// GetCurrentThreadId on Windows, gettid on Linux.
uint32_t CurrentThreadId();

class CriticalSection {
 public:
  CriticalSection();   // InitializeCriticalSection
  ~CriticalSection();  // DeleteCriticalSection
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  // Room for the native object; each implementation checks that it fits.
  alignas(8) unsigned char storage_[64];
};

}  // namespace zel::platform
