// Files on Windows carry access control lists that the installer sets for
// the product's folders; the layer adds no check of its own.
#include "framework/utils/platform/trusted_file.h"

namespace zel::platform {

bool IsTrustedForConfiguration(const std::wstring&, std::wstring*) { return true; }

}  // namespace zel::platform
