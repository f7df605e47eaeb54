#include "framework/utils/nt_path.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/folders.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/known_folders.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;

std::string U8(const std::wstring& text) { return to_narrow(text); }

// Volumes as a machine might report them, with faults on request.
class FakeVolumeTable : public platform::VolumeTable {
 public:
  struct Volume {
    std::wstring name;    // as enumerated, \\?\Volume{...}\ .
    std::wstring target;  // device target; empty: QueryDosDevice fails
    // An empty list and a list holding one empty string both stand for a volume without a mount
    // point.
    std::vector<std::wstring> mount_points;
  };

  std::vector<Volume> volumes;
  uint32_t enumeration_error = 0;  // nonzero: the enumeration cannot start
  uint32_t next_error = 0;         // nonzero: the enumeration fails after the volumes above
  uint32_t path_names_error = 0;   // nonzero: GetVolumePathNames fails
  // Logged in call order, failed queries included, so a test sees both the order of the search and
  // where it stopped.
  std::vector<std::wstring> queried_devices;
  std::vector<std::wstring> queried_roots;

  // False means that no name was delivered. An enumeration that breaks off later still returns
  // true, with the names so far and the code in *next_error; that parameter hides the member of
  // the same name, hence this-> in the assignment.
  bool Volumes(std::vector<std::wstring>* names, uint32_t* next_error) override {
    if (enumeration_error != 0) {
      platform::SetLastError(enumeration_error);
      return false;
    }
    for (const Volume& volume : volumes) names->push_back(volume.name);
    *next_error = this->next_error;
    return true;
  }
  bool QueryDosDevice(const std::wstring& device_name, std::wstring* target) override {
    queried_devices.push_back(device_name);
    for (const Volume& volume : volumes) {
      if (!volume.target.empty() && volume.name == L"\\\\?\\" + device_name + L"\\") {
        *target = volume.target;
        return true;
      }
    }
    platform::SetLastError(platform::kErrorFileNotFound);
    return false;
  }
  // A name that is not in the table still succeeds and leaves *paths as it was; only
  // path_names_error makes the call fail.
  bool VolumePathNames(const std::wstring& volume_name, std::vector<std::wstring>* paths) override {
    queried_roots.push_back(volume_name);
    if (path_names_error != 0) {
      platform::SetLastError(path_names_error);
      return false;
    }
    for (const Volume& volume : volumes) {
      if (volume.name == volume_name) *paths = volume.mount_points;
    }
    return true;
  }
};

class NtPathTest : public ::testing::Test {
 protected:
  // The first two entries must not stop a search: one has an empty name, the other fails its
  // device query. The rest cover two mount points, one, none, and an empty one.
  NtPathTest() {
    // HarddiskVolume1 comes first, so a comparison without the trailing
    // backslash would hand it the paths of HarddiskVolume10.
    table_.volumes = {
        {L"", L"", {}},
        {L"\\\\?\\Volume{broken}\\", L"", {}},
        {L"\\\\?\\Volume{1111}\\", L"\\Device\\HarddiskVolume1", {L"C:\\", L"E:\\mnt\\"}},
        {L"\\\\?\\Volume{1010}\\", L"\\Device\\HarddiskVolume10", {L"D:\\"}},
        {L"\\\\?\\Volume{2222}\\", L"\\Device\\HarddiskVolume2", {}},
        {L"\\\\?\\Volume{3333}\\", L"\\Device\\HarddiskVolume3", {L""}},
    };
  }
  FakeVolumeTable table_;
};

// Prefixes match in any letter case, and the rest of the path is kept as written. Of the two mount
// points of HarddiskVolume1 the first, C:\, is used; volumes without one keep their GUID path, and
// a device that no volume claims goes under GLOBALROOT.
TEST_F(NtPathTest, Translations) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"\\Device\\Mup\\server\\share\\file.exe", L"\\\\server\\share\\file.exe"},
      {L"\\device\\mup\\server\\share\\file.exe", L"\\\\server\\share\\file.exe"},
      {L"\\Device\\LanmanRedirector\\server\\share\\f.dll", L"\\\\server\\share\\f.dll"},
      {L"\\DEVICE\\LANMANREDIRECTOR\\server\\share\\f.dll", L"\\\\server\\share\\f.dll"},
      {L"\\Device\\HarddiskVolume1\\dir\\f.dll", L"C:\\dir\\f.dll"},
      {L"\\device\\harddiskvolume1\\dir\\f.dll", L"C:\\dir\\f.dll"},
      {L"\\Device\\HarddiskVolume10\\dir\\f.dll", L"D:\\dir\\f.dll"},
      {L"\\Device\\HarddiskVolume2\\dir\\f.dll", L"\\\\?\\Volume{2222}\\dir\\f.dll"},
      {L"\\Device\\HarddiskVolume3\\f.dll", L"\\\\?\\Volume{3333}\\f.dll"},
      {L"\\Device\\HarddiskVolumeShadowCopy3\\dir\\f.dll",
       L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\dir\\f.dll"},
      // The device itself, without a separator after it, belongs to no volume.
      {L"\\Device\\HarddiskVolume1", L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1"},
      {L"\\Device\\Mup", L"\\\\.\\GLOBALROOT\\Device\\Mup"},
  };
  for (const auto& [nt_path, expected] : cases) EXPECT_EQ(translate_nt_path(nt_path, table_), expected) << U8(nt_path);
}

