/*
 * Starts and times helper processes for benchmarks, prepares files and a mount for them, and reads
 * a process's memory figures. Spawn, Fork and StartAllowAllListener share one pattern: the
 * parent's pid is taken before the fork, and the child passes it to DieWithParent before doing
 * anything else. A pid they return belongs to a child nobody has waited for yet, so reaping it is
 * left to the caller. NowNs is the clock for both the deadline and the results of WaitForStarts,
 * so its times compare directly with a caller's own NowNs readings.
 */
#include "pendrad/platform/bench_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace pendrad::platform::bench {

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

namespace {

// In a child just forked: SIGKILL once `parent` is gone, also when it went
// before this call.
void DieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after prctl. One that died earlier has already
  // left the child to another process, which getppid shows; checking in this order leaves no gap
  // between the two.
  if (::getppid() != parent) _exit(1);
}

}  // namespace

int Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // Covers the parent and a failed fork alike: the caller gets the pid or -1.
  if (pid != 0) return pid;
  DieWithParent(parent);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Without a log the program still runs, on the output it inherited.
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  ::execve(args[0], args.data(), environ);
  // Reached only when execve failed. Spawn has returned a pid by then, so the caller learns of it
  // only from exit code 127.
  _exit(127);
}

bool MountTmpfs(const std::string& folder, int megabytes, std::string* error) {
  const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteExecutable(const std::string& path, const std::string& content, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // A write may take only part of the content: if 4 of 10 bytes go through, the next call starts
  // at offset 4 with 6 left.
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t now = ::write(fd, content.data() + written, content.size() - written);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) {
      *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    written += static_cast<size_t>(now);
  }
  ::close(fd);
  return true;
}

int OpenReadOnly(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

int SpawnAndWait(const std::string& path) {
  char* args[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return -error;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ExecuteRefused(const std::string& path) {
  char* args[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execve(path.c_str(), args, environ);
  return errno;
}

int NotExecutable() { return ENOEXEC; }

int StartAllowAllListener(const std::string& path, std::string* error) {
  // The child sends one int through this pipe: 0 once its mark is in place, otherwise the errno
  // that stopped it.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    DieWithParent(parent);
    ::close(ready[0]);
    const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    int failure = group < 0 ? errno : 0;
    if (failure == 0 &&
        ::fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_EXEC_PERM, AT_FDCWD, path.c_str()) != 0) {
      failure = errno;
    }
    (void)!::write(ready[1], &failure, sizeof failure);
    ::close(ready[1]);
    if (failure != 0) _exit(1);
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(group, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) _exit(2);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      // One read can deliver several events; FAN_EVENT_NEXT steps to the next and reduces `left`
      // by the length of the one passed.
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        // A queue overflow event carries no descriptor, so there is nothing to answer or close.
        if (event->fd < 0) continue;
        // The kernel holds the execution until this answer and matches it by descriptor number, so
        // the close has to come after.
        if (event->mask & FAN_OPEN_EXEC_PERM) {
          fanotify_response answer{event->fd, FAN_ALLOW};
          (void)!::write(group, &answer, sizeof answer);
        }
        ::close(event->fd);
      }
    }
  }
  ::close(ready[1]);
  if (pid < 0) {
    *error = std::strerror(errno);
    ::close(ready[0]);
    return -1;
  }
  pollfd wait{ready[0], POLLIN, 0};
  // Stands if poll gives up after 5 seconds. The parent has closed its own write end, so a child
  // that dies without reporting makes the read return 0, which becomes EPIPE.
  int failure = ETIMEDOUT;
  if (::poll(&wait, 1, 5000) > 0 && ::read(ready[0], &failure, sizeof failure) != sizeof failure) failure = EPIPE;
  ::close(ready[0]);
  if (failure != 0) {
    *error = std::string("the allow-all listener could not watch ") + path + ": " + std::strerror(failure);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

int Fork(int (*body)(void* context), void* context) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    DieWithParent(parent);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice. Only the low 8 bits of the result survive: 256 arrives as
    // 0.
    _exit(body(context));
  }
  return pid;
}

std::vector<int64_t> WaitForStarts(const std::vector<test::Execution>& executions, int timeout_ms) {
  std::vector<int64_t> started(executions.size(), -1);
  std::vector<pollfd> waits;
  // Maps an entry of `waits` back to its execution: report descriptors 5, -1, 7 give two waits and
  // `which` = 0, 2. The skipped one keeps -1 in the result.
  std::vector<size_t> which;
  for (size_t i = 0; i < executions.size(); ++i) {
    if (executions[i].report_fd < 0) continue;
    waits.push_back(pollfd{executions[i].report_fd, POLLIN, 0});
    which.push_back(i);
  }
  const int64_t until = NowNs() + int64_t{timeout_ms} * 1000000;
  size_t left = waits.size();
  while (left > 0) {
    // Rounds down, so less than a millisecond left counts as time-out.
    const int64_t wait_ms = (until - NowNs()) / 1000000;
    if (wait_ms <= 0) break;
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(wait_ms));
    // Read once per wake-up, before the descriptors are looked at, so starts found together share
    // one time.
    const int64_t now = NowNs();
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (size_t k = 0; k < waits.size(); ++k) {
      if (waits[k].fd < 0 || waits[k].revents == 0) continue;
      int error = 0;
      // Data is the exec's errno; a bare hang-up is an exec that began.
      if (!(waits[k].revents & POLLIN) || ::read(waits[k].fd, &error, sizeof error) != sizeof error) {
        started[which[k]] = now;
      }
      waits[k].fd = -1;  // poll skips it from here on
      // Failed execs count down too; otherwise the loop would wait for them until the deadline.
      --left;
    }
  }
  return started;
}

bool ReadMemory(int pid, Memory* memory, std::string* error) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) {
    *error = "cannot read /proc/" + std::to_string(pid) + "/status";
    return false;
  }
  std::string line;
  bool rss = false;
  bool hwm = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kilobytes = 0;
    // A line such as "VmRSS: 1234 kB" yields the key with its colon and 1234, stored as 1263616
    // bytes.
    fields >> key >> kilobytes;
    if (key == "VmRSS:") memory->resident_bytes = kilobytes * 1024, rss = true;
    if (key == "VmHWM:") memory->peak_bytes = kilobytes * 1024, hwm = true;
  }
  if (!rss || !hwm) *error = "no VmRSS or VmHWM in /proc/" + std::to_string(pid) + "/status";
  return rss && hwm;
}

}  // namespace pendrad::platform::bench
