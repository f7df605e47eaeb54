#include "framework/utils/registry.h"

#include "framework/utils/platform/environment.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/registry.h"
#include "framework/utils/platform/utf16.h"

namespace zel::utils {
namespace {

// The little-endian code unit at `index`.
uint32_t unit_at(const uint8_t* bytes, size_t index) {
  return bytes[2 * index] | static_cast<uint32_t>(bytes[2 * index + 1]) << 8;
}

// Registry text is UTF-16LE. Where wchar_t is 32 bits wide the code units
// are combined into code points; an unpaired surrogate becomes U+FFFD, as
// the platform converters treat it.
std::wstring decode_utf16le(const uint8_t* bytes, size_t units) {
  std::wstring text;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = unit_at(bytes, i);
    if (unit == 0) break;
    if constexpr (sizeof(wchar_t) == 2) {
      text += static_cast<wchar_t>(unit);
    } else {
      const platform::Utf16Char c = platform::DecodeUtf16(unit, i + 1 < units ? unit_at(bytes, i + 1) : 0);
      text += static_cast<wchar_t>(c.code_point);
      i += static_cast<size_t>(c.units - 1);
    }
  }
  return text;
}

// ExpandEnvironmentStringsW, growing the buffer to what it asks for. False
// with the platform's last error when the expansion fails.
bool expand(const std::wstring& text, std::wstring& expanded) {
  std::vector<wchar_t> buffer;
  for (;;) {
    const uint32_t needed = platform::ExpandEnvironmentStrings(
        text.c_str(), buffer.empty() ? nullptr : buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (needed == 0) return false;
    if (needed <= buffer.size()) {
      expanded.assign(buffer.data(), needed - 1);
      return true;
    }
    buffer.resize(needed);
  }
}

}  // namespace

bool read_registry_value(const wchar_t* sub_key, const wchar_t* value_name, std::vector<uint8_t>& data,
                         uint32_t& type, uint32_t extra_access) {
  long result = platform::kErrorInvalidParameter;
  if (sub_key != nullptr && *sub_key != 0) {
    const std::wstring key(sub_key);
    const std::wstring name(value_name != nullptr ? value_name : L"");
    const uint32_t access = platform::kKeyQueryValue | extra_access;
    data.clear();
    uint32_t size = 0;
    // The first pass measures; a value that grows between passes answers
    // 234 again and is measured anew.
    do {
      data.resize(size);
      result = platform::RegistryQueryValue(key, name, access, &type, data.empty() ? nullptr : data.data(), &size);
    } while (result == platform::kErrorMoreData || (result == 0 && data.empty() && size != 0));
    // A value that shrank between passes fills less than the buffer.
    if (result == 0 && size < data.size()) data.resize(size);
  }
  platform::SetLastError(static_cast<uint32_t>(result));
  return result == 0;
}

bool read_registry_string(const wchar_t* sub_key, const wchar_t* value_name, std::wstring& out,
                          uint32_t extra_access) {
  std::vector<uint8_t> data;
  uint32_t type = platform::kRegNone;
  if (!read_registry_value(sub_key, value_name, data, type, extra_access)) return false;
  if ((type != platform::kRegSz && type != platform::kRegExpandSz) || data.size() % 2 != 0) {
    platform::SetLastError(platform::kErrorInvalidData);
    return false;
  }
  std::wstring text = decode_utf16le(data.data(), data.size() / 2);
  if (type == platform::kRegExpandSz) {
    std::wstring expanded;
    if (!expand(text, expanded)) return false;
    text = std::move(expanded);
  }
  out = std::move(text);
  platform::SetLastError(platform::kErrorSuccess);
  return true;
}

}  // namespace zel::utils
