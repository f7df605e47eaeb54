/*
 * Exercises both property reads end to end against real files in a temporary folder. The fixture
 * points the environment variable at a settings file of its own, the tests rewrite that file, and
 * the reads go through the same process-wide cache as in the product. They cover value conversion,
 * malformed and refused files, when the cache parses again, and reads that race with rewrites.
 */
#include "zel/settings/property.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/platform/environment.h"
#include "framework/utils/platform/test_machine.h"

namespace zel::settings {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kTimeout = L"korvodef://config/Pendra/TimeoutMinutes";
constexpr const wchar_t* kServer = L"korvodef://config/Pendra/IncidenceServer";

class PropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings cache outlives each test, so a random folder name gives the next test a path
    // the cache has not seen.
    folder_ = fs::temp_directory_path() / ("zelproperty_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    file_ = folder_ / "settings.json";
    platform::SetEnvironmentVariable("PENDRA_SETTINGS_FILE", file_.string());
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Write(const std::string& content) const {
    // The temporary stream is destroyed at the end of the statement, so the content is flushed and
    // the file closed before the next read.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << content;
  }

  // Folds the result code into the text, so one comparison checks both; "unchanged" would show a
  // success that wrote nothing.
  static std::wstring Text(const wchar_t* key, const wchar_t* default_value = L"default") {
    std::wstring value = L"unchanged";
    const int result = GetProperty(key, default_value, value);
    return result == 0 ? value : L"failed";
  }
  // INT32_MIN marks a failure here, so a test that expects that very number has to call
  // GetProperty itself.
  static int32_t Integer(const wchar_t* key, int32_t default_value = -7) {
    int32_t value = 12345;
    const int result = GetProperty(key, default_value, &value);
    return result == 0 ? value : INT32_MIN;
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(PropertyTest, NothingConfiguredGivesTheDefaults) {
  // No file has been written yet: a missing file reads as an empty document, not as a failure.
  EXPECT_EQ(Text(kServer, L"127.0.0.1:8714"), L"127.0.0.1:8714");
  EXPECT_EQ(Integer(kTimeout, 360), 360);

  Write(R"({"korvodef://config/Pendra/Other": 5, "korvodef://config/Pendra/TimeoutMinutes": null})");
  EXPECT_EQ(Text(kServer, L"127.0.0.1:8714"), L"127.0.0.1:8714");
  EXPECT_EQ(Integer(kTimeout, 360), 360);
  // A null default is allowed for text and gives an empty string.
  EXPECT_EQ(Text(kTimeout, nullptr), L"");
}

TEST_F(PropertyTest, ValuesReadAsTextAndAsInteger) {
  const struct {
    const char* json;
    const wchar_t* text;  // "failed" for a failed read
    int32_t integer;      // INT32_MIN for a failed read
  } cases[] = {
      {R"("127.0.0.1:8714")", L"127.0.0.1:8714", INT32_MIN},
      {R"("myhost")", L"myhost", INT32_MIN},
      {R"("360")", L"360", 360},
      {R"("-12")", L"-12", -12},
      {R"("+7")", L"+7", 7},
      {R"("+-7")", L"+-7", INT32_MIN},
      {R"(" 7")", L" 7", INT32_MIN},
      {R"("")", L"", INT32_MIN},
      {R"("2147483648")", L"2147483648", INT32_MIN},
      {R"("Gr\u00fc\u00dfe")", L"Gr\u00FC\u00DFe", INT32_MIN},
      {"360", L"360", 360},
      {"0", L"0", 0},
      {"2147483647", L"2147483647", 2147483647},
      {"2147483648", L"2147483648", INT32_MIN},
      {"18446744073709551615", L"18446744073709551615", INT32_MIN},
      {"360.0", L"360", 360},
      {"1.5", L"1.5", INT32_MIN},
      {"true", L"true", 1},
      {"false", L"false", 0},
      {"[1]", L"failed", INT32_MIN},
      {R"({"a": 1})", L"failed", INT32_MIN},
  };
  // The same key is rewritten for each case, often with the same size, so this also relies on a
  // freshly modified file being parsed at every read.
  for (const auto& c : cases) {
    Write(std::string(R"({"korvodef://config/Pendra/TimeoutMinutes": )") + c.json + "}");
    EXPECT_EQ(Text(kTimeout), c.text) << c.json;
    EXPECT_EQ(Integer(kTimeout), c.integer) << c.json;
  }
}

TEST_F(PropertyTest, MinimumInt32IsReadAsIs) {
  // The helper's failure mark equals this value, hence the direct call with its own check of the
  // result code.
  Write(R"({"k": -2147483648})");
  int32_t value = 0;
  EXPECT_EQ(GetProperty(L"k", 0, &value), 0);
  EXPECT_EQ(value, INT32_MIN);
}

TEST_F(PropertyTest, KeysMatchExactly) {
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 30})");
  EXPECT_EQ(Integer(L"korvodef://config/pendra/timeoutminutes"), -7);
  EXPECT_EQ(Integer(kTimeout), 30);
}

TEST_F(PropertyTest, AFileThatCannotBeParsedFailsEveryRead) {
  const char* const files[] = {
      "", "{", "not json", "42", R"(["korvodef://config/Pendra/TimeoutMinutes", 360])",
      R"({"k": 1, "k": 2})", "// comment\n{}", "{'k': 1}", R"({"k": 1} trailing)",
  };
  // Some of these are valid JSON, but 42 and the array are not objects, and the others break
  // strict parsing with a repeated key, a comment, single quotes or trailing text. The failure
  // belongs to the whole file, so even a key it does not mention fails instead of giving its
  // default.
  for (const char* content : files) {
    Write(content);
    std::wstring text = L"unchanged";
    int32_t integer = 99;
    EXPECT_NE(GetProperty(kServer, L"default", text), 0) << content;
    EXPECT_NE(GetProperty(L"k", 5, &integer), 0) << content;
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(integer, 99);
  }
}

TEST_F(PropertyTest, AFolderInPlaceOfTheFileFailsEveryRead) {
  // A folder has a time stamp but is never taken as a present file, so the read ends in a failure
  // and not in the defaults.
  fs::create_directory(file_);
  EXPECT_EQ(Text(kServer), L"failed");
  EXPECT_EQ(Integer(kTimeout), INT32_MIN);
}

TEST_F(PropertyTest, BadArgumentsFail) {
  std::wstring text;
  // A null key or output pointer is turned down before the settings file is looked at.
  EXPECT_NE(GetProperty(nullptr, L"x", text), 0);
  EXPECT_NE(GetProperty(kTimeout, 1, nullptr), 0);
}

TEST_F(PropertyTest, AChangedFileIsPickedUpAtTheNextRead) {
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 1})");
  EXPECT_EQ(Integer(kTimeout), 1);
  // Going from 1 to 22 makes the file one byte longer, so the size alone gives this change away.
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 22})");
  EXPECT_EQ(Integer(kTimeout), 22);
  // Same size, written at once: the fresh time stamp alone must not hide it.
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 33})");
  EXPECT_EQ(Integer(kTimeout), 33);
  Write("{");
  EXPECT_EQ(Integer(kTimeout), INT32_MIN);
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 44})");
  EXPECT_EQ(Integer(kTimeout), 44);
  fs::remove(file_);
  // Once the file is gone the default returns; the last good value is not kept.
  EXPECT_EQ(Integer(kTimeout), -7);
}

