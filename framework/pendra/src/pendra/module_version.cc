#include "framework/pendra/src/pendra/module_version.h"

#include "framework/utils/nt_path.h"
#include "framework/utils/platform/format.h"
#include "framework/utils/platform/never_destroyed.h"

namespace zel::pendra::detail {

namespace {

// An object of the module's own binary: its address names the file whose
// version the module reports to the back end.
const char kModuleImageAnchor = 0;

}  // namespace

std::wstring ModuleVersion::Text() {
  struct utils::file_version version;
  {
    // Held during the read: a second caller waits for the first's result
    // instead of reading the file again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!known_) {
      version_ = read_();
      known_ = true;
    }
    version = version_;
  }
  return platform::FormatWide(L"%hu.%hu.%hu.%hu", version.major, version.minor, version.build, version.revision);
}

std::wstring ModuleVersionText() {
  // Never destroyed: a host may initialise from its exit handlers; the
  // version is kept in the object itself, so nothing stays allocated after
  // an unload.
  static platform::NeverDestroyed<ModuleVersion> version(
      [] { return utils::file_version(utils::module_file_path(&kModuleImageAnchor)); });
  return version->Text();
}

}  // namespace zel::pendra::detail
