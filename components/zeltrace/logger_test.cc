/*
 * Checks the logging library from the format of one line up to its module, with real files for the
 * logger and an in-memory environment for the configuration. The fixture gives each test a folder
 * of its own; a test builds a LogConfig on it, writes through a Logger and reads the log file
 * back, mostly while the logger still has it open, so a line has to reach the file before the
 * logging call returns. The format tests call FormatLine and AppendTimestamp directly with fixed
 * times, and the configuration tests feed FromEnvironment from lists, so neither depends on the
 * machine's own variables.
 */
#include "components/zeltrace/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/zeltrace/line_format.h"
#include "components/zeltrace/module.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/thread.h"

namespace zel::log::detail {
namespace {

namespace fs = std::filesystem;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("zeltrace_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    // The "logs" folder is not made here, so the first open of a log also exercises
    // RotatingLog::Reopen, which makes a missing folder and then opens the file a second time.
    log_path_ = folder_ / "logs" / "pendra.log";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The size limits stay at their defaults, 10 MiB and 5 files. Lines reads the current file
  // alone, so a test that wrote past 10 MiB would no longer see the lines rotated away.
  LogConfig FileConfig(int min_level = 0) const {
    LogConfig config;
    config.file_path = log_path_.wstring();
    config.min_level = min_level;
    return config;
  }

  // Binary mode keeps a carriage return that text mode would drop on Windows, so a wrong line
  // ending shows in the comparisons. A missing file gives an empty list, not an error.
  std::vector<std::string> Lines() const {
    std::ifstream in(log_path_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path folder_;
  fs::path log_path_;
};

// The text after "<time> <thread> <level> <channel>: ".
std::string TextOf(const std::string& line) { return line.substr(line.find(": ") + 2); }

// Closed between two lines, the file and its folder can be removed (on
// Windows too); the next line makes them again.
TEST_F(LoggerTest, ClosedFileIsOpenedAgainByTheNextLine) {
  auto logger = Logger::Create(FileConfig());
  ASSERT_TRUE(logger);
  logger->WriteText(1, "pendra", L"before");
  logger->CloseFile();
  fs::remove_all(log_path_.parent_path());
  // Append finds no open file here and calls Reopen: the first open fails for want of the folder,
  // the folder is made, and the second open creates the file.
  logger->WriteText(1, "pendra", L"after");
  const auto lines = Lines();
  // Just one line, because "before" went away with the removed folder.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "after");
}

TEST_F(LoggerTest, LineCarriesTimeThreadLevelChannelAndText) {
  auto logger = Logger::Create(FileConfig());
  ASSERT_TRUE(logger);
  const int64_t before = platform::RealSystemTime() / 10000;
  logger->WriteText(1, "pendra", L"File enabled. Hash: 00FF");
  const int64_t after = platform::RealSystemTime() / 10000;

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  const std::regex shape(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (\d+) 1 pendra: File enabled\. Hash: 00FF)");
  ASSERT_TRUE(std::regex_match(lines[0], match, shape)) << lines[0];
  // The line is formatted on the thread that calls WriteText, so its number has to be that of the
  // test's own thread.
  EXPECT_EQ(std::stoul(match[2]), platform::CurrentThreadId());

  std::string earliest, latest;
  AppendTimestamp(before * 10000, &earliest);
  AppendTimestamp(after * 10000, &latest);
  EXPECT_LE(earliest, match[1].str());  // the fixed-width form sorts by time
  EXPECT_GE(latest, match[1].str());
}

TEST(LineFormatTest, TimestampIsUtcWithMilliseconds) {
  const struct {
    // Counts units of 100 nanoseconds since 1970, 10000 to the millisecond: 17979491361230000 /
    // 10000 = 1797949136123, whose last three digits are the ".123" of the text. The negative case
    // needs division that rounds down: one millisecond before 1970 is second -1 plus 999
    // milliseconds, where rounding towards zero would give second 0 and a negative remainder.
    int64_t system_time;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {9518687999990000 + 9999, "2000-02-29T23:59:59.999Z"},  // a leap day; sub-millisecond units cut
      {17979491361230000, "2026-12-22T14:18:56.123Z"},
      {41075424000000000, "2100-03-01T00:00:00.000Z"},        // 2100 is no leap year
      {-10000, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendTimestamp(c.system_time, &text);
    EXPECT_EQ(text, c.text) << c.system_time;
  }
}

TEST(LineFormatTest, LineBreaksInTheTextStayOnOneLine) {
  std::string line;
  FormatLine(0, 7, 4, "vesk", "first\nsecond\r\nthird", &line);
  // The one raw line break left is the final "\n" that ends the line, so a reader can split the
  // log at newlines without cutting a message in two.
  EXPECT_EQ(line, "1970-01-01T00:00:00.000Z 7 4 vesk: first\\nsecond\\r\\nthird\n");
}

TEST(LineFormatTest, ControlCharactersAreEscapedSoThatALineShowsAsWritten) {
  const struct {
    // A std::string and not a char pointer, because one case holds a zero byte and needs its
    // length of 8 given. Literals are split where a hex escape would otherwise swallow the next
    // character, as in "\x9B" "2J", where 2 is a hex digit too.
    std::string text;
    std::string written;
  } cases[] = {
      {"C:\\a\nb\x1B[31m.exe", "C:\\a\\nb\\x1B[31m.exe"},   // a path with a newline and a terminal escape
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"tab\there\x7F\x01", "tab\\there\\x7F\\x01"},
      {"c1 \xC2\x9B" "2J \xC2\x85", "c1 \\u009B2J \\u0085"},     // CSI and NEL as UTF-8
      {"kept: \xC2\xA0 \xC3\xBC \\ \xE2\x80\xA8 \xC2", "kept: \xC2\xA0 \xC3\xBC \\ \xE2\x80\xA8 \xC2"},
  };
  for (const auto& c : cases) {
    std::string line;
    FormatLine(0, 7, 1, "pendra", c.text, &line);
    EXPECT_EQ(line, "1970-01-01T00:00:00.000Z 7 1 pendra: " + c.written + "\n") << c.written;
  }
  std::string line;
  // The channel goes through the same escaping as the text; a raw newline in it would break the
  // line just as well.
  FormatLine(0, 7, 1, "chan\nnel", "text", &line);
  EXPECT_EQ(line, "1970-01-01T00:00:00.000Z 7 1 chan\\nnel: text\n");
}

TEST_F(LoggerTest, FormattedLinesTakeWideArgumentsAndGoOutAsUtf8) {
  auto logger = Logger::Create(FileConfig());
  ASSERT_TRUE(logger);
  // Standard C reads a plain %s in a wide format as a narrow string, while callers here pass wide
  // ones; this pins that the logger takes them as wide on each platform.
  logger->WriteFormatted(1, "vesk", L"sending vesk transaction to %s", L"http://127.0.0.1:8714/v1/result");
  logger->WriteFormatted(1, "vesk", L"vesk transaction finished with status %u", 200u);
  logger->WriteText(0, "pendra", L"Pfad: C:\\Gr\u00FC\u00DFe\\\u65E5\u672C.exe");

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(TextOf(lines[0]), "sending vesk transaction to http://127.0.0.1:8714/v1/result");
  EXPECT_EQ(TextOf(lines[1]), "vesk transaction finished with status 200");
  EXPECT_EQ(TextOf(lines[2]), "Pfad: C:\\Gr\xC3\xBC\xC3\x9F" "e\\\xE6\x97\xA5\xE6\x9C\xAC.exe");
}

TEST_F(LoggerTest, ExceptionLineHoldsContextAndMessage) {
  auto logger = Logger::Create(FileConfig());
  ASSERT_TRUE(logger);
  logger->WriteException(4, "pendra", std::runtime_error("connection refused"),
                         "Cannot get data from Incident server");
  // A null context has to leave out the ": " separator as well, so the line's text is the message
  // alone.
  logger->WriteException(4, "pendra", std::runtime_error("no context"), nullptr);

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" 4 pendra: Cannot get data from Incident server: connection refused"),
            std::string::npos) << lines[0];
  EXPECT_EQ(TextOf(lines[1]), "no context");
}

TEST_F(LoggerTest, LinesBelowTheMinimumLevelAreDropped) {
  // The minimum is inclusive: with 1, level 1 is written and level 0 is not. The three level 0
  // calls below cover the three ways to write a line, and the exception among them shows that the
  // level given decides, not the kind of line.
  auto logger = Logger::Create(FileConfig(1));
  ASSERT_TRUE(logger);
  logger->WriteText(0, "pendra", L"level 0");
  logger->WriteFormatted(0, "pendra", L"formatted %d", 0);
  logger->WriteException(0, "pendra", std::runtime_error("level 0"), "context");
  logger->WriteText(1, "pendra", L"level 1");
  logger->WriteException(4, "pendra", std::runtime_error("level 4"), "context");

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(TextOf(lines[0]), "level 1");
  // TextOf cuts at the first ": ", the one that ends the channel, so the one between context and
  // message stays in the text.
  EXPECT_EQ(TextOf(lines[1]), "context: level 4");
}

TEST_F(LoggerTest, LinesOfManyThreadsNeverInterleave) {
  auto logger = Logger::Create(FileConfig());
  ASSERT_TRUE(logger);
  constexpr int kThreads = 16;
  // 16 * 200 = 3200 lines with 3000 characters of padding make 9,600,000 bytes, which leaves about
  // 276 bytes a line for the rest before the default limit of 10,485,760 is reached. Raising any
  // of these numbers may cause a rotation, and the count of lines below would then fail.
  constexpr int kLinesPerThread = 200;
  // Long lines, so that a torn write would show.
  const std::wstring padding(3000, L'x');

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        // Alternating the two calls makes plain and formatted lines compete for the same mutex and
        // the same line buffer.
        if (i % 2 == 0) {
          logger->WriteText(1, "pendra", L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) + L" " + padding);
        } else {
          logger->WriteFormatted(1, "vesk", L"thread %d line %d %s", t, i, padding.c_str());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // The pattern's x+ would also accept padding cut short; comparing with a space and all 3000
  // characters does not.
  const std::string tail = " " + std::string(padding.size(), 'x');
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+ 1 (pendra|vesk): thread (\d+) line (\d+) x+)");
  std::set<std::pair<int, int>> seen;
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line.substr(0, 120);
    ASSERT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0);
    // A pair seen before makes emplace return false. With 3200 lines and no pair repeated, no line
    // was lost or written twice.
    EXPECT_TRUE(seen.emplace(std::stoi(match[2]), std::stoi(match[3])).second);
  }
  EXPECT_EQ(seen.size(), lines.size());
}

