// A path made absolute against the process's current folder, as a program
// does with the paths it is given before it hands them to a service that
// runs elsewhere. Thread-safe, as long as no thread changes the current
// folder meanwhile.
#pragma once

#include <string>

namespace zel::platform {

// An absolute path stays as it is; a relative one is joined to the current
// folder by the platform's separator. On Linux nothing else changes ("."
// and ".." parts and links stay, as std::filesystem::absolute leaves them);
// on Windows GetFullPathNameW also folds "." and ".." and turns '/' into
// '\'. False, with the last error, for an empty path (87) or when the
// current folder cannot be named.
bool AbsolutePath(const std::wstring& path, std::wstring* absolute);

}  // namespace zel::platform
