// pendractl driven as a user drives it, against the reference incident
// server on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/run_program.h"
#include "framework/utils/platform/special_file.h"
#include "framework/utils/staged_files.h"
#include "framework/utils/text.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace pendractl {
namespace {

using zel::platform::ProgramResult;

class PendractlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started first, because init below writes its address into the settings.
    server.Start();
    ProgramResult init = Run({"init", "--server", server.address(), "--program-folder", ZELSENDER_FOLDER});
    ASSERT_EQ(init.exit_code, 0) << init.output;
    sample = data.root() / "sample.exe";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a program reads it. The tests rely on this wherever they write a file in one line.
    std::ofstream(sample, std::ios::binary) << "MZ sample bytes";
  }

  // Puts the program and the data folder before the arguments, so a test may begin with an option
  // such as --json. The result's output holds standard error as well as standard output, which is
  // why error lines are looked for in it.
  ProgramResult Run(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", (data.root() / "data").string()});
    return zel::platform::RunProgram(arguments, input);
  }

  // Counts line ends, so text after the last one is not a line.
  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

  // A file of these bytes under the test's folder.
  std::filesystem::path Sample(const std::string& bytes) {
    // The running number keeps samples of one test in files of their own, even where their bytes
    // are alike.
    const std::filesystem::path file = data.root() / ("sample-" + std::to_string(samples++) + ".exe");
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Captures the file; its hash as the JSON record gives it.
  std::string Capture(const std::filesystem::path& file) {
    // Takes the 64 digits that follow the first "hash" key, the 32 bytes of a SHA-256 in hex.
    // Without such a key the result is empty, which callers can test for.
    const ProgramResult capture = Run({"--json", "capture", file.string()});
    // An ASSERT would not compile here, since it returns without a value from a function that has
    // to give a string.
    EXPECT_EQ(capture.exit_code, 0) << capture.output;
    const std::string key = "\"hash\":\"";
    const size_t at = capture.output.find(key);
    return at == std::string::npos ? std::string() : capture.output.substr(at + key.size(), 64);
  }

  std::filesystem::path pendra_folder() const { return data.root() / "data" / "KORVO Software" / "Korvo" / "pendra"; }
  // The store's folder moved aside and a file put in its place, and back.
  std::filesystem::path store_aside() const { return data.root() / "pendra-aside"; }
  void PutFileInPlaceOfStore() const {
    std::filesystem::rename(pendra_folder(), store_aside());
    std::ofstream(pendra_folder()) << "a file where the store's folder belongs";
  }
  void RestoreStore() const {
    std::filesystem::remove(pendra_folder());
    std::filesystem::rename(store_aside(), pendra_folder());
  }

  zel::testing::TestDataFolder data;
  zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
  std::filesystem::path sample;
  int samples = 0;
};

// Follows one file from capture to both forms of list. The signer is given so that an optional
// field can be found in the text and the JSON forms.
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
  // One record per line, so the number of lines is the number of entries.
  EXPECT_EQ(Lines(json.output), 1);
  // Keys come out in alphabetical order, where "classification" would stand before
  // "creation_time". Beginning with the latter already shows that there is no verdict.
  EXPECT_EQ(json.output.rfind("{\"creation_time\":", 0), 0u) << json.output;
  EXPECT_NE(json.output.find("\"signer\":\"Signer\",\"state\":\"waiting\""), std::string::npos) << json.output;
  EXPECT_EQ(json.output.find("\"classification\""), std::string::npos) << "no verdict yet: " << json.output;
}

TEST_F(PendractlTest, SubmittedFileIsAnalysedAndResolved) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  // With no analysis time the server can judge the file as soon as it has it, so the loop below
  // waits for the submitter alone.
  server.SetAnalysisTime(std::chrono::milliseconds(0));
  ProgramResult submit = Run({"submit", sample.string()});
  ASSERT_EQ(submit.exit_code, 0) << submit.output;
  // zelSender runs on its own; the next checks see the file on the server.
  std::string state;
  // At most 100 rounds with a pause of 100 ms: about 10 seconds plus the time the programs take.
  // The loop ends early once the list shows a verdict.
  for (int i = 0; i < 100 && state.find("resolved") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One notification and no wait after it, because --count 1 makes the first round the last; the
    // interval has no effect here.
    ProgramResult watch = Run({"watch", "--interval", "0.1", "--count", "1"});
    ASSERT_EQ(watch.exit_code, 0) << watch.output;
    state = Run({"list"}).output;
  }
  EXPECT_NE(state.find("resolved"), std::string::npos) << state;
}

// What export writes must be accepted by check-json, hash length included, and still show one
// entry.
TEST_F(PendractlTest, ExportedListPassesTheCheck) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  const std::filesystem::path exported = data.root() / "entries.json";
  ASSERT_EQ(Run({"export", "-o", exported.string()}).exit_code, 0);
  ProgramResult imported = Run({"check-json", exported.string()});
  EXPECT_EQ(imported.exit_code, 0) << imported.output;
  EXPECT_NE(imported.output.find("1 entry"), std::string::npos);
}

// The lines of `output` that begin with `prefix`, sorted.
std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 looks at the beginning of the line alone.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Whether this process's file modes keep it from writing: not so for root.
bool ModesStopWrites(const std::filesystem::path& scratch) {
  const std::filesystem::path folder = scratch / "read-only-probe";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool written = std::ofstream(folder / "probe").is_open();
  // Write permission has to come back before the folder can be emptied and removed.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(folder);
  return !written;
}

