#include "framework/pendra/src/pendra/settings.h"

#include <mutex>

#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/refused_configuration.h"
#include "framework/utils/folder_chain.h"
#include "framework/utils/folders.h"
#include "framework/utils/open_folder.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/known_folders.h"
#include "zel/settings/property.h"

namespace zel::pendra::detail {
namespace {

constexpr wchar_t kPendraFolderName[] = L"pendra";
constexpr wchar_t kSubmitFolderName[] = L"submit";
constexpr wchar_t kPendraEnabledKey[] = L"korvocfg://korvo5/Pendra/Enabled";
constexpr wchar_t kAutoSandboxEnabledKey[] = L"korvocfg://korvo5/Common/AutoSandboxEnabled";

std::wstring IncidenceServerKey() { return PendraConfigKey(L"IncidenceServer"); }

// True when the read succeeds and gives 0: a flag whose failed read counts as set.
bool ReadsAsZero(const wchar_t* key, int32_t default_value) {
  int32_t value = default_value;
  return NoteSettingsRead(settings::GetProperty(key, default_value, &value)) == 0 && value == 0;
}

// The last path of one product folder that this process found to be a
// folder, held open, with the common application data folder it lies
// under: the machine's folder is still asked on every call, and only the
// joins and the look at the disk are saved while it answers the same.
// Namespace-scope objects: made when the library is loaded and destroyed
// after everything made later, so operations still running at exit find
// them, and nothing is left behind when the library is unloaded.
struct SeenFolder {
  std::mutex mutex;
  std::wstring common_app_data;                     // guarded by mutex
  std::shared_ptr<const utils::open_folder> folder;  // guarded by mutex; null until seen
};

SeenFolder g_seen_pendra_folder;
SeenFolder g_seen_submit_folder;

SeenFolder& SeenPendraFolder() { return g_seen_pendra_folder; }
SeenFolder& SeenSubmitFolder() { return g_seen_submit_folder; }

// Looks at the disk, making the folder when it is missing.
bool MakeSureOfFolder(const std::wstring& path) {
  const uint32_t attributes = platform::Env::Current()->GetAttributes(path);
  if (attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory) != 0) return true;
  return utils::create_folder_chain(path);
}

std::wstring ProductFolder(const wchar_t* name) {
  std::wstring path = utils::join_path(utils::product_data_folder(), name);
  MakeSureOfFolder(path);
  return path;
}

std::shared_ptr<const utils::open_folder> SeenProductFolder(const wchar_t* name, SeenFolder& seen) {
  std::wstring common_app_data = utils::known_folder_path(platform::kCsidlCommonAppData);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    if (seen.folder && seen.common_app_data == common_app_data) return seen.folder;
  }
  std::wstring path = utils::join_path(utils::product_data_folder(common_app_data), name);
  const bool is_folder = MakeSureOfFolder(path);
  auto folder = std::make_shared<const utils::open_folder>(std::move(path));
  if (is_folder) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.common_app_data = std::move(common_app_data);
    seen.folder = folder;
  }
  return folder;
}

}  // namespace

std::wstring BuildSettingsKey(const std::wstring& scheme, const std::wstring& host,
                              const std::wstring& section, const std::wstring& name) {
  std::wstring key;
  if (scheme.empty()) return key;
  key.append(scheme).append(L"://");
  if (host.empty()) return key;
  key.append(host).append(L"/");
  if (section.empty()) return key;
  key.append(section).append(L"/");
  return key.append(name);
}

std::wstring PendraConfigKey(const std::wstring& name) {
  return BuildSettingsKey(L"korvodef", L"config", L"Pendra", name);
}

bool IsPendraEnabled() {
  if (ReadsAsZero(IncidenceServerKey().c_str(), 1)) return false;
  return !ReadsAsZero(kPendraEnabledKey, 1);
}

bool IsAutoSandboxEnabled() {
  if (!IsPendraEnabled()) return false;
  return !ReadsAsZero(kAutoSandboxEnabledKey, 1);
}

bool IsIncidenceServerFlagSet() {
  int32_t value = 0;
  return NoteSettingsRead(settings::GetProperty(IncidenceServerKey().c_str(), 0, &value)) == 0 && value != 0;
}

std::wstring IncidenceServer() {
  std::wstring server;
  if (NoteSettingsRead(settings::GetProperty(IncidenceServerKey().c_str(), kDefaultIncidenceServer, server)) != 0) {
    return std::wstring();
  }
  return server;
}

std::wstring FleetToken() {
  std::wstring token;
  if (NoteSettingsRead(settings::GetProperty(PendraConfigKey(L"FleetToken").c_str(), L"", token)) != 0) {
    return std::wstring();
  }
  return token;
}

int32_t TimeoutMinutes() {
  int32_t minutes = kDefaultTimeoutMinutes;
  const int result =
      settings::GetProperty(PendraConfigKey(L"TimeoutMinutes").c_str(), kDefaultTimeoutMinutes, &minutes);
  if (NoteSettingsRead(result) != 0) {
    return kDefaultTimeoutMinutes;
  }
  return minutes;
}

std::wstring PendraFolderPath() { return ProductFolder(kPendraFolderName); }
std::wstring SubmitFolderPath() { return ProductFolder(kSubmitFolderName); }
std::wstring KnownPendraFolderPath() { return KnownPendraFolder()->path(); }
std::wstring KnownSubmitFolderPath() { return SeenProductFolder(kSubmitFolderName, SeenSubmitFolder())->path(); }

std::shared_ptr<const utils::open_folder> KnownPendraFolder() {
  return SeenProductFolder(kPendraFolderName, SeenPendraFolder());
}

std::wstring PendraStagingFolderPath() {
  return utils::join_path(utils::join_path(utils::product_data_folder(), kPendraFolderName), kStagingFolderName);
}

std::wstring SubmitStagingFolderPath() {
  return utils::join_path(utils::join_path(utils::product_data_folder(), kSubmitFolderName), kStagingFolderName);
}

}  // namespace zel::pendra::detail
