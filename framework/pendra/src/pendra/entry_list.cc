// Export of all entries as a JSON array, and import of such text into
// free-standing entries.
#include <json/json.h>

#include <set>

#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/entry_file_name.h"
#include "framework/pendra/src/pendra/json_text.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/folder_listing.h"
#include "framework/utils/text.h"
#include "framework/utils/threading/cancellation.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail {

// The text is written entry by entry, as the compact writer writes an
// array: a tree of every entry would take several times the text's memory,
// and the listing is gone before the text is widened.
std::wstring PendraModule::WriteEntriesToJson() {
  std::string text = "[";
  {
    const std::set<std::wstring> listing = utils::list_folder(PendraFolderPath(), L"*", false, true);
    bool first = true;
    for (const std::wstring& path : listing) {
      threading::cancellation_check();
      const size_t written = text.size();
      try {
        if (ListedEntryHash(path).empty()) continue;
        // No entry lock: a file being replaced is read in its old or new state.
        const EntryPtr entry = LoadEntry(path);
        if (!entry) continue;
        if (!first) text.push_back(',');
        entry->AppendJson(&text);
        first = false;
      } catch (const std::exception& e) {
        text.resize(written);
        mi::log_exception(mi::kExceptionLevel, mi::kPendraChannel, e, "zel::pendra::detail::PendraModule::WriteEntriesToJson");
      }
    }
  }
  text += "]\n";
  return to_wide(text);
}

std::vector<EntryRef> PendraModule::ReadEntriesFromJson(const std::wstring& json) {
  Json::Value root;
  if (!ReadJson(to_narrow(json), &root)) {
    throw exceptions::error("zel::pendra::detail::PendraModule::ReadEntriesFromJson: Invalid json string.");
  }
  if (!root.isArray()) {
    throw exceptions::error("zel::pendra::detail::PendraModule::ReadEntriesFromJson: json array expected.");
  }
  std::vector<EntryRef> result;
  result.reserve(root.size());
  for (const Json::Value& element : root) {
    EntryPtr entry = PendraEntry::CreateEmpty();
    entry->FromJsonValue(element);
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace zel::pendra::detail