TEST_F(PropertyTest, AnUnchangedFileIsNotParsedAgain) {
  // An hour is well past the two-second window in which a file is parsed again at each read, so
  // the first read below settles the cache.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 1})");
  fs::last_write_time(file_, an_hour_ago);
  EXPECT_EQ(Integer(kTimeout), 1);

  // New content behind the same size and time stamp: the cached document answers.
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 2})");
  // Writing moved the time stamp, so it is set back to make the file look unchanged.
  fs::last_write_time(file_, an_hour_ago);
  EXPECT_EQ(Integer(kTimeout), 1);

  // One second's difference is enough, as the stamps are compared for equality and not for which
  // is newer.
  fs::last_write_time(file_, an_hour_ago + std::chrono::seconds(1));
  EXPECT_EQ(Integer(kTimeout), 2);
}

TEST_F(PropertyTest, AFileOtherUsersCouldChangeIsNotRead) {
  const struct {
    const char* what;
    fs::path path;
    fs::perms added;
  } cases[] = {
      {"file writable by its group", file_, fs::perms::group_write},
      {"file writable by all", file_, fs::perms::others_write},
      {"folder writable by its group", folder_, fs::perms::group_write},
  };
  // Each case ends by removing the permission it added, so the next one starts from a file that
  // can be read.
  for (const auto& c : cases) {
    Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 1})");
    ASSERT_EQ(Integer(kTimeout), 1) << c.what;
    fs::permissions(c.path, c.added, fs::perm_options::add);
    // Rewriting in place keeps the file's mode bits, so the added permission is still there when
    // the new content is read.
    Write(R"({"korvodef://config/Pendra/IncidenceServer": "198.51.100.7:80"})");
    std::wstring value = L"unchanged";
    // 5 is kAccessDenied. A refused file must not look like an unconfigured one, so the default is
    // not given.
    EXPECT_EQ(GetProperty(kServer, L"default", value), 5) << c.what;
    EXPECT_EQ(value, L"unchanged") << c.what;
    int32_t number = 1;
    EXPECT_EQ(GetProperty(kTimeout, 360, &number), 5) << c.what;
    // Mended modes count at the next read, though time and size stay.
    fs::permissions(c.path, c.added, fs::perm_options::remove);
    EXPECT_EQ(Text(kServer), L"198.51.100.7:80") << c.what;
  }
  // The path is still reported as configured; naming the file does not depend on whether it may be
  // read.
  EXPECT_EQ(SettingsFilePath(), file_.wstring());
}