// A store of two whose second entry file cannot be read: list and export
// give the first, name the second with the module's reason, and exit with
// the code of a partial result. File modes keep a user other than root from
// reading; root is kept out by bytes that are no entry record.
TEST_F(PendractlTest, ListAndExportTellAnEntryTheyCouldNotRead) {
  const std::string readable = Capture(sample);
  const std::string unreadable = Capture(Sample("MZ cannot be read"));
  ASSERT_FALSE(readable.empty());
  ASSERT_FALSE(unreadable.empty());
  const std::filesystem::path entry_file = pendra_folder() / unreadable;
  const bool modes_stop_reads = ModesStopWrites(data.root());
  if (modes_stop_reads) {
    std::filesystem::permissions(entry_file, std::filesystem::perms::none);
  } else {
    std::ofstream(entry_file, std::ios::binary | std::ios::trunc) << '\n';
  }
  const std::filesystem::path exported_file = data.root() / "entries.json";
  const ProgramResult list = Run({"list"});
  const ProgramResult exported = Run({"export", "-o", exported_file.string()});
  const ProgramResult json = Run({"--json", "list"});
  std::filesystem::permissions(entry_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The module's reason names the file.
  const std::string told = "pendractl: entry " + unreadable + ": ";
  const std::string count = "pendractl: 1 of 2 entries could not be read";
  for (const ProgramResult* result : {&list, &exported, &json}) {
    EXPECT_EQ(result->exit_code, 6) << result->output;
    const std::vector<std::string> lines = LinesStartingWith(result->output, "pendractl: ");
    ASSERT_EQ(lines.size(), 2u) << result->output;
    EXPECT_EQ(lines[0], count);
    EXPECT_EQ(lines[1].rfind(told, 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(entry_file.string(), told.size()), std::string::npos) << lines[1];
  }
  EXPECT_NE(list.output.find(readable.substr(0, 16)), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("1 entry\n"), std::string::npos) << list.output;
  EXPECT_NE(json.output.find("\"hash\":\"" + readable + "\""), std::string::npos) << json.output;
  const ProgramResult checked = Run({"--json", "check-json", exported_file.string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_EQ(Lines(checked.output), 1) << checked.output;
  EXPECT_NE(checked.output.find("\"hash\":\"" + readable + "\""), std::string::npos) << checked.output;
}

// A store folder that cannot be listed is no empty store: list and export
// fail with the module's reason and never say "0 entries". A folder without
// read permission stops users other than root; a file in the folder's place
// stops root too.
TEST_F(PendractlTest, AStoreThatCannotBeListedIsNoEmptyStore) {
  ASSERT_FALSE(Capture(sample).empty());
  ASSERT_FALSE(Capture(Sample("MZ second")).empty());
  struct Case {
    const char* what;
    std::string reason;
    std::function<void()> prepare;
    std::function<void()> restore;
    bool needs_modes = false;
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {"a folder without read permission", zel::platform::ErrorText(zel::platform::kErrorAccessDenied),
       [&] { std::filesystem::permissions(pendra_folder(), perms::owner_write | perms::owner_exec); },
       [&] { std::filesystem::permissions(pendra_folder(), perms::owner_all); }, true},
      {"a file in the folder's place", zel::platform::ErrorText(zel::platform::kErrorDirectory),
       [&] { PutFileInPlaceOfStore(); }, [&] { RestoreStore(); }},
  };
  const bool modes_stop_reads = ModesStopWrites(data.root());
  for (const Case& c : cases) {
    if (c.needs_modes && !modes_stop_reads) {
      std::cout << "skipped, file modes do not stop this user's reads: " << c.what << '\n';
      continue;
    }
    SCOPED_TRACE(c.what);
    c.prepare();
    const ProgramResult list = Run({"list"});
    const ProgramResult exported = Run({"export"});
    c.restore();
    for (const ProgramResult* result : {&list, &exported}) {
      EXPECT_EQ(result->exit_code, 3) << result->output;
      EXPECT_EQ(result->output, "pendractl: zel::pendra::detail::PendraModule::WriteEntriesToJson: Cannot list " +
                                    pendra_folder().string() + ": " + c.reason + "\n");
    }
  }
  const ProgramResult list = Run({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  EXPECT_NE(list.output.find("2 entries"), std::string::npos) << list.output;
}

// An init cut short between writing a file and putting it in place leaves
// the written file in the data folder's staging folder (earlier versions:
// in the data folder itself); the next init removes it, and nothing else.
TEST_F(PendractlTest, InitClearsWhatAnInterruptedInitLeft) {
  const std::filesystem::path root = data.root() / "data";
  const std::filesystem::path staging = root / ".staging";
  ASSERT_TRUE(std::filesystem::is_directory(staging));
  const std::filesystem::path leftovers[] = {staging / zel::to_narrow(zel::utils::staged_file_name()),
                                             root / zel::to_narrow(zel::utils::staged_file_name())};
  const std::filesystem::path others[] = {root / "notes.tmp", staging / "notes.tmp",
                                          root / "0123456789abcdef-not-a-guid.txt"};
  for (const auto& file : leftovers) std::ofstream(file) << "{\"korvodef://config/Pendra/Incidence";
  for (const auto& file : others) std::ofstream(file) << "a file of the user's";

  const ProgramResult init = Run({"init", "--server", "127.0.0.1:9"});
  ASSERT_EQ(init.exit_code, 0) << init.output;
  for (const auto& file : leftovers) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (const auto& file : others) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_TRUE(std::filesystem::exists(staging / "init.lock"));
  std::ifstream settings(root / "settings.json");
  const std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("127.0.0.1:9"), std::string::npos) << text;
  // What init wrote took its place: nothing of it is left anywhere.
  std::vector<std::string> staged;
  for (const auto& folder : {root, staging}) {
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (name.size() > 20 && name.compare(name.size() - 4, 4, ".tmp") == 0 && name[16] == '-') staged.push_back(name);
    }
  }
  EXPECT_TRUE(staged.empty()) << ::testing::PrintToString(staged);
}

// A path or a signer with characters that are not seen (bidi controls,
// zero-width characters, controls) is shown with them marked by list, show
// and find, so that it cannot pass for another name; JSON keeps it exact.
TEST_F(PendractlTest, TextOutputMarksCharactersThatAreNotSeen) {
  struct Case {
    std::string character;  // UTF-8
    std::string mark;       // as the text shows it; empty: as it is
  };
  const Case cases[] = {
      {"\u202E", "<U+202E>"}, {"\u2066", "<U+2066>"}, {"\u2067", "<U+2067>"}, {"\u2068", "<U+2068>"},
      {"\u2069", "<U+2069>"}, {"\u200B", "<U+200B>"}, {"\u200C", "<U+200C>"}, {"\u200D", "<U+200D>"},
      {"\u200E", "<U+200E>"}, {"\u200F", "<U+200F>"}, {"\uFEFF", "<U+FEFF>"}, {"\x01", "<U+0001>"},
      {"\n", "<U+000A>"},     {"\x1B", "<U+001B>"},   {"\x7F", "<U+007F>"},   {"\u0085", "<U+0085>"},
      {"\u009B", "<U+009B>"}, {"\u00E4\u65E5", ""},
  };
  for (const Case& c : cases) {
    const std::string name = "invoice" + c.character + "gpj.exe";
    const std::string signer = "Signer" + c.character + " Ltd";
    const std::filesystem::path file = data.root() / name;
    std::ofstream(file, std::ios::binary) << "MZ " << name;
    const ProgramResult capture = Run({"--json", "capture", "--signer", signer, file.string()});
    ASSERT_EQ(capture.exit_code, 0) << capture.output;
    const std::string key = "\"hash\":\"";
    const std::string hash = capture.output.substr(capture.output.find(key) + key.size(), 64);
    const std::string shown = c.mark.empty() ? c.character : c.mark;
    const std::string line = "U+" + (c.mark.empty() ? std::string("(plain)") : c.mark);

    const ProgramResult list = Run({"list"});
    EXPECT_NE(list.output.find("invoice" + shown + "gpj.exe"), std::string::npos) << line << ": " << list.output;
    for (const char* command : {"show", "find"}) {
      const ProgramResult entry = Run({command, hash});
      EXPECT_EQ(entry.exit_code, 0) << line << " " << command << ": " << entry.output;
      EXPECT_NE(entry.output.find("invoice" + shown + "gpj.exe"), std::string::npos) << line << " " << command << ": "
                                                                                     << entry.output;
      EXPECT_NE(entry.output.find("signer        Signer" + shown + " Ltd\n"), std::string::npos)
          << line << " " << command << ": " << entry.output;
      if (!c.mark.empty()) {
        EXPECT_EQ(entry.output.find(c.character + "gpj"), std::string::npos) << line << " " << command << " shows it";
      }
    }
    const ProgramResult json = Run({"--json", "find", hash});
    Json::Value record;
    std::istringstream(json.output) >> record;
    EXPECT_EQ(record["signer"].asString(), signer) << line << ": " << json.output;
    ASSERT_TRUE(record["file_paths"].isArray()) << line << ": " << json.output;
    EXPECT_EQ(record["file_paths"][0].asString(), file.string()) << line << ": " << json.output;
    ASSERT_EQ(Run({"remove", hash}).exit_code, 0) << line;
  }
}

// The target is given as a file each time, which covers finding an entry by the file's contents.
// Each step is a new process, so find sees what the step before it stored.
TEST_F(PendractlTest, EnableResolveRemove) {
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  EXPECT_EQ(Run({"enable", sample.string()}).exit_code, 0);
  EXPECT_NE(Run({"find", sample.string()}).output.find("enabled       yes"), std::string::npos);
  EXPECT_EQ(Run({"resolve", sample.string(), "2"}).exit_code, 0);
  EXPECT_NE(Run({"find", sample.string()}).output.find("resolved (classification 2, malicious)"), std::string::npos);
  EXPECT_EQ(Run({"remove", sample.string()}).exit_code, 0);
  // After the removal the hash is still well-formed but names nothing, which is 4 and not 2.
  EXPECT_EQ(Run({"find", sample.string()}).exit_code, 4);
}

// Every exit code that the help promises, from lines a user would type. An
// error of the module is told in one line while the library is still
// loaded: a crash would end the program by a signal (exit code -1 here).
TEST_F(PendractlTest, EveryDocumentedExitCodeWithOneClearLine) {
  const std::string hash = Capture(sample);
  const std::filesystem::path not_json = data.root() / "not.json";
  std::ofstream(not_json) << "{\"not\": \"a list\"}";
  const std::filesystem::path a_file = data.root() / "plain-file";
  std::ofstream(a_file) << "x";
  const std::filesystem::path empty_record = data.root() / "empty-record.json";
  std::ofstream(empty_record) << "[{}]";
  const std::filesystem::path short_hash = data.root() / "short-hash.json";
  std::ofstream(short_hash) << "[{\"hash\":[" << hash.substr(0, 2) << "]}]";
  // Two files whose hashes share their first 8 digits, 962095c0.
  for (const char* twin : {"MZ twin 25745", "MZ twin 242142"}) ASSERT_FALSE(Capture(Sample(twin)).empty());
  // The record's first field key without its length.
  const std::string corrupt = Capture(Sample("MZ corrupt"));
  std::ofstream(pendra_folder() / corrupt, std::ios::binary | std::ios::trunc) << '\n';
  const std::filesystem::path folder_entry = Sample("MZ a folder in its place");
  const std::string folder_hash = Capture(folder_entry);
  ASSERT_EQ(Run({"remove", folder_hash}).exit_code, 0);
  std::filesystem::create_directory(pendra_folder() / folder_hash);
  const std::filesystem::path fresh = Sample("MZ never captured");
  const bool modes_stop_writes = ModesStopWrites(data.root());

  using std::filesystem::perms;
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string message;
    std::function<void()> prepare = [] {};
    std::function<void()> restore = [] {};
    bool needs_modes = false;
  };
  const Case cases[] = {
      {{"--version"}, 0, std::string("pendractl ") + PENDRACTL_VERSION + "\n"},
      {{"--help"}, 0, "Exit codes: 0 success, 1 bad command line"},
      // The corrupt entry is told; the others are given.
      {{"list", "--json"}, 6, "\"hash\":\"" + hash + "\""},
      {{"export"}, 6, "pendractl: 1 of 4 entries could not be read"},
      {{"find", hash.substr(0, 16)}, 0, "hash          " + hash},
      {{"find", hash.substr(0, 8)}, 0, "hash          " + hash},

      {{}, 1, "pendractl: A subcommand is required"},
      {{"frob", "x"}, 1, "pendractl: unknown subcommand frob"},
      {{"import", not_json.string()}, 1, "pendractl: unknown subcommand import"},
      {{"--bogus", "list"}, 1, "The following argument was not expected: --bogus"},
      {{"list", "extra"}, 1, "The following argument was not expected: extra"},
      {{"capture"}, 1, "files is required"},
      {{"resolve", hash, "7"}, 1, "classification: Value 7 not in range 0 to 3"},
      {{"resolve", hash, "-1"}, 1, "classification: Value -1 not in range 0 to 3"},
      {{"watch", "--count", "-3"}, 1, "--count: Value -3 not in range"},
      {{"watch", "--interval", "0"}, 1, "--interval: Value 0 is not a number of seconds"},
      {{"watch", "--interval", "nan"}, 1, "--interval: Value nan is not a number of seconds"},

      {{"capture", "/no/such/file.exe"}, 2, "pendractl: cannot read /no/such/file.exe"},
      {{"show", "12zz"}, 2, "not a hash (64 hexadecimal digits): 12zz"},
      {{"show", hash.substr(0, 7)}, 2, "a hash prefix needs at least 8 hexadecimal digits: " + hash.substr(0, 7)},
      {{"show", "962095C0"}, 2, "pendractl: the hash prefix 962095c0 names 2 entries"},
      {{"check-json", not_json.string()}, 2, "json array expected."},
      {{"check-json", (data.root() / "missing.json").string()}, 2, "pendractl: cannot read"},
      {{"check-json", empty_record.string()}, 2, "pendractl: not an entry list: record 1 has no 32-byte hash"},
      {{"check-json", short_hash.string()}, 2, "pendractl: not an entry list: record 1 has no 32-byte hash"},

      {{"show", corrupt}, 3, "is not a valid pendra entry file."},
      {{"capture", folder_entry.string()}, 3, "Cannot create " + (pendra_folder() / folder_hash).string()},
      {{"capture", fresh.string()},
       3,
       "pendractl: " + fresh.string() + ": zel::",
       [&] { std::filesystem::permissions(pendra_folder(), perms::owner_read | perms::owner_exec); },
       [&] { std::filesystem::permissions(pendra_folder(), perms::owner_all); },
       true},
      {{"capture", fresh.string()},
       3,
       "pendractl: " + fresh.string() + ": zel::",
       [&] { PutFileInPlaceOfStore(); }, [&] { RestoreStore(); }},
      {{"submit", sample.string()},
       3,
       "pendractl: Unable to retrieve path of the program directory!",
       [&] { std::filesystem::remove(data.root() / "data" / "registry.json"); },
       [&] {
         ASSERT_EQ(Run({"init", "--program-folder", ZELSENDER_FOLDER}).exit_code, 0);
       }},
      {{"--library", (data.root() / "libnone.so").string(), "list"}, 3, "libnone.so"},

      {{"show", std::string(64, 'a')}, 4, "pendractl: no entry for " + std::string(64, 'a')},
      {{"resolve", std::string(64, 'b'), "1"}, 4, "pendractl: no entry for"},
      {{"enable", "00000000"}, 4, "pendractl: no entry for 00000000"},

      {{"doctor"},
       5,
       "failed   registry",
       [&] { std::filesystem::remove(data.root() / "data" / "registry.json"); },
       [&] { ASSERT_EQ(Run({"init", "--program-folder", ZELSENDER_FOLDER}).exit_code, 0); }},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.arguments);
    if (c.needs_modes && !modes_stop_writes) {
      std::cout << "skipped, file modes do not stop this user's writes: " << line << '\n';
      continue;
    }
    c.prepare();
    ProgramResult result = Run(c.arguments);
    c.restore();
    EXPECT_EQ(result.exit_code, c.exit_code) << line << ": " << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << line << ": " << result.output;
    // The doctor's report is a line per check; a partial list or export
    // gives what it could, then a line per entry it could not read.
    if (c.exit_code != 0 && c.exit_code != 5 && c.exit_code != 6) {
      EXPECT_EQ(Lines(result.output), 1) << line << ": " << result.output;
    }
  }
  // A data folder that cannot be used.
  ProgramResult unusable = zel::platform::RunProgram({PENDRACTL_PATH, "--data", (a_file / "sub").string(), "list"});
  EXPECT_NE(unusable.exit_code, 0);
  EXPECT_EQ(Lines(unusable.output), 1) << unusable.output;
  EXPECT_EQ(unusable.output.rfind("pendractl: ", 0), 0u) << unusable.output;

  // Nothing above left a broken entry file but the one made so.
  EXPECT_EQ(Run({"find", sample.string()}).exit_code, 0);
  const ProgramResult exported = Run({"export"});
  EXPECT_EQ(exported.exit_code, 6) << exported.output;
  EXPECT_EQ(LinesStartingWith(exported.output, "pendractl: "),
            (std::vector<std::string>{"pendractl: 1 of 4 entries could not be read",
                                      "pendractl: entry " + corrupt + ": zel::pendra::PendraEntry::LoadFromFile: " +
                                          (pendra_folder() / corrupt).string() + " is not a valid pendra entry file."}))
      << exported.output;
  EXPECT_EQ(Run({"--help"}).exit_code, 0);
  EXPECT_EQ(Run({"capture", "--help"}).exit_code, 0);
}

// A file that cannot be opened reads as an empty string, so callers that compare two contents
// should first make sure that one is not empty.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The paths of the files that the store's entries name, from `--json list`.
std::vector<std::string> CapturedPaths(const std::string& list) {
  std::vector<std::string> paths;
  const std::string key = "\"file_paths\":[\"";
  // Takes the first path of each entry and reads up to the next quotation mark, without undoing
  // JSON escapes, so it suits the plain paths these tests make.
  for (size_t at = list.find(key); at != std::string::npos; at = list.find(key, at + 1)) {
    const size_t begin = at + key.size();
    paths.push_back(list.substr(begin, list.find('"', begin) - begin));
  }
  // Sorted so that a comparison does not depend on the order in which the store lists its entries.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A folder of files to capture: good ones, one that cannot be read, a FIFO,
// a sub-folder and a link to it. Every good file is captured whatever fails
// beside it, each file left behind is told in one line, and the exit code
// tells that something was.
TEST_F(PendractlTest, BatchCaptureTakesFoldersAndGoesOnPastBadFiles) {
  namespace fs = std::filesystem;
  const fs::path batch = data.root() / "batch";
  fs::create_directories(batch / "sub" / "deeper");
  std::ofstream(batch / "a.exe", std::ios::binary) << "MZ a";
  std::ofstream(batch / "b.exe", std::ios::binary) << "MZ b";
  std::ofstream(batch / "sub" / "c.exe", std::ios::binary) << "MZ c";
  std::ofstream(batch / "sub" / "deeper" / "d.exe", std::ios::binary) << "MZ d";
  // A link to nothing: it is met while listing the folder, but opening it fails, so it counts as a
  // failed file and not as a skipped one.
  fs::create_symlink(batch / "gone.exe", batch / "dangling.exe");
  fs::create_directory_symlink(batch / "sub", batch / "loop");
  // Points back up to the batch folder. Following it would lead round without end, which is what
  // the rule about links prevents.
  fs::create_directory_symlink(batch, batch / "sub" / "up");
  // Opening a FIFO for reading can block until a writer comes, so a capture that did not test the
  // kind of file could hang here.
  ASSERT_TRUE(zel::platform::testing::MakeSpecialFile((batch / "pipe").wstring(),
                                                      zel::platform::testing::SpecialFile::kFifo));
  // A file whose entry cannot be made: a folder stands where its entry file belongs.
  const fs::path refused = Sample("MZ refused by the module");
  // The first capture is there to learn the hash, which is also the name of the entry's file. With
  // the entry removed, a folder can take that name.
  const std::string refused_hash = Capture(refused);
  ASSERT_EQ(Run({"remove", refused_hash}).exit_code, 0);
  fs::create_directory(pendra_folder() / refused_hash);
  const fs::path missing = data.root() / "missing.exe";
  const fs::path unreadable = Sample("MZ unreadable");
  fs::permissions(unreadable, fs::perms::none);
  // Asks by trying whether modes keep this user out; for root the file opens all the same, and the
  // rows that need a refusal are left out.
  const bool modes_stop_reads = !std::ifstream(unreadable).is_open();
  const fs::path locked = data.root() / "locked";
  fs::create_directory(locked);
  std::ofstream(locked / "inside.exe") << "MZ inside";
  fs::permissions(locked, fs::perms::none);

  const std::string dangling = "pendractl: cannot read " + (batch / "dangling.exe").string() + ": ";
  const std::string pipe = "pendractl: skipped " + (batch / "pipe").string() + ": not a regular file";
  const std::string loop = "pendractl: skipped " + (batch / "loop").string() + ": a link to a folder, not followed";
  const std::string up = "pendractl: skipped " + (batch / "sub" / "up").string() + ": a link to a folder";
  // Adds to the arguments and exit code the files that must end up in the store and the lines that
  // must be told, so a row fails if something is lost, added or passed over in silence.
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> captured;  // names under the batch folder
    std::vector<std::string> lines;     // the lines on standard error, each the start of one
    bool needs_modes = false;
  };
  // The same pipe is skipped when found inside a folder and an error (2) when named itself. The
  // row with a refused and a missing file expects 3, the greater of the two codes.
  const Case cases[] = {
      {{batch.string()}, 2, {"a.exe", "b.exe"}, {dangling, pipe}},
      {{"--recursive", batch.string()},
       2,
       {"a.exe", "b.exe", "sub/c.exe", "sub/deeper/d.exe"},
       {dangling, loop, pipe, up}},
      {{"-r", (batch / "sub").string()}, 0, {"sub/c.exe", "sub/deeper/d.exe"}, {up}},
      {{(batch / "a.exe").string(), missing.string(), (batch / "b.exe").string()},
       2,
       {"a.exe", "b.exe"},
       {"pendractl: cannot read " + missing.string() + ": No such file or directory"}},
      {{(batch / "pipe").string(), (batch / "a.exe").string()},
       2,
       {"a.exe"},
       {"pendractl: cannot read " + (batch / "pipe").string() + ": not a regular file"}},
      {{refused.string(), (batch / "a.exe").string(), missing.string()},
       3,
       {"a.exe"},
       {"pendractl: " + refused.string() + ": ", "pendractl: cannot read " + missing.string()}},
      {{unreadable.string(), (batch / "a.exe").string()},
       2,
       {"a.exe"},
       {"pendractl: cannot read " + unreadable.string() + ": Permission denied"},
       true},
      {{locked.string(), (batch / "b.exe").string()},
       2,
       {"b.exe"},
       {"pendractl: cannot list " + locked.string() + ": Permission denied"},
       true},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.arguments);
    if (c.needs_modes && !modes_stop_reads) {
      std::cout << "skipped, file modes do not stop this user's reads: " << line << '\n';
      continue;
    }
    // Takes out what an earlier row captured from the batch folder, so each row starts with none
    // of its files stored. Entries from outside the folder are left alone.
    for (const std::string& entry : CapturedPaths(Run({"--json", "list"}).output)) {
      if (entry.rfind(batch.string(), 0) == 0) {
        // The path serves as the target: the file still exists, and its contents lead to the
        // entry.
        ASSERT_EQ(Run({"remove", entry}).exit_code, 0) << entry;
      }
    }
    // JSON puts each entry on one line, which keeps records apart from the lines that begin with
    // "pendractl: ".
    std::vector<std::string> arguments = {"--json", "capture"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult capture = Run(arguments);
    EXPECT_EQ(capture.exit_code, c.exit_code) << line << ": " << capture.output;

    std::vector<std::string> expected;
    for (const std::string& name : c.captured) expected.push_back((batch / name).string());
    std::vector<std::string> captured;
    for (const std::string& path : CapturedPaths(Run({"--json", "list"}).output)) {
      // Entries from outside the batch folder are left out of the comparison.
      if (path.rfind(batch.string(), 0) == 0) captured.push_back(path);
    }
    // The stored paths come back sorted, so the names in a row must be listed in sorted order too.
    EXPECT_EQ(captured, expected) << line;
    // A record holds no nested object, so its opening brace can be counted as one record.
    EXPECT_EQ(static_cast<size_t>(std::count(capture.output.begin(), capture.output.end(), '{')), c.captured.size())
        << line << ": one record per captured file\n" << capture.output;

    const std::vector<std::string> told = LinesStartingWith(capture.output, "pendractl: ");
    // Must stop the test on a mismatch, because the loop below uses positions of one list in the
    // other.
    ASSERT_EQ(told.size(), c.lines.size()) << line << ": " << capture.output;
    std::vector<std::string> starts = c.lines;
    // Both lists are sorted, which pairs each told line with the beginning expected for it,
    // whatever order the program met the files in.
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].rfind(starts[i], 0), 0u) << told[i];
  }
  fs::permissions(locked, fs::perms::owner_all);  // so that the test's folder can be removed
}

