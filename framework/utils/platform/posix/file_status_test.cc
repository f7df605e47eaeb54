/*
 * Checks file status on real entries in a temporary folder: a file, a link to it, a folder and a
 * FIFO, then paths that cannot be found. Sizes and times are planted with truncate and utimes, so
 * exact values can be expected. Failures are checked by the Windows code left as the last error.
 */
#include "framework/utils/platform/file_status.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"
#include "framework/utils/platform/special_file.h"

namespace zel::platform {
namespace {

using testing::TempFolder;

// What each kind of path looks like, with the write time to the 100 ns
// that the file system keeps.
TEST(PosixFileStatusTest, TellsKindSizeAndWriteTime) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string file = folder.Native("file");
  // A failed creat returns -1, which close refuses, so one check covers both calls.
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
  ASSERT_EQ(::truncate(file.c_str(), 12345), 0);
  // The first entry is the access time, the second the write time. They are set after truncate,
  // which would itself renew the write time.
  const struct timeval written[2] = {{1000000000, 123456}, {1600000000, 654321}};
  ASSERT_EQ(::utimes(file.c_str(), written), 0);
  ASSERT_EQ(::mkdir(folder.Native("folder").c_str(), 0700), 0);
  ASSERT_TRUE(testing::MakeSpecialFile(folder.Wide("fifo"), testing::SpecialFile::kFifo));
  ASSERT_EQ(::symlink(file.c_str(), folder.Native("link").c_str()), 0);

  struct Case {
    const char* name;
    FileKind kind;
    uint64_t size;
  };
  for (const Case& c : {Case{"file", FileKind::kFile, 12345}, Case{"link", FileKind::kFile, 12345},
                        Case{"folder", FileKind::kFolder, 0}, Case{"fifo", FileKind::kOther, 0}}) {
    SCOPED_TRACE(c.name);
    FileStatus status;
    ASSERT_TRUE(GetFileStatus(folder.Wide(c.name), &status));
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.size, c.size);
    if (c.kind == FileKind::kFile) {
      // The 654321 microseconds are 6543210 units of 100 ns. The link must show the same time, as
      // it is followed to the file.
      EXPECT_EQ(status.last_write_time, int64_t{1600000000} * 10000000 + 6543210);
    }
  }
  FileStatus status;
  ASSERT_TRUE(GetFileStatus(folder.Wide("folder"), &status));
  // The folder's time was not planted, so it is held against the clock, with 60 seconds of room.
  EXPECT_LT(RealSystemTime() - status.last_write_time, int64_t{60} * 10000000) << "made just now";
}

TEST(PosixFileStatusTest, AMissingPathFailsWithTheWindowsCode) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_EQ(::close(::creat(folder.Native("file").c_str(), 0600)), 0);
  struct Case {
    const char* name;
    uint32_t error;
  };
  // "missing/inside" fails with ENOENT and needs the look at the parent; "file/inside" fails with
  // ENOTDIR, which maps to path not found directly.
  for (const Case& c : {Case{"missing", kErrorFileNotFound}, Case{"missing/inside", kErrorPathNotFound},
                        Case{"file/inside", kErrorPathNotFound}}) {
    SCOPED_TRACE(c.name);
    FileStatus status;
    // Cleared because two cases in a row expect the same code, and a leftover one would hide a
    // call that stored nothing.
    SetLastError(0);
    EXPECT_FALSE(GetFileStatus(folder.Wide(c.name), &status));
    EXPECT_EQ(LastError(), c.error);
  }
}

}  // namespace
}  // namespace zel::platform