TEST_F(LoggerTest, LogFolderAndFileArePrivateToTheOwner) {
  auto logger = Logger::Create(FileConfig());
  ASSERT_TRUE(logger);
  logger->WriteText(1, "pendra", L"private");

  // Masks out the owner's bits, so the test fails on any right left to the group or to others. The
  // folder checked is "logs", which the logger made; folder_ comes from the fixture and says
  // nothing about the logger.
  const auto others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(log_path_.parent_path()).permissions() & others, fs::perms::none);
  EXPECT_EQ(fs::status(log_path_).permissions() & others, fs::perms::none);
}

TEST_F(LoggerTest, AnExistingLogIsAppendedTo) {
  // The logger is a temporary destroyed at the end of the statement, so its file is closed before
  // the next statement opens it again, as when a program is restarted.
  Logger::Create(FileConfig())->WriteText(1, "pendra", L"first");
  Logger::Create(FileConfig())->WriteText(1, "pendra", L"second");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(TextOf(lines[0]), "first");
  EXPECT_EQ(TextOf(lines[1]), "second");
}

TEST_F(LoggerTest, ALogFileThatCannotBeOpenedTurnsLoggingOff) {
  LogConfig config;
  config.file_path = folder_.wstring();  // a folder, not a file
  EXPECT_FALSE(Logger::Create(config));
  config.to_stderr = true;
  // With standard error as a second destination the same unusable path no longer costs the logger,
  // only its file.
  EXPECT_TRUE(Logger::Create(config));
}

