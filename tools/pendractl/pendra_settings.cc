#include "tools/pendractl/pendra_settings.h"

#include <chrono>
#include <mutex>

#include "zel/settings/property.h"

namespace pendractl {

namespace {

constexpr int32_t kDefaultTimeoutMinutes = 360;
constexpr wchar_t kIncidenceServerKey[] = L"korvodef://config/Pendra/IncidenceServer";
constexpr wchar_t kPendraEnabledKey[] = L"korvocfg://korvo5/Pendra/Enabled";

// Whether the key reads, as a number with this default, as 0; a failed
// read is no 0, as in the module.
bool ReadsAsZero(const wchar_t* key, int32_t default_value) {
  int32_t value = default_value;
  return zel::settings::GetProperty(key, default_value, &value) == 0 && value == 0;
}

int32_t ReadTimeoutMinutes() {
  int32_t minutes = kDefaultTimeoutMinutes;
  if (zel::settings::GetProperty(L"korvodef://config/Pendra/TimeoutMinutes", kDefaultTimeoutMinutes, &minutes) != 0) {
    return kDefaultTimeoutMinutes;
  }
  return minutes;
}

}  // namespace

int32_t AnalysisTimeoutMinutes() {
  // A list asks once per entry; the settings file need not be looked at as often.
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static Clock::time_point read_at;
  static bool read = false;
  static int32_t minutes = kDefaultTimeoutMinutes;
  const std::lock_guard<std::mutex> lock(mutex);
  const Clock::time_point now = Clock::now();
  if (!read || now - read_at >= std::chrono::seconds(1)) {
    minutes = ReadTimeoutMinutes();
    read_at = now;
    read = true;
  }
  return minutes;
}

std::string PendraDisabledBy() {
  if (ReadsAsZero(kIncidenceServerKey, 1)) return "korvodef://config/Pendra/IncidenceServer is 0";
  if (ReadsAsZero(kPendraEnabledKey, 1)) return "korvocfg://korvo5/Pendra/Enabled is 0";
  return std::string();
}

std::string PendraDisabledText(const std::string& disabled_by) {
  return "pendra is disabled (" + disabled_by +
         "): the module still keeps, checks and submits entries as usual; only IsAutoSandboxEnabled answers "
         "false, which tells a host to hold no files";
}

}  // namespace pendractl
