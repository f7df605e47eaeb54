#include "framework/utils/platform/special_file.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform::testing {

// Pipes and devices live in the object namespace, never in a folder.
bool MakeSpecialFile(const std::wstring&, SpecialFile) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace zel::platform::testing
