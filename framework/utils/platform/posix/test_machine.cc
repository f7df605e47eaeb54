// The layer's settings and its registry file, changed for a test.
#include "framework/utils/platform/test_machine.h"

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <json/json.h>

#include "framework/utils/platform/hex.h"
#include "framework/utils/platform/posix/layer_settings.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform::testing {
namespace {

using posix::ToNative;

// The registry file's members are matched without regard to ASCII case by
// the reader; the writer keeps the spelling it was given.
bool Load(Json::Value* root) {
  std::ifstream file(posix::RegistryFilePath(), std::ios::binary);
  // A file that cannot be opened counts as an empty registry, so the first write can create it.
  if (!file) {
    *root = Json::Value(Json::objectValue);
    return true;
  }
  std::stringstream content;
  content << file.rdbuf();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string text = content.str();
  std::string errors;
  // Empty text is not valid JSON and the parser would refuse it, so it is taken as a registry
  // without keys.
  if (text.empty()) {
    *root = Json::Value(Json::objectValue);
    return true;
  }
  return reader->parse(text.data(), text.data() + text.size(), root, &errors) && root->isObject();
}

// Replaces the whole file, so `root` must be the full tree from Load with the change applied, not
// just the changed key.
bool Store(const Json::Value& root) {
  std::ofstream file(posix::RegistryFilePath(), std::ios::binary | std::ios::trunc);
  file << Json::writeString(Json::StreamWriterBuilder(), root);
  return static_cast<bool>(file);
}

// Null for a number without a name here, such as 5; WriteRegistryValue then fails before it
// touches the file.
const char* TypeName(uint32_t type) {
  switch (type) {
    case 0: return "REG_NONE";
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    default: return nullptr;
  }
}

}  // namespace

bool SetCommonAppDataFolder(const std::wstring& folder) {
  return ::setenv("PENDRA_COMMON_APPDATA", ToNative(folder).c_str(), 1) == 0;
}

bool WriteRegistryValue(const std::wstring& sub_key, const std::wstring& value_name, uint32_t type,
                        const void* data, uint32_t size) {
  const char* type_name = TypeName(type);
  if (type_name == nullptr) return false;
  Json::Value root;
  if (!Load(&root)) return false;
  // Two digits for each byte: 4 bytes of data give 8 characters. The size_t factor widens the
  // product before it is computed.
  std::string hex(size * size_t{2}, '\0');
  WriteHex(static_cast<const uint8_t*>(data), size, true, hex.data());
  Json::Value value(Json::objectValue);
  value["type"] = type_name;
  value["hex"] = hex;
  // Indexing creates the key when it is missing and replaces a value already stored under the same
  // spelling.
  root[ToNative(sub_key)][ToNative(value_name)] = value;
  return Store(root);
}

bool DeleteRegistryValue(const std::wstring& sub_key, const std::wstring& value_name) {
  Json::Value root;
  if (!Load(&root)) return false;
  const std::string key = ToNative(sub_key);
  // Nothing to delete counts as success. Returning here also keeps root[key] below from adding an
  // empty member for the missing key.
  if (!root.isMember(key)) return true;
  root[key].removeMember(ToNative(value_name));
  return Store(root);
}

}  // namespace zel::platform::testing
