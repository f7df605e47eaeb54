/*
 * Runs RotatingLog against real files in a temporary folder and judges it by what is on disk
 * afterwards. The fixture gives each test its own folder and reads the kept files back from oldest
 * to newest, so the joined lines can be compared with what was appended. Numbered lines make a
 * lost, repeated or misplaced line visible, both for a single writer and for several threads that
 * open the same path.
 */
#include "components/zeltrace/rotating_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zel::log::detail {
namespace {

namespace fs = std::filesystem;

class RotatingLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs at the same time out of each other's folders. Only folder_ is
    // made here; the "logs" folder below it is left for the log to create.
    folder_ = fs::temp_directory_path() / ("zeltrace_rotation_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    path_ = folder_ / "logs" / "pendra.log";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The log files, oldest first: "pendra.log.<keep-1>" ... "pendra.log.1",
  // "pendra.log"; a gap in the numbers ends the list.
  std::vector<fs::path> Files() const {
    std::vector<fs::path> files;
    if (!fs::exists(path_.parent_path())) return files;
    for (int number = 1;; ++number) {
      const fs::path rotated = path_.string() + "." + std::to_string(number);
      if (!fs::exists(rotated)) break;
      // Counting up from .1 meets the newer files first, so inserting at the front turns the order
      // round: .1 then .2 becomes .2, .1.
      files.insert(files.begin(), rotated);
    }
    if (fs::exists(path_)) files.push_back(path_);
    return files;
  }
  // Counts whatever the folder holds, so a result above Files().size() reveals a stray file or a
  // gap in the numbers. The folder must exist, or the iterator throws.
  size_t FilesInFolder() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()));
  }
  static std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Every line of the kept files, oldest first.
  std::vector<std::string> AllLines() const {
    std::vector<std::string> lines;
    for (const fs::path& file : Files()) {
      for (std::string& line : Lines(file)) lines.push_back(std::move(line));
    }
    return lines;
  }

  fs::path folder_;
  fs::path path_;
};

std::string NumberedLine(const std::string& writer, int number) {
  return writer + " line " + std::to_string(number) + " " + std::string(40, 'x') + "\n";
}

TEST_F(RotatingLogTest, KeepsAtMostKeepFilesEachWithinTheLimitAndTheNewestLinesInOrder) {
  const struct {
    int64_t max_bytes;
    int keep;
  } cases[] = {{1000, 1}, {1000, 2}, {1000, 5}, {64, 3}, {100000, 5}};
  for (const auto& c : cases) {
    fs::remove_all(path_.parent_path());
    auto log = RotatingLog::Open(path_.wstring(), c.max_bytes, c.keep);
    ASSERT_TRUE(log);
    constexpr int kLines = 400;
    for (int i = 0; i < kLines; ++i) log->Append(NumberedLine("one", i));

    const auto files = Files();
    EXPECT_LE(files.size(), static_cast<size_t>(c.keep)) << c.max_bytes << " " << c.keep;
    EXPECT_EQ(FilesInFolder(), files.size()) << "a file outside the numbering";
    for (const fs::path& file : files) EXPECT_LE(static_cast<int64_t>(fs::file_size(file)), c.max_bytes) << file;
    // What is kept is the end of what was written, without gaps.
    const auto lines = AllLines();
    // Without this check an empty log would pass, as the loop below would compare nothing.
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i] + "\n", NumberedLine("one", kLines - static_cast<int>(lines.size()) + static_cast<int>(i)));
    }
  }
}

TEST_F(RotatingLogTest, ALineLongerThanTheLimitGoesWholeIntoAFileOfItsOwn) {
  auto log = RotatingLog::Open(path_.wstring(), 100, 3);
  ASSERT_TRUE(log);
  log->Append("short\n");
  // With its newline this is 251 bytes against a limit of 100. Keeping 3 files is just enough to
  // leave the short lines before and after it on disk.
  log->Append(std::string(250, 'L') + "\n");
  log->Append("after\n");
  const auto files = Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(Lines(files[0]), std::vector<std::string>{"short"});
  EXPECT_EQ(Lines(files[1]), std::vector<std::string>{std::string(250, 'L')});
  EXPECT_EQ(Lines(files[2]), std::vector<std::string>{"after"});
}

// Two opens of one file rotate as two processes do: each writer appends
// without a lock and notices when the other has renamed the file away.
TEST_F(RotatingLogTest, WritersSharingOneFileLoseAndRepeatNoLine) {
  constexpr int64_t kMaxBytes = 2000;
  constexpr int kWriters = 3;
  constexpr int kLinesPerWriter = 1500;
  constexpr int kKeep = 1000;  // enough for every line to stay
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto log = RotatingLog::Open(path_.wstring(), kMaxBytes, kKeep);
      ASSERT_TRUE(log);
      for (int i = 0; i < kLinesPerWriter; ++i) log->Append(NumberedLine("writer" + std::to_string(w), i));
    });
  }
  for (auto& writer : writers) writer.join();

  std::map<std::string, int> seen;
  // The longest line: 59 bytes with its newline, as numbers reach 1499. The bound below is thus
  // 2000 + 2 * 59 = 2118 bytes.
  const size_t line_size = NumberedLine("writer0", 1000).size();
  for (const fs::path& file : Files()) {
    // Past the limit only by the lines that others added between their
    // size check and the rotation.
    EXPECT_LE(fs::file_size(file), kMaxBytes + (kWriters - 1) * line_size) << file;
    for (const std::string& line : Lines(file)) ++seen[line];
  }
  EXPECT_EQ(FilesInFolder(), Files().size());
  // 4500 different lines mean that none is missing; a torn line would add a key of its own, and a
  // repeated one is caught by its count.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesPerWriter));
  for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << line;
}

TEST_F(RotatingLogTest, AFolderRemovedUnderTheLogIsMadeAgainAtTheNextLine) {
  auto log = RotatingLog::Open(path_.wstring(), 100000, 5);
  ASSERT_TRUE(log);
  log->Append("before\n");
  fs::remove_all(path_.parent_path());
  log->Append("after\n");
  EXPECT_EQ(Lines(path_), std::vector<std::string>{"after"});
}

TEST_F(RotatingLogTest, ALogThatCannotBeOpenedIsNone) {
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // Open needs a folder of that name.
  std::ofstream(folder_ / "file") << "a file where the log's folder should be";
  EXPECT_FALSE(RotatingLog::Open((folder_ / "file" / "pendra.log").wstring(), 100000, 5));
  EXPECT_FALSE(RotatingLog::Open(folder_.wstring(), 100000, 5));  // a folder
}

}  // namespace
}  // namespace zel::log::detail
