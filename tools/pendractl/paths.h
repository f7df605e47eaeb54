// Paths as pendractl hands them to the module and writes them into a data
// folder's files: made absolute, so that they name the same file wherever
// the module or zelSender runs from. Stateless and thread-safe.
#pragma once

#include <string>

namespace pendractl {

// `path` against the current folder; throws std::runtime_error when the
// current folder cannot be named or the path is empty.
std::string AbsolutePath(const std::string& path);

// The folder and the name joined by one separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// The name after the last separator.
std::string FileName(const std::string& path);

}  // namespace pendractl
