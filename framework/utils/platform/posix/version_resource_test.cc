/*
 * Reads the version back from a library stamped by the build, then checks that files without the
 * record are refused. The first test follows the order callers use: size, block, then the fixed
 * fields.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"
#include "framework/utils/platform/version_resource.h"

namespace zel::platform {
namespace {

using testing::TempFolder;

// A shared library that the build stamped with pendra_embed_version.
const std::wstring kStampedLibrary = TempFolder::Widen(ZEL_VERSION_PROBE_PATH);

TEST(PosixVersionResourceTest, ReadsTheRecordTheBuildEmbedded) {
  const uint32_t size = GetFileVersionInfoSize(kStampedLibrary);
  // Thirteen words of 4 bytes; the section may be larger.
  ASSERT_GE(size, 52u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfo(kStampedLibrary, size, block.data()));
  FixedFileInfo info;
  ASSERT_TRUE(QueryFixedFileInfo(block.data(), size, &info));
  EXPECT_EQ(info.signature, 0xFEEF04BDu);
  EXPECT_EQ(info.struct_version, 0x00010000u);
  // Two 16-bit halves share a word: version 2.5 gives 0x00020005.
  const uint32_t ms = ZEL_PROJECT_VERSION_MAJOR << 16 | ZEL_PROJECT_VERSION_MINOR;
  const uint32_t ls = ZEL_PROJECT_VERSION_PATCH << 16 | ZEL_PROJECT_VERSION_TWEAK;
  EXPECT_EQ(info.file_version_ms, ms);
  EXPECT_EQ(info.file_version_ls, ls);
  EXPECT_EQ(info.product_version_ms, ms);
  EXPECT_EQ(info.product_version_ls, ls);

  // 20 bytes cannot hold the 52-byte record.
  EXPECT_FALSE(QueryFixedFileInfo(block.data(), 20, &info));
  EXPECT_EQ(LastError(), kErrorResourceTypeNotFound);

  // The Linux record holds no strings.
  std::wstring value = L"untouched";
  EXPECT_FALSE(QueryVersionString(block.data(), size, L"FileVersion", &value));
  EXPECT_EQ(LastError(), kErrorResourceTypeNotFound);
  EXPECT_EQ(value, L"untouched");
}

TEST(PosixVersionResourceTest, FilesWithoutTheRecordHaveNoVersionResource) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  std::ofstream(folder.Native("text.dll")) << "MZ, but not really";
  // The magic is right, but 4 bytes are too few for the 16-byte identification. The literal is
  // split because E would otherwise be read as another hex digit of \x7f.
  std::ofstream(folder.Native("short.so")) << "\x7f" "ELF";
  const std::wstring cases[] = {
      L"/bin/sh",  // an ELF file without the section
      folder.Wide("text.dll"),
      folder.Wide("short.so"),
  };
  for (const std::wstring& path : cases) {
    // Cleared so that the error seen below comes from this path and not the previous one.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSize(path), 0u);
    EXPECT_EQ(LastError(), kErrorResourceTypeNotFound);
  }
  // A missing file already fails at open, hence the different error.
  EXPECT_EQ(GetFileVersionInfoSize(folder.Wide("missing.so")), 0u);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  uint8_t block[64];
  EXPECT_FALSE(GetFileVersionInfo(L"/bin/sh", sizeof block, block));
  EXPECT_EQ(LastError(), kErrorResourceTypeNotFound);
}

}  // namespace
}  // namespace zel::platform
