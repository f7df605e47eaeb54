// What crosses the module's boundary and where it may go: file names come
// only from hexadecimal text and GUIDs, the host's text is never a format,
// a command or a path, the module's folders and files belong to the
// service's user alone, and neither the client identity nor a request's
// contents reach the log.
#include <regex>
#include <set>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/executable.h"

namespace zel::pendra::detail::testing {
namespace {

namespace fs = std::filesystem;

class SecurityTest : public ModuleTest {
 protected:
  CountingStarts starts;
  platform::ScopedEnvOverride override_env{&starts};
};

TEST_F(SecurityTest, FoldersAndFilesArePrivateToTheServiceUser) {
  const Hash hash = TestHash(1);
  module->AddFile(hash, L"/a", 0, L"");
  module->EnableFile(hash);  // saved again: the replacement keeps the mode
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>("x"), 1);

  for (const fs::path& folder : {data.root() / "KORVO Software", data.product_folder(), data.pendra_folder(),
                                 data.pendra_folder() / ".staging", data.submit_folder(),
                                 data.submit_folder() / ".staging"}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(fs::status(EntryFile(hash)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(data.lock_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& request : data.RequestFiles()) {
    EXPECT_EQ(fs::status(request).permissions(), fs::perms::owner_read | fs::perms::owner_write) << request;
  }
}

TEST_F(SecurityTest, FileNamesComeOnlyFromHexTextAndGuids) {
  // Hash bytes that spell a way out, and host paths that name other places.
  const std::vector<Hash> hashes = {
      Hash{'.', '.', '/', '.', '.', '/', 'e', 't', 'c'}, Hash(32, 0), Hash(32, '/'), Hash(32, '\\'), TestHash(2)};
  for (const Hash& hash : hashes) module->AddFile(hash, L"../../../../tmp/x", 0, L"..\\..\\evil");
  const std::string request = "/etc/passwd";
  for (const Hash& hash : {hashes[0], hashes[1]}) {
    module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(request.data()),
                             static_cast<uint32_t>(request.size()));
  }
  std::set<std::string> entry_names;
  for (const auto& item : fs::directory_iterator(data.pendra_folder())) {
    if (item.is_regular_file()) entry_names.insert(item.path().filename().string());
  }
  std::set<std::string> expected;
  for (const Hash& hash : hashes) expected.insert(to_narrow(to_hex(hash, true)));
  EXPECT_EQ(entry_names, expected);
  for (const fs::path& request : data.RequestFiles()) {
    EXPECT_TRUE(std::regex_match(request.filename().string(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.submit")))
        << request;
  }
  // Nothing else was made anywhere in the data folder but the store's lock
  // file and the test's own files beside the product folder (the registry
  // is no file on Windows).
  const std::set<fs::path> own = {data.root() / "settings.json", data.root() / "registry.json", data.log_file(),
                                  data.lock_file()};
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(data.root())) {
    files += item.is_regular_file() && own.count(item.path()) == 0;
  }
  EXPECT_EQ(files, hashes.size() + 2);  // entries, requests
}

TEST_F(SecurityTest, HostTextIsNeverAFormat) {
  const std::wstring path = L"C:\\%s%n%x%ls%p%c%1$s%%.exe";
  module->AddFile(TestHash(3), path, 0, path);
  EXPECT_EQ(CountLogLines(process_log, "Path: C:\\%s%n%x%ls%p%c%1$s%%.exe"), 1);
  try {
    module->EntryFromJson(L"%s%n%s%n");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "zel::pendra::PendraEntry::ParseJson: Invalid json string.");
  }
  // A name of the sweep that is no hexadecimal text: its error names the
  // first bad character, as an argument.
  WriteFile(data.pendra_folder() / "%n%s%n%s", "x");
  module->OnPushNotification();
  EXPECT_EQ(CountLogLines(process_log,
                          "zel::pendra::detail::PendraModule::OnPushNotification: invalid hex_char_value<wchar_t> %"),
            1);
}

TEST_F(SecurityTest, SubmitterCommandLineHoldsNoHostData) {
  const std::string request = "\" --path /etc & rm -rf / ; `id` $(id)\n";
  const Hash hash{'"', ' ', '&', ';'};
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(request.data()),
                           static_cast<uint32_t>(request.size()));
  const std::vector<std::wstring> command_lines = starts.command_lines();
  ASSERT_EQ(command_lines.size(), 1u);
  EXPECT_EQ(command_lines[0],
            L"\"" + (data.program_folder() / platform::ExecutableFileName(L"zelSender")).wstring() +
                L"\" --send submits --path \"" + data.submit_folder().wstring());
}

TEST_F(SecurityTest, IdentityAndRequestContentsAreNeverLogged) {
  module->Initialize(L"identity-one-6f1d", L"identity-two-9a2c", L"client-identity-4b7e");
  const Hash hash = TestHash(4);
  module->AddFile(hash, L"/a", 0, L"");
  EXPECT_NE(server.last_request().find("client-identity-4b7e"), std::string::npos) << "the identity was sent";

  // Every outcome of a query, the failures included, with their log lines.
  clock.Advance(2 * kMinute);
  module->GetEntry(hash);
  server.Fail(500);
  module->GetEntry(hash);
  server.Answer("not an envelope");
  module->GetEntry(hash);
  const std::string request = "request-content-3e8f";
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(request.data()),
                           static_cast<uint32_t>(request.size()));
  module->OnPushNotification();
  data.WriteSettings(R"({"korvodef://config/Pendra/IncidenceServer": "127.0.0.1:1"})");
  module->GetEntry(hash);
  module->WriteEntriesToJson();

  const std::string log = process_log.Text();
  EXPECT_NE(log.find("Cannot get data from Incident server"), std::string::npos) << "the failures were logged";
  for (const char* secret : {"identity-one-6f1d", "identity-two-9a2c", "client-identity-4b7e", "request-content-3e8f"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " was logged";
  }
}

}  // namespace
}  // namespace zel::pendra::detail::testing
