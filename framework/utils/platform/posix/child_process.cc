/*
 * Runs one child process per object: it is spawned, may be killed, and is reaped once, after which
 * the stored exit is handed out again. The id and the reaped flag guard each step, so no signal or
 * wait goes out before the start or after the reaping.
 */
#include "framework/utils/platform/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "framework/utils/platform/posix/errno_map.h"

extern char** environ;

namespace zel::platform {

ChildProcess::~ChildProcess() {
  // A child nobody waited for is killed and then reaped, so it leaves no zombie.
  if (id_ != 0 && !reaped_) {
    Kill();
    Wait();
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
  // The id stays set after reaping, so a second start fails too.
  if (argv.empty() || id_ != 0) return posix::Fail(87);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (result != 0) {
    // posix_spawn returns its error instead of setting errno, which the mapping reads.
    errno = result;
    return posix::FailFromErrno(args[0]);
  }
  id_ = pid;
  reaped_ = false;
  exit_ = ChildExit{};
  return true;
}

bool ChildProcess::Kill() {
  if (id_ == 0 || reaped_) return posix::Fail(87);
  // Until it is reaped the process id stays the child's, so this cannot hit
  // another process.
  if (kill(static_cast<pid_t>(id_), SIGKILL) != 0) return posix::FailFromErrno();
  return true;
}

ChildExit ChildProcess::Wait() {
  if (id_ == 0 || reaped_) return exit_;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (done < 0 && errno == EINTR);
  // Set even when waitpid failed, so a later kill cannot reach a reused id.
  reaped_ = true;
  if (done < 0) return exit_;
  if (WIFEXITED(status)) {
    exit_.exited = true;
    exit_.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_.killed = true;
  }
  return exit_;
}

}  // namespace zel::platform
