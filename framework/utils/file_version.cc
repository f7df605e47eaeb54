#include "framework/utils/file_version.h"

#include <vector>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/version_resource.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;

int32_t last_error_code() { return static_cast<int32_t>(platform::LastError()); }

}  // namespace

struct file_version file_version(const std::wstring& path) {
  const uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) throw error(last_error_code(), "GetFileVersionInfoSizeW");

  std::vector<uint8_t> block(size);
  if (!platform::GetFileVersionInfo(path, size, block.data())) throw error(last_error_code(), "GetFileVersionInfoW");

  platform::FixedFileInfo info;
  if (!platform::QueryFixedFileInfo(block.data(), size, &info)) throw error(last_error_code(), "VerQueryValueW");
  if (info.signature != 0xFEEF04BDu) throw error(last_error_code(), "VerQueryValueW signature is invalid");

  struct file_version version;
  version.major = static_cast<uint16_t>(info.file_version_ms >> 16);
  version.minor = static_cast<uint16_t>(info.file_version_ms & 0xFFFF);
  version.build = static_cast<uint16_t>(info.file_version_ls >> 16);
  version.revision = static_cast<uint16_t>(info.file_version_ls & 0xFFFF);
  return version;
}

}  // namespace zel::utils
