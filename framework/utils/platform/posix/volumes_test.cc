/*
 * Checks that the default table reports no volume and no device, with the matching errors.
 */
#include "framework/utils/platform/volumes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

TEST(PosixVolumeTableTest, LinuxHasNoVolumes) {
  // The old entry shows that a failing query still empties the list.
  std::vector<std::wstring> names{L"stale"};
  uint32_t next_error = 0;
  EXPECT_FALSE(VolumeTable::Default()->Volumes(&names, &next_error));
  EXPECT_EQ(LastError(), kErrorNoMoreFiles);
  EXPECT_TRUE(names.empty());
  std::wstring target;
  EXPECT_FALSE(VolumeTable::Default()->QueryDosDevice(L"C:", &target));
  // Every call returns the same object.
  EXPECT_EQ(VolumeTable::Default(), VolumeTable::Default());
}

}  // namespace
}  // namespace zel::platform
