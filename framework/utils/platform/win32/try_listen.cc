#include "framework/utils/platform/try_listen.h"

// Before any header that includes <windows.h>, which would bring the old
// Winsock in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <string>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

// Each call starts and ends its own use of Winsock; the library counts them.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() {
    // Only a successful WSAStartup may be paired with a cleanup.
    if (started_ == 0) ::WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  int started() const { return started_; }

 private:
  int started_;
};

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

uint32_t ListenOn(const addrinfo& address) {
  const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_SOCKET) return static_cast<uint32_t>(::WSAGetLastError());
  const BOOL yes = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  uint32_t code = kErrorSuccess;
  if (::bind(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 || ::listen(socket, 1) != 0) {
    // Read before closesocket, which may replace the thread's last error.
    code = static_cast<uint32_t>(::WSAGetLastError());
  }
  ::closesocket(socket);
  return code;
}

}  // namespace

uint32_t TryListen(const std::string& host, uint16_t port) {
  const WinsockSession winsock;
  // WSAStartup returns its error directly; WSAGetLastError cannot be relied on when it fails.
  if (winsock.started() != 0) return static_cast<uint32_t>(winsock.started());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // getaddrinfo answers the Winsock code itself (WSAHOST_NOT_FOUND, ...).
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) return static_cast<uint32_t>(resolved);
  // Declared after winsock, so the list is freed before WSACleanup runs.
  const std::unique_ptr<addrinfo, AddressListFree> addresses(found);

  uint32_t first_failure = kErrorSuccess;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const uint32_t code = ListenOn(*address);
    if (code == kErrorSuccess) return kErrorSuccess;
    // The first failure is kept: 10013 followed by 10049 returns 10013.
    if (first_failure == kErrorSuccess) first_failure = code;
  }
  // No recorded failure here means that the list held no address.
  return first_failure == kErrorSuccess ? kErrorHostNotFound : first_failure;
}

// Winsock keeps the backlog of a socket's first listen.
bool WidenListenBacklog(intptr_t, int) { return true; }

}  // namespace zel::platform