// Shell words for a command line.
std::string ShellLine(const std::vector<std::string>& words) {
  std::string line;
  // Single quotes keep spaces and shell signs in a word literal, so `a b` becomes 'a b'. A word
  // must not hold a single quote itself.
  for (const std::string& word : words) line += (line.empty() ? "'" : " '") + word + "'";
  return line;
}

// On a terminal the long runs show how far they are, on standard error
// only; in a pipe nothing of it appears, and what they write to standard
// output is the same byte for byte.
TEST_F(PendractlTest, ProgressLineOnATerminalOnly) {
  namespace fs = std::filesystem;
  const fs::path batch = data.root() / "batch";
  fs::create_directories(batch);
  // The name serves as the content, so the three files have different hashes and make three
  // entries.
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) std::ofstream(batch / name, std::ios::binary) << name;
  // Brings the batch to four files with one failure, which the counts below and the exit code of 2
  // depend on.
  fs::create_symlink(batch / "gone.exe", batch / "dangling.exe");
  const std::vector<std::string> host = {PENDRACTL_PATH, "--data", (data.root() / "data").string()};
  // A real pseudo-terminal as standard error (and standard output where not sent to a file).
  auto on_terminal = [&](std::vector<std::string> arguments, const std::string& redirect = "",
                         const std::string& before = "") {
    arguments.insert(arguments.begin(), host.begin(), host.end());
    // `script` runs the command on a pseudo-terminal; -e passes on the command's exit code, which
    // the checks need, and /dev/null takes the transcript.
    return zel::platform::RunProgram(
        {"/usr/bin/script", "-qfec", before + ShellLine(arguments) + redirect, "/dev/null"});
  };

  const ProgramResult terminal = on_terminal({"capture", batch.string()});
  EXPECT_EQ(terminal.exit_code, 2) << terminal.output;
  // The last drawing of the line, which stays; an earlier longer one is blanked behind it.
  const size_t last = terminal.output.rfind("\rcapture [");
  ASSERT_NE(last, std::string::npos) << terminal.output;
  // The terminal turns a line end into "\r\n", so that pair marks where the final line stops.
  const std::string summary = terminal.output.substr(last, terminal.output.find("\r\n", last) - last);
  EXPECT_EQ(summary.rfind("\rcapture [########################] 4/4 files, 1 failed, ", 0), 0u) << terminal.output;
  EXPECT_NE(summary.find(" files/s"), std::string::npos) << summary;
  EXPECT_NE(terminal.output.find("state         waiting"), std::string::npos) << terminal.output;
  // A narrow terminal: the line would wrap, and every redraw leave a line behind.
  const ProgramResult narrow = on_terminal({"capture", batch.string()}, " > /dev/null", "stty cols 50 && ");
  // At 50 columns the bar is left out and the counts stay. Standard output goes to /dev/null, so
  // what is seen here comes from standard error.
  EXPECT_NE(narrow.output.find("\rcapture 4/4 files, 1 failed, "), std::string::npos) << narrow.output;
  EXPECT_EQ(narrow.output.find("capture ["), std::string::npos) << narrow.output;
  const ProgramResult pipe = Run({"capture", batch.string()});
  EXPECT_EQ(pipe.exit_code, 2) << pipe.output;
  // A carriage return is what redraws the line, so finding none shows that no progress was written
  // to the pipe.
  EXPECT_EQ(pipe.output.find('\r'), std::string::npos) << pipe.output;
  EXPECT_EQ(pipe.output.find("capture ["), std::string::npos) << pipe.output;

  const fs::path entries = data.root() / "entries.json";
  ASSERT_EQ(Run({"export", "-o", entries.string()}).exit_code, 0);
  const std::string exported = ReadWhole(entries);
  const std::string checked = Run({"--json", "check-json", entries.string()}).output;
  // Three and not four: the dangling link made no entry.
  ASSERT_EQ(Lines(checked), 3) << checked;
  struct Case {
    std::vector<std::string> arguments;
    std::string expected_output;
    std::string progress;
  };
  const fs::path out = data.root() / "out";
  // The expected texts were written without a terminal, so equal bytes show that progress does not
  // leak into the output. The last row pins the full bar, the others just its beginning.
  const Case cases[] = {
      {{"export"}, exported, "\rexport ["},
      {{"export", "-o", out.string()}, exported, "\rexport ["},
      {{"--json", "check-json", entries.string()}, checked, "\rcheck-json [########################] 3/3 records"},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.arguments);
    // Without this a row that wrote nothing would pass on the file left by the row before.
    fs::remove(out);
    const bool to_file = std::find(c.arguments.begin(), c.arguments.end(), "-o") != c.arguments.end();
    // With -o the program writes the file itself; otherwise the shell sends standard output there.
    // Either way the same file is compared below.
    const ProgramResult shown = on_terminal(c.arguments, to_file ? "" : " > '" + out.string() + "'");
    EXPECT_EQ(shown.exit_code, 0) << line << ": " << shown.output;
    EXPECT_NE(shown.output.find(c.progress), std::string::npos) << line << ": " << shown.output;
    EXPECT_EQ(ReadWhole(out), c.expected_output) << line;
    const ProgramResult piped = Run(c.arguments);
    // With -o nothing may appear on either stream of a piped run.
    EXPECT_EQ(piped.output, to_file ? "" : c.expected_output) << line;
  }
}