// ---- Configuration --------------------------------------------------------

struct FakeEnvironment {
  // The cases fill this struct by position, so the order of the fields matters to them. A name
  // that is listed twice yields its first value.
  std::vector<std::pair<std::wstring, std::wstring>> variables;
  bool data_folder_found = true;
  std::vector<std::pair<std::wstring, int32_t>> settings = {};

  LogConfig Config() const {
    // The lambdas hold a pointer to this object; that is enough because the LogConfig returned
    // carries plain values and none of the three functions.
    return LogConfig::FromEnvironment(
        [this](const std::wstring& name, std::wstring* value) {
          for (const auto& variable : variables) {
            if (variable.first == name) {
              *value = variable.second;
              return true;
            }
          }
          // False means not set, which is not the same as set to an empty text; the cases cover
          // both.
          return false;
        },
        [this]() -> std::wstring {
          // FromEnvironment has to absorb this and leave the default file out, so a machine
          // without a data folder can still log to standard error.
          if (!data_folder_found) throw std::runtime_error("no data folder");
          return L"/data/KORVO Software/Korvo";
        },
        [this](const wchar_t* key, int32_t* value) {
          for (const auto& setting : settings) {
            if (setting.first == key) {
              *value = setting.second;
              return true;
            }
          }
          return false;
        });
  }
};

