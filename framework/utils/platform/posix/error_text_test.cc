#include "framework/utils/platform/error_text.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

// The text is the C library's for the errno behind the code, so messages
// read as the tools printed them before the codes were mapped.
TEST(PosixErrorTextTest, IsTheTextOfTheErrnoBehindTheCode) {
  struct Case {
    uint32_t code;
    int error;
  };
  for (const Case& c : {Case{kErrorFileNotFound, ENOENT}, Case{kErrorPathNotFound, ENOENT},
                        Case{kErrorAccessDenied, EACCES}, Case{kErrorInvalidParameter, EINVAL},
                        Case{kErrorDiskFull, ENOSPC}, Case{kErrorDirectory, ENOTDIR},
                        Case{kErrorSocketAccess, EACCES}, Case{kErrorAddressInUse, EADDRINUSE},
                        Case{kErrorAddressNotAvailable, EADDRNOTAVAIL}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorText(c.code), ::strerror(c.error));
  }
  EXPECT_EQ(ErrorText(kErrorHostNotFound), ::gai_strerror(EAI_NONAME));
  EXPECT_EQ(ErrorText(kErrorTryAgain), ::gai_strerror(EAI_AGAIN));
  // A file without a version resource is told in Windows' words; a code
  // that neither errno nor this layer names, by its number.
  EXPECT_EQ(ErrorText(kErrorResourceTypeNotFound), "The specified resource type cannot be found in the image file.");
  EXPECT_EQ(ErrorText(1812), "error 1812");
}

}  // namespace
}  // namespace zel::platform
