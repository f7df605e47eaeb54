#include "framework/utils/file_version.h"

#include <vector>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/version_resource.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;

// "<call> '<path>': <the last error's text>", with the last error's code:
// the failed call first, as callers have always matched it, then which file
// and why.
[[noreturn]] void fail(const char* call, const std::wstring& path) {
  const uint32_t code = platform::LastError();
  const std::string message = std::string(call) + " '" + to_narrow(path) + "': " + platform::ErrorText(code);
  throw error(static_cast<int32_t>(code), "%s", message.c_str());
}

}  // namespace

struct file_version file_version(const std::wstring& path) {
  const uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) fail("GetFileVersionInfoSizeW", path);

  std::vector<uint8_t> block(size);
  if (!platform::GetFileVersionInfo(path, size, block.data())) fail("GetFileVersionInfoW", path);

  platform::FixedFileInfo info;
  if (!platform::QueryFixedFileInfo(block.data(), size, &info)) fail("VerQueryValueW", path);
  if (info.signature != 0xFEEF04BDu) {
    const std::string message = "VerQueryValueW signature is invalid '" + to_narrow(path) + "'";
    throw error(platform::LastErrorCode(), "%s", message.c_str());
  }

  struct file_version version;
  version.major = static_cast<uint16_t>(info.file_version_ms >> 16);
  version.minor = static_cast<uint16_t>(info.file_version_ms & 0xFFFF);
  version.build = static_cast<uint16_t>(info.file_version_ls >> 16);
  version.revision = static_cast<uint16_t>(info.file_version_ls & 0xFFFF);
  return version;
}

}  // namespace zel::utils
