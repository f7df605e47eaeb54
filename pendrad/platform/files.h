// The daemon's own files: its configuration and the module's settings.
#pragma once

#include <string>

namespace pendrad::platform {

// False with the reason in `error`.
bool ReadWholeFile(const std::string& path, std::string* text, std::string* error);

// Written beside the file and renamed over it, 0600, so that a reader never
// sees half of it. False with the reason in `error`.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error);

// Whether anything is at `path`.
bool PathExists(const std::string& path);

// The folder and its parents, 0700 where created. False with the reason.
bool MakeFolders(const std::string& path, std::string* error);

}  // namespace pendrad::platform
