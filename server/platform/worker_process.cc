/*
 * Runs a helper process and talks to it over a socket pair. Start forks; the child turns its end
 * into descriptor 3 and execs the program, while the parent keeps the other end for Send and
 * Receive. The process id and `reaped_` decide what Kill, Idle and Wait may still do: once the
 * worker is reaped, its id can belong to a stranger. The functions at the end run inside the
 * worker and reach the server through descriptor 3.
 */
#include "server/platform/worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace pendra::server::platform {
namespace {

constexpr int kChannel = 3;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + ::strerror(errno); }

// In the child between fork and exec: system calls only, no allocation.
[[noreturn]] void BecomeWorker(int channel, pid_t parent, const char* program, char* const* argv) {
  // Ended with the server, even when the server is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The server may have died before prctl took effect, and then no death signal would come; so the
  // child checks that its parent is still the one that forked it.
  if (::getppid() != parent) ::_exit(127);
  // Away from the terminal's process group: a Ctrl-C is the server's to
  // handle, which then ends its workers.
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  // A stop sent to the whole service reaches the workers too; they end when
  // the server closes their socket, after the samples they are on, or are
  // killed by it: an analysis is not cut short into a failure by a stop.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_IGN);
  // dup2 onto the same number changes nothing and would leave close-on-exec set, so that case
  // clears the flag; a real copy comes without it.
  if (channel == kChannel) {
    ::fcntl(kChannel, F_SETFD, 0);
  } else if (::dup2(channel, kChannel) != kChannel) {
    ::_exit(127);
  }
  // Where the kernel has no close_range, the loop closes the descriptors one by one.
  if (::close_range(kChannel + 1, ~0u, 0) != 0) {
    for (int fd = kChannel + 1; fd < 65536; ++fd) ::close(fd);
  }
  ::execv(program, argv);
  ::_exit(127);
}

}  // namespace

WorkerProcess::~WorkerProcess() {
  // Kill comes first, or Wait would block for as long as the worker runs.
  if (id_ != 0 && !reaped_) {
    Kill();
    Wait();
  }
  if (socket_ >= 0) ::close(socket_);
}

bool WorkerProcess::Start(const std::string& program, const std::vector<std::string>& argv, std::string* problem) {
  if (id_ != 0 || argv.empty()) {
    *problem = "a worker process is started once, with a program";
    return false;
  }
  // Built before the fork, since the child must not allocate. The pointers borrow from `argv`, and
  // execv wants a null at the end.
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *problem = ErrnoText("cannot make the worker's socket");
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) BecomeWorker(ends[1], parent, program.c_str(), arguments.data());
  ::close(ends[1]);
  if (child < 0) {
    *problem = ErrnoText("cannot start the worker process");
    ::close(ends[0]);
    return false;
  }
  id_ = child;
  socket_ = ends[0];
  return true;
}

bool WorkerProcess::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // With MSG_NOSIGNAL a worker that is gone gives an error here instead of a SIGPIPE. A partial
    // send goes on from where it stopped.
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

WorkerProcess::Received WorkerProcess::Receive(std::string* buffer, uint64_t timeout_ms) {
  struct pollfd ready = {socket_, POLLIN, 0};
  const int timeout = timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms);
  int polled;
  do {
    polled = ::poll(&ready, 1, timeout);
  } while (polled < 0 && errno == EINTR);
  if (polled == 0) return Received::timed_out;
  if (polled < 0) return Received::ended;
  char chunk[16384];
  ssize_t n;
  do {
    n = ::recv(socket_, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return Received::ended;
  buffer->append(chunk, static_cast<size_t>(n));
  return Received::data;
}

bool WorkerProcess::Idle() {
  if (id_ == 0 || reaped_) return false;
  struct pollfd ready = {socket_, POLLIN, 0};
  // A closed socket polls as ready too, so an ended worker counts as not idle, like one that has
  // sent something.
  return ::poll(&ready, 1, 0) == 0;
}

void WorkerProcess::Kill() {
  if (id_ != 0 && !reaped_) ::kill(static_cast<pid_t>(id_), SIGKILL);
}

WorkerEnd WorkerProcess::Wait() {
  if (id_ == 0 || reaped_) return end_;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Set even when waitpid fails: `end_` then keeps its defaults, and Kill sends nothing to an id
  // that may be reused.
  reaped_ = true;
  if (waited == id_ && WIFEXITED(status)) {
    end_.exited = true;
    end_.code = WEXITSTATUS(status);
  } else if (waited == id_ && WIFSIGNALED(status)) {
    end_.signal = WTERMSIG(status);
  }
  return end_;
}

// kill takes 0 and negative numbers as process groups, hence the test for a positive id.
bool KillWorkerById(int64_t id) { return id > 0 && ::kill(static_cast<pid_t>(id), SIGKILL) == 0; }

bool FreezeWorkerById(int64_t id) { return id > 0 && ::kill(static_cast<pid_t>(id), SIGSTOP) == 0; }

int KillSignalNumber() { return SIGKILL; }

std::string OwnProgramPath() { return "/proc/self/exe"; }

bool HasServerChannel() {
  int type = 0;
  socklen_t size = sizeof type;
  // Descriptor 3 may be closed, or open for another reason; only a stream socket passes.
  return ::getsockopt(kChannel, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

bool SendToServer(const char* bytes, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(kChannel, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

size_t ReceiveFromServer(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(kChannel, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

bool LimitAddressSpaceGrowth(uint64_t bytes, std::string* problem) {
  // The first field of statm is the address space's size in pages.
  FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  const bool read = statm && std::fscanf(statm, "%llu", &pages) == 1;
  if (statm) std::fclose(statm);
  if (!read) {
    *problem = "cannot read the address space's size from /proc/self/statm";
    return false;
  }
  const uint64_t now = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  struct rlimit limit {};
  // A sum that wraps past 64 bits becomes no limit. The hard limit is lowered too, so an
  // unprivileged process cannot raise it again.
  limit.rlim_cur = limit.rlim_max = now + bytes < now ? RLIM_INFINITY : now + bytes;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    *problem = ErrnoText("cannot limit the address space");
    return false;
  }
  return true;
}

}  // namespace pendra::server::platform
