// The daemon's own files: its configuration, the module's settings, its
// state folder and the package database it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// MakeFolders, and the folder itself 0700 even when it was there: what it
// keeps is the daemon's alone. False with the reason.
bool MakePrivateFolder(const std::string& path, std::string* error);

// The modification time of a file or folder in nanoseconds; false with the
// reason (also when it is missing).
bool ModificationTime(const std::string& path, int64_t* ns, std::string* error);

// The names in a folder (no "." or ".."); false with the reason.
bool ListFolder(const std::string& path, std::vector<std::string>* names, std::string* error);

}  // namespace pendrad::platform
