// The version of a file, from its version resource. Stateless; safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zel::utils {

struct file_version {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
};

// The file version from a file's version resource. Throws exceptions::error
// with the last error and "<call> '<path>': <the error's text>", the call
// being "GetFileVersionInfoSizeW" (the file cannot be read: its code; or it
// has no resource: 1813), "GetFileVersionInfoW" or "VerQueryValueW"; or with
// "VerQueryValueW signature is invalid '<path>'". The function shares the
// structure's name, as stat() does; use `struct file_version` or auto to
// name the result.
struct file_version file_version(const std::wstring& path);

}  // namespace zel::utils