TEST(LogConfigTest, DestinationsFromTheEnvironment) {
  // The default file is joined below the data folder with the platform's
  // separator; the rest of the texts are taken as given.
  const std::wstring sep(1, platform::PathSeparator());
  const std::wstring standard = L"/data/KORVO Software/Korvo" + sep + L"logs" + sep + L"pendra.log";
  const struct {
    FakeEnvironment environment;
    std::wstring file_path;
    bool to_stderr;
  } cases[] = {
      {{}, standard, false},
      {{{{L"PENDRA_LOG_FILE", L"/tmp/own.log"}}}, L"/tmp/own.log", false},
      {{{{L"PENDRA_LOG_FILE", L""}}}, standard, false},
      {{{{L"PENDRA_LOG_FILE", L"off"}}}, L"", false},
      {{{{L"PENDRA_LOG_FILE", L"None"}}}, L"", false},
      {{{{L"PENDRA_LOG_FILE", L"off"}, {L"PENDRA_LOG_STDERR", L"1"}}}, L"", true},
      {{{{L"PENDRA_LOG_STDERR", L"0"}}}, standard, false},
      {{{}, false}, L"", false},
      {{{{L"PENDRA_LOG_STDERR", L"1"}}, false}, L"", true},
  };
  for (const auto& c : cases) {
    const LogConfig config = c.environment.Config();
    EXPECT_EQ(config.file_path, c.file_path);
    EXPECT_EQ(config.to_stderr, c.to_stderr) << config.file_path.size();
    // The expected value comes from the table's own columns, so off() is checked against the rule
    // that no file and no standard error means off.
    EXPECT_EQ(config.off(), c.file_path.empty() && !c.to_stderr);
  }
}

TEST(LogConfigTest, MinimumLevelByNumberOrNameAndAnyOtherValueKeptForItsNotice) {
  // A name has to match in full, so "warn" and "warnings" are both refused, and a number has to
  // use up the whole text, so "1x" is too. 99999999999 is beyond an int. A refused value leaves
  // the level at 0 and is kept as it was typed.
  const struct {
    const wchar_t* text;
    int level;
    bool unreadable;
  } cases[] = {{L"4", 4, false},         {L"0", 0, false},        {L"-1", -1, false},    {L"+2", 2, false},
               {L"", 0, false},          {L"debug", 0, false},    {L"info", 1, false},   {L"notice", 2, false},
               {L"warning", 3, false},   {L"error", 4, false},    {L"WARNING", 3, false}, {L"Error", 4, false},
               {L"high", 0, true},       {L"1x", 0, true},        {L"warn", 0, true},    {L"warnings", 0, true},
               {L"99999999999", 0, true}};
  for (const auto& c : cases) {
    const LogConfig config = FakeEnvironment{{{L"PENDRA_LOG_LEVEL", c.text}}}.Config();
    EXPECT_EQ(config.min_level, c.level) << c.text;
    EXPECT_EQ(config.unreadable_level, c.unreadable ? c.text : L"") << c.text;
  }
  EXPECT_EQ(FakeEnvironment{}.Config().min_level, 0);
  EXPECT_EQ(FakeEnvironment{}.Config().unreadable_level, L"");
}

