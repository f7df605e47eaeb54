#include "tools/pendractl/export_gaps.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "framework/utils/folder_listing.h"
#include "framework/utils/folders.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "tools/pendractl/file_digest.h"
#include "zel/exceptions/error.h"

namespace pendractl {
namespace {

constexpr size_t kHashDigits = 64;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The hash an entry file's name stands for, as the module reads its folder:
// 64 hexadecimal digits, in lower case where file names differ by case.
bool EntryHashOf(const std::string& name, zel::pendra::Hash* hash) {
  if (name.size() != kHashDigits || !std::all_of(name.begin(), name.end(), IsHexDigit)) return false;
  if (!zel::platform::FileNamesIgnoreCase() &&
      std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'F'; })) {
    return false;
  }
  *hash = zel::from_hex(zel::to_wide(name));
  return true;
}

}  // namespace

ExportGaps FindExportGaps(zel::pendra::IPendraModule& module, const std::vector<zel::pendra::Hash>& exported) {
  const std::wstring folder = zel::utils::join_path(zel::utils::product_data_folder(), L"pendra");
  std::vector<std::string> names;
  if (!zel::utils::list_file_names(folder, &names)) {
    throw std::runtime_error("cannot list " + zel::to_narrow(folder) + ": " +
                             zel::platform::ErrorText(zel::platform::LastError()));
  }
  std::vector<zel::pendra::Hash> in_text = exported;
  std::sort(in_text.begin(), in_text.end());

  ExportGaps gaps;
  gaps.exported = exported.size();
  for (const std::string& name : names) {
    zel::pendra::Hash hash;
    if (!EntryHashOf(name, &hash) || std::binary_search(in_text.begin(), in_text.end(), hash)) continue;
    // An entry found now was captured after the export's look; one not
    // found was removed meanwhile. Neither is a gap of the export.
    try {
      module.FindEntry(hash);
    } catch (const zel::exceptions::error& e) {
      gaps.unreadable.push_back("entry " + HashText(hash) + ": " + e.what());
    }
  }
  return gaps;
}

bool TellExportGaps(const ExportGaps& gaps, std::ostream& out) {
  if (gaps.unreadable.empty()) return false;
  for (const std::string& line : gaps.unreadable) out << "pendractl: " << line << '\n';
  out << "pendractl: " << gaps.unreadable.size() << " of " << gaps.exported + gaps.unreadable.size()
      << " entries could not be read\n";
  return true;
}

}  // namespace pendractl
