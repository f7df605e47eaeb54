// Whether a TCP server could listen on an address, and if not, why: for the
// tools' servers, whose HTTP library reports only that binding failed.
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

// Resolves `host` (a name or a numeric address) as a server does, binds a
// TCP socket on `port` (0: any free one) to the first of its addresses that
// takes it, listens, and closes the socket again. The socket shares its port
// as the tools' HTTP servers ask for it (SO_REUSEPORT on Linux, SO_REUSEADDR
// on Windows), so that it fails where they fail: a listener that shares its
// port too does not count. kErrorSuccess when that worked, else the Windows
// code of the first address's failure, for ErrorText (last_error.h): 10048
// the port is held by a listener that does not share it, 10013 forbidden (a
// privileged port), 10049 not an address of this machine, 11001 a name that
// does not resolve.
uint32_t TryListen(const std::string& host, uint16_t port);

// Lets the kernel queue up to `backlog` connections for a socket that
// listens already (the tools' HTTP library asks for 5, and each connection
// beyond them waits a second for the client's next try). Where the system
// keeps the first backlog (Windows), a no-op. False when the system refused.
bool WidenListenBacklog(intptr_t listening_socket, int backlog);

}  // namespace zel::platform
