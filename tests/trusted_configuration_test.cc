// What the module and the submitter believe, met through the loaded
// library and the real submitter: configuration that another user could
// change, and folders that the submitter's command line cannot name.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/utils/platform/run_program.h"
#include "framework/utils/platform/test_machine.h"
#include "generated/submission.pb.h"
#include "testing/pendra_library.h"
#include "testing/process_log.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace zel {
namespace {

using testing::WaitFor;

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real submitter, copied into `folder` with the modes an installer gives it.
fs::path InstallSubmitter(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path program = folder / "zelSender";
  fs::copy_file(fs::path(ZELSENDER_FOLDER) / "zelSender", program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  return program;
}

// A host on a data folder of its own with the real submitter and the
// reference server: what reaches the server shows what was started.
class SubmitterHost {
 public:
  explicit SubmitterHost(const fs::path& program_folder) {
    program_ = InstallSubmitter(program_folder);
    data.WriteRegistry(program_folder.string());
    server.Start();
    data.WriteServerSettings(server.address());
  }

  void Start() {
    module_ = library_.AcquirePendraModule();
    module_->Initialize(L"A", L"B", L"C");
  }
  ~SubmitterHost() {
    module_.reset();
    library_.Unload();
  }

  pendra::IPendraModule& module() { return *module_; }
  const fs::path& program() const { return program_; }
  std::string log() const { return log_.Text(); }

  // Submits a request of the hash; the launch is over when it returns.
  void Submit(const pendra::Hash& hash) {
    korvo::submission::proto::SubmissionRequest request;
    request.set_hash(std::string(hash.begin(), hash.end()));
    request.set_file_name("a.exe");
    const std::string bytes = request.SerializeAsString();
    module_->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()));
  }
  // Whether the started submitter sent the request; a submitter never
  // started cannot send it while the test waits for one that was.
  size_t Submissions(const pendra::Hash& hash, bool expected) {
    const std::string key(hash.begin(), hash.end());
    auto submissions = [&] { return server.Lookup(key) ? server.Lookup(key)->submissions : 0; };
    if (expected) {
      WaitFor([&] { return submissions() > 0; });
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return submissions();
  }

  testing::TestDataFolder data;
  tools::IncidentServer server{tools::IncidentServerOptions{}};

 private:
  testing::ProcessLog log_;
  fs::path program_;
  testing::PendraLibrary library_;
  std::shared_ptr<pendra::IPendraModule> module_;
};

// The registry file names the program that the next submission runs and
// the settings file the servers: a file that another user could change, or
// a submitter they could replace, is not believed, and the log says which.
TEST(TrustedConfiguration, WhatOtherUsersCouldChangeIsRefused) {
  enum class Touched { nothing, registry, settings, program, program_folder };
  const struct {
    const char* what;
    Touched touched;
    fs::perms added;
    const char* refused;  // the start of the log line
  } cases[] = {
      {"everything private", Touched::nothing, fs::perms::none, nullptr},
      {"registry file writable by its group", Touched::registry, fs::perms::group_write, "Registry file"},
      {"registry file writable by all", Touched::registry, fs::perms::others_write, "Registry file"},
      {"settings file writable by all", Touched::settings, fs::perms::others_write, "Settings file"},
      {"submitter writable by its group", Touched::program, fs::perms::group_write, "Submitter program"},
      {"submitter writable by all", Touched::program, fs::perms::others_write, "Submitter program"},
      {"program folder writable by all", Touched::program_folder, fs::perms::others_write, "Submitter program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestDataFolder place;
    SubmitterHost host(place.root() / "installed");
    const fs::path registry = host.data.root() / "registry.json";
    const fs::path settings = host.data.root() / "settings.json";
    const fs::path touched = c.touched == Touched::registry         ? registry
                             : c.touched == Touched::settings       ? settings
                             : c.touched == Touched::program        ? host.program()
                             : c.touched == Touched::program_folder ? host.program().parent_path()
                                                                    : fs::path();
    if (!touched.empty()) fs::permissions(touched, c.added, fs::perm_options::add);
    host.Start();

    const pendra::Hash hash(32, 0x3C);
    const pendra::EntryRef entry = host.module().AddFile(hash, L"C:\\a.exe", 1, L"");
    ASSERT_NE(entry, nullptr);
    // The incident server of a refused settings file is not asked.
    EXPECT_EQ(host.server.Lookup(std::string(hash.begin(), hash.end())).has_value(), c.touched != Touched::settings);

    bool thrown = false;
    try {
      host.Submit(hash);
    } catch (const std::exception& e) {
      // A refused registry names no program folder.
      thrown = true;
      EXPECT_STREQ(e.what(), "Unable to retrieve path of the program directory!");
    }
    EXPECT_EQ(thrown, c.touched == Touched::registry);
    // A refused submitter is not started, so the request waits; with refused
    // settings it is started and sends to the default back end, which on a
    // busy test machine may be another test's server.
    if (c.refused != nullptr && c.touched != Touched::settings) {
      EXPECT_EQ(host.data.RequestFiles().size(), 1u) << "the request waits";
    }
    EXPECT_EQ(host.Submissions(hash, c.refused == nullptr), c.refused == nullptr ? 1u : 0u);

    const std::string log = host.log();
    if (c.refused == nullptr) {
      EXPECT_EQ(log.find(" refused, "), std::string::npos) << log;
      continue;
    }
    const fs::path file = c.touched == Touched::program_folder ? host.program() : touched;
    const std::string line =
        std::string(c.refused) + " refused, other users may change " + touched.string() + ": " + file.string();
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

// The submitter's command line names both folders in double quotes: a
// folder with a quote of its own cannot be passed whole, so the submitter
// is not started at all and the log names the folder.
TEST(TrustedConfiguration, FoldersWithADoubleQuoteStartNoSubmitter) {
  enum class Quoted { none, program_folder, data_folder };
  const struct {
    const char* what;
    Quoted quoted;
  } cases[] = {
      {"plain folders with spaces", Quoted::none},
      {"program folder", Quoted::program_folder},
      {"data folder", Quoted::data_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestDataFolder place;
    const std::string odd = c.quoted == Quoted::none ? "a b" : "a\" --evil3 \"b";
    SubmitterHost host(place.root() / (c.quoted == Quoted::program_folder ? odd : "a b"));
    const fs::path common = host.data.root() / (c.quoted == Quoted::data_folder ? odd : "a b");
    platform::testing::SetCommonAppDataFolder(common.wstring());
    host.Start();

    const pendra::Hash hash(32, 0x4D);
    host.Submit(hash);
    const fs::path submit_folder = common / "KORVO Software" / "Korvo" / "submit";
    size_t waiting = 0;
    for (const auto& item : fs::directory_iterator(submit_folder)) waiting += item.is_regular_file();
    EXPECT_EQ(host.Submissions(hash, c.quoted == Quoted::none), c.quoted == Quoted::none ? 1u : 0u);

    const std::string log = host.log();
    const fs::path folder = c.quoted == Quoted::program_folder ? host.program().parent_path() : submit_folder;
    const bool refused = log.find("Submitter not started, its command line cannot name a folder with a double "
                                  "quote: " + folder.string()) != std::string::npos;
    EXPECT_EQ(refused, c.quoted != Quoted::none) << log;
    if (c.quoted != Quoted::none) {
      EXPECT_EQ(waiting, 1u) << "the request waits";
    }
  }
}

// zelSender takes its back end from the settings file: one that another
// user could change would send the files where they like.
TEST(TrustedConfiguration, SubmitterIgnoresSettingsOtherUsersCouldChange) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "settings writable by its group" : "private settings");
    testing::TestDataFolder data;
    tools::IncidentServer server{tools::IncidentServerOptions{}};
    server.Start();
    const fs::path settings = data.root() / "settings.json";
    // Any back end but the server the settings name.
    data.WriteSettings("{\"korvodef://config/Pendra/SubmissionServer\": \"" + server.address() +
                       "\", \"korvodef://config/Pendra/IncidenceServer\": \"127.0.0.1:1\"}");
    if (open) fs::permissions(settings, fs::perms::group_write, fs::perm_options::add);
    const fs::path folder = data.root() / "submit";
    fs::create_directories(folder);
    korvo::submission::proto::SubmissionRequest request;
    request.set_hash(std::string(32, '\x61'));
    std::ofstream(folder / "one.submit", std::ios::binary) << request.SerializeAsString();

    const platform::ProgramResult run = platform::RunProgram(
        {(fs::path(ZELSENDER_FOLDER) / "zelSender").string(), "--send", "submits", "--path", folder.string()});
    EXPECT_EQ(run.exit_code, open ? 1 : 0) << run.output;
    EXPECT_EQ(server.Lookup(std::string(32, '\x61')).has_value(), !open);
    const std::string line = "Settings file refused, other users may change " + settings.string() + ": " +
                             settings.string();
    EXPECT_EQ(ReadText(data.log_file()).find(line) != std::string::npos, open) << ReadText(data.log_file());
  }
}

}  // namespace
}  // namespace zel
