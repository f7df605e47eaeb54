#include "components/zeltrace/log_config.h"

#include <cwctype>
#include <exception>

#include "framework/utils/folders.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/environment.h"
#include "zel/settings/property.h"

namespace zel::log::detail {
namespace {

bool EqualsIgnoringCase(const std::wstring& text, const wchar_t* word) {
  size_t i = 0;
  for (; i < text.size() && word[i] != L'\0'; ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(word[i])) return false;
  }
  return i == text.size() && word[i] == L'\0';
}

// A decimal integer with an optional sign within [minimum, maximum]; false
// for anything else. The bounds must stay below 2^59 so that no digit
// overflows.
bool ParseInteger(const std::wstring& text, int64_t minimum, int64_t maximum, int64_t* result) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
    negative = text[0] == L'-';
    i = 1;
  }
  if (i == text.size()) return false;
  const int64_t bound = maximum > -minimum ? maximum : -minimum;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    value = value * 10 + (text[i] - L'0');
    if (value > bound) return false;  // also before the next digit could overflow
  }
  if (negative) value = -value;
  if (value < minimum || value > maximum) return false;
  *result = value;
  return true;
}

// A level's name in any case, or a decimal integer with an optional sign;
// false for anything else.
bool ParseLevel(const std::wstring& text, int* level) {
  for (const LevelName& name : kLevelNames) {
    if (EqualsIgnoringCase(text, name.name)) {
      *level = name.level;
      return true;
    }
  }
  int64_t value;
  if (!ParseInteger(text, -1000000, 1000000, &value)) return false;
  *level = static_cast<int>(value);
  return true;
}

// The environment's value, else the settings file's, each only when in
// range; otherwise `*value` stays.
template <class Integer>
void ReadLimit(const LogConfig::Lookup& lookup, const wchar_t* variable, const LogConfig::Setting& setting,
               const wchar_t* key, int64_t maximum, Integer* value) {
  std::wstring text;
  int64_t parsed;
  if (lookup(variable, &text) && ParseInteger(text, 1, maximum, &parsed)) {
    *value = static_cast<Integer>(parsed);
    return;
  }
  int32_t configured;
  if (setting && setting(key, &configured) && configured >= 1 && configured <= maximum) {
    *value = static_cast<Integer>(configured);
  }
}

}  // namespace

LogConfig LogConfig::FromEnvironment(const Lookup& lookup, const DataFolder& data_folder,
                                     const Setting& setting) {
  LogConfig config;
  std::wstring value;

  if (lookup(L"PENDRA_LOG_FILE", &value) && !value.empty()) {
    if (!EqualsIgnoringCase(value, L"off") && !EqualsIgnoringCase(value, L"none")) {
      config.file_path = value;
    }
  } else {
    try {
      config.file_path = utils::join_path(utils::join_path(data_folder(), L"logs"), L"pendra.log");
    } catch (const std::exception&) {
      // No data folder: standard error, if asked for, is all there is.
    }
  }

  config.to_stderr = lookup(L"PENDRA_LOG_STDERR", &value) && value == L"1";
  if (lookup(L"PENDRA_LOG_LEVEL", &value) && !value.empty() && !ParseLevel(value, &config.min_level)) {
    config.unreadable_level = value;
  }
  ReadLimit(lookup, L"PENDRA_LOG_MAX_BYTES", setting, L"korvodef://config/Zeltrace/MaxBytes", kMaxMaxBytes,
            &config.max_bytes);
  ReadLimit(lookup, L"PENDRA_LOG_KEEP", setting, L"korvodef://config/Zeltrace/KeepFiles", kMaxKeep, &config.keep);
  return config;
}

LogConfig LogConfig::FromProcessEnvironment() {
  return FromEnvironment(
      [](const std::wstring& name, std::wstring* value) {
        return platform::GetEnvironmentVariable(name, value);
      },
      [] { return utils::product_data_folder(); },
      [](const wchar_t* key, int32_t* value) {
        // Without the settings library (Windows loads it on first use) the
        // log still comes up, on its defaults, to say what failed.
        try {
          return settings::GetProperty(key, 0, value) == 0 && *value != 0;
        } catch (const std::exception&) {
          return false;
        }
      });
}

}  // namespace zel::log::detail
