#include "framework/pendra/src/pendra/entry_file_name.h"

#include "framework/mi/log.h"
#include "framework/utils/folder_listing.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail {

namespace {
constexpr size_t kHashSize = 32;
}

Hash ListedEntryHash(const std::wstring& path) {
  const std::wstring name = utils::name_part(path);
  Hash hash = from_hex(name);
  if (hash.size() != kHashSize) return {};
  // Where case matters, an upper-case twin is not the entry's file: taking
  // it would export the entry twice, and removing its old verdict would
  // delete the real entry file instead.
  if (!platform::FileNamesIgnoreCase() && name != to_hex(hash, true)) {
    mi::log_line(1, mi::kPendraChannel) << L"Not an entry file, skipped: " << path;
    return {};
  }
  return hash;
}

bool IsEntryFileName(const std::wstring& name) {
  if (name.size() != 2 * kHashSize) return false;
  for (const wchar_t c : name) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

std::vector<std::string> ListEntryFolder(const std::wstring& folder, const char* operation) {
  std::vector<std::string> names;
  if (!utils::list_file_names(folder, &names)) {
    const uint32_t code = platform::LastError();
    const std::string message =
        std::string(operation) + ": Cannot list " + to_narrow(folder) + ": " + platform::ErrorText(code);
    throw exceptions::error(static_cast<int32_t>(code), "%s", message.c_str());
  }
  return names;
}

}  // namespace zel::pendra::detail
