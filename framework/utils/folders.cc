/*
 * Looks up machine folders by asking the shell first and, for two of them, a second source when
 * the shell fails. The product's data folder is built on one of these lookups, while its program
 * folder comes straight from the registry. A failed lookup is thrown as an error whose code comes
 * from the shell, the last error or a fixed "more data" value.
 */
#include "framework/utils/folders.h"

#include "framework/utils/paths.h"
#include "framework/utils/platform/known_folders.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/registry.h"
#include "framework/utils/registry.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;

constexpr const char kKnownFolderMessage[] = "Unable to retrieve a path of the known folder (%d)!";

}  // namespace

std::wstring known_folder_path(int csidl) {
  wchar_t buffer[platform::kMaxPath] = {};
  const long result = platform::GetShellFolderPath(csidl, buffer);
  if (result == 0) return buffer;

  // Flag bits are masked only to choose the fallback: 32803 (0x8000 + 35) takes the case for 35,
  // while the messages still show 32803.
  switch (csidl & ~platform::kCsidlFlagMask) {
    case platform::kCsidlWindows: {
      const uint32_t length = platform::GetWindowsDirectory(buffer, platform::kMaxPath);
      if (length == 0) throw error(platform::LastErrorCode(), kKnownFolderMessage, csidl);
      // When the buffer is too small, GetWindowsDirectory returns the size it needs, so a length
      // above the buffer's means that no path was written.
      if (length > platform::kMaxPath) {
        throw error(static_cast<int32_t>(platform::kErrorMoreData), kKnownFolderMessage, csidl);
      }
      return std::wstring(buffer, length);
    }
    case platform::kCsidlCommonAppData: {
      std::wstring value;
      if (!read_registry_string(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                L"Common AppData", value, 0)) {
        throw error(platform::LastErrorCode(), kKnownFolderMessage, csidl);
      }
      // The shell hands out at most MAX_PATH characters with the terminator;
      // a longer value is refused the way a too small buffer is.
      if (value.size() >= static_cast<size_t>(platform::kMaxPath)) {
        throw error(static_cast<int32_t>(platform::kErrorMoreData), kKnownFolderMessage, csidl);
      }
      return value;
    }
    default:
      // There is no second source here, so the shell's own result becomes the code.
      throw error(static_cast<int32_t>(result), kKnownFolderMessage, csidl);
  }
}

std::wstring product_data_folder() { return product_data_folder(known_folder_path(platform::kCsidlCommonAppData)); }

std::wstring product_data_folder(const std::wstring& common_app_data) {
  return join_path(join_path(common_app_data, L"KORVO Software"), L"Korvo");
}

std::wstring product_program_folder() {
  std::wstring folder;
  if (!read_registry_string(L"SOFTWARE\\KORVO Software\\Korvo", L"ProgramFolder", folder,
                            platform::kKeyWow64_32Key)) {
    // The last error tells why the read failed, for example 2 for a missing value or 13 for one of
    // another type.
    throw error(platform::LastErrorCode(), "Unable to retrieve path of the program directory!");
  }
  return folder;
}

}  // namespace zel::utils
