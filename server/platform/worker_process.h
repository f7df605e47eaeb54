// A helper process of pendra-server that works on what the server hands it
// through a private socket (its descriptor 3), and that the server may kill
// at any moment: analyses of hostile samples run in such a process, so that
// a crash or a runaway allocation in an engine ends only that process.
//
// The server's side is WorkerProcess; the helper's side is the functions
// below it. A WorkerProcess belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pendra::server::platform {

// How a worker ended.
struct WorkerEnd {
  bool exited = false;  // it returned from main or called exit
  int code = -1;        // its exit code when `exited`
  int signal = 0;       // the signal that ended it, else 0
};

class WorkerProcess {
 public:
  WorkerProcess() = default;
  // Kills and reaps a worker that still runs: none outlives its owner.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts `program` (a path, never looked up, never through a shell) with
  // `argv` (its name first) and the socket as its descriptor 3; no other
  // descriptor of the server reaches it. It is killed when the server ends,
  // and ignores SIGINT, SIGTERM and SIGHUP, which are the server's to take.
  // False, with why in `problem`, when it cannot start.
  bool Start(const std::string& program, const std::vector<std::string>& argv, std::string* problem);
  int64_t id() const { return id_; }

  // Sends all of `bytes`; false when the worker is gone.
  bool Send(const std::string& bytes);
  enum class Received { data, ended, timed_out };
  // Appends what the worker sends within `timeout_ms` (at least one byte)
  // to `buffer`; `ended` once it closed its side or died.
  Received Receive(std::string* buffer, uint64_t timeout_ms);
  // True when the worker has neither ended nor sent anything unasked: it
  // can take a request.
  bool Idle();

  // SIGKILL, by its process id.
  void Kill();
  // Blocks until the worker has ended and reaps it; later calls give the
  // same result.
  WorkerEnd Wait();

 private:
  int64_t id_ = 0;  // 0: none started
  int socket_ = -1;
  bool reaped_ = false;
  WorkerEnd end_;
};

// For tests that end or stop a worker by its id the way a fault would:
// SIGKILL, and SIGSTOP (it neither answers nor ends). False when there is
// no such process.
bool KillWorkerById(int64_t id);
bool FreezeWorkerById(int64_t id);
// The number of SIGKILL, as a worker's end reports it.
int KillSignalNumber();

// --- The worker's side -----------------------------------------------------

// The program that runs this process, as a path that still names it after
// the file was replaced by an upgrade.
std::string OwnProgramPath();

// The socket to the server, when this process was started as a worker.
bool HasServerChannel();
// Sends all of `bytes` to the server; false once it is gone.
bool SendToServer(const char* bytes, size_t size);
// Reads what the server sent, up to `size` bytes, waiting for at least one;
// 0 once the server closed its side or is gone.
size_t ReceiveFromServer(char* buffer, size_t size);

// Caps this process's address space at what it takes now plus `bytes`:
// an allocation beyond fails (as std::bad_alloc, or an engine's own out of
// memory error) instead of taking the machine's memory. False, with why in
// `problem`, when the limit cannot be set.
bool LimitAddressSpaceGrowth(uint64_t bytes, std::string* problem);

}  // namespace pendra::server::platform
