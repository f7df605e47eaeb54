/*
 * Serves and reads a short text over a local stream socket. On the serving side StatusListener
 * owns the socket and its file, Accept hands out a client, and the caller passes that descriptor
 * to PeerUserId, SendWithin and finally CloseClient. On the reading side ReadStatus connects and
 * collects bytes until the other end closes, which is the only mark of a complete answer. Both
 * directions measure their time against a deadline on the steady clock, so many small steps cannot
 * stretch it.
 */
#include "pendrad/platform/status_socket.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace pendrad::platform {

namespace {

std::string ErrnoText(int error) { return strerror(error); }

bool AddressOf(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // A path as long as the array is refused, so that one of the zeros set above remains as the
  // terminator. With Linux's 108 bytes, 107 characters is the longest path accepted.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.data(), path.size());
  return true;
}

int RemainingMs(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // Fractions are cut off, so less than a millisecond left counts as 0, which the callers take as
  // time up.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

StatusListener::StatusListener(const std::string& path) : path_(path) {
  const auto fail = [&](const std::string& reason) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot serve the status on " + path + ": " + reason);
  };
  sockaddr_un address;
  if (!AddressOf(path, &address)) fail("the path is empty or too long for a socket");
  const size_t slash = path.rfind('/');
  // A slash at position 0 means the socket lies directly in the root folder, which needs no
  // making. Only the last folder is made; its parents must exist.
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make its folder: " + ErrnoText(errno));
  }
  // Only a socket is replaced: a file of another kind there is a mistake in
  // the configuration, not a leftover.
  struct stat existing;
  // lstat judges a symbolic link by itself, so a link is refused even when it leads to a socket.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) fail("something that is not a socket is there");
    ::unlink(path.c_str());
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) fail(ErrnoText(errno));
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(ErrnoText(errno));
  // Before listen: nobody can connect while the mode is still the umask's.
  if (::chmod(path.c_str(), 0600) != 0) {
    // Kept before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(path.c_str());
    fail("cannot make it 0600: " + ErrnoText(error));
  }
  if (::listen(fd_, 16) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    fail(ErrnoText(error));
  }
}

StatusListener::~StatusListener() {
  // Only a listener that got through its constructor removes the file.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

int StatusListener::Accept(int timeout_ms) {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return -1;
  // The listener does not block either: a client that gave up between poll and accept4 yields -1
  // instead of a wait for the next one.
  return ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

bool PeerUserId(int client_fd, uint32_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel records these credentials when the client connects; the client does not send them
  // itself.
  if (::getsockopt(client_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  *uid = credentials.uid;
  return true;
}

uint32_t EffectiveUserId() { return ::geteuid(); }

bool SendWithin(int client_fd, const std::string& text, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a client that has gone into an EPIPE error, and so into false, instead of
    // a SIGPIPE.
    const ssize_t wrote = ::send(client_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Reached when the socket's buffer is full: wait for room, but only for what is left of the
    // time.
    pollfd ready{client_fd, POLLOUT, 0};
    const int left = RemainingMs(until);
    if (left == 0 || ::poll(&ready, 1, left) <= 0) return false;
  }
  return true;
}

void CloseClient(int client_fd) {
  if (client_fd >= 0) ::close(client_fd);
}

StatusRead ReadStatus(const std::string& path, int timeout_ms, std::string* text, std::string* error) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) {
    *error = "the path is empty or too long for a socket";
    return StatusRead::failed;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ErrnoText(errno);
    return StatusRead::failed;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int failure = errno;
    ::close(fd);
    *error = ErrnoText(failure);
    // ECONNREFUSED comes from a socket file that outlived its listener; ENOENT and ENOTDIR mean
    // the path leads to no socket at all.
    if (failure == ENOENT || failure == ECONNREFUSED || failure == ENOTDIR) return StatusRead::no_daemon;
    if (failure == EACCES || failure == EPERM) return StatusRead::not_allowed;
    return StatusRead::failed;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  text->clear();
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int left = RemainingMs(until);
    // With no time left, poll is skipped and 0 stands for its timeout, so both cases end in the
    // same branch below.
    const int got = left == 0 ? 0 : ::poll(&ready, 1, left);
    // An interrupted wait starts over with `left` worked out anew, so signals do not extend the
    // deadline.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      *error = "the daemon did not answer within " + std::to_string(timeout_ms) + " ms";
      return StatusRead::failed;
    }
    const ssize_t read = ::recv(fd, buffer, sizeof buffer, 0);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      const int failure = errno;
      ::close(fd);
      *error = ErrnoText(failure);
      return StatusRead::failed;
    }
    if (read == 0) break;
    // A stream keeps no message boundaries, so the text may arrive in pieces and is gathered here.
    text->append(buffer, static_cast<size_t>(read));
    // A status is a few hundred bytes: anything far larger is not one.
    if (text->size() > (1u << 20)) {
      ::close(fd);
      *error = "the answer is larger than a status";
      return StatusRead::failed;
    }
  }
  ::close(fd);
  return StatusRead::ok;
}

}  // namespace pendrad::platform
