#include "framework/utils/nt_path.h"

#include <vector>

#include "framework/utils/folders.h"
#include "framework/utils/platform/known_folders.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/module_file.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;

size_t prefix_length(const wchar_t* prefix) { return std::char_traits<wchar_t>::length(prefix); }

std::wstring translate(const std::wstring& path, platform::VolumeTable& volumes) {
  if (path.empty()) {
    throw error(static_cast<int32_t>(platform::kErrorInvalidParameter), "Unable to convert NT path '': the path is empty!");
  }

  for (const wchar_t* redirector : {L"\\Device\\LanmanRedirector\\", L"\\Device\\Mup\\"}) {
    if (nocase::starts_with(path, redirector)) return L"\\\\" + path.substr(prefix_length(redirector));
  }
  constexpr const wchar_t* kSystemRoot = L"\\SystemRoot\\";
  if (nocase::starts_with(path, kSystemRoot)) {
    return known_folder_path(platform::kCsidlWindows) + L"\\" + path.substr(prefix_length(kSystemRoot));
  }
  return volume_guid_path_to_mount_path(nt_path_to_volume_guid_path(path, volumes), volumes);
}

}  // namespace

std::wstring translate_nt_path(const std::wstring& path, platform::VolumeTable& volumes) {
  try {
    return translate(path, volumes);
  } catch (const error& e) {
    if (e.code() != static_cast<int32_t>(platform::kErrorPathNotFound)) throw;
    // No volume serves the device (a shadow copy, for example): the global
    // root link still reaches it.
    return L"\\\\.\\GLOBALROOT" + path;
  }
}

std::wstring nt_path_to_volume_guid_path(const std::wstring& path, platform::VolumeTable& volumes) {
  std::vector<std::wstring> names;
  // Names found before an enumeration error are still searched, so this counts only when none of
  // them matches. A code other than path-not-found then also rules out the global root fallback.
  uint32_t next_error = 0;
  if (!volumes.Volumes(&names, &next_error)) throw error(platform::LastErrorCode(), "Unable to enumerate volumes!");

  for (std::wstring name : names) {
    if (name.empty()) continue;
    if (name.back() == L'\\') name.pop_back();
    const std::wstring device = name.compare(0, 4, L"\\\\?\\") == 0 ? name.substr(4) : name;
    std::wstring target;
    // A volume that cannot be resolved is passed over so that the remaining ones can still match.
    if (!volumes.QueryDosDevice(device, &target)) continue;
    // The trailing backslash keeps HarddiskVolume1 from claiming the paths of
    // HarddiskVolume10.
    target += L'\\';
    // A path naming the device alone, without a backslash after it, matches no volume.
    if (nocase::starts_with(path, target.c_str())) return name + L"\\" + path.substr(target.size());
  }
  // An enumeration that failed on the way names its own error.
  throw error(static_cast<int32_t>(next_error != 0 ? next_error : platform::kErrorPathNotFound),
              L"Unable to convert NT path '%ls' to a volume GUID path!", path.c_str());
}

std::wstring volume_guid_path_to_mount_path(const std::wstring& path, platform::VolumeTable& volumes) {
  const size_t end = path.find(L'\\', 4);
  const std::wstring root = end == std::wstring::npos ? path : path.substr(0, end + 1);

  std::vector<std::wstring> mount_points;
  if (!volumes.VolumePathNames(root, &mount_points)) {
    throw error(platform::LastErrorCode(), L"Unable to retrieve volume paths for volume '%ls'!", root.c_str());
  }
  if (mount_points.empty() || mount_points.front().empty()) return path;
  return mount_points.front() + path.substr(root.size());
}

std::wstring module_file_path(const void* address) {
  std::wstring name;
  if (!platform::GetMappedFileNameOf(address, &name)) {
    throw error(platform::LastErrorCode(), "Unable to retrieve the path of the module!");
  }
  // Windows names the mapping by its NT device path; other platforms by a
  // file path that needs no translation.
  if (!name.empty() && name.front() == L'\\') return translate_nt_path(name, *platform::VolumeTable::Default());
  return name;
}

}  // namespace zel::utils