// The state and the verdict's name follow from the entry's fields alone, so
// every host that reads the same record shows the same; the hash is hex.
TEST_F(PendractlTest, StateAndVerdictFollowFromTheFields) {
  struct Case {
    const char* fields;  // beside the hash
    const char* state;
    const char* verdict;  // the classification members, or none
  };
  const Case cases[] = {
      {"", "waiting", nullptr},
      {",\"submit_time\":1000", "submitted", nullptr},
      {",\"submit_time\":1000,\"is_on_server\":true", "on server", nullptr},
      {",\"is_on_server\":true,\"classification\":2", "resolved",
       "\"classification\":2,\"classification_name\":\"malicious\""},
      {",\"is_on_server\":true,\"classification\":0", "resolved",
       "\"classification\":0,\"classification_name\":\"undetermined\""},
      // A verdict 0 stored by a check at or after the time-out (360 minutes,
      // 21600000 ms, by default), wherever the file was: timed out.
      {",\"creation_time\":1000,\"last_status_check_time\":21601000,\"classification\":0", "timed out",
       "\"classification\":0,\"classification_name\":\"undetermined\""},
      {",\"creation_time\":1000,\"submit_time\":2000,\"is_on_server\":true,\"last_status_check_time\":21601000,"
       "\"classification\":0",
       "timed out", "\"classification\":0,\"classification_name\":\"undetermined\""},
      // Before the time-out the 0 is the server's (or a host's) verdict.
      {",\"creation_time\":1000,\"last_status_check_time\":21600999,\"classification\":0", "resolved",
       "\"classification\":0,\"classification_name\":\"undetermined\""},
      {",\"classification\":0", "resolved", "\"classification\":0,\"classification_name\":\"undetermined\""},
      {",\"classification\":1", "resolved", "\"classification\":1,\"classification_name\":\"clean\""},
      {",\"classification\":3", "resolved", "\"classification\":3,\"classification_name\":\"suspicious\""},
      {",\"classification\":7", "resolved", "\"classification\":7,\"classification_name\":\"unknown\""},
  };
  // Case i's hash is 32 bytes of i - 1, the first written as the module writes 0xFF.
  std::string list = "[";
  for (size_t i = 0; i < std::size(cases); ++i) {
    list += i == 0 ? "{\"hash\":[" : ",{\"hash\":[";
    for (int byte = 0; byte < 32; ++byte) list += (byte ? "," : "") + std::to_string(static_cast<int>(i) - 1);
    list += std::string("]") + cases[i].fields + "}";
  }
  list += "]";
  ProgramResult checked = Run({"check-json", "-", "--json"}, list);
  ASSERT_EQ(checked.exit_code, 0) << checked.output;
  std::istringstream lines(checked.output);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << i;
    const char digits[] = "0123456789abcdef";
    const uint8_t byte = static_cast<uint8_t>(i - 1);
    std::string hex;
    for (int n = 0; n < 32; ++n) hex += {digits[byte >> 4], digits[byte & 15]};
    EXPECT_NE(line.find("\"hash\":\"" + hex + "\""), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("\"state\":\"") + cases[i].state + "\""), std::string::npos) << line;
    if (cases[i].verdict) {
      EXPECT_EQ(line.rfind(std::string("{") + cases[i].verdict + ",", 0), 0u) << line;
    } else {
      EXPECT_EQ(line.find("\"classification"), std::string::npos) << line;
    }
  }
  EXPECT_FALSE(std::getline(lines, list)) << checked.output;
}

