/*
 * Runs registry queries against a JSON file that plays the part of the machine registry. The
 * fixture writes a sample file into a temporary folder and names it in PENDRA_REGISTRY_FILE; tests
 * then rewrite it, change its permissions or point the variable elsewhere, and compare the result
 * codes and raw bytes that come back. That variable is shared by the whole process and not put
 * back afterwards, so the fixture sets it before each of its tests, and the test of the default
 * location removes it first.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"
#include "framework/utils/platform/registry.h"

namespace zel::platform {
namespace {

using testing::TempFolder;

// The JSON below doubles its backslashes too, so after decoding both spellings name the same key.
const wchar_t kKey[] = L"SOFTWARE\\KORVO Software\\Korvo";

class MachineRegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    path_ = folder_.Native("registry.json");
    ::setenv("PENDRA_REGISTRY_FILE", path_.c_str(), 1);
    Store(R"({
      "SOFTWARE\\KORVO Software\\Korvo": {
        "ProgramFolder": { "type": "REG_SZ", "text": "/opt/k\u00e4" },
        "Data": { "type": "REG_EXPAND_SZ", "text": "%SystemDrive%\\x" },
        "Count": { "type": "REG_DWORD", "number": 4294967295 },
        "Big": { "type": "REG_QWORD", "number": 258 },
        "Odd": { "type": "REG_SZ", "hex": "410042" },
        "Cut": { "type": "REG_SZ", "hex": "4100000042000000" },
        "List": { "type": "REG_MULTI_SZ", "text": ["a", "b"] },
        "": { "type": "REG_BINARY", "hex": "" }
      }
    })");
  }

  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before the next query opens it.
  void Store(const std::string& json) { std::ofstream(path_, std::ios::trunc) << json; }

  // Queries with a buffer large enough; the type and bytes, or the result.
  long Query(const std::wstring& key, const std::wstring& name, uint32_t* type, std::vector<uint8_t>* data,
             uint32_t access = kKeyQueryValue) {
    // The filler makes bytes that a query counts but does not write show up as a mismatch instead
    // of passing for zeros. The longest sample value, 16 UTF-16 units with its terminator, needs
    // just 32 bytes.
    data->assign(256, 0xEE);
    uint32_t size = static_cast<uint32_t>(data->size());
    const long result = RegistryQueryValue(key, name, access, type, data->data(), &size);
    // After a failure the filler is dropped, so callers see empty data.
    data->resize(result == 0 ? size : 0);
    return result;
  }

  // Gives the low byte of each unit first, so U+00E4 becomes E4 00. Expected text is built this
  // way because wchar_t has four bytes on Linux, while the registry format uses two.
  static std::vector<uint8_t> Utf16(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (const char16_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
  }

  TempFolder folder_;
  std::string path_;
};

// Values given as text gain a terminator, while hex values come back byte for byte: "Odd" stays at
// three bytes. Numbers are little-endian, so 258, which is 0x0102, starts with 02 01. The list
// needs its explicit length of 5, since its text would otherwise end at the first embedded null.
TEST_F(MachineRegistryFileTest, ValuesComeBackWithTheirTypeAndWindowsBytes) {
  const struct {
    const wchar_t* name;
    uint32_t type;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {L"ProgramFolder", kRegSz, Utf16(u"/opt/k\u00e4" + std::u16string(1, u'\0'))},
      // Stored unexpanded: expansion is the reader's business.
      {L"Data", kRegExpandSz, Utf16(u"%SystemDrive%\\x" + std::u16string(1, u'\0'))},
      {L"Count", kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}},
      {L"Big", kRegQword, {0x02, 0x01, 0, 0, 0, 0, 0, 0}},
      {L"Odd", kRegSz, {0x41, 0x00, 0x42}},
      {L"Cut", kRegSz, {0x41, 0, 0, 0, 0x42, 0, 0, 0}},
      {L"List", kRegMultiSz, Utf16(std::u16string(u"a\0b\0\0", 5))},
      {L"", kRegBinary, {}},
  };
  for (const auto& c : cases) {
    // No case expects 99, so a query that leaves the type unset fails the comparison.
    uint32_t type = 99;
    std::vector<uint8_t> data;
    EXPECT_EQ(Query(kKey, c.name, &type, &data), 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.bytes) << c.name;
  }
}

TEST_F(MachineRegistryFileTest, NamesMatchWithoutRegardToCaseAndTheViewFlagIsAccepted) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Key, value name and view flag all differ from the plain query, yet the same stored value must
  // be found.
  EXPECT_EQ(Query(L"software\\korvo SOFTWARE\\KORVO", L"programfolder", &type, &data,
                  kKeyQueryValue | kKeyWow64_32Key),
            0);
  EXPECT_EQ(type, kRegSz);
}

TEST_F(MachineRegistryFileTest, MissingKeysAndValuesAnswerFileNotFound) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(kKey, L"Missing", &type, &data), kErrorFileNotFound);
  EXPECT_EQ(Query(L"SOFTWARE\\Other", L"ProgramFolder", &type, &data), kErrorFileNotFound);
  // "SOFTWARE" is only the beginning of a stored key's name and does not count as a key of its
  // own.
  EXPECT_EQ(Query(L"SOFTWARE", L"ProgramFolder", &type, &data), kErrorFileNotFound);
  ::setenv("PENDRA_REGISTRY_FILE", folder_.Native("absent.json").c_str(), 1);
  // An absent file answers like a missing value, not like a malformed file. The changed variable
  // takes effect with the very next query.
  EXPECT_EQ(Query(kKey, L"ProgramFolder", &type, &data), kErrorFileNotFound);
}

TEST_F(MachineRegistryFileTest, SizesFollowTheQueryContract) {
  uint32_t type = 0;
  uint32_t size = 0;
  // Measuring: no buffer, success and the size.
  EXPECT_EQ(RegistryQueryValue(kKey, L"Count", kKeyQueryValue, &type, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  // Too small: more data, and the size needed.
  uint8_t small[3] = {7, 7, 7};
  // The size goes in as the buffer's capacity and comes out as the value's length, so it has to be
  // set again before each call that passes a buffer.
  size = sizeof small;
  EXPECT_EQ(RegistryQueryValue(kKey, L"Count", kKeyQueryValue, &type, small, &size), kErrorMoreData);
  EXPECT_EQ(size, 4u);
  // The type is delivered even though the data did not fit.
  EXPECT_EQ(type, kRegDword);
  // Exactly right.
  uint8_t exact[4] = {};
  size = sizeof exact;
  EXPECT_EQ(RegistryQueryValue(kKey, L"Count", kKeyQueryValue, nullptr, exact, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(exact[3], 0xFF);
  // Existence only, and refused arguments.
  EXPECT_EQ(RegistryQueryValue(kKey, L"Count", kKeyQueryValue, nullptr, nullptr, nullptr), 0);
  // A buffer without a size is refused, because its capacity would be unknown.
  EXPECT_EQ(RegistryQueryValue(kKey, L"Count", kKeyQueryValue, nullptr, exact, nullptr), kErrorInvalidParameter);
  // An access mask without the query right fails even for a call that only measures.
  EXPECT_EQ(RegistryQueryValue(kKey, L"Count", 0, nullptr, nullptr, &size), kErrorAccessDenied);
}

// One bad entry spoils the whole file, even when the query asks for something else; otherwise most
// of these files would answer that the value was not found. 4294967296 is one more than a
// REG_DWORD can hold. "V" beside "v", and "K" beside "k", are duplicates because names ignore
// case.
TEST_F(MachineRegistryFileTest, AMalformedFileAnswersInvalidData) {
  const char* const files[] = {
      "",
      "not json",
      "[]",
      R"({"K": 1})",
      R"({"K": {"V": "text"}})",
      R"({"K": {"V": {"type": "REG_SZ"}}})",
      R"({"K": {"V": {"type": "REG_TEXT", "text": "x"}}})",
      R"({"K": {"V": {"type": "REG_SZ", "text": "x", "hex": "00"}}})",
      R"({"K": {"V": {"type": "REG_SZ", "hex": "0"}}})",
      R"({"K": {"V": {"type": "REG_SZ", "hex": "zz"}}})",
      R"({"K": {"V": {"type": "REG_DWORD", "number": 4294967296}}})",
      R"({"K": {"V": {"type": "REG_DWORD", "number": -1}}})",
      R"({"K": {"V": {"type": "REG_DWORD", "text": "1"}}})",
      R"({"K": {"V": {"type": "REG_MULTI_SZ", "text": [1]}}})",
      R"({"K": {"V": {"type": "REG_SZ", "text": "x"}, "v": {"type": "REG_SZ", "text": "y"}}})",
      R"({"K": {}, "k": {}})",
      R"({"K": {}} trailing)",
      // Valid except for a value nobody asks for.
      R"({"SOFTWARE\\KORVO Software\\Korvo": {"ProgramFolder": {"type": "REG_SZ", "text": "/p"}},
          "Other": {"Broken": {"type": "REG_SZ"}}})",
  };
  for (const char* file : files) {
    Store(file);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(Query(kKey, L"ProgramFolder", &type, &data), kErrorInvalidData) << file;
  }
  // Nesting this deep has to end in the same error; a recursive parser without a depth limit could
  // run out of stack here.
  Store(std::string(100000, '[') + std::string(100000, ']'));
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(kKey, L"ProgramFolder", &type, &data), kErrorInvalidData);
}

TEST_F(MachineRegistryFileTest, AFileOtherUsersMayChangeIsNotRead) {
  std::wstring file;
  std::wstring culprit;
  EXPECT_TRUE(IsRegistryTrusted(&file, &culprit));
  EXPECT_EQ(file, folder_.Wide("registry.json"));
  // 0620 lets the group write and 0602 lets everyone else write; either bit alone is enough for a
  // refusal.
  for (const mode_t mode : {0620, 0602}) {
    ::chmod(path_.c_str(), mode);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(Query(kKey, L"ProgramFolder", &type, &data), kErrorAccessDenied) << mode;
    EXPECT_FALSE(IsRegistryTrusted(&file, &culprit));
    EXPECT_EQ(culprit, folder_.Wide("registry.json"));
  }
  ::chmod(path_.c_str(), 0644);
  ::chmod(folder_.path().c_str(), 0770);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The file's own mode is back to 0644, so the group-writable folder is the only reason left.
  // Whoever can write to the folder could replace the file in it.
  EXPECT_EQ(Query(kKey, L"ProgramFolder", &type, &data), kErrorAccessDenied);
  EXPECT_FALSE(IsRegistryTrusted(&file, &culprit));
  EXPECT_EQ(culprit, folder_.Wide());
  ::chmod(folder_.path().c_str(), 0755);
  // Permissions are checked anew for each query, so tightening the folder is enough to make the
  // value readable again.
  EXPECT_EQ(Query(kKey, L"ProgramFolder", &type, &data), 0);
}

TEST(MachineRegistryLocationTest, DefaultsToTheCommonApplicationDataFolder) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  ::unsetenv("PENDRA_REGISTRY_FILE");
  ::setenv("PENDRA_COMMON_APPDATA", folder.path().c_str(), 1);
  // Mode 0700 keeps the folder closed to group and others whatever the umask is, as the permission
  // check requires.
  ASSERT_EQ(::mkdir(folder.Native("KORVO Software").c_str(), 0700), 0);
  std::ofstream(folder.Native("KORVO Software/registry.json"))
      << R"({"SOFTWARE\\KORVO Software\\Korvo": {"ProgramFolder": {"type": "REG_SZ", "text": "/p"}}})";
  uint32_t size = 0;
  EXPECT_EQ(RegistryQueryValue(kKey, L"ProgramFolder", kKeyQueryValue, nullptr, nullptr, &size), 0);
  // "/p" and its terminator are three UTF-16 units, hence 6 bytes.
  EXPECT_EQ(size, 6u);
}

}  // namespace
}  // namespace zel::platform
