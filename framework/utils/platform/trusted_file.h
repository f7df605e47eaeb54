// Whether a file that configures the process, or a program it starts, is
// safe from other users of the machine. Stateless and thread-safe.
#pragma once

#include <string>

namespace zel::platform {

// False, with 5 (access denied) in the last error, when a user other than
// root and the process's own (effective) user could change what `path`
// holds: the file itself (links followed), a folder above it up to the
// root, or a folder on the way as the path names it (those hold its links),
// belongs to another user or may be written by its group or by everyone. A
// folder that others may write but whose sticky bit is set (as /tmp)
// passes: only an entry's owner may rename or remove the entry there. On
// refusal `culprit`, when given, receives the file or folder found
// writable. A path that does not exist or cannot be looked at passes: the
// read or start that follows fails on its own.
// Always true on Windows, where the installer's access lists guard the
// product's files and its registry.
bool IsTrustedForConfiguration(const std::wstring& path, std::wstring* culprit = nullptr);

}  // namespace zel::platform
