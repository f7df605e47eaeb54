// Where the POSIX side of the layer finds the machine's places: the
// settings that stand in for the Windows known folders and the registry.
//
//   PENDRA_COMMON_APPDATA  the common application data folder (else /var/lib)
//   PENDRA_WINDOWS_DIR     the Windows folder (else "/")
//   PENDRA_REGISTRY_FILE   the machine registry file
//                          (else <common application data>/KORVO Software/registry.json)
//
// An empty variable counts as unset. Read at every call, so tests may point
// them at a temporary folder. Thread-safe while nobody changes the process
// environment. Private to the POSIX implementation.
#pragma once

#include <string>

namespace zel::platform::posix {

std::string CommonAppDataFolder();
std::string WindowsFolder();
std::string RegistryFilePath();

}  // namespace zel::platform::posix
