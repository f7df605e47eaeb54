/*
 * Answers a read of one setting, as text or as a 32-bit integer. Each overload checks its
 * pointers, takes a snapshot of the settings file from one process-wide cache, looks the key up
 * and copies the value out, with a guard turning exceptions into result codes. The caller's output
 * is written only on success, so a failed read leaves it as it was.
 */
#include "zel/settings/property.h"

#include <exception>
#include <memory>

#include "components/zelproperty/settings_cache.h"
#include "framework/utils/folders.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::settings {
namespace {

using detail::LoadedSettings;
using detail::Setting;

// Made once and never destroyed: objects torn down at process exit may
// still read their settings.
detail::SettingsCache& Cache() {
  static detail::SettingsCache* const cache = new detail::SettingsCache();
  return *cache;
}

// The setting of `key` (null when it is not configured), or a failure. The
// snapshot keeps the setting alive.
int Find(const wchar_t* key, std::shared_ptr<const LoadedSettings>* snapshot, const Setting** setting) {
  *snapshot = Cache().Load(SettingsFilePath());
  if ((*snapshot)->result != detail::kOk) return (*snapshot)->result;
  *setting = (*snapshot)->document.Find(to_narrow(key));
  // A JSON null is reported like an absent key, so callers test one pointer to decide on the
  // default.
  if (*setting != nullptr && !(*setting)->configured) *setting = nullptr;
  return detail::kOk;
}

// A read never throws: whatever goes wrong becomes a failure result.
template <class Body>
int Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const exceptions::detail::base& error) {
    // An exception carrying code 0 would otherwise pass for success.
    return error.code() != 0 ? error.code() : detail::kReadFault;
  } catch (...) {
    return detail::kReadFault;
  }
}

}  // namespace

std::wstring SettingsFilePath() {
  std::wstring path;
  // An empty variable counts as unset. The path is worked out anew at each read, so a changed
  // variable takes effect at the next one.
  if (platform::GetEnvironmentVariable(L"PENDRA_SETTINGS_FILE", &path) && !path.empty()) return path;
  return utils::join_path(utils::product_data_folder(), L"settings.json");
}

int GetProperty(const wchar_t* key, const wchar_t* default_value, std::wstring& value) {
  if (key == nullptr) return detail::kInvalidParameter;
  return Guarded([&] {
    std::shared_ptr<const LoadedSettings> snapshot;
    const Setting* setting = nullptr;
    if (const int result = Find(key, &snapshot, &setting)) return result;
    if (setting == nullptr) {
      value = default_value != nullptr ? default_value : L"";
      return detail::kOk;
    }
    // Each form has its own result: 1.5 reads here as "1.5" but fails as an integer.
    if (setting->text_result != detail::kOk) return setting->text_result;
    value = setting->text;
    return detail::kOk;
  });
}

int GetProperty(const wchar_t* key, int32_t default_value, int32_t* value) {
  if (key == nullptr || value == nullptr) return detail::kInvalidParameter;
  return Guarded([&] {
    std::shared_ptr<const LoadedSettings> snapshot;
    const Setting* setting = nullptr;
    if (const int result = Find(key, &snapshot, &setting)) return result;
    if (setting == nullptr) {
      *value = default_value;
      return detail::kOk;
    }
    // A configured value of the wrong form, such as "myhost", is a failure; the default does not
    // stand in for it.
    if (setting->integer_result != detail::kOk) return setting->integer_result;
    *value = setting->integer;
    return detail::kOk;
  });
}

}  // namespace zel::settings
