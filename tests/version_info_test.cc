// The version resource of every binary the Windows package ships, read back
// as Explorer and installers read it (GetFileVersionInfoW, VerQueryValueW):
// the fixed record with the project's version and the strings that name the
// file, its maker and its product.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/version_resource.h"

namespace zel {
namespace {

// One row per binary. file_name is also the expected OriginalFilename, and without its extension
// the expected InternalName.
struct ShippedBinary {
  const wchar_t* file_name;
  const wchar_t* description;
};

// Only the files listed here are checked, so a newly shipped binary needs a row of its own. Each
// description must equal the resource's text character for character.
const ShippedBinary kShippedBinaries[] = {
    {L"pendra.dll", L"pendra module: files held until the back end's verdict"},
    {L"pendra_c.dll", L"pendra module, C interface"},
    {L"zelProperty.dll", L"Settings library"},
    {L"zeltrace.dll", L"Logging library"},
    {L"pkt2.dll", L"HTTP transport library"},
    {L"zelUtils.dll", L"pendra utilities"},
    {L"zelSender.exe", L"Submitter of files for analysis"},
};

// Widens one char at a time, which is right for ASCII only; a multi-byte sequence would turn into
// several wrong characters.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// An ASSERT ends the whole test, so the binaries after the failing one go unchecked; an EXPECT
// lets the loop go on.
TEST(VersionInfo, EveryShippedBinaryCarriesTheFullRecord) {
  const std::wstring version = Widen(PENDRA_PROJECT_VERSION);
  for (const ShippedBinary& binary : kShippedBinaries) {
    const std::filesystem::path path = std::filesystem::path(SHIPPED_BINARY_FOLDER) / binary.file_name;
    // Adds the path to each failure message in this pass, since the same checks run for all
    // binaries.
    SCOPED_TRACE(path.string());
    const uint32_t size = platform::GetFileVersionInfoSize(path.wstring());
    ASSERT_NE(size, 0u) << "no version resource, error " << platform::LastError();
    // The record is read in two steps: its size first, then the bytes into a block of just that
    // size.
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(platform::GetFileVersionInfo(path.wstring(), size, block.data()));

    platform::FixedFileInfo fixed;
    ASSERT_TRUE(platform::QueryFixedFileInfo(block.data(), size, &fixed));
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    // Each half packs two 16-bit numbers: major 2 and minor 5 give 2 << 16 | 5, or 0x00020005.
    EXPECT_EQ(fixed.file_version_ms, ZEL_PROJECT_VERSION_MAJOR << 16 | ZEL_PROJECT_VERSION_MINOR);
    EXPECT_EQ(fixed.file_version_ls, ZEL_PROJECT_VERSION_PATCH << 16 | ZEL_PROJECT_VERSION_TWEAK);
    EXPECT_EQ(fixed.product_version_ms, fixed.file_version_ms);
    EXPECT_EQ(fixed.product_version_ls, fixed.file_version_ls);

    const struct {
      const wchar_t* name;
      std::wstring expected;
    } strings[] = {
        {L"CompanyName", L"KORVO Software"},
        {L"ProductName", L"Korvo"},
        {L"FileDescription", binary.description},
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"InternalName", path.stem().wstring()},
        {L"OriginalFilename", binary.file_name},
        {L"LegalCopyright", L"Copyright (C) 2026 KORVO Software"},
    };
    for (const auto& string : strings) {
      std::wstring value;
      // The failed name is reported and the loop goes on, so one run shows all wrong strings of a
      // binary.
      EXPECT_TRUE(platform::QueryVersionString(block.data(), size, string.name, &value))
          << std::filesystem::path(string.name).string() << ": error " << platform::LastError();
      EXPECT_EQ(value, string.expected) << std::filesystem::path(string.name).string();
    }
  }
}

TEST(VersionInfo, AStringTheRecordLacksIsNotFound) {
  const std::wstring path = (std::filesystem::path(SHIPPED_BINARY_FOLDER) / L"pendra.dll").wstring();
  const uint32_t size = platform::GetFileVersionInfoSize(path);
  ASSERT_NE(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(platform::GetFileVersionInfo(path, size, block.data()));
  // A marker text rather than an empty string, so that a failed query which cleared the output
  // would show.
  std::wstring value = L"untouched";
  EXPECT_FALSE(platform::QueryVersionString(block.data(), size, L"PrivateBuild", &value));
  // Checked straight after the failed query, before another platform call can replace the error.
  EXPECT_EQ(platform::LastError(), platform::kErrorResourceTypeNotFound);
  EXPECT_EQ(value, L"untouched");
}

}  // namespace
}  // namespace zel
