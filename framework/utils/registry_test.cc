/*
 * Exercises read_registry_string and read_registry_value against values written beforehand through
 * the platform layer's test helpers. One fixture stores a value for each text shape and type, and
 * its tests read them back, checking the result, the output and the thread's last error together.
 * The second fixture works on the registry's backing file itself, removing or corrupting it, so
 * that storage failures can be told apart by their codes. Both own a test data folder, which has
 * to exist before a test touches the registry.
 */
#include "framework/utils/registry.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/utils/platform/environment.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/registry.h"
#include "framework/utils/platform/test_machine.h"
#include "framework/utils/text.h"
#include "testing/test_data_folder.h"

namespace zel::utils {
namespace {

using ::testing::ElementsAre;
namespace machine = platform::testing;

constexpr const wchar_t kKey[] = L"SOFTWARE\\KORVO Software\\RegistryReaderTest";

// A value as the machine stores it: its type and exact bytes.
struct StoredValue {
  const wchar_t* name;
  uint32_t type;
  std::vector<uint8_t> bytes;
};

// UTF-16LE code units, no terminator added.
std::vector<uint8_t> Units(std::initializer_list<uint16_t> units) {
  // Low byte first: 0xD83D becomes 3D D8.
  std::vector<uint8_t> bytes;
  for (const uint16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// Values under kKey in the machine registry. On Windows that is the
// machine's own, so every value is removed again at the end.
class RegistryReaderTest : public ::testing::Test {
 protected:
  RegistryReaderTest() {
    // Fixes what %SystemDrive% expands to, so the expected "C:\\data" does not depend on the
    // machine running the test.
    platform::SetEnvironmentVariable("SystemDrive", "C:");
    for (const auto& [name, type, text] : std::vector<std::tuple<const wchar_t*, uint32_t, std::wstring>>{
             {L"sz", platform::kRegSz, L"%SystemDrive%\\data"},
             {L"expand", platform::kRegExpandSz, L"%SystemDrive%\\data"},
             {L"expand_unknown", platform::kRegExpandSz, L"%NoSuchVariable%\\x"},
             {L"expand_empty", platform::kRegExpandSz, L""},
             {L"empty", platform::kRegSz, L""},
             {L"long", platform::kRegSz, std::wstring(5000, L'x')},
         }) {
      // The text writer stores a terminating zero as well: the 5000 characters of "long" are later
      // read back as 2 * 5001 bytes.
      Write(name, machine::WriteRegistryString(kKey, name, type, text));
    }
    // Shapes that need exact bytes: no data at all, no terminator, a zero in the middle, half a
    // code unit, a surrogate pair, and types that are not plain strings.
    const StoredValue raw[] = {
        {L"no_bytes", platform::kRegSz, {}},
        {L"unterminated", platform::kRegSz, Units({'A', 'B'})},
        {L"embedded_zero", platform::kRegSz, Units({'A', 0, 'B'})},
        {L"odd", platform::kRegSz, {'A', 0, 'B'}},
        {L"supplementary", platform::kRegSz, Units({'A', 0xD83D, 0xDE00, 0})},
        {L"dword", platform::kRegDword, {4, 3, 2, 1}},
        {L"binary", platform::kRegBinary, Units({'A'})},
        {L"multi", platform::kRegMultiSz, Units({'a', 0, 'b', 0, 0})},
    };
    for (const StoredValue& value : raw) {
      Write(value.name, machine::WriteRegistryValue(kKey, value.name, value.type, value.bytes.data(),
                                                    static_cast<uint32_t>(value.bytes.size())));
    }
  }
  ~RegistryReaderTest() override {
    // Only names whose write succeeded are listed, so nothing else under the key is touched.
    for (const std::wstring& name : written_) machine::DeleteRegistryValue(kKey, name);
  }

  // A void function because ASSERT_TRUE returns from its caller, which a constructor does not
  // allow. On failure it returns before recording the name, and the constructor goes on with the
  // next value.
  void Write(const wchar_t* name, bool written) {
    ASSERT_TRUE(written) << to_narrow(name);
    written_.push_back(name);
  }

  // As a member it is constructed before the constructor's body writes and destroyed after the
  // destructor's body deletes.
  zel::testing::TestDataFolder data_;
  std::vector<std::wstring> written_;
};

struct StringCase {
  const wchar_t* value_name;
  bool ok;
  uint32_t last_error;
  std::wstring text;  // on success
};

TEST_F(RegistryReaderTest, StringValues) {
  // "SZ" finds "sz", as value names ignore case. Only the expand type replaces %NAME%, and an
  // unknown name stays as written. "odd" has the right type but 3 bytes, while "binary" and
  // "multi" have even sizes and fail on their type alone. The pair D83D DE00 decodes to 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600.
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
    // Both start values are sentinels: 99 proves that success stores 0 rather than leaving the old
    // code, and "unchanged" proves that a failure does not touch the output.
    std::wstring out = L"unchanged";
    platform::SetLastError(99);
    EXPECT_EQ(read_registry_string(kKey, c.value_name, out, 0), c.ok) << to_narrow(c.value_name);
    EXPECT_EQ(platform::LastError(), c.last_error) << to_narrow(c.value_name);
    EXPECT_EQ(out, c.ok ? c.text : L"unchanged") << to_narrow(c.value_name);
  }
}

// A missing key gives the same code as a missing value, in the default and in the 32-bit view.
TEST_F(RegistryReaderTest, MissingKeyIsFileNotFound) {
  std::wstring out;
  EXPECT_FALSE(read_registry_string(L"SOFTWARE\\KORVO Software\\NoSuchKey", L"sz", out, 0));
  EXPECT_EQ(platform::LastError(), 2u);
  EXPECT_FALSE(read_registry_string(L"SOFTWARE\\KORVO Software\\NoSuchKey", L"sz", out, platform::kKeyWow64_32Key));
  EXPECT_EQ(platform::LastError(), 2u);
}

// The sub-key is rejected before any query, and the string reader passes on the code that the raw
// reader left.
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

  // `data` still holds the four bytes of the previous read, so this also checks that old contents
  // are dropped.
  ASSERT_TRUE(read_registry_value(kKey, L"no_bytes", data, type, 0));
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_TRUE(data.empty());

  ASSERT_TRUE(read_registry_value(kKey, L"long", data, type, 0));
  EXPECT_EQ(data.size(), 2u * 5001);
}

// The Linux machine registry is a file; its own failures reach the readers
// as the layer reports them.
class RegistryFileReaderTest : public ::testing::Test {
 protected:
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the
  // content is written before a reader opens it.
  void Write(const std::string& json) const { std::ofstream(data_.root() / "registry.json") << json; }

  zel::testing::TestDataFolder data_;
};

TEST_F(RegistryFileReaderTest, MissingFileIsFileNotFound) {
  // remove() does not fail when there is no such file, so the test holds whether or not the folder
  // came with one.
  std::filesystem::remove(data_.root() / "registry.json");
  std::wstring out;
  EXPECT_FALSE(read_registry_string(kKey, L"sz", out, 0));
  EXPECT_EQ(platform::LastError(), 2u);
}

// A file that exists but cannot be parsed must report 13, not the 2 of a missing file or value.
TEST_F(RegistryFileReaderTest, MalformedFileIsInvalidData) {
  Write("{ not json");
  std::wstring out;
  EXPECT_FALSE(read_registry_string(kKey, L"sz", out, 0));
  EXPECT_EQ(platform::LastError(), 13u);
}

}  // namespace
}  // namespace zel::utils
