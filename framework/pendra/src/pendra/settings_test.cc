/*
 * The tests run the settings queries against a JSON file and the folder functions against a real
 * directory tree, both under one temporary root. The fixture points the process at them through
 * the PENDRA_SETTINGS_FILE variable and the machine's common application data folder. A test
 * writes a configuration, queries, and may write another within the same process, so the table
 * tests also depend on every query reading the file anew. Key building needs none of this and is
 * tested without the fixture.
 */
#include "framework/pendra/src/pendra/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "framework/utils/platform/test_machine.h"
#include "testing/scoped_environment_variable.h"

namespace zel::pendra::detail {
namespace {

namespace fs = std::filesystem;

// Neither the settings file nor the product folder exists after SetUp, only their paths do: a test
// that never calls Configure runs with no settings file, and the folder tests can watch the folder
// chain being created.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number gives each test a root of its own, so leftovers of an earlier run or a
    // test running at the same time do not show up as settings or folders.
    root_ = fs::temp_directory_path() / ("pendra_settings_test_" + std::to_string(std::random_device{}()));
    product_ = root_ / "KORVO Software" / "Korvo";
    fs::create_directories(root_);
    settings_file_ = root_ / "settings.json";
    platform::testing::SetCommonAppDataFolder(root_.wstring());
    // The variable is held in an optional because its value is known only now, after the root has
    // been chosen.
    settings_variable_.emplace("PENDRA_SETTINGS_FILE", settings_file_.string());
  }
  void TearDown() override {
    // Reset here rather than in the member's destructor, which runs after TearDown: the variable
    // stops naming the settings file before that file is deleted.
    settings_variable_.reset();
    fs::remove_all(root_);
  }

  // Replaces the whole configuration, since the file is truncated: keys of an earlier call do not
  // survive. The stream is a temporary, closed at the end of the statement, so the text is in the
  // file before the next query opens it.
  void Configure(const std::string& json) const {
    std::ofstream(settings_file_, std::ios::binary | std::ios::trunc) << json;
  }

  fs::path root_;
  fs::path product_;
  fs::path settings_file_;
  std::optional<zel::testing::ScopedEnvironmentVariable> settings_variable_;
};

// With no settings file at all the reads give the defaults, the server address included; compare
// the unparsable file below, where the address comes back empty.
TEST_F(SettingsTest, NothingConfigured) {
  EXPECT_TRUE(IsPendraEnabled());
  EXPECT_TRUE(IsAutoSandboxEnabled());
  EXPECT_FALSE(IsIncidenceServerFlagSet());
  EXPECT_EQ(TimeoutMinutes(), 360);
  EXPECT_EQ(IncidenceServer(), L"127.0.0.1:8714");
}

