// The machine registry on Linux: a JSON file that stands in for
// HKEY_LOCAL_MACHINE, so that the registry readers run their Windows
// algorithm, type and byte-count checks included, over values a test or an
// installer wrote.
//
// The file is one JSON object. Its members are keys: the member name is the
// sub-key path under HKEY_LOCAL_MACHINE, parts separated by '\'; the member
// value is an object whose members are the key's values, by value name (""
// is the key's default value). Key paths and value names match without
// regard to ASCII case, as registry names do. Each value is an object with
// a "type" and exactly one data member:
//
//   "type": "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY",
//           "REG_DWORD", "REG_MULTI_SZ" or "REG_QWORD"
//   "text": for REG_SZ and REG_EXPAND_SZ a string, stored as Windows stores
//           it: UTF-16LE with a terminating zero; for REG_MULTI_SZ an array
//           of strings, each with its zero, and one more zero at the end
//   "number": for REG_DWORD (0 to 4294967295) and REG_QWORD (0 to 2^64-1),
//           stored little-endian in 4 or 8 bytes
//   "hex":  for any type, the exact bytes as pairs of hexadecimal digits
//           ("41004200" is "AB" without its zero), so odd byte counts and
//           embedded zeros can be stored
//
// For example:
//
//   {
//     "SOFTWARE\\KORVO Software\\Korvo": {
//       "ProgramFolder": { "type": "REG_SZ", "text": "/opt/korvo" }
//     },
//     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders": {
//       "Common AppData": { "type": "REG_EXPAND_SZ", "text": "%PENDRA_COMMON_APPDATA%" }
//     }
//   }
//
// A missing file holds no keys. Anything else that breaks these rules makes
// the whole file malformed, and every query answers 13 (invalid data). A
// file that users other than root and the process's own could change is
// not read: every query answers 5 (access denied). The file is read at
// every query, so a changed file takes effect at once.
#include "framework/utils/platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "framework/utils/platform/hex.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/layer_settings.h"
#include "framework/utils/platform/posix/native_text.h"
#include "framework/utils/platform/trusted_file.h"
#include "framework/utils/platform/utf16.h"