// The raw bytes of a hash in hex, as the server keys its records.
std::string RawHash(const std::string& hex) {
  std::string raw;
  // Two digits make one byte, so "0aff" gives 0x0a and 0xff. A single digit left at the end is
  // passed over.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return raw;
}

// The line of `output` that holds all of `parts`.
std::string LineWith(const std::string& output, const std::vector<std::string>& parts) {
  // Gives the first match. When there is none the result is empty, and the comparisons made on it
  // then fail.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& part) { return line.find(part) != std::string::npos; })) {
      return line;
    }
  }
  return std::string();
}

// A push notification's signals, each with every argument it carries: the
// entry's whole record, and for a verdict its number and name.
TEST_F(PendractlTest, WatchGivesEverySignalWithItsArguments) {
  // Captured while the server is down, so that no check has classified them.
  server.Stop();
  const std::string judged = Capture(Sample("MZ judged"));
  const std::string late = Capture(Sample("MZ late"));
  // No time for an analysis at all: the next check times out what the server has not judged.
  std::ofstream(data.root() / "data" / "settings.json")
      << "{\"korvodef://config/Pendra/IncidenceServer\": \"" << server.address()
      << "\", \"korvodef://config/Pendra/TimeoutMinutes\": 0}";
  server.Start();
  server.SetAnalysisTime(std::chrono::milliseconds(0));
  // The server knows this file and has a verdict for it; the other one it has not seen. One
  // notification thus takes both ways, verdict and time-out.
  server.MarkOnServer(RawHash(judged));
  server.SetVerdictFor(RawHash(judged), 2);

  // One round is enough: the check that meets the verdict raises its signals before the program
  // ends.
  ProgramResult watch = Run({"watch", "--count", "1", "--json"});
  ASSERT_EQ(watch.exit_code, 0) << watch.output;
  const std::string resolved = LineWith(watch.output, {"\"signal\":\"file_resolved\"", judged});
  EXPECT_EQ(resolved.rfind("{\"classification\":2,\"classification_name\":\"malicious\",\"entry\":{", 0), 0u)
      << watch.output;
  EXPECT_NE(resolved.find("\"state\":\"resolved\""), std::string::npos) << resolved;
  // The hash stands beside the entry's record as well as inside it; "signal" right after it shows
  // that this is the outer one.
  EXPECT_NE(resolved.find("\"hash\":\"" + judged + "\",\"signal\""), std::string::npos) << resolved;

  const std::string timed_out = LineWith(watch.output, {"\"signal\":\"file_timed_out\"", late});
  // Beginning with "entry" shows that this signal carries no classification, which would sort
  // before it.
  EXPECT_EQ(timed_out.rfind("{\"entry\":{", 0), 0u) << watch.output;
  EXPECT_NE(timed_out.find("\"state\":\"timed out\""), std::string::npos) << timed_out;
  // A time-out is told twice, as file_timed_out and as a verdict of 0, so a listener for verdicts
  // alone learns of it too.
  const std::string late_verdict = LineWith(watch.output, {"\"signal\":\"file_resolved\"", late});
  EXPECT_EQ(late_verdict.rfind("{\"classification\":0,\"classification_name\":\"undetermined\",", 0), 0u)
      << watch.output;
  // One line for the judged file and two for the late one, with nothing added for either.
  EXPECT_EQ(Lines(watch.output), 3) << watch.output;
}

