// Waiting in real time for what another process or thread does (the
// submitter program, a server): polls every 50 ms for up to 20 s.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zel::testing {

// True as soon as `done` answers true; its last answer after 20 s.
inline bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace zel::testing
