// Reading a file's version resource. Stateless and thread-safe.
//
// Functions that can fail return false (or 0) and leave a Windows error code
// in the thread's last error, like the Windows calls they stand for.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

// The fixed file information of a version resource.
struct FixedFileInfo {
  uint32_t signature = 0;  // 0xFEEF04BD
  uint32_t struct_version = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
};

// GetFileVersionInfoSizeW: the size of the file's version block, or 0 with
// the last error: the file's open error (2, 3, 5, ...), or 1813 (resource
// type not found) when the file has no version resource. On Linux the
// resource is the ".pendra_version" ELF section that pendra_embed_version
// (cmake/PendraVersion.cmake) places in the binary: the block is that
// section, a VS_FIXEDFILEINFO record in little-endian order; a file that is
// no ELF file, or whose section does not begin with the signature
// 0xFEEF04BD, has no version resource.
uint32_t GetFileVersionInfoSize(const std::wstring& path);
// GetFileVersionInfoW into `size` bytes at `data` (a longer block is cut).
bool GetFileVersionInfo(const std::wstring& path, uint32_t size, void* data);
// VerQueryValueW(data, "\"): the fixed file information inside the block;
// false with 1813 when the block holds none.
bool QueryFixedFileInfo(const void* data, uint32_t size, FixedFileInfo* info);
// VerQueryValueW(data, "\StringFileInfo\<language><code page>\<name>") for
// the block's first translation ("\VarFileInfo\Translation"): the text of
// the string `name` ("CompanyName", "FileDescription", ...), without its
// terminator; false with 1813 when the block holds no such string. The Linux
// block is the fixed record alone, so every query fails there.
bool QueryVersionString(const void* data, uint32_t size, const std::wstring& name, std::wstring* value);

}  // namespace zel::platform
