// A child program that a test starts, kills at a moment of its choosing and
// reaps: crash tests run a host of their own in it and end it the hard way.
// Not for the module, which never waits for the programs it starts.
//
// A ChildProcess belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::platform {

// How a child ended.
struct ChildExit {
  bool exited = false;  // it returned from main or called exit
  int code = -1;        // its exit code when `exited`
  bool killed = false;  // it was ended by Kill (or by any signal on Linux)
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Kills and reaps a child that still runs, so that none outlives its test.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path, not looked up) with the rest as its arguments,
  // the caller's environment and folder and its standard descriptors. False,
  // with the last error set (2 for a missing program), when it cannot start.
  bool Start(const std::vector<std::string>& argv);
  bool started() const { return id_ != 0; }

  // Ends the child at once: it runs no handler and flushes nothing, as after
  // SIGKILL on Linux and TerminateProcess on Windows. False when it has
  // already been reaped.
  bool Kill();
  // Blocks until the child has ended and reaps it; later calls give the
  // same result.
  ChildExit Wait();

 private:
  int64_t id_ = 0;  // the process id; 0 when none was started
  bool reaped_ = false;
  ChildExit exit_;
};

}  // namespace zel::platform
