#include "framework/utils/platform/volumes.h"

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/never_destroyed.h"

namespace zel::platform {
namespace {

// Linux names files by their paths, never by NT device paths, so there is
// no volume to enumerate; each query fails as Windows fails on a machine
// without the named volume or device.
class PosixVolumeTable final : public VolumeTable {
 public:
  bool Volumes(std::vector<std::wstring>* names, uint32_t* next_error) override {
    names->clear();
    *next_error = 0;
    SetLastError(kErrorNoMoreFiles);
    return false;
  }

  bool QueryDosDevice(const std::wstring& device_name, std::wstring* target) override {
    SetLastError(kErrorFileNotFound);
    return false;
  }

  bool VolumePathNames(const std::wstring& volume_name, std::vector<std::wstring>* paths) override {
    paths->clear();
    SetLastError(kErrorFileNotFound);
    return false;
  }
};

}  // namespace

VolumeTable* VolumeTable::Default() {
  // Never destroyed: the host may use the module from its own exit handlers.
  static NeverDestroyed<PosixVolumeTable> table;
  return table.get();
}

}  // namespace zel::platform