// Whatever umask the user has, what init and the module make of a data
// folder is theirs alone: another user who could write the registry file
// would choose the program that the next submission runs.
TEST_F(PendractlTest, DataFolderIsPrivateUnderAnyUmask) {
  const std::filesystem::path folder = data.root() / "open";
  // 000 takes no permission away, so privacy has to come from the modes the program asks for; 077
  // already takes everything from group and others.
  for (const char* umask : {"000", "077"}) {
    SCOPED_TRACE(umask);
    std::filesystem::remove_all(folder);
    // The shell sets the umask and then replaces itself with the program: the word after the
    // script becomes $0, the rest "$@", so arguments pass through without quoting.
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
    // Full rights for the owner and none for others, compared exactly, so a single extra bit
    // fails.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), perms::owner_all);
    size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
      // Folders need the execute bit to be entered; a file must not have it.
      const perms expected = item.is_directory() ? perms::owner_all : perms::owner_read | perms::owner_write;
      EXPECT_EQ(item.status().permissions(), expected) << item.path();
      // A bool adds 0 or 1.
      files += item.is_regular_file();
    }
    // Guards the loop above, which would pass on an empty folder.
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

// GoogleTest finds this by the argument's type and shows the name where it would otherwise print
// the bytes of the struct.
void PrintTo(const EndlessAnswer& answer, std::ostream* out) { *out << answer.name; }

// Takes the server and data folder from PendractlTest and adds the kind of answer as a parameter.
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
  // Captured before the fault is set, so the entry exists and its file can be compared afterwards.
  ASSERT_EQ(Run({"capture", sample.string()}).exit_code, 0);
  std::filesystem::path entry_file;
  for (const auto& item : std::filesystem::directory_iterator(folder / "KORVO Software" / "Korvo" / "pendra")) {
    if (item.is_regular_file()) entry_file = item.path();
  }
  const std::string before = ReadWhole(entry_file);
  // Two unreadable files would compare as equal, so the content must not be empty.
  ASSERT_FALSE(before.empty());

  zel::tools::Fault fault;
  fault.kind = answer.fault;
  // From here the server's answer runs without end, in its body or its headers as the parameter
  // says.
  server.InjectFault(fault);
  const auto start = std::chrono::steady_clock::now();
  ProgramResult show = Run({"show", sample.string()});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  // A failed check is no error of the program: show prints the entry as it was stored.
  EXPECT_EQ(show.exit_code, 0) << show.output;
  EXPECT_NE(show.output.find("state         waiting"), std::string::npos) << show.output;
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  // The file is compared byte by byte, so a rewrite that changed a single field would fail.
  EXPECT_EQ(ReadWhole(entry_file), before);
  std::istringstream log(ReadWhole(folder / "logs" / "pendra.log"));
  int failures = 0;
  for (std::string line; std::getline(log, line);) {
    // Both texts must stand on one line, which ties the logged failure to the cap under test and
    // not to some other transport error.
    failures += line.find("Cannot get data from Incident server") != std::string::npos &&
                line.find(answer.error) != std::string::npos;
  }
  // Exactly one: the check fails once and is not repeated within the run.
  EXPECT_EQ(failures, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, PendractlEndlessAnswerTest,
                         ::testing::Values(EndlessAnswer{"EndlessBody", zel::tools::FaultKind::endless_body,
                                                         "the answer's body exceeds 1048576 bytes"},
                                           EndlessAnswer{"EndlessHeaders", zel::tools::FaultKind::endless_headers,
                                                         "the answer's headers exceed 65536 bytes"}),
                         [](const ::testing::TestParamInfo<EndlessAnswer>& info) {
                           // The name becomes part of the test's name, where GoogleTest takes
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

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
  // Two digits repeated 32 times give the 64 of an entry file's name, so the store takes these for
  // entries until it tries to read them.
  for (const auto& [digits, kind] : {std::pair{"01", SpecialFile::kFifo}, std::pair{"02", SpecialFile::kSocket},
                                     std::pair{"03", SpecialFile::kCharacterDevice}}) {
    std::string hash;
    for (int i = 0; i < 32; ++i) hash += digits;
    // A device needs the privilege to make one.
    if (zel::platform::testing::MakeSpecialFile((pendra_folder / hash).wstring(), kind)) skipped.push_back(hash);
  }
  // The FIFO and the socket have to be there; the device is optional.
  ASSERT_GE(skipped.size(), 2u);
  const std::string link(64, '4');
  // A link whose target is a FIFO, so looking at the link alone is not enough to tell that it
  // cannot be read.
  std::filesystem::create_symlink(pendra_folder / skipped.front(), pendra_folder / link);
  skipped.push_back(link);
  // A folder is not added to `skipped`, so the test asks for no log line about it, just that the
  // sweeps get past it.
  std::filesystem::create_directory(pendra_folder / std::string(64, '5'));

  ProgramResult list = Run({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  // The captured entry is still found among the five other names.
  EXPECT_NE(list.output.find("1 entry"), std::string::npos) << list.output;
  const std::filesystem::path exported = data.root() / "exported.json";
  ASSERT_EQ(Run({"export", "-o", exported.string()}).exit_code, 0);
  EXPECT_EQ(Lines(Run({"--json", "check-json", exported.string()}).output), 1);
  ProgramResult watch = Run({"watch", "--interval", "0.1", "--count", "1"});
  EXPECT_EQ(watch.exit_code, 0) << watch.output;
  ProgramResult show = Run({"show", skipped.front()});
  // A sweep skips such a file, but a request for that very hash has nothing else to show and ends
  // with the module's error.
  EXPECT_EQ(show.exit_code, 3) << show.output;
  EXPECT_NE(show.output.find("get_file_content '" + (pendra_folder / skipped.front()).string() + "'"),
            std::string::npos)
      << show.output;

  std::ifstream log_file(folder / "logs" / "pendra.log");
  const std::string log{std::istreambuf_iterator<char>(log_file), std::istreambuf_iterator<char>()};
  for (const std::string& hash : skipped) {
    const std::string unreadable = ": get_file_content '" + (pendra_folder / hash).string() + "'";
    size_t exports = 0;
    // Looks for the operation's name right before the message, which keeps lines of the push sweep
    // out of this count.
    for (size_t at = log.find("WriteEntriesToJson" + unreadable); at != std::string::npos;
         at = log.find("WriteEntriesToJson" + unreadable, at + 1)) {
      ++exports;
    }
    // Both list and export have the module write its entries, so each unreadable file is logged
    // once per command. check-json reads the exported text and adds nothing.
    EXPECT_EQ(exports, 2u) << hash << " (list and export)\n" << log;
    EXPECT_NE(log.find("OnPushNotification" + unreadable), std::string::npos) << hash << "\n" << log;
  }
}


// "YYYY-MM-DD HH:MM:SS UTC" of a time in milliseconds since 1970.
std::string UtcText(int64_t milliseconds) {
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&seconds));
  return text;
}

// The number of a member of a compact JSON record; -1 when it has none.
int64_t Member(const std::string& record, const std::string& key) {
  const size_t at = record.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::stoll(record.substr(at + key.size() + 3));
}

// A verdict a host sets leaves the store at the first check more than 5
// minutes after the entry's last status check, at once when the entry holds
// none: resolve, find and show say when, and show says when its own check
// took it away.
TEST_F(PendractlTest, ResolveAndShowSayWhenTheVerdictLeavesTheStore) {
  // The server reachable: the capture's check is recorded.
  const std::string checked = Capture(sample);
  const int64_t last_check = Member(Run({"--json", "find", checked}).output, "last_status_check_time");
  ASSERT_GT(last_check, 0);
  const std::string later = "the verdict leaves the store at the first check after " + UtcText(last_check + 300000);
  ProgramResult resolve = Run({"resolve", checked, "2"});
  EXPECT_EQ(resolve.exit_code, 0) << resolve.output;
  EXPECT_EQ(resolve.output, checked + " resolved to 2 (malicious); " + later + "\n");
  EXPECT_NE(Run({"find", checked}).output.find("removal       " + later + "\n"), std::string::npos);
  EXPECT_EQ(Member(Run({"--json", "find", checked}).output, "leaves_store_after"), last_check + 300000);
  ProgramResult show = Run({"show", checked});
  EXPECT_NE(show.output.find("removal       " + later + "\n"), std::string::npos) << show.output;
  EXPECT_EQ(Run({"find", checked}).exit_code, 0) << "kept for 5 minutes";

  // The server unreachable: no check is recorded, and the next one removes the verdict.
  server.Stop();
  const std::string unchecked = Capture(Sample("MZ never checked"));
  ASSERT_EQ(Member(Run({"--json", "find", unchecked}).output, "last_status_check_time"), -1);
  const std::string next = "the verdict leaves the store at the next check (no status check recorded)";
  resolve = Run({"resolve", unchecked, "2"});
  EXPECT_EQ(resolve.output, unchecked + " resolved to 2 (malicious); " + next + "\n");
  EXPECT_NE(Run({"find", unchecked}).output.find("removal       " + next + "\n"), std::string::npos);
  const std::string record = Run({"--json", "find", unchecked}).output;
  EXPECT_EQ(Member(record, "leaves_store_after"), 0) << record;
  show = Run({"show", unchecked});
  EXPECT_NE(show.output.find("state         resolved (classification 2, malicious)"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("removal       the verdict left the store with this check\n"), std::string::npos)
      << show.output;
  EXPECT_EQ(Run({"find", unchecked}).exit_code, 4);
  // In a record, for scripts.
  const std::string gone = Capture(Sample("MZ gone at once"));
  ASSERT_EQ(Run({"resolve", gone, "1"}).exit_code, 0);
  EXPECT_NE(Run({"--json", "show", gone}).output.find("\"removed_by_this_check\":true"), std::string::npos);
  // An unclassified entry has no such line or member.
  const std::string unclassified = Capture(Sample("MZ no verdict"));
  EXPECT_EQ(Run({"find", unclassified}).output.find("removal"), std::string::npos);
  EXPECT_EQ(Run({"--json", "find", unclassified}).output.find("leaves_store_after"), std::string::npos);
}

// Whether or not the file was submitted and reached the server, an analysis
// that timed out lists as "timed out", as the demo and the help say.
TEST_F(PendractlTest, TimedOutEntriesListAsTimedOutWhereverTheFileWas) {
  server.SetAnalysisTime(std::chrono::hours(1));  // the server never judges in time
  const std::string waiting = Capture(Sample("MZ waits"));
  const std::filesystem::path analysed_file = Sample("MZ analysed");
  const std::string analysed = Capture(analysed_file);
  server.MarkOnServer(RawHash(analysed));
  ASSERT_EQ(Run({"submit", analysed_file.string()}).exit_code, 0);
  // No time for an analysis at all: the next check times both out.
  std::ofstream(data.root() / "data" / "settings.json")
      << "{\"korvodef://config/Pendra/IncidenceServer\": \"" << server.address()
      << "\", \"korvodef://config/Pendra/TimeoutMinutes\": 0}";
  ProgramResult push = Run({"push"});
  ASSERT_EQ(push.exit_code, 0) << push.output;
  const std::string list = Run({"--json", "list"}).output;
  for (const std::string& hash : {waiting, analysed}) {
    const std::string line = LineWith(list, {hash});
    EXPECT_NE(line.find("\"state\":\"timed out\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"classification\":0"), std::string::npos) << line;
  }
  EXPECT_NE(LineWith(list, {analysed}).find("\"is_on_server\":true"), std::string::npos) << list;
  EXPECT_NE(LineWith(list, {analysed}).find("\"submit_time\""), std::string::npos) << list;
  EXPECT_NE(LineWith(Run({"list"}).output, {analysed.substr(0, 16)}).find("timed out  0 undetermined"),
            std::string::npos)
      << Run({"list"}).output;
}

// "korvocfg://korvo5/Pendra/Enabled" 0 leaves the module working as usual
// but for IsAutoSandboxEnabled: capture, show and doctor tell the operator.
TEST_F(PendractlTest, DisabledPendraIsToldByCaptureShowAndDoctor) {
  const std::string disabled =
      "pendra is disabled (korvocfg://korvo5/Pendra/Enabled is 0): the module still keeps, checks and submits "
      "entries as usual; only IsAutoSandboxEnabled answers false, which tells a host to hold no files";
  for (const int enabled : {1, 0}) {
    SCOPED_TRACE(enabled);
    std::ofstream(data.root() / "data" / "settings.json")
        << "{\"korvodef://config/Pendra/IncidenceServer\": \"" << server.address()
        << "\", \"korvocfg://korvo5/Pendra/Enabled\": " << enabled << "}";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"capture", sample.string()}, {"show", sample.string()}}) {
      SCOPED_TRACE(command[0]);
      const ProgramResult result = Run(command);
      EXPECT_EQ(result.exit_code, 0) << result.output;
      EXPECT_NE(result.output.find("state         waiting"), std::string::npos) << result.output;
      EXPECT_EQ(result.output.find("pendractl: warning: " + disabled + "\n") != std::string::npos, enabled == 0)
          << result.output;
    }
    const ProgramResult doctor = Run({"doctor"});
    EXPECT_EQ(doctor.output.find("warning  pendra               " + disabled + "\n") != std::string::npos,
              enabled == 0)
        << doctor.output;
  }
}

