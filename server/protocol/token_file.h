// The secrets pendra-server holds, each in a file of its own: the admin
// token, which an operator writes, and the fleet token, which the server
// makes at its first start unless the operator gives one. Read from files
// only the service reads, never from a command line every user sees.
// Stateless; safe from any thread.
#pragma once

#include <string>

namespace pendra::server {

// The token in `path` without trailing line ends and spaces. `what` names
// it in the errors ("the admin token file"). Throws std::runtime_error for a
// file that cannot be read, is empty or holds more than 4096 bytes.
std::string ReadTokenFile(const std::string& path, const std::string& what);

// The fleet token in `path`; when there is no such file, a new random one
// (64 hexadecimal digits from the cryptographic random source) is written
// there first, 0600, by whichever process comes first. Throws
// std::runtime_error as ReadTokenFile, or when it cannot be made.
std::string LoadOrCreateFleetToken(const std::string& path);

}  // namespace pendra::server