// The rows show which setting wins. "Enabled" 0 turns the sandbox off too, even with
// AutoSandboxEnabled at 1, while the server flag ignores "Enabled" and stays true for
// IncidenceServer 1. Only a value that reads as 0 disables: 2, unreadable text and the array [0]
// leave things on, but the string "0" counts as the integer 0.
TEST_F(SettingsTest, FlagsFollowTheSettings) {
  const struct {
    const char* json;
    bool pendra_enabled;
    bool auto_sandbox_enabled;
    bool incidence_server_flag;
  } cases[] = {
      {R"({"korvocfg://korvo5/Pendra/Enabled": 0})", false, false, false},
      {R"({"korvocfg://korvo5/Pendra/Enabled": 0, "korvocfg://korvo5/Common/AutoSandboxEnabled": 1})",
       false, false, false},
      {R"({"korvocfg://korvo5/Pendra/Enabled": 0, "korvocfg://korvo5/Common/AutoSandboxEnabled": "x"})",
       false, false, false},
      {R"({"korvocfg://korvo5/Pendra/Enabled": 2})", true, true, false},
      {R"({"korvocfg://korvo5/Pendra/Enabled": "not a number"})", true, true, false},
      {R"({"korvocfg://korvo5/Common/AutoSandboxEnabled": 0})", true, false, false},
      {R"({"korvocfg://korvo5/Common/AutoSandboxEnabled": [0]})", true, true, false},
      {R"({"korvodef://config/Pendra/IncidenceServer": 0})", false, false, false},
      {R"({"korvodef://config/Pendra/IncidenceServer": "0"})", false, false, false},
      {R"({"korvodef://config/Pendra/IncidenceServer": 1})", true, true, true},
      {R"({"korvodef://config/Pendra/IncidenceServer": 1, "korvocfg://korvo5/Pendra/Enabled": 0})",
       false, false, true},
      // A host name does not read as an integer: that read fails.
      {R"({"korvodef://config/Pendra/IncidenceServer": "10.0.0.1:80"})", true, true, false},
  };
  for (const auto& c : cases) {
    // Each row starts from its own file only, so the order of the rows does not matter; the
    // streamed JSON tells which row failed.
    Configure(c.json);
    EXPECT_EQ(IsPendraEnabled(), c.pendra_enabled) << c.json;
    EXPECT_EQ(IsAutoSandboxEnabled(), c.auto_sandbox_enabled) << c.json;
    EXPECT_EQ(IsIncidenceServerFlagSet(), c.incidence_server_flag) << c.json;
  }
}

// Values convert between text and number where they can: the number 1 is the server L"1" and the
// string "45" is 45 minutes. A value of the wrong kind is a failed read, giving an empty server
// for [] and 360 for "soon", whereas null counts as not configured and gives both defaults. A
// timeout of 0 is a configured value and is not replaced by 360.
TEST_F(SettingsTest, IncidenceServerAndTimeout) {
  const struct {
    const char* json;
    const wchar_t* server;
    int32_t timeout;
  } cases[] = {
      {R"({"korvodef://config/Pendra/IncidenceServer": "10.0.0.1:80", "korvodef://config/Pendra/TimeoutMinutes": 30})",
       L"10.0.0.1:80", 30},
      {R"({"korvodef://config/Pendra/IncidenceServer": 1, "korvodef://config/Pendra/TimeoutMinutes": "45"})",
       L"1", 45},
      {R"({"korvodef://config/Pendra/IncidenceServer": [], "korvodef://config/Pendra/TimeoutMinutes": "soon"})",
       L"", 360},
      {R"({"korvodef://config/Pendra/IncidenceServer": null, "korvodef://config/Pendra/TimeoutMinutes": null})",
       L"127.0.0.1:8714", 360},
      {R"({"korvodef://config/Pendra/TimeoutMinutes": 0})", L"127.0.0.1:8714", 0},
  };
  for (const auto& c : cases) {
    Configure(c.json);
    EXPECT_EQ(IncidenceServer(), c.server) << c.json;
    EXPECT_EQ(TimeoutMinutes(), c.timeout) << c.json;
  }
}

TEST_F(SettingsTest, ASettingsFileThatCannotBeParsedFailsEveryRead) {
  // The object is cut off after its first member, so even the well-formed server address in it is
  // not used.
  Configure(R"({"korvodef://config/Pendra/IncidenceServer": "10.0.0.1:80",)");
  EXPECT_EQ(IncidenceServer(), L"");
  EXPECT_EQ(TimeoutMinutes(), 360);
  EXPECT_TRUE(IsPendraEnabled());
  EXPECT_TRUE(IsAutoSandboxEnabled());
  EXPECT_FALSE(IsIncidenceServerFlagSet());
}

TEST_F(SettingsTest, AChangedSettingTakesEffectAtTheNextUse) {
  Configure(R"({"korvodef://config/Pendra/TimeoutMinutes": 30})");
  EXPECT_EQ(TimeoutMinutes(), 30);
  Configure(R"({"korvodef://config/Pendra/TimeoutMinutes": 120})");
  EXPECT_EQ(TimeoutMinutes(), 120);
}

TEST(SettingsKeyTest, BuildingStopsAtTheFirstEmptyPart) {
  const struct {
    const wchar_t* scheme;
    const wchar_t* host;
    const wchar_t* section;
    const wchar_t* name;
    const wchar_t* key;
  } cases[] = {
      {L"korvodef", L"config", L"Pendra", L"TimeoutMinutes", L"korvodef://config/Pendra/TimeoutMinutes"},
      {L"korvodef", L"config", L"Pendra", L"", L"korvodef://config/Pendra/"},
      {L"korvodef", L"config", L"", L"TimeoutMinutes", L"korvodef://config/"},
      {L"korvodef", L"", L"Pendra", L"TimeoutMinutes", L"korvodef://"},
      {L"", L"config", L"Pendra", L"TimeoutMinutes", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildSettingsKey(c.scheme, c.host, c.section, c.name), c.key);
  }
  EXPECT_EQ(PendraConfigKey(L"IncidenceServer"), L"korvodef://config/Pendra/IncidenceServer");
}

TEST_F(SettingsTest, AMissingFolderIsCreatedByTheFirstCall) {
  ASSERT_FALSE(fs::exists(product_));

  EXPECT_EQ(fs::path(PendraFolderPath()), product_ / "pendra");
  EXPECT_TRUE(fs::is_directory(product_ / "pendra"));
  EXPECT_EQ(fs::path(SubmitFolderPath()), product_ / "submit");
  EXPECT_TRUE(fs::is_directory(product_ / "submit"));

  // Removed behind the module's back: the next call makes it again.
  fs::remove(product_ / "pendra");
  // Called for its effect on the disk only; the path it returns was checked above.
  PendraFolderPath();
  EXPECT_TRUE(fs::is_directory(product_ / "pendra"));
}

TEST_F(SettingsTest, CreatedFoldersArePrivateToTheOwner) {
  // Masks the permission bits of everyone but the owner. The product folder is checked as well
  // because it is made on the way to "pendra", and a chain with an open parent would fail here.
  const auto others = fs::perms::group_all | fs::perms::others_all;
  PendraFolderPath();
  SubmitFolderPath();
  EXPECT_EQ(fs::status(product_ / "pendra").permissions() & others, fs::perms::none);
  EXPECT_EQ(fs::status(product_).permissions() & others, fs::perms::none);
  EXPECT_EQ(fs::status(product_ / "submit").permissions() & others, fs::perms::none);
}

// The entry operations remember the folder they saw, but still ask the
// machine for its common application data folder every time.
TEST_F(SettingsTest, TheKnownFolderFollowsTheMachinesFolder) {
  EXPECT_EQ(fs::path(KnownPendraFolderPath()), product_ / "pendra");
  EXPECT_EQ(fs::path(KnownPendraFolderPath()), product_ / "pendra");

  const fs::path moved = root_ / "moved";
  fs::create_directories(moved);
  // From here on the remembered path is no longer the current one, so the next call has to look at
  // the disk again and create the chain; under the new root only "moved" itself exists.
  ASSERT_TRUE(platform::testing::SetCommonAppDataFolder(moved.wstring()));
  const fs::path moved_pendra = moved / "KORVO Software" / "Korvo" / "pendra";
  EXPECT_EQ(fs::path(KnownPendraFolderPath()), moved_pendra);
  EXPECT_TRUE(fs::is_directory(moved_pendra));
}

TEST_F(SettingsTest, AFolderThatCannotBeCreatedIsLeftToTheNextFileOperation) {
  fs::create_directories(product_);
  // A regular file takes the name, so the folder cannot be made. The call still returns the path
  // without throwing and leaves the file as it is.
  std::ofstream(product_ / "pendra") << "a file in the folder's place";
  EXPECT_EQ(fs::path(PendraFolderPath()), product_ / "pendra");
  EXPECT_TRUE(fs::is_regular_file(product_ / "pendra"));
}

}  // namespace
}  // namespace zel::pendra::detail