// Files under the folder, whatever their depth.
size_t FilesUnder(const std::filesystem::path& folder) {
  size_t files = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) files += item.is_regular_file();
  return files;
}

// A file larger than a submission request can carry is refused before
// anything is read or written, and so are the others of the same command:
// the message library would write an empty request for it. The files are
// sparse, so they cost no disk.
TEST_F(PendractlTest, SubmitRefusesAFileLargerThanARequestCanCarry) {
  const std::filesystem::path submit_folder = data.root() / "data" / "KORVO Software" / "Korvo" / "submit";
  const std::string small = Capture(sample);
  struct Case {
    const char* name;
    uint64_t size;
    const char* message;  // after "pendractl: cannot submit PATH: "
  };
  // Names of one length, so the room the request's other fields take is
  // the same: a 32-byte hash, the name, the size and the framing of the
  // content take 59 of the 2147483647 bytes.
  const Case cases[] = {
      {"two-gib.exe", uint64_t{2} << 30, "file of 2147483648 bytes is larger than a request can carry (at most 2147483588)"},
      {"one-ove.exe", 2147483589, "file of 2147483589 bytes is larger than a request can carry (at most 2147483588)"},
      {"fourgib.exe", uint64_t{4} << 30, "file of 4294967296 bytes is larger than a request can carry (at most 2147483588)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path large = data.root() / c.name;
    std::ofstream(large, std::ios::binary).close();
    std::filesystem::resize_file(large, c.size);
    const ProgramResult submit = Run({"submit", sample.string(), large.string()});
    EXPECT_EQ(submit.exit_code, 2) << submit.output;
    EXPECT_EQ(submit.output, "pendractl: cannot submit " + large.string() + ": " + c.message + "\n");
    EXPECT_EQ(FilesUnder(submit_folder), 0u) << "nothing written";
    EXPECT_EQ(Run({"--json", "find", small}).output.find("submit_time"), std::string::npos) << "nothing submitted";
    std::filesystem::remove(large);
  }
}

// pendractl run with its address space capped at `bytes` (prlimit), as a
// machine short of memory runs it.
ProgramResult RunCapped(uint64_t bytes, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/usr/bin/prlimit", "--as=" + std::to_string(bytes), "--", PENDRACTL_PATH});
  return zel::platform::RunProgram(arguments);
}

// The least address space, in steps of `step`, under which `arguments` run
// to exit 0 or `success`: where the program and its runtime are in place.
uint64_t LeastSpace(const std::vector<std::string>& arguments, int success, uint64_t step) {
  for (uint64_t bytes = step;; bytes += step) {
    const int exit_code = RunCapped(bytes, arguments).exit_code;
    if (exit_code == success || bytes > (uint64_t{1} << 32)) return bytes;
  }
}

// Memory that runs out is told as such and with its own exit code, in the
// command line's set-up as in an import, wherever it runs out; never an
// abort, never a complaint about the input. Each case raises the cap step
// by step from where the program itself starts until the command succeeds.
TEST_F(PendractlTest, OutOfMemoryIsToldWithItsOwnCode) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // A sanitizer's shadow memory needs terabytes of address space: such a
  // build cannot start under any cap this test could try.
  if (RunCapped(1024 * kMiB, {"--version"}).exit_code != 0) {
    GTEST_SKIP() << "pendractl does not start with its address space capped at 1 GiB (a sanitizer build)";
  }
  // Arguments enough for the command line's parse to need megabytes.
  std::vector<std::string> many_arguments = {"list"};
  for (int i = 0; i < 6000; ++i) many_arguments.push_back("argument-" + std::string(90, 'x') + std::to_string(i));
  // A valid entry list of some megabytes.
  const std::filesystem::path list = data.root() / "large.json";
  {
    std::ofstream out(list);
    out << '[';
    for (int i = 0; i < 8000; ++i) {
      out << (i ? "," : "") << "{\"hash\":[" << (i & 127) << ',' << (i >> 7);
      for (int byte = 2; byte < 32; ++byte) out << ",7";
      out << "],\"file_paths\":[\"/a/folder/of/samples/with/a/long/name/sample-" << i << ".exe\"],\"signer\":\"Signer "
          << i << "\",\"inserted_count\":1}";
    }
    out << ']';
  }
  const std::vector<std::string> import = {"--data", (data.root() / "data").string(), "check-json", list.string()};

  const struct {
    const char* what;
    std::vector<std::string> ready;  // a command that needs all but what the case adds
    std::vector<std::string> arguments;
    int success;  // the exit code once memory suffices
    uint64_t step;
  } cases[] = {
      {"the command line's set-up", {"--version"}, many_arguments, 1, kMiB / 4},
      {"an import", {"--data", (data.root() / "data").string(), "list"}, import, 0, kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Below this the program, its runtime or the library cannot even be
    // loaded, which no program can tell.
    const uint64_t start = LeastSpace(c.ready, 0, kMiB / 4) + 2 * kMiB;
    int out_of_memory = 0;
    for (uint64_t bytes = start;; bytes += c.step) {
      const ProgramResult result = RunCapped(bytes, c.arguments);
      if (result.exit_code == c.success) break;
      ASSERT_EQ(result.exit_code, 7) << bytes << " bytes: " << result.output.substr(0, 300);
      EXPECT_EQ(result.output, "pendractl: out of memory\n") << bytes << " bytes";
      ++out_of_memory;
      ASSERT_LT(bytes, 4096 * kMiB) << "never succeeds";
    }
    EXPECT_GT(out_of_memory, 0) << "the cap never stopped the command";
    std::cout << c.what << ": out of memory under " << out_of_memory << " caps from " << start / kMiB << " MiB\n";
  }
}

}  // namespace
}  // namespace pendractl