TEST(LogConfigTest, SizeLimitsFromTheEnvironmentOverTheSettingsFile) {
  // The two limits are settled separately: one case takes its size from the environment and its
  // count from the settings file. 4294967296 is 2 to the power of 32, so a size squeezed through
  // 32 bits would come out as 0. A refused settings value falls back to the default, just as a
  // refused variable falls back to the settings file.
  const struct {
    std::vector<std::pair<std::wstring, std::wstring>> variables;
    std::vector<std::pair<std::wstring, int32_t>> settings = {};
    int64_t max_bytes;
    int keep;
  } cases[] = {
      {{}, {}, 10 * 1024 * 1024, 5},
      {{{L"PENDRA_LOG_MAX_BYTES", L"100000"}, {L"PENDRA_LOG_KEEP", L"3"}}, {}, 100000, 3},
      {{}, {{L"korvodef://config/Zeltrace/MaxBytes", 200000}, {L"korvodef://config/Zeltrace/KeepFiles", 2}}, 200000, 2},
      {{{L"PENDRA_LOG_MAX_BYTES", L"100000"}},
       {{L"korvodef://config/Zeltrace/MaxBytes", 200000}, {L"korvodef://config/Zeltrace/KeepFiles", 2}}, 100000, 2},
      {{{L"PENDRA_LOG_MAX_BYTES", L"4294967296"}, {L"PENDRA_LOG_KEEP", L"1000"}}, {}, 4294967296, 1000},
      // Out of range or no number: the next source decides.
      {{{L"PENDRA_LOG_MAX_BYTES", L"0"}, {L"PENDRA_LOG_KEEP", L"1001"}},
       {{L"korvodef://config/Zeltrace/KeepFiles", 7}}, 10 * 1024 * 1024, 7},
      {{{L"PENDRA_LOG_MAX_BYTES", L"-5"}, {L"PENDRA_LOG_KEEP", L"many"}}, {}, 10 * 1024 * 1024, 5},
      {{{L"PENDRA_LOG_MAX_BYTES", L"99999999999999999999999"}}, {}, 10 * 1024 * 1024, 5},
      {{}, {{L"korvodef://config/Zeltrace/MaxBytes", -1}, {L"korvodef://config/Zeltrace/KeepFiles", 0}},
       10 * 1024 * 1024, 5},
  };
  for (const auto& c : cases) {
    const LogConfig config = FakeEnvironment{c.variables, true, c.settings}.Config();
    EXPECT_EQ(config.max_bytes, c.max_bytes) << c.variables.size() << " " << c.settings.size();
    EXPECT_EQ(config.keep, c.keep) << c.variables.size() << " " << c.settings.size();
  }
}

TEST(LogModuleTest, LoggingOffGivesAnEmptyLogger) {
  LogConfig to_stderr;
  to_stderr.to_stderr = true;
  std::shared_ptr<ILogger> logger;
  // The module is a temporary and gone after this statement; the logger lives on through the
  // reference handed out.
  LogModule(to_stderr).GetLogger(logger);
  ASSERT_TRUE(logger);

  FakeEnvironment environment{{{L"PENDRA_LOG_FILE", L"off"}}};
  // The variable still holds the logger from above, so this also shows that GetLogger clears it
  // rather than leaving it untouched.
  LogModule(environment.Config()).GetLogger(logger);
  EXPECT_FALSE(logger);
}

}  // namespace
}  // namespace zel::log::detail
