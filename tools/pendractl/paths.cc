/*
 * Turns UTF-8 paths into wide strings for the framework's path functions and the results back.
 * AbsolutePath throws when the platform gives no absolute form; JoinPath and FileName work on the
 * text alone, with no such check.
 */
#include "tools/pendractl/paths.h"

#include <stdexcept>

#include "framework/utils/paths.h"
#include "framework/utils/platform/absolute_path.h"
#include "framework/utils/text.h"

namespace pendractl {

std::string AbsolutePath(const std::string& path) {
  std::wstring absolute;
  if (!zel::platform::AbsolutePath(zel::to_wide(path), &absolute)) {
    throw std::runtime_error("cannot make the path absolute: " + path);
  }
  return zel::to_narrow(absolute);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return zel::to_narrow(zel::utils::join_path(zel::to_wide(folder), zel::to_wide(name)));
}

std::string FileName(const std::string& path) { return zel::to_narrow(zel::utils::name_part(zel::to_wide(path))); }

}  // namespace pendractl