namespace zel::platform {
namespace {

using posix::FromNative;

struct RegistryValue {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

// 0 with the file's bytes; ENOENT when there is no file; another errno when
// it cannot be read.
int ReadFile(const std::string& path, std::string* content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[8192];
  int result = 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      content->append(buffer, static_cast<size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      result = errno;
      break;
    }
  }
  ::close(fd);
  return result;
}

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool SameName(const std::wstring& left, const std::wstring& right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (FoldAscii(left[i]) != FoldAscii(right[i])) return false;
  }
  return true;
}

bool TypeFromName(const std::string& name, uint32_t* type) {
  static const struct {
    const char* name;
    uint32_t type;
  } kTypes[] = {
      {"REG_NONE", kRegNone},   {"REG_SZ", kRegSz},         {"REG_EXPAND_SZ", kRegExpandSz},
      {"REG_BINARY", kRegBinary}, {"REG_DWORD", kRegDword}, {"REG_MULTI_SZ", kRegMultiSz},
      {"REG_QWORD", kRegQword},
  };
  for (const auto& entry : kTypes) {
    if (name == entry.name) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

void AppendLittleEndian(uint64_t value, size_t bytes, std::vector<uint8_t>* data) {
  for (size_t i = 0; i < bytes; ++i) data->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Registry strings are UTF-16 whatever the width of wchar_t.
void AppendUtf16(const std::string& utf8, std::vector<uint8_t>* data) {
  for (const wchar_t c : FromNative(utf8)) {
    EncodeUtf16(static_cast<uint32_t>(c), [data](uint32_t unit) { AppendLittleEndian(unit, 2, data); });
  }
  AppendLittleEndian(0, 2, data);
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* data) {
  if (text.size() % 2 != 0) return false;
  const size_t start = data->size();
  data->resize(start + text.size() / 2);
  return ReadHex(text.data(), text.size(), data->data() + start) == text.size();
}

bool ParseText(uint32_t type, const Json::Value& text, std::vector<uint8_t>* data) {
  if (type == kRegSz || type == kRegExpandSz) {
    if (!text.isString()) return false;
    AppendUtf16(text.asString(), data);
    return true;
  }
  if (type == kRegMultiSz) {
    if (!text.isArray()) return false;
    for (const Json::Value& item : text) {
      if (!item.isString()) return false;
      AppendUtf16(item.asString(), data);
    }
    AppendLittleEndian(0, 2, data);
    return true;
  }
  return false;
}

bool ParseNumber(uint32_t type, const Json::Value& number, std::vector<uint8_t>* data) {
  if (type == kRegDword && number.isUInt()) {
    AppendLittleEndian(number.asUInt(), 4, data);
    return true;
  }
  if (type == kRegQword && number.isUInt64()) {
    AppendLittleEndian(number.asUInt64(), 8, data);
    return true;
  }
  return false;
}

bool ParseValue(const Json::Value& value, RegistryValue* parsed) {
  if (!value.isObject() || value.size() != 2 || !value["type"].isString()) return false;
  if (!TypeFromName(value["type"].asString(), &parsed->type)) return false;
  if (value.isMember("text")) return ParseText(parsed->type, value["text"], &parsed->data);
  if (value.isMember("number")) return ParseNumber(parsed->type, value["number"], &parsed->data);
  if (value.isMember("hex")) return value["hex"].isString() && ParseHex(value["hex"].asString(), &parsed->data);
  return false;
}

// The member of `object` whose name matches `name`. Two members that differ
// only in case make the file ambiguous, hence malformed.
bool FindMember(const Json::Value& object, const std::wstring& name, const Json::Value** found) {
  *found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!SameName(FromNative(it.name()), name)) continue;
    if (*found != nullptr) return false;
    *found = &*it;
  }
  return true;
}

// Checks the whole file, so that a fault shows whichever value is asked for.
bool WellFormed(const Json::Value& root) {
  if (!root.isObject()) return false;
  std::vector<std::wstring> keys;
  for (auto key = root.begin(); key != root.end(); ++key) {
    if (!key->isObject()) return false;
    const std::wstring key_name = FromNative(key.name());
    for (const std::wstring& seen : keys) {
      if (SameName(seen, key_name)) return false;
    }
    keys.push_back(key_name);
    std::vector<std::wstring> names;
    for (auto value = key->begin(); value != key->end(); ++value) {
      RegistryValue parsed;
      if (!ParseValue(*value, &parsed)) return false;
      const std::wstring value_name = FromNative(value.name());
      for (const std::wstring& seen : names) {
        if (SameName(seen, value_name)) return false;
      }
      names.push_back(value_name);
    }
  }
  return true;
}

// 0 with the value, or the Windows result code.
long LookUp(const std::wstring& sub_key, const std::wstring& value_name, RegistryValue* value) {
  const std::string path = posix::RegistryFilePath();
  // The program folder it names is run as the process's user.
  if (!IsTrustedForConfiguration(FromNative(path))) return kErrorAccessDenied;
  std::string content;
  const int read_error = ReadFile(path, &content);
  if (read_error == ENOENT || read_error == ENOTDIR) return kErrorFileNotFound;
  if (read_error != 0) return static_cast<long>(posix::WindowsErrorFromErrno(read_error));

  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(content.data(), content.data() + content.size(), &root, &errors) || !WellFormed(root)) {
    return kErrorInvalidData;
  }

  const Json::Value* key = nullptr;
  FindMember(root, sub_key, &key);
  if (key == nullptr) return kErrorFileNotFound;
  const Json::Value* found = nullptr;
  FindMember(*key, value_name, &found);
  if (found == nullptr) return kErrorFileNotFound;
  ParseValue(*found, value);
  return kErrorSuccess;
}

}  // namespace

bool IsRegistryTrusted(std::wstring* file, std::wstring* culprit) {
  *file = FromNative(posix::RegistryFilePath());
  return IsTrustedForConfiguration(*file, culprit);
}

long RegistryQueryValue(const std::wstring& sub_key, const std::wstring& value_name, uint32_t access,
                        uint32_t* type, uint8_t* data, uint32_t* size) {
  if ((access & kKeyQueryValue) == 0) return kErrorAccessDenied;
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  RegistryValue value;
  long result;
  try {
    result = LookUp(sub_key, value_name, &value);
  } catch (const std::exception&) {
    // The reader throws only for content it cannot represent (nesting too
    // deep, for one); a broken file must not take the host down.
    result = kErrorInvalidData;
  }
  if (result != kErrorSuccess) return result;

  if (type != nullptr) *type = value.type;
  const uint32_t needed = static_cast<uint32_t>(value.data.size());
  if (size == nullptr) return kErrorSuccess;
  if (data == nullptr) {
    *size = needed;
    return kErrorSuccess;
  }
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (needed != 0) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return kErrorSuccess;
}

}  // namespace zel::platform
