/*
 * Appends the extension without checking whether the name already has one.
 */
#include "framework/utils/platform/executable.h"

namespace zel::platform {

std::wstring ExecutableFileName(const std::wstring& base_name) { return base_name + L".exe"; }

}  // namespace zel::platform
