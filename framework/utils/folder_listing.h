// Listing a folder by a name pattern, recursing on request.
//
// Every folder call goes through platform::Env::Current(), so tests can
// inject faults. Stateless; safe from any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace zel::utils {

// The full paths of the entries of `folder` whose names match `pattern`
// (the module passes "*"; '*' and '?' are understood, letters match
// without regard to ASCII case), recursing into matching subfolders when
// `recurse` is set and listing folders themselves unless `files_only` is
// set. A folder that cannot be listed gives an empty set.
std::set<std::wstring> list_folder(const std::wstring& folder, const std::wstring& pattern,
                                   bool recurse, bool files_only);

// The names (no folder part, in UTF-8) of the files directly in `folder`,
// in ascending order: the order of their full paths, which share the
// folder (of their wide forms on Linux, and on Windows for every name
// without characters from U+E000 on). What list_folder(folder, L"*",
// false, true) lists, without the folder's path in every element and at a
// byte a character. Unlike list_folder it tells a folder that cannot be
// listed from an empty one: a missing folder (2, 3) gives true and no
// names; one that exists but cannot be listed (5 denied, 267 a file, an
// I/O error's code) gives false, no names and the code in the last error.
bool list_file_names(const std::wstring& folder, std::vector<std::string>* names);

}  // namespace zel::utils
