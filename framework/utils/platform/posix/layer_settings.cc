/*
 * Takes the layer's folders and registry file from the environment, with a default for each.
 */
#include "framework/utils/platform/posix/layer_settings.h"

#include <stdlib.h>

namespace zel::platform::posix {
namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* value = ::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string CommonAppDataFolder() { return Setting("PENDRA_COMMON_APPDATA", "/var/lib"); }

std::string WindowsFolder() { return Setting("PENDRA_WINDOWS_DIR", "/"); }

std::string RegistryFilePath() {
  const char* value = ::getenv("PENDRA_REGISTRY_FILE");
  if (value != nullptr && *value != '\0') return value;
  // Follows the folder setting: with PENDRA_COMMON_APPDATA=/tmp/x and no registry setting this
  // gives /tmp/x/KORVO Software/registry.json.
  return CommonAppDataFolder() + "/KORVO Software/registry.json";
}

}  // namespace zel::platform::posix
