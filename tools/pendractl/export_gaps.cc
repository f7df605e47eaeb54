#include "tools/pendractl/export_gaps.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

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

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// The hash of the entry a listed file holds, as the module reads its folder:
// a file (or a link to one) named by 64 hexadecimal digits, in lower case
// where file names differ by case. A FIFO, socket or device of such a name
// is no entry the store lost but something else put there.
bool EntryHashOf(const zel::platform::DirectoryEntry& listed, zel::pendra::Hash* hash) {
  const std::wstring& name = listed.name;
  if (listed.is_directory || listed.is_other) return false;
  if (name.size() != kHashDigits || !std::all_of(name.begin(), name.end(), IsHexDigit)) return false;
  if (!zel::platform::FileNamesIgnoreCase() &&
      std::any_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'A' && c <= L'F'; })) {
    return false;
  }
  *hash = zel::from_hex(name);
  return true;
}

}  // namespace

ExportGaps FindExportGaps(zel::pendra::IPendraModule& module, const std::vector<zel::pendra::Hash>& exported) {
  const std::wstring folder = zel::utils::join_path(zel::utils::product_data_folder(), L"pendra");
  std::vector<zel::platform::DirectoryEntry> listed;
  if (!zel::platform::Env::Current()->ListFolder(folder, &listed)) {
    const uint32_t code = zel::platform::LastError();
    // Removed since the export, the folder holds nothing the text lacks.
    if (code != zel::platform::kErrorFileNotFound && code != zel::platform::kErrorPathNotFound) {
      throw std::runtime_error("cannot list " + zel::to_narrow(folder) + ": " + zel::platform::ErrorText(code));
    }
  }
  std::sort(listed.begin(), listed.end(),
            [](const zel::platform::DirectoryEntry& a, const zel::platform::DirectoryEntry& b) { return a.name < b.name; });
  std::vector<zel::pendra::Hash> in_text = exported;
  std::sort(in_text.begin(), in_text.end());

  ExportGaps gaps;
  gaps.exported = exported.size();
  for (const zel::platform::DirectoryEntry& entry : listed) {
    zel::pendra::Hash hash;
    if (!EntryHashOf(entry, &hash) || std::binary_search(in_text.begin(), in_text.end(), hash)) continue;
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

std::vector<zel::pendra::Hash> HashesInExport(const std::wstring& text) {
  static const std::wstring kKey = L"\"hash\":[";
  std::vector<zel::pendra::Hash> hashes;
  for (size_t at = text.find(kKey); at != std::wstring::npos; at = text.find(kKey, at)) {
    at += kKey.size();
    zel::pendra::Hash hash;
    while (at < text.size()) {
      const bool negative = text[at] == L'-';
      if (negative) ++at;
      const size_t digits = at;
      int value = 0;
      for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - digits < 4; ++at) {
        value = value * 10 + (text[at] - L'0');
      }
      if (at == digits) break;  // "]", or nothing the writer makes
      hash.push_back(static_cast<uint8_t>(negative ? -value : value));
      if (at >= text.size() || text[at] != L',') break;
      ++at;
    }
    hashes.push_back(std::move(hash));
  }
  return hashes;
}

bool TellExportGaps(const ExportGaps& gaps, std::ostream& out) {
  if (gaps.unreadable.empty()) return false;
  for (const std::string& line : gaps.unreadable) out << "pendractl: " << line << '\n';
  out << "pendractl: " << gaps.unreadable.size() << " of " << gaps.exported + gaps.unreadable.size()
      << " entries could not be read\n";
  return true;
}

}  // namespace pendractl
