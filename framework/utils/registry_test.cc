#include "framework/utils/registry.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/process_environment.h"
#include "framework/utils/platform/system.h"
#include "framework/utils/text.h"
#include "tests/test_data_folder.h"

namespace zel::utils {
namespace {

using ::testing::ElementsAre;

constexpr const wchar_t kKey[] = L"SOFTWARE\\Test";

class RegistryReaderTest : public ::testing::Test {
 protected:
  RegistryReaderTest() {
    platform::SetEnvironmentVariable("SystemDrive", "C:");
    // Under "SOFTWARE\Test"; the machine registry file format of the layer.
    Write(R"({"SOFTWARE\\Test": {
      "sz": {"type": "REG_SZ", "text": "%SystemDrive%\\data"},
      "expand": {"type": "REG_EXPAND_SZ", "text": "%SystemDrive%\\data"},
      "expand_unknown": {"type": "REG_EXPAND_SZ", "text": "%NoSuchVariable%\\x"},
      "expand_empty": {"type": "REG_EXPAND_SZ", "text": ""},
      "empty": {"type": "REG_SZ", "text": ""},
      "no_bytes": {"type": "REG_SZ", "hex": ""},
      "unterminated": {"type": "REG_SZ", "hex": "41004200"},
      "embedded_zero": {"type": "REG_SZ", "hex": "410000004200"},
      "odd": {"type": "REG_SZ", "hex": "410042"},
      "supplementary": {"type": "REG_SZ", "hex": "41003DD800DE0000"},
      "dword": {"type": "REG_DWORD", "number": 16909060},
      "binary": {"type": "REG_BINARY", "hex": "4100"},
      "multi": {"type": "REG_MULTI_SZ", "text": ["a", "b"]},
      "long": {"type": "REG_SZ", "text": ")" +
          std::string(5000, 'x') + R"("}
    }})");
  }
  void Write(const std::string& json) const { std::ofstream(data_.root() / "registry.json") << json; }

  testing::TestDataFolder data_;
};

struct StringCase {
  const wchar_t* value_name;
  bool ok;
  uint32_t last_error;
  std::wstring text;  // on success
};

TEST_F(RegistryReaderTest, StringValues) {
  const StringCase cases[] = {
      {L"sz", true, 0, L"%SystemDrive%\\data"},
      {L"SZ", true, 0, L"%SystemDrive%\\data"},
      {L"expand", true, 0, L"C:\\data"},
      {L"expand_unknown", true, 0, L"%NoSuchVariable%\\x"},
      {L"expand_empty", true, 0, L""},
      {L"empty", true, 0, L""},
      {L"no_bytes", true, 0, L""},
      {L"unterminated", true, 0, L"AB"},
      {L"embedded_zero", true, 0, L"A"},
      {L"supplementary", true, 0, L"A\U0001F600"},
      {L"long", true, 0, std::wstring(5000, L'x')},
      {L"odd", false, 13, L""},
      {L"dword", false, 13, L""},
      {L"binary", false, 13, L""},
      {L"multi", false, 13, L""},
      {L"missing", false, 2, L""},
  };
  for (const StringCase& c : cases) {
    std::wstring out = L"unchanged";
    platform::SetLastError(99);
    EXPECT_EQ(read_registry_string(kKey, c.value_name, out, 0), c.ok) << to_narrow(c.value_name);
    EXPECT_EQ(platform::LastError(), c.last_error) << to_narrow(c.value_name);
    EXPECT_EQ(out, c.ok ? c.text : L"unchanged") << to_narrow(c.value_name);
  }
}

TEST_F(RegistryReaderTest, MissingKeyAndMissingFile) {
  std::wstring out;
  EXPECT_FALSE(read_registry_string(L"SOFTWARE\\Other", L"sz", out, 0));
  EXPECT_EQ(platform::LastError(), 2u);
  std::filesystem::remove(data_.root() / "registry.json");
  EXPECT_FALSE(read_registry_string(kKey, L"sz", out, 0));
  EXPECT_EQ(platform::LastError(), 2u);
}

TEST_F(RegistryReaderTest, NullOrEmptySubKeyIsAnInvalidParameter) {
  std::vector<uint8_t> data;
  uint32_t type = 0;
  std::wstring out;
  EXPECT_FALSE(read_registry_value(nullptr, L"sz", data, type, 0));
  EXPECT_EQ(platform::LastError(), 87u);
  EXPECT_FALSE(read_registry_value(L"", L"sz", data, type, 0));
  EXPECT_EQ(platform::LastError(), 87u);
  EXPECT_FALSE(read_registry_string(L"", L"sz", out, 0));
  EXPECT_EQ(platform::LastError(), 87u);
}

TEST_F(RegistryReaderTest, RawValueBytesAndType) {
  std::vector<uint8_t> data;
  uint32_t type = 0;
  platform::SetLastError(99);
  ASSERT_TRUE(read_registry_value(kKey, L"dword", data, type, platform::kKeyWow64_32Key));
  EXPECT_EQ(platform::LastError(), 0u);
  EXPECT_EQ(type, platform::kRegDword);
  EXPECT_THAT(data, ElementsAre(4, 3, 2, 1));

  ASSERT_TRUE(read_registry_value(kKey, L"no_bytes", data, type, 0));
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_TRUE(data.empty());

  ASSERT_TRUE(read_registry_value(kKey, L"long", data, type, 0));
  EXPECT_EQ(data.size(), 2u * 5001);
}

TEST_F(RegistryReaderTest, MalformedRegistryFileIsInvalidData) {
  Write("{ not json");
  std::wstring out;
  EXPECT_FALSE(read_registry_string(kKey, L"sz", out, 0));
  EXPECT_EQ(platform::LastError(), 13u);
}

}  // namespace
}  // namespace zel::utils
