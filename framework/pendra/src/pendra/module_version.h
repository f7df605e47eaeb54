// The version of the module's own file, which the module reports to the
// back end. The file does not change while it is mapped, so its version is
// read once per process: the first Initialize that reads it keeps it, and
// one whose read failed leaves the next to try again.
//
// Safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "framework/utils/file_version.h"

namespace zel::pendra::detail {

class ModuleVersion {
 public:
  using Reader = std::function<struct utils::file_version()>;

  explicit ModuleVersion(Reader read) : read_(std::move(read)) {}

  // "major.minor.build.revision"; the first call that succeeds reads it.
  // Throws what the reader throws.
  std::wstring Text();

 private:
  Reader read_;
  std::mutex mutex_;
  bool known_ = false;
  struct utils::file_version version_;
};

// The text of the module's own file's version, read once per process.
std::wstring ModuleVersionText();

}  // namespace zel::pendra::detail
