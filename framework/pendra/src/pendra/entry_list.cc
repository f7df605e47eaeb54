// Export of all entries as a JSON array, and import of such text into
// free-standing entries.
#include <json/json.h>

#include <new>
#include <vector>

#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/entry_file_name.h"
#include "framework/pendra/src/pendra/json_text.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/open_folder.h"
#include "framework/utils/paths.h"
#include "framework/utils/text.h"
#include "framework/utils/threading/cancellation.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail {

// The text is written entry by entry, as the compact writer writes an
// array: a tree of every entry would take several times the text's memory.
// The listing holds names only, each file is opened by name in the folder
// held open, and one entry object and one read buffer serve every file.
std::wstring PendraModule::WriteEntriesToJson() {
  std::string text = "[";
  {
    const utils::open_folder folder(PendraFolderPath());
    const std::vector<std::string> names =
        ListEntryFolder(folder.path(), "zel::pendra::detail::PendraModule::WriteEntriesToJson");
    const EntryPtr entry = PendraEntry::CreateEmpty();
    std::vector<uint8_t> buffer;
    bool first = true;
    for (const std::string& listed : names) {
      threading::cancellation_check();
      const size_t written = text.size();
      try {
        const std::wstring name = to_wide(listed);
        const std::wstring path = utils::join_path(folder.path(), name);
        if (!IsEntryFileName(name) && ListedEntryHash(path).empty()) continue;
        // No entry lock: a file being replaced is read in its old or new state.
        if (!entry->LoadFromFileIn(folder.handle(), name, path, &buffer)) continue;
        if (!first) text.push_back(',');
        entry->AppendJson(&text);
        first = false;
      } catch (const std::bad_alloc&) {
        // Out of memory is no fault of this file: every later one would
        // meet it too, and a host must not take the rest for the whole.
        throw;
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
