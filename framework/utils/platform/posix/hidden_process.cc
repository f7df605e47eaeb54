#include "framework/utils/platform/posix/hidden_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/utils/platform/command_line.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

extern char** environ;

namespace zel::platform::posix {
namespace {

// posix_spawn's settings and argument vector, built before any fork.
class SpawnRequest {
 public:
  explicit SpawnRequest(const std::vector<std::wstring>& arguments) {
    texts_.reserve(arguments.size());
    for (const std::wstring& argument : arguments) texts_.push_back(ToNative(argument));
    argv_.reserve(texts_.size() + 1);
    for (std::string& text : texts_) argv_.push_back(&text[0]);
    argv_.push_back(nullptr);

    // A hidden process starts as a new program would: no descriptor of the
    // host beyond the standard three, default signal handling, nothing
    // blocked.
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes_);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnRequest() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnRequest(const SpawnRequest&) = delete;
  SpawnRequest& operator=(const SpawnRequest&) = delete;

  const char* program() const { return texts_.front().c_str(); }

  // posix_spawn's result: 0 or an errno value. A program name without a
  // folder is looked up in PATH, as Windows searches its path.
  int Spawn() const {
    pid_t pid;
    if (std::strchr(program(), '/') != nullptr) {
      return ::posix_spawn(&pid, program(), &actions_, &attributes_, argv_.data(), environ);
    }
    return ::posix_spawnp(&pid, program(), &actions_, &attributes_, argv_.data(), environ);
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> argv_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Keeps every signal away from the calling thread between fork and the
// restore, so that none of the host's handlers runs in the intermediate.
class ScopedAllSignalsBlocked {
 public:
  ScopedAllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~ScopedAllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  ScopedAllSignalsBlocked(const ScopedAllSignalsBlocked&) = delete;
  ScopedAllSignalsBlocked& operator=(const ScopedAllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

// The program is spawned by a short-lived intermediate child, which exits
// at once and is reaped here; the program is then an orphan that the init
// process (or the host's subreaper) reaps, so no zombie of it is left in the
// host and the host's SIGCHLD handling is never touched. No thread of ours
// outlives the call, so the library may be unloaded while the program runs.
// The intermediate is a vfork child: it shares the host's memory rather
// than copying it, the calling thread waits until it is gone, and it lives
// only until the program's exec, so no copy of the host's descriptors
// outlasts the start. It makes no call but posix_spawn, write and _exit,
// with every signal blocked; its posix_spawn result comes back through a
// pipe (a sanitizer may make vfork a fork, which shares nothing).
uint32_t StartHiddenProcess(const std::wstring& command_line) {
  const std::vector<std::wstring> arguments = SplitCommandLine(command_line);
  if (arguments.empty() || arguments.front().empty()) return kErrorFileNotFound;
  const SpawnRequest request(arguments);

  int result_pipe[2];
  if (::pipe2(result_pipe, O_CLOEXEC) != 0) return WindowsErrorFromErrno(errno);

  pid_t intermediate;
  int fork_error;
  {
    ScopedAllSignalsBlocked blocked;
    intermediate = ::vfork();
    fork_error = errno;
    if (intermediate == 0) {
      const int spawn_result = request.Spawn();
      ssize_t ignored = ::write(result_pipe[1], &spawn_result, sizeof spawn_result);
      (void)ignored;
      ::_exit(0);
    }
  }
  ::close(result_pipe[1]);
  if (intermediate < 0) {
    ::close(result_pipe[0]);
    return WindowsErrorFromErrno(fork_error);
  }

  int spawn_result = 0;
  size_t received = 0;
  while (received < sizeof spawn_result) {
    const ssize_t count =
        ::read(result_pipe[0], reinterpret_cast<char*>(&spawn_result) + received, sizeof spawn_result - received);
    if (count > 0) {
      received += static_cast<size_t>(count);
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(result_pipe[0]);
  // ECHILD means the host reaps its children itself (SIGCHLD ignored or a
  // handler that waits for any child); the intermediate is gone either way.
  while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }

  // An intermediate that died before it could report leaves the start
  // unknown, which is reported as a fault rather than as success.
  if (received != sizeof spawn_result) return kErrorGenFailure;
  if (spawn_result == 0) return kErrorSuccess;
  return WindowsErrorFromErrno(spawn_result, request.program());
}

}  // namespace zel::platform::posix
