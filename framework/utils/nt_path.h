// NT device paths (\Device\HarddiskVolume2\...) turned into paths that the
// file functions accept, and the module's own file path and version, which
// the platform names by such a path on Windows.
//
// Stateless; safe from any thread as long as the volume table is.
// Failures throw exceptions::error.
#pragma once

#include <string>

#include "framework/utils/platform/volumes.h"

namespace zel::utils {

// A path usable by the file functions: "\Device\LanmanRedirector\" and
// "\Device\Mup\" become "\\" (UNC), "\SystemRoot\" the Windows folder, a
// volume device its mount point (or its volume GUID path when it has none);
// a device that no volume claims gives "\\.\GLOBALROOT" + path. The
// prefixes match without regard to case. An empty path throws 87, saying so.
std::wstring translate_nt_path(const std::wstring& path, platform::VolumeTable& volumes);

// The path with its leading device target replaced by the volume GUID name
// of the volume it belongs to (\\?\Volume{...}\...). Throws 3 when no
// volume claims the device, the enumeration's error when it cannot start.
std::wstring nt_path_to_volume_guid_path(const std::wstring& path, platform::VolumeTable& volumes);

// The path with its volume root replaced by the volume's first mount point,
// or unchanged when the volume has none.
std::wstring volume_guid_path_to_mount_path(const std::wstring& path, platform::VolumeTable& volumes);

// The file that the binary holding `address` (an object of the caller's
// own binary: the module passes one of its own) is mapped from, translated
// when the platform names it by an NT path. Throws with the last error and
// "Unable to retrieve the path of the module!" when the platform cannot
// name it.
std::wstring module_file_path(const void* address);

}  // namespace zel::utils
