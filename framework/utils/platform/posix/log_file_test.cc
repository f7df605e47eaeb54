/*
 * Opens real files in a temporary folder and checks LogFile's permissions, its appends through two
 * handles, how a handle relates to names that move, and which paths it refuses. A handle belongs
 * to the file and not to its name, which is why the tests rename, replace and unlink under open
 * handles.
 */
#include "framework/utils/platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"

namespace zel::platform {
namespace {

using testing::TempFolder;

// A failed stat gives 0, which matches no mode the tests expect.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(PosixLogFileTest, NewAndExistingFilesAreTheOwnersAlone) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  // Without a mask, the 0600 seen below can only come from LogFile itself.
  const mode_t old_mask = ::umask(0);
  for (const mode_t existing : {mode_t{0666}, mode_t{0644}, mode_t{0700}, mode_t{0600}}) {
    const std::string path = folder.Native("old.log");
    // The mode given to open counts only when the file is created; later rounds reuse the file, so
    // fchmod sets it.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, existing);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, existing);
    ::close(fd);
    ASSERT_TRUE(LogFile::Open(folder.Wide("old.log")));
    EXPECT_EQ(ModeOf(path), 0600u) << std::oct << existing;
  }
  ASSERT_TRUE(LogFile::Open(folder.Wide("new.log")));
  EXPECT_EQ(ModeOf(folder.Native("new.log")), 0600u);
  ::umask(old_mask);
}

TEST(PosixLogFileTest, AppendsOfTwoOpenersFollowEachOtherAndTheNameIsFollowed) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  auto first = LogFile::Open(folder.Wide("pendra.log"));
  auto second = LogFile::Open(folder.Wide("pendra.log"));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->Append("one\n", 4));
  ASSERT_TRUE(second->Append("two\n", 4));
  int64_t size = 0;
  bool named = false;
  ASSERT_TRUE(first->Query(&size, &named));
  // Four bytes from each handle: the second append landed after the first instead of over it.
  EXPECT_EQ(size, 8);
  EXPECT_TRUE(named);
  EXPECT_TRUE(first->IsAt(folder.Wide("pendra.log")));

  ASSERT_EQ(::rename(folder.Native("pendra.log").c_str(), folder.Native("pendra.log.1").c_str()), 0);
  // Nothing has the old name now, so the lookup itself fails; further down a new file has it, and
  // the comparison of device and inode fails instead.
  EXPECT_FALSE(first->IsAt(folder.Wide("pendra.log")));
  EXPECT_TRUE(first->IsAt(folder.Wide("pendra.log.1")));
  ASSERT_TRUE(LogFile::Open(folder.Wide("pendra.log")));
  EXPECT_FALSE(first->IsAt(folder.Wide("pendra.log")));  // another file took the name

  ASSERT_EQ(::unlink(folder.Native("pendra.log.1").c_str()), 0);
  ASSERT_TRUE(second->Query(&size, &named));
  // The open handle keeps the file alive, but its link count is 0.
  EXPECT_FALSE(named);
}

TEST(PosixLogFileTest, OnlyARegularFileIsALogAndAFifoNeverBlocksTheOpen) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_EQ(::mkfifo(folder.Native("fifo").c_str(), 0600), 0);
  // The FIFO has no reader, so a blocking open for writing would never return.
  const struct {
    std::wstring path;
    uint32_t error;
  } cases[] = {
      {folder.Wide("fifo"), kErrorAccessDenied},
      {folder.Wide(), kErrorAccessDenied},
      {folder.Wide("missing/pendra.log"), kErrorPathNotFound},
      {L"", kErrorPathNotFound},
  };
  for (const auto& c : cases) {
    // Clears the code of the case before, so that it cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(LogFile::Open(c.path));
    EXPECT_EQ(LastError(), c.error);
  }
}

}  // namespace
}  // namespace zel::platform
