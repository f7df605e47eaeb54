// OnPushNotification: a check cycle for every entry in the pendra folder.
#include <new>

#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/entry_file_name.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/paths.h"
#include "framework/utils/text.h"
#include "framework/utils/threading/cancellation.h"

namespace zel::pendra::detail {

void PendraModule::OnPushNotification() {
  mi::log_line(0, mi::kPendraChannel) << L"In OnPushNotification";
  RemoveStaleStagedFiles("zel::pendra::detail::PendraModule::OnPushNotification", true);
  // The listing is taken once: entries added during the sweep wait for the
  // next. It holds the names only; each path is made when its turn comes.
  const std::wstring folder = PendraFolderPath();
  for (const std::string& name : ListEntryFolder(folder, "zel::pendra::detail::PendraModule::OnPushNotification")) {
    threading::cancellation_check();
    try {
      const std::wstring path = utils::join_path(folder, to_wide(name));
      const Hash hash = ListedEntryHash(path);
      if (hash.empty()) continue;
      UpdateEntry(hash, path);
    } catch (const std::bad_alloc&) {
      throw;  // out of memory: no entry's own fault, and every later one would meet it
    } catch (const std::exception& e) {
      mi::log_exception(mi::kExceptionLevel, mi::kPendraChannel, e, "zel::pendra::detail::PendraModule::OnPushNotification");
    }
  }
}

}  // namespace zel::pendra::detail
