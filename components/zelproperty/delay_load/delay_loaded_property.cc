// The settings library's calls for a library of ours that loads
// zelProperty.dll from its own folder on first use instead of importing it
// (Windows), so that it loads without it. Each call resolves its export
// once. Where zelProperty.dll cannot be loaded, or lacks the export, each
// call throws exceptions::error with the loader's code (126 for a missing
// file) and a message that names the file: a read that cannot be made is
// no unconfigured setting. The exports are found by their decorated names,
// as the compiler that builds zelProperty.dll and its callers gives them.
#include <cstdint>
#include <string>

#include "framework/utils/delay_loaded_function.h"
#include "framework/utils/platform/delay_loaded_library.h"
#include "framework/utils/platform/never_destroyed.h"
#include "zel/settings/property.h"

namespace zel::settings {
namespace {

// Its address names the binary this file is linked into.
const char kAnchor = 0;

platform::DelayLoadedLibrary& Library() {
  static platform::NeverDestroyed<platform::DelayLoadedLibrary> library(L"zelProperty.dll", &kAnchor);
  return *library;
}

}  // namespace

int GetProperty(const wchar_t* key, const wchar_t* default_value, std::wstring& value) {
  using Function = int (*)(const wchar_t*, const wchar_t*, std::wstring&);
  static const Function function = utils::delay_loaded_function<Function>(
      Library(), "_ZN3zel8settings11GetPropertyEPKwS2_RNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE");
  return function(key, default_value, value);
}

int GetProperty(const wchar_t* key, int32_t default_value, int32_t* value) {
  using Function = int (*)(const wchar_t*, int32_t, int32_t*);
  static const Function function =
      utils::delay_loaded_function<Function>(Library(), "_ZN3zel8settings11GetPropertyEPKwiPi");
  return function(key, default_value, value);
}

std::wstring SettingsFilePath() {
  using Function = std::wstring (*)();
  static const Function function =
      utils::delay_loaded_function<Function>(Library(), "_ZN3zel8settings16SettingsFilePathB5cxx11Ev");
  return function();
}

}  // namespace zel::settings