TEST_F(PropertyTest, TheDefaultFileIsInTheProductDataFolder) {
  // Set to empty, the variable no longer overrides the path, and the lookup falls through to the
  // product data folder.
  platform::SetEnvironmentVariable("PENDRA_SETTINGS_FILE", "");
  platform::testing::SetCommonAppDataFolder(folder_.wstring());
  const fs::path product = folder_ / "KORVO Software" / "Korvo";
  fs::create_directories(product);
  std::ofstream(product / "settings.json") << R"({"korvodef://config/Pendra/TimeoutMinutes": 15})";
  EXPECT_EQ(Integer(kTimeout), 15);
}

TEST_F(PropertyTest, ReadsRaceWithRewritesSafely) {
  Write(R"({"korvodef://config/Pendra/TimeoutMinutes": 1})");
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      // Readers run until the writer is done, so the reads overlap the rewrites.
      while (!done.load()) {
        const int32_t value = Integer(kTimeout);
        // A reader may meet a half-written file (a failure), never another value.
        if (value != 1 && value != 22 && value != INT32_MIN) ++bad;
      }
    });
  }
  // Even rounds write 22 and odd rounds 1, so the last round, 199, leaves 1 for the final check.
  for (int i = 0; i < 200; ++i) {
    Write(i % 2 ? R"({"korvodef://config/Pendra/TimeoutMinutes": 1})"
                : R"({"korvodef://config/Pendra/TimeoutMinutes": 22})");
  }
  // The flag has to be set before the joins, or the readers would loop for ever.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Integer(kTimeout), 1);  // the last write
}

}  // namespace
}  // namespace zel::settings
