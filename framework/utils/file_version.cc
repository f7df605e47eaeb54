/*
 * Loads a file's version resource into memory, takes the fixed record from it and splits two
 * 32-bit words into the four parts of the version. Each stage throws on failure, so a returned
 * version comes from a record whose signature matched.
 */
#include "framework/utils/file_version.h"

#include <vector>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/version_resource.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;

}  // namespace

struct file_version file_version(const std::wstring& path) {
  const uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) throw error(platform::LastErrorCode(), "GetFileVersionInfoSizeW");

  std::vector<uint8_t> block(size);
  if (!platform::GetFileVersionInfo(path, size, block.data())) throw error(platform::LastErrorCode(), "GetFileVersionInfoW");

  platform::FixedFileInfo info;
  if (!platform::QueryFixedFileInfo(block.data(), size, &info)) throw error(platform::LastErrorCode(), "VerQueryValueW");
  if (info.signature != 0xFEEF04BDu) throw error(platform::LastErrorCode(), "VerQueryValueW signature is invalid");

  struct file_version version;
  // The high half comes first: a file_version_ms of 0x000A000B gives major 10 and minor 11;
  // file_version_ls is split the same way.
  version.major = static_cast<uint16_t>(info.file_version_ms >> 16);
  version.minor = static_cast<uint16_t>(info.file_version_ms & 0xFFFF);
  version.build = static_cast<uint16_t>(info.file_version_ls >> 16);
  version.revision = static_cast<uint16_t>(info.file_version_ls & 0xFFFF);
  return version;
}

}  // namespace zel::utils
