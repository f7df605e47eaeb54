// A parsed settings file.
//
// The file is one JSON object whose member names are the full keys and
// whose member values are the settings:
//
//   {
//     "korvodef://config/Pendra/TimeoutMinutes": 360,
//     "korvodef://config/Pendra/IncidenceServer": "127.0.0.1:8714",
//     "korvocfg://korvo5/Pendra/Enabled": 1
//   }
//
// Keys match exactly (case matters). How each JSON value reads:
//
//   value                     as text                  as integer
//   "text"                    the text                 the text when it is a decimal
//                                                      integer in int32 range
//                                                      ("-12", "+7"), else a failure
//   a whole number            its decimal text         the number when in int32
//                                                      range, else a failure
//   a fractional number       its shortest decimal     a failure
//   true / false              "true" / "false"         1 / 0
//   null                      not configured           not configured
//   an array or an object     a failure                a failure
//
// Anything else — text that is not JSON, a top level that is not an object,
// a duplicate key, comments — makes the whole file malformed.
//
// Immutable once parsed; safe to read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zel::settings::detail {

// Result codes (Windows error codes).
constexpr int kOk = 0;
constexpr int kAccessDenied = 5;  // a file that users other than root and the process's own could change
constexpr int kInvalidData = 13;  // a malformed file, or a value of the wrong type
constexpr int kReadFault = 30;    // the file exists but cannot be read
constexpr int kInvalidParameter = 87;

struct Setting {
  // Not configured (JSON null): both forms give the caller's default.
  bool configured = true;
  int text_result = kOk;
  std::wstring text;
  int integer_result = kOk;
  int32_t integer = 0;
};

class SettingsDocument {
 public:
  // An empty document: nothing configured.
  SettingsDocument() = default;

  // False when `json` is malformed.
  static bool Parse(std::string_view json, SettingsDocument* document);

  // Null when the key is not in the file.
  const Setting* Find(const std::string& utf8_key) const {
    const auto found = settings_.find(utf8_key);
    return found == settings_.end() ? nullptr : &found->second;
  }

 private:
  std::unordered_map<std::string, Setting> settings_;
};

}  // namespace zel::settings::detail