TEST_F(NtPathTest, DeviceNamesAreQueriedWithoutPrefixAndTrailingBackslash) {
  translate_nt_path(L"\\Device\\HarddiskVolume2\\f.dll", table_);
  // The volume with the empty name is never queried, the broken one is queried and skipped, and
  // the search ends at the match, so Volume{3333} is missing here.
  EXPECT_EQ(table_.queried_devices,
            (std::vector<std::wstring>{L"Volume{broken}", L"Volume{1111}", L"Volume{1010}", L"Volume{2222}"}));
  // Mount points are asked for the matching volume alone, this time by its full name with the
  // trailing backslash.
  EXPECT_EQ(table_.queried_roots, std::vector<std::wstring>{L"\\\\?\\Volume{2222}\\"});
}

TEST_F(NtPathTest, SystemRootBecomesTheWindowsFolder) {
  const std::wstring windows = known_folder_path(platform::kCsidlWindows);
  EXPECT_EQ(translate_nt_path(L"\\SystemRoot\\System32\\x.dll", table_), windows + L"\\System32\\x.dll");
  EXPECT_EQ(translate_nt_path(L"\\systemroot\\System32\\x.dll", table_), windows + L"\\System32\\x.dll");
}

TEST_F(NtPathTest, EmptyPathFailsWithInvalidParameter) {
  try {
    translate_nt_path(L"", table_);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 87);
    EXPECT_STREQ(e.what(), "Unable to convert NT path '': the path is empty!");
  }
}

TEST_F(NtPathTest, EnumerationFailurePassesOn) {
  table_.enumeration_error = platform::kErrorAccessDenied;
  try {
    // The path lies on a volume of the table, yet it must fail, because no volume name was
    // delivered.
    translate_nt_path(L"\\Device\\HarddiskVolume1\\f.dll", table_);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_STREQ(e.what(), "Unable to enumerate volumes!");
  }
}

// A step of the enumeration fails after the volumes of the table: a path on
// one of them is still translated; any other path fails with that step's
// code, not as an enumeration that could not start.
TEST_F(NtPathTest, EnumerationFailingOnTheWayKeepsTheVolumesBeforeIt) {
  table_.next_error = platform::kErrorAccessDenied;
  EXPECT_EQ(translate_nt_path(L"\\Device\\HarddiskVolume10\\dir\\f.dll", table_), L"D:\\dir\\f.dll");
  try {
    // No volume claims Floppy0, so the search runs through the whole table and then reports the
    // stored code 5, where a complete enumeration gives 3.
    translate_nt_path(L"\\Device\\Floppy0\\f.dll", table_);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_STREQ(e.what(), "Unable to convert NT path '\\Device\\Floppy0\\f.dll' to a volume GUID path!");
  }
}

TEST_F(NtPathTest, UnclaimedDeviceFailsTheVolumeGuidConversionWithPathNotFound) {
  try {
    // Called directly, because translate_nt_path turns an unclaimed device into a GLOBALROOT path
    // when the enumeration was complete.
    nt_path_to_volume_guid_path(L"\\Device\\Floppy0\\f.dll", table_);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 3);
    EXPECT_STREQ(e.what(), "Unable to convert NT path '\\Device\\Floppy0\\f.dll' to a volume GUID path!");
  }
}

TEST_F(NtPathTest, VolumePathNamesFailurePassesOn) {
  table_.path_names_error = platform::kErrorInvalidParameter;
  try {
    // The volume is found before the failure. Unlike an empty list of mount points, a failed query
    // does not fall back to the GUID path.
    translate_nt_path(L"\\Device\\HarddiskVolume1\\f.dll", table_);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 87);
    EXPECT_STREQ(e.what(), "Unable to retrieve volume paths for volume '\\\\?\\Volume{1111}\\'!");
  }
}

TEST_F(NtPathTest, MountPathOfAVolumeRoot) {
  EXPECT_EQ(volume_guid_path_to_mount_path(L"\\\\?\\Volume{1111}\\", table_), L"C:\\");
  EXPECT_EQ(volume_guid_path_to_mount_path(L"\\\\?\\Volume{1111}\\a\\b", table_), L"C:\\a\\b");
  EXPECT_EQ(volume_guid_path_to_mount_path(L"\\\\?\\Volume{2222}\\a", table_), L"\\\\?\\Volume{2222}\\a");
}

TEST(ModuleFileTest, NamesAnExistingFileOfThisProgram) {
  // A static object lies in the image of this program, so its address leads to the program's own
  // file; a local variable would lie on the stack, outside every module.
  static const char kOfThisProgram = 0;
  const std::wstring path = module_file_path(&kOfThisProgram);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path))) << U8(path);
  // A search instead of an equality, since the file name may carry an extension such as .exe.
  EXPECT_NE(name_part(path).find(L"zel_utils_test"), std::wstring::npos) << U8(path);
}

}  // namespace
}  // namespace zel::utils
