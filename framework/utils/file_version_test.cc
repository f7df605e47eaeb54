#include "framework/utils/file_version.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "framework/utils/file_test_fixture.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;

// A minimal little-endian ELF64 file whose ".pendra_version" section holds
// a fixed file information record, as the build stamps binaries on Linux.
std::string StampedElfFile(uint32_t version_ms, uint32_t version_ls) {
  std::string file;
  // Appends the low byte first: put(62, 2) adds 0x3E, then 0x00.
  auto put = [&file](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file += static_cast<char>(value >> (8 * i));
  };
  const char names[] = "\0.pendra_version\0.shstrtab";  // 27 bytes with the final zero
  // The ELF header fills bytes 0 to 63, the record 64 to 115 and the names 116 to 142; one zero
  // then pads up to the section headers at 144. A change in the size of one part moves those after
  // it.
  const uint64_t record_at = 64, names_at = record_at + 52, headers_at = 144;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  file.append("\x7f" "ELF\x02\x01\x01", 7);
  file.append(9, '\0');
  put(2, 2), put(62, 2), put(1, 4), put(0, 8), put(0, 8), put(headers_at, 8);
  put(0, 4), put(64, 2), put(0, 2), put(0, 2), put(64, 2), put(3, 2), put(2, 2);
  for (uint32_t word : {0xFEEF04BDu, 0x00010000u, version_ms, version_ls, version_ms, version_ls, 0x3Fu, 0u, 0u,
                        1u, 0u, 0u, 0u}) {
    put(word, 4);
  }
  file.append(names, sizeof names);
  file.append(headers_at - file.size(), '\0');
  auto section = [&put](uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    put(name, 4), put(type, 4), put(0, 8), put(0, 8), put(offset, 8), put(size, 8), put(0, 4), put(0, 4);
    put(1, 8), put(0, 8);
  };
  section(0, 0, 0, 0);
  // The first argument is an offset into names: .pendra_version starts at 1, and .shstrtab at 1 +
  // 15 + 1 = 17.
  section(1, 1, record_at, 52);
  section(17, 3, names_at, sizeof names);
  return file;
}

TEST_F(FilesTest, FileVersionFromTheVersionResource) {
  // All four halves differ, so swapped words or halves would show.
  Write(L"stamped.so", StampedElfFile(0x000A000B, 0x000C000D));
  const struct file_version version = file_version(Path(L"stamped.so"));
  EXPECT_EQ(version.major, 10);
  EXPECT_EQ(version.minor, 11);
  EXPECT_EQ(version.build, 12);
  EXPECT_EQ(version.revision, 13);
}

// The failed call first, then which file and why.
TEST_F(FilesTest, FileWithoutVersionResourceFails) {
  Write(L"plain.dll", "not a library");
  for (const std::wstring& name : {std::wstring(L"plain.dll"), std::wstring(L"missing.dll")}) {
    const std::wstring path = Path(name);
    try {
      file_version(path);
      ADD_FAILURE() << "no exception";
    } catch (const error& e) {
      EXPECT_NE(e.code(), 0);
      EXPECT_EQ(std::string(e.what()), "GetFileVersionInfoSizeW '" + to_narrow(path) + "': " +
                                           platform::ErrorText(static_cast<uint32_t>(e.code())));
      if (name == L"missing.dll") {
        EXPECT_EQ(e.code(), static_cast<int32_t>(platform::kErrorFileNotFound));
      }
    }
  }
}

}  // namespace
}  // namespace zel::utils
