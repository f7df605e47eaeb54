// The volume table: the platform's volume enumeration and DOS device
// queries, behind an interface so that NT path translation can be tested
// against fake volumes on any platform.
//
// VolumeTable::Default() is the real table (on Linux an empty one whose
// enumeration fails). Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::platform {

class VolumeTable {
 public:
  virtual ~VolumeTable() = default;
  static VolumeTable* Default();

  // FindFirstVolumeW / FindNextVolumeW / FindVolumeClose: the volume GUID
  // names (\\?\Volume{...}\) in enumeration order. False, with the last
  // error, when the enumeration cannot start. A later step that fails for
  // another reason than the end of the list ends it early: `names` holds the
  // volumes before it and `*next_error` its error code (0 when the
  // enumeration reached its end).
  virtual bool Volumes(std::vector<std::wstring>* names, uint32_t* next_error) = 0;
  // QueryDosDeviceW: the first device target of a DOS device name
  // (for example "Volume{...}" -> "\Device\HarddiskVolume2"). False, with
  // the last error, when it fails.
  virtual bool QueryDosDevice(const std::wstring& device_name, std::wstring* target) = 0;
  // GetVolumePathNamesForVolumeNameW: the mount points of a volume
  // ("C:\", folders), possibly none. False with the last error on failure.
  virtual bool VolumePathNames(const std::wstring& volume_name, std::vector<std::wstring>* paths) = 0;
};

}  // namespace zel::platform
