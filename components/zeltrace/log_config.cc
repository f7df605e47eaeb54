#include "components/zeltrace/log_config.h"

#include <cwctype>
#include <exception>

#include "framework/utils/files.h"
#include "framework/utils/folders.h"
#include "framework/utils/platform/system.h"

namespace zel::log::detail {
namespace {

bool EqualsIgnoringCase(const std::wstring& text, const wchar_t* word) {
  size_t i = 0;
  for (; i < text.size() && word[i] != L'\0'; ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(word[i])) return false;
  }
  return i == text.size() && word[i] == L'\0';
}

// A decimal integer with an optional sign; anything else keeps `fallback`.
int ParseLevel(const std::wstring& text, int fallback) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
    negative = text[0] == L'-';
    i = 1;
  }
  if (i == text.size()) return fallback;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return fallback;
    value = value * 10 + (text[i] - L'0');
    if (value > 1000000) return fallback;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

LogConfig LogConfig::FromEnvironment(const Lookup& lookup, const DataFolder& data_folder) {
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
  if (lookup(L"PENDRA_LOG_LEVEL", &value)) config.min_level = ParseLevel(value, 0);
  return config;
}

LogConfig LogConfig::FromProcessEnvironment() {
  return FromEnvironment(
      [](const std::wstring& name, std::wstring* value) {
        return platform::GetEnvironmentVariable(name, value);
      },
      [] { return utils::product_data_folder(); });
}

}  // namespace zel::log::detail
