// pendractl driven as a user drives it, against the reference incident
// server on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/utils/platform/run_program.h"
#include "framework/utils/platform/special_file.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace pendractl {
namespace {

using zel::platform::ProgramResult;

class PendractlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Start();
    ProgramResult init = Run({"init", "--server", server.address(), "--program-folder", ZELSENDER_FOLDER});
    ASSERT_EQ(init.exit_code, 0) << init.output;
    sample = data.root() / "sample.exe";
    std::ofstream(sample, std::ios::binary) << "MZ sample bytes";
  }

  ProgramResult Run(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", (data.root() / "data").string()});
    return zel::platform::RunProgram(arguments, input);
  }

  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

  zel::testing::TestDataFolder data;
  zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
  std::filesystem::path sample;
};

TEST_F(PendractlTest, CapturedFileWaitsAndIsListed) {
  ProgramResult capture = Run({"capture", "--signer", "Signer", sample.string()});
  ASSERT_EQ(capture.exit_code, 0) << capture.output;
  EXPECT_NE(capture.output.find("state         waiting"), std::string::npos) << capture.output;
  EXPECT_NE(capture.output.find("signer        Signer"), std::string::npos);

  ProgramResult list = Run({"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.output.find("waiting"), std::string::npos);
  EXPECT_NE(list.output.find("1 entry"), std::string::npos);

  ProgramResult json = Run({"--json", "list"});
  EXPECT_EQ(Lines(json.output), 1);
  EXPECT_EQ(json.output.rfind("{\"creation_time\":", 0), 0u) << json.output;
}

TEST_F(PendractlTest, SubmittedFileIsAnalysedAndResolved) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  server.SetAnalysisTime(std::chrono::milliseconds(0));
  ProgramResult submit = Run({"submit", sample.string()});
  ASSERT_EQ(submit.exit_code, 0) << submit.output;
  // zelSender runs on its own; the next checks see the file on the server.
  std::string state;
  for (int i = 0; i < 100 && state.find("resolved") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProgramResult watch = Run({"watch", "--interval", "0.1", "--count", "1"});
    ASSERT_EQ(watch.exit_code, 0) << watch.output;
    state = Run({"list"}).output;
  }
  EXPECT_NE(state.find("resolved"), std::string::npos) << state;
}

TEST_F(PendractlTest, ExportedListImportsAgain) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  const std::filesystem::path exported = data.root() / "entries.json";
  ASSERT_EQ(Run({"export", "-o", exported.string()}).exit_code, 0);
  ProgramResult imported = Run({"import", exported.string()});
  EXPECT_EQ(imported.exit_code, 0) << imported.output;
  EXPECT_NE(imported.output.find("1 entry"), std::string::npos);
}

TEST_F(PendractlTest, EnableResolveRemove) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  EXPECT_EQ(Run({"enable", sample.string()}).exit_code, 0);
  EXPECT_NE(Run({"find", sample.string()}).output.find("enabled       yes"), std::string::npos);
  EXPECT_EQ(Run({"resolve", sample.string(), "2"}).exit_code, 0);
  EXPECT_NE(Run({"find", sample.string()}).output.find("resolved (classification 2)"), std::string::npos);
  EXPECT_EQ(Run({"remove", sample.string()}).exit_code, 0);
  EXPECT_EQ(Run({"find", sample.string()}).exit_code, 4);
}

