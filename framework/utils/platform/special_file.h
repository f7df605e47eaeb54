// Files of the kinds the module never makes, for tests that put them where
// the module's own files belong: a FIFO, a socket, a device. Tests only.
// Thread-safe.
#pragma once

#include <string>

namespace zel::platform::testing {

enum class SpecialFile {
  kFifo,             // a named pipe, as mkfifo makes it
  kSocket,           // a local socket's file, with no one listening
  kCharacterDevice,  // the null device's numbers
};

// Makes a file of that kind at `path`, readable and writable by its owner.
// False, with the last error, where the platform has no such file in a
// folder (Windows has none of them) or the process may not make it (a
// device needs the privilege to).
bool MakeSpecialFile(const std::wstring& path, SpecialFile kind);

}  // namespace zel::platform::testing
