/*
 * Plays the peers of a daemon's Unix sockets for tests. A NotifySocket owns its descriptor and
 * socket file from constructor to destructor, while ConnectAndStall and MakeUnreadPipe hand the
 * caller a descriptor to end with CloseConnection. System call failures come back as an unbound
 * socket, an empty string, -1 or false.
 */
#include "pendrad/platform/test_service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pendrad::platform::test {

namespace {

bool AddressOf(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // Keeps room for the terminating zero that the cleared struct supplies: with Linux's 108-byte
  // sun_path, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

NotifySocket::NotifySocket(const std::string& path) : path_(path) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) return;
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  ::unlink(path.c_str());
  // bind fails with EADDRINUSE when the path exists, hence the unlink of a leftover socket first.
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // Makes bound() false and keeps the destructor from unlinking a path this object never bound.
    fd_ = -1;
  }
}

NotifySocket::~NotifySocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::string NotifySocket::Receive(int timeout_ms) {
  pollfd ready{fd_, POLLIN, 0};
  // poll skips a negative descriptor and would sit out the whole time-out, so fd_ is tested first.
  if (fd_ < 0 || ::poll(&ready, 1, timeout_ms) <= 0) return {};
  char buffer[4096];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

int ConnectAndStall(const std::string& path) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseConnection(int fd) {
  if (fd >= 0) ::close(fd);
}

int MakeUnreadPipe(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  // Non-blocking, so that the open needs no writer yet.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int ModeOf(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return -1;
  // Drops the file type bits: a regular file's 0100600 becomes 0600.
  return static_cast<int>(status.st_mode & 07777);
}

bool SetMode(const std::string& path, int mode) { return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

}  // namespace pendrad::platform::test
