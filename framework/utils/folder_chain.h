// Creating a folder together with the missing folders above it.
//
// Every folder call goes through platform::Env::Current(), so tests can
// inject faults. Stateless; safe from any thread.
#pragma once

#include <string>

namespace zel::utils {

// Creates every folder along `path` (ignoring failures on the way) and then
// `path` itself. True when `path` is a folder afterwards; the last error of
// the final creation (183 when it existed) stays for the caller.
bool create_folder_chain(const std::wstring& path);

}  // namespace zel::utils
