/*
 * Turns the text of a settings file into a map from key to setting. Parsing is strict and all or
 * nothing for the file, while each member's value is converted once, up front, into both a text
 * and an integer form with separate results. A value of the wrong type therefore fails only its
 * own reads and leaves the other keys usable.
 */
#include "components/zelproperty/settings_document.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <json/json.h>

#include "framework/utils/text.h"

namespace zel::settings::detail {
namespace {

bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// A decimal integer with an optional sign and nothing around it.
bool ParseDecimal(const std::string& text, int32_t* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars takes a minus sign but no plus, so the plus is skipped by hand and a digit
  // must follow.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin == end || *begin < '0' || *begin > '9') return false;  // no "+-5"
  }
  int32_t parsed = 0;
  const auto result = std::from_chars(begin, end, parsed);
  // Stopping short of the end means trailing characters, as in "7x"; an empty text or a number
  // beyond int32 sets the error code.
  if (result.ec != std::errc() || result.ptr != end) return false;
  *value = parsed;
  return true;
}

// The text form holds whatever the range: 2147483648 reads as text but fails as an integer.
void SetWhole(int64_t value, Setting* setting) {
  setting->text = std::to_wstring(value);
  if (FitsInt32(value)) {
    setting->integer = static_cast<int32_t>(value);
  } else {
    setting->integer_result = kInvalidData;
  }
}

Setting ToSetting(const Json::Value& value) {
  Setting setting;
  switch (value.type()) {
    case Json::nullValue:
      setting.configured = false;
      break;
    case Json::stringValue: {
      const std::string& text = value.asString();
      setting.text = to_wide(text);
      if (!ParseDecimal(text, &setting.integer)) setting.integer_result = kInvalidData;
      break;
    }
    case Json::intValue:
      SetWhole(value.asInt64(), &setting);
      break;
    case Json::uintValue:
      // Only values above the int64 maximum, such as 18446744073709551615, take the other branch
      // and keep their text alone.
      if (value.isInt64()) {
        SetWhole(value.asInt64(), &setting);
      } else {
        setting.text = std::to_wstring(value.asUInt64());
        setting.integer_result = kInvalidData;
      }
      break;
    case Json::realValue: {
      const double number = value.asDouble();
      // The bound lies just under 2^63, about 9.22e18, because casting a double outside the int64
      // range is undefined. 360.0 passes and reads as "360"; 1.5 does not.
      if (std::trunc(number) == number && std::fabs(number) < 9.2e18) {
        SetWhole(static_cast<int64_t>(number), &setting);
      } else {
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof(digits), number);
        // std::to_chars writes no terminator, so the end pointer sets the length.
        setting.text.assign(digits, result.ptr);
        setting.integer_result = kInvalidData;
      }
      break;
    }
    case Json::booleanValue:
      setting.text = value.asBool() ? L"true" : L"false";
      setting.integer = value.asBool() ? 1 : 0;
      break;
    default:  // arrays and objects
      setting.text_result = kInvalidData;
      setting.integer_result = kInvalidData;
      break;
  }
  return setting;
}

}  // namespace

bool SettingsDocument::Parse(std::string_view json, SettingsDocument* document) {
  Json::CharReaderBuilder builder;
  // Strict mode is what rejects comments, duplicate keys and text after the object.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) {
    return false;
  }
  // Reached only after a successful parse, so malformed text leaves the document as it was.
  document->settings_.clear();
  document->settings_.reserve(root.size());
  for (auto member = root.begin(); member != root.end(); ++member) {
    document->settings_.emplace(member.name(), ToSetting(*member));
  }
  return true;
}

}  // namespace zel::settings::detail
