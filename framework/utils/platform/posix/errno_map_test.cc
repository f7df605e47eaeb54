/*
 * Checks how errno values and resolver errors become Windows codes, and how the overload with a
 * path refines ENOENT. The first two tests feed tables straight into the mapping functions, so no
 * system call has to fail for them. The last one needs a real temporary folder, because telling a
 * missing file from a missing folder takes a stat of the parent. Where a function reads errno
 * itself, the test sets it just before the call.
 */
#include "framework/utils/platform/posix/errno_map.h"

#include <errno.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"

namespace zel::platform::posix {
namespace {

// Errors no test can provoke on a healthy machine (a full disk, a failing
// device, a read-only mount) are checked here, against the table itself.
TEST(PosixErrnoMapTest, MapsEachErrnoToTheWindowsCodeOfTheSameMeaning) {
  // Rows that repeat an errno with another call pin the cases that the call decides: EEXIST is
  // kErrorFileExists for an open but kErrorAlreadyExists for a folder being created. EPROTO has no
  // case in the switch and so stands for the default, kErrorGenFailure.
  const struct {
    int error;
    PathCall call;
    uint32_t code;
  } cases[] = {
      {0, PathCall::kOther, kErrorSuccess},
      {ENOENT, PathCall::kOther, kErrorFileNotFound},
      {ENOENT, PathCall::kCreateDirectory, kErrorPathNotFound},
      {ENOENT, PathCall::kList, kErrorPathNotFound},
      {ENOTDIR, PathCall::kOpen, kErrorPathNotFound},
      {ENOTDIR, PathCall::kList, kErrorDirectory},
      {EISDIR, PathCall::kOpen, kErrorAccessDenied},
      {EACCES, PathCall::kOther, kErrorAccessDenied},
      {EPERM, PathCall::kOther, kErrorAccessDenied},
      {EACCES, PathCall::kSocket, kErrorSocketAccess},
      {EADDRINUSE, PathCall::kSocket, kErrorAddressInUse},
      {EADDRNOTAVAIL, PathCall::kSocket, kErrorAddressNotAvailable},
      {EEXIST, PathCall::kOpen, kErrorFileExists},
      {EEXIST, PathCall::kCreateDirectory, kErrorAlreadyExists},
      {EINVAL, PathCall::kOther, kErrorInvalidParameter},
      {ENOSPC, PathCall::kOther, kErrorDiskFull},
      {EDQUOT, PathCall::kOther, kErrorDiskFull},
      {EMFILE, PathCall::kOther, kErrorTooManyOpenFiles},
      {ENFILE, PathCall::kOther, kErrorTooManyOpenFiles},
      {ENAMETOOLONG, PathCall::kOther, kErrorFilenameExcedRange},
      {EWOULDBLOCK, PathCall::kLock, kErrorSharingViolation},
      {EWOULDBLOCK, PathCall::kOpen, kErrorSharingViolation},
      {ENXIO, PathCall::kOpen, kErrorAccessDenied},
      {ENODEV, PathCall::kOpen, kErrorAccessDenied},
      {ENXIO, PathCall::kOther, kErrorGenFailure},
      {EIO, PathCall::kOther, kErrorIoDevice},
      {EROFS, PathCall::kOther, kErrorWriteProtect},
      {EXDEV, PathCall::kOther, kErrorNotSameDevice},
      {ENOTEMPTY, PathCall::kOther, kErrorDirNotEmpty},
      {ENOEXEC, PathCall::kOther, kErrorBadExeFormat},
      {EBADF, PathCall::kOther, kErrorInvalidHandle},
      {EFBIG, PathCall::kOther, kErrorFileTooLarge},
      {ENOMEM, PathCall::kOther, kErrorNotEnoughMemory},
      {EPROTO, PathCall::kOther, kErrorGenFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsErrorFromErrno(c.error, c.call), c.code) << "errno " << c.error;
  }
}

TEST(PosixErrnoMapTest, MapsEachResolverErrorToTheWindowsSocketCode) {
  // EAI_NONAME and EAI_FAIL have no case of their own; both reach the default, which is host not
  // found.
  const struct {
    int error;
    uint32_t code;
  } cases[] = {
      {0, kErrorSuccess},
      {EAI_NONAME, kErrorHostNotFound},
      {EAI_FAIL, kErrorHostNotFound},
      {EAI_AGAIN, kErrorTryAgain},
      {EAI_MEMORY, kErrorNotEnoughMemory},
      {EAI_FAMILY, kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsErrorFromResolver(c.error), c.code) << "resolver error " << c.error;
  }
  // EAI_SYSTEM says that the reason is in errno, so the result is that of the errno table: EMFILE
  // gives too many open files.
  errno = EMFILE;
  EXPECT_EQ(WindowsErrorFromResolver(EAI_SYSTEM), kErrorTooManyOpenFiles);
}

TEST(PosixErrnoMapTest, AMissingParentFolderIsPathNotFound) {
  testing::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(WindowsErrorFromErrno(ENOENT, folder.Native("missing").c_str()), kErrorFileNotFound);
  // The parent "missing" does not exist, so the same ENOENT now means path not found; above, the
  // parent was the temporary folder itself.
  EXPECT_EQ(WindowsErrorFromErrno(ENOENT, folder.Native("missing/x").c_str()), kErrorPathNotFound);
  // Trailing slashes are dropped before the last name is cut off, so the parent is again "missing"
  // and not "missing/x".
  EXPECT_EQ(WindowsErrorFromErrno(ENOENT, folder.Native("missing/x/").c_str()), kErrorPathNotFound);
  // A name without a slash counts as having a parent, the current folder, and no stat is made.
  EXPECT_EQ(WindowsErrorFromErrno(ENOENT, "relative-name"), kErrorFileNotFound);

  // Set only after the checks above, whose stat calls may change errno.
  errno = ENOSPC;
  EXPECT_FALSE(FailFromErrno());
  EXPECT_EQ(LastError(), kErrorDiskFull);
}

}  // namespace
}  // namespace zel::platform::posix