TEST_F(PendractlTest, BadInputGivesOneClearLineAndAnExitCode) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  const std::filesystem::path not_json = data.root() / "not.json";
  std::ofstream(not_json) << "{\"not\": \"a list\"}";
  const std::filesystem::path a_file = data.root() / "plain-file";
  std::ofstream(a_file) << "x";
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {{"capture", "/no/such/file.exe"}, 2, "pendractl: cannot read /no/such/file.exe"},
      {{"show", "12zz"}, 2, "not a hash (64 hexadecimal digits): 12zz"},
      {{"show", std::string(64, 'a')}, 4, "pendractl: no entry for " + std::string(64, 'a')},
      {{"import", not_json.string()}, 2, "json array expected."},
      {{"import", (data.root() / "missing.json").string()}, 2, "pendractl: cannot read"},
      {{"resolve", std::string(64, 'b'), "1"}, 4, "pendractl: no entry for"},
  };
  for (const Case& c : cases) {
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments[0] << ": " << result.output;
    EXPECT_EQ(Lines(result.output), 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  // A data folder that cannot be used.
  ProgramResult unusable = zel::platform::RunProgram({PENDRACTL_PATH, "--data", (a_file / "sub").string(), "list"});
  EXPECT_NE(unusable.exit_code, 0);
  EXPECT_EQ(Lines(unusable.output), 1) << unusable.output;
  EXPECT_EQ(unusable.output.rfind("pendractl: ", 0), 0u) << unusable.output;

  // Nothing above left a broken entry file.
  EXPECT_EQ(Run({"find", sample.string()}).exit_code, 0);
  EXPECT_EQ(Run({"export"}).exit_code, 0);
  EXPECT_EQ(Run({"--help"}).exit_code, 0);
  EXPECT_EQ(Run({"capture", "--help"}).exit_code, 0);
}

// Whatever umask the user has, what init and the module make of a data
// folder is theirs alone: another user who could write the registry file
// would choose the program that the next submission runs.
TEST_F(PendractlTest, DataFolderIsPrivateUnderAnyUmask) {
  const std::filesystem::path folder = data.root() / "open";
  for (const char* umask : {"000", "077"}) {
    SCOPED_TRACE(umask);
    std::filesystem::remove_all(folder);
    auto run = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {"/bin/sh", "-c", std::string("umask ") + umask + " && exec \"$0\" \"$@\"",
                                           PENDRACTL_PATH, "--data", folder.string()});
      return zel::platform::RunProgram(arguments);
    };
    ProgramResult init = run({"init", "--server", server.address(), "--program-folder", ZELSENDER_FOLDER});
    ASSERT_EQ(init.exit_code, 0) << init.output;
    // Merged into the files that are there.
    ASSERT_EQ(run({"init", "--timeout-minutes", "5"}).exit_code, 0);
    ProgramResult capture = run({"capture", sample.string()});
    ASSERT_EQ(capture.exit_code, 0) << capture.output;
    EXPECT_NE(capture.output.find("state         waiting"), std::string::npos) << capture.output;

    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(folder).permissions(), perms::owner_all);
    size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
      const perms expected = item.is_directory() ? perms::owner_all : perms::owner_read | perms::owner_write;
      EXPECT_EQ(item.status().permissions(), expected) << item.path();
      files += item.is_regular_file();
    }
    EXPECT_GE(files, 4u) << "settings, registry, entry, lock file";
    std::ifstream settings(folder / "settings.json");
    const std::string text{std::istreambuf_iterator<char>(settings), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(server.address()), std::string::npos) << text;
    EXPECT_NE(text.find("\"korvodef://config/Pendra/TimeoutMinutes\" : 5"), std::string::npos) << text;
  }
}

struct EndlessAnswer {
  const char* name;
  zel::tools::FaultKind fault;
  const char* error;  // the transport's part of the logged failure
};

void PrintTo(const EndlessAnswer& answer, std::ostream* out) { *out << answer.name; }

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class PendractlEndlessAnswerTest : public PendractlTest, public ::testing::WithParamInterface<EndlessAnswer> {};

