// A binary's file on Linux: the loader's record of the image that holds an
// address.
#include "framework/utils/platform/module_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

using posix::Fail;
using posix::FailFromErrno;
using posix::FromNative;

}  // namespace

bool GetMappedFileNameOf(const void* address, std::wstring* name) {
  Dl_info info;
  struct link_map* image = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&image), RTLD_DL_LINKMAP) == 0 ||
      image == nullptr) {
    return Fail(kErrorNotFound);
  }
  char resolved[PATH_MAX];
  if (image->l_name == nullptr || image->l_name[0] == '\0') {
    // The main program: the loader keeps no path for it.
    const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length < 0) return FailFromErrno();
    resolved[length] = '\0';
  } else if (::realpath(image->l_name, resolved) == nullptr) {
    return FailFromErrno(image->l_name);
  }
  *name = FromNative(resolved, std::strlen(resolved));
  return true;
}

}  // namespace zel::platform
