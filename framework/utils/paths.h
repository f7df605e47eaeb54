// Joining a folder and a name, and taking the name part of a path, as the
// module builds the paths of its files. Pure text: no file is touched.
// Stateless; safe from any thread.
#pragma once

#include <string>

namespace zel::utils {

// True for '\' and '/': either separates path parts on every platform.
inline bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder and the name joined by one platform separator ('\' on Windows,
// '/' on Linux) unless either side already has a separator ('\' or '/')
// there. The folder is trimmed of spaces and tabs; a folder enclosed in
// double quotes is joined inside them and the result re-quoted. An empty
// folder gives the name; an empty name gives the (trimmed) folder.
std::wstring join_path(const std::wstring& folder, const std::wstring& name);

// The text after the last backslash, or after the last slash when there is
// no backslash, or the whole path when there is neither.
std::wstring name_part(const std::wstring& path);

}  // namespace zel::utils