// A back end whose answer never ends: the host's fresh check gives up at the
// transport's caps, long before the time-out, logs why, and leaves the entry
// file as it was.
TEST_P(PendractlEndlessAnswerTest, CheckFailsPromptlyAndKeepsTheEntry) {
  const EndlessAnswer& answer = GetParam();
  const std::filesystem::path folder = data.root() / "data";
  // Without the caps only this time-out would end the transfer.
  std::ofstream(folder / "settings.json") << "{\"korvodef://config/Pendra/IncidenceServer\": \"" << server.address()
                                          << "\", \"korvodef://config/Pkt2/TimeoutMs\": 120000}";
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  std::filesystem::path entry_file;
  for (const auto& item : std::filesystem::directory_iterator(folder / "KORVO Software" / "Korvo" / "pendra")) {
    if (item.is_regular_file()) entry_file = item.path();
  }
  const std::string before = ReadWhole(entry_file);
  ASSERT_FALSE(before.empty());

  zel::tools::Fault fault;
  fault.kind = answer.fault;
  server.InjectFault(fault);
  const auto start = std::chrono::steady_clock::now();
  ProgramResult show = Run({"show", sample.string()});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(show.exit_code, 0) << show.output;
  EXPECT_NE(show.output.find("state         waiting"), std::string::npos) << show.output;
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  EXPECT_EQ(ReadWhole(entry_file), before);
  std::istringstream log(ReadWhole(folder / "logs" / "pendra.log"));
  int failures = 0;
  for (std::string line; std::getline(log, line);) {
    failures += line.find("Cannot get data from Incident server") != std::string::npos &&
                line.find(answer.error) != std::string::npos;
  }
  EXPECT_EQ(failures, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PendractlEndlessAnswerTest,
    ::testing::Values(EndlessAnswer{"EndlessBody", zel::tools::FaultKind::endless_body,
                                    "the answer's body exceeds 1048576 bytes"},
                      EndlessAnswer{"EndlessHeaders", zel::tools::FaultKind::endless_headers,
                                    "the answer's headers exceed 65536 bytes"}),
    [](const ::testing::TestParamInfo<EndlessAnswer>& info) { return std::string(info.param.name); });

// Files of other kinds under entry file names beside a captured entry: the
// host's list, export and push sweep finish, show the one entry, and log
// each file they skip; asked for such a hash, the host reports the module's
// error.
TEST_F(PendractlTest, FilesThatAreNoEntryFilesAreSkippedWithALogLine) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  const std::filesystem::path folder = data.root() / "data";
  const std::filesystem::path pendra_folder = folder / "KORVO Software" / "Korvo" / "pendra";
  using zel::platform::testing::SpecialFile;
  std::vector<std::string> skipped;  // hashes of the files that are unreadable entry files
  for (const auto& [digits, kind] : {std::pair{"01", SpecialFile::kFifo}, std::pair{"02", SpecialFile::kSocket},
                                     std::pair{"03", SpecialFile::kCharacterDevice}}) {
    std::string hash;
    for (int i = 0; i < 32; ++i) hash += digits;
    // A device needs the privilege to make one.
    if (zel::platform::testing::MakeSpecialFile((pendra_folder / hash).wstring(), kind)) skipped.push_back(hash);
  }
  ASSERT_GE(skipped.size(), 2u);
  const std::string link(64, '4');
  std::filesystem::create_symlink(pendra_folder / skipped.front(), pendra_folder / link);
  skipped.push_back(link);
  std::filesystem::create_directory(pendra_folder / std::string(64, '5'));

  ProgramResult list = Run({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  EXPECT_NE(list.output.find("1 entry"), std::string::npos) << list.output;
  const std::filesystem::path exported = data.root() / "exported.json";
  ASSERT_EQ(Run({"export", "-o", exported.string()}).exit_code, 0);
  EXPECT_EQ(Lines(Run({"--json", "import", exported.string()}).output), 1);
  ProgramResult watch = Run({"watch", "--interval", "0.1", "--count", "1"});
  EXPECT_EQ(watch.exit_code, 0) << watch.output;
  ProgramResult show = Run({"show", skipped.front()});
  EXPECT_EQ(show.exit_code, 3) << show.output;
  EXPECT_NE(show.output.find("get_file_content '" + (pendra_folder / skipped.front()).string() + "'"),
            std::string::npos)
      << show.output;

  std::ifstream log_file(folder / "logs" / "pendra.log");
  const std::string log{std::istreambuf_iterator<char>(log_file), std::istreambuf_iterator<char>()};
  for (const std::string& hash : skipped) {
    const std::string unreadable = ": get_file_content '" + (pendra_folder / hash).string() + "'";
    size_t exports = 0;
    for (size_t at = log.find("WriteEntriesToJson" + unreadable); at != std::string::npos;
         at = log.find("WriteEntriesToJson" + unreadable, at + 1)) {
      ++exports;
    }
    EXPECT_EQ(exports, 2u) << hash << " (list and export)\n" << log;
    EXPECT_NE(log.find("OnPushNotification" + unreadable), std::string::npos) << hash << "\n" << log;
  }
}

}  // namespace
}  // namespace pendractl
