#include "framework/utils/platform/try_listen.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"

namespace zel::platform {
namespace {

using posix::PathCall;
using posix::WindowsErrorFromErrno;

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// kErrorSuccess when a socket on `address` could listen.
uint32_t ListenOn(const addrinfo& address) {
  const int socket = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (socket < 0) return WindowsErrorFromErrno(errno, PathCall::kSocket);
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  uint32_t code = kErrorSuccess;
  if (::bind(socket, address.ai_addr, address.ai_addrlen) != 0 || ::listen(socket, 1) != 0) {
    // The error is read before close, which may overwrite errno.
    code = WindowsErrorFromErrno(errno, PathCall::kSocket);
  }
  ::close(socket);
  return code;
}

}  // namespace

uint32_t TryListen(const std::string& host, uint16_t port) {
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are asked for; one that can listen is enough.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) return posix::WindowsErrorFromResolver(resolved);
  // Frees the list on every return below.
  const std::unique_ptr<addrinfo, AddressListFree> addresses(found);

  uint32_t first_failure = kErrorSuccess;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const uint32_t code = ListenOn(*address);
    if (code == kErrorSuccess) return kErrorSuccess;
    if (first_failure == kErrorSuccess) first_failure = code;
  }
  // The first failure is reported, not the last; an empty list, which leaves no failure to report,
  // becomes kErrorHostNotFound.
  return first_failure == kErrorSuccess ? kErrorHostNotFound : first_failure;
}

bool WidenListenBacklog(intptr_t listening_socket, int backlog) {
  // listen on a listening socket sets its backlog anew.
  return ::listen(static_cast<int>(listening_socket), backlog) == 0;
}

}  // namespace zel::platform
