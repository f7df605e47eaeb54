#include "framework/pendra/src/pendra/refused_configuration.h"

#include <atomic>
#include <exception>

#include "framework/mi/log.h"
#include "framework/utils/platform/registry.h"
#include "framework/utils/platform/trusted_file.h"
#include "zel/settings/property.h"

namespace zel::pendra::detail {
namespace {

constexpr int kRefused = 5;  // access denied
constexpr int kRefusalLevel = 3;

// Every read of a refused file fails alike; one line says why.
std::atomic<bool> g_settings_refusal_logged{false};

void LogRefusal(const wchar_t* what, const std::wstring& file, const std::wstring& culprit) {
  mi::log_line(kRefusalLevel, mi::kPendraChannel)
      << what << L" refused, other users may change " << culprit << L": " << file;
}

}  // namespace

int NoteSettingsRead(int result) {
  if (result != kRefused) {
    if (result == 0 && g_settings_refusal_logged.load(std::memory_order_relaxed)) {
      g_settings_refusal_logged.store(false);
    }
    return result;
  }
  if (g_settings_refusal_logged.exchange(true)) return result;
  try {
    const std::wstring file = settings::SettingsFilePath();
    std::wstring culprit;
    if (!platform::IsTrustedForConfiguration(file, &culprit)) {
      LogRefusal(L"Settings file", file, culprit);
    } else {
      g_settings_refusal_logged.store(false);  // refused for another reason
    }
  } catch (const std::exception&) {
    // No data folder: the read's own failure is all there is to say.
  }
  return result;
}

void NoteProgramFolderFailure() {
  std::wstring file;
  std::wstring culprit;
  if (!platform::IsRegistryTrusted(&file, &culprit)) LogRefusal(L"Registry file", file, culprit);
}

bool IsTrustedSubmitter(const std::wstring& program) {
  std::wstring culprit;
  if (platform::IsTrustedForConfiguration(program, &culprit)) return true;
  LogRefusal(L"Submitter program", program, culprit);
  return false;
}

}  // namespace zel::pendra::detail
