/*
 * Checks the file utilities against real files and folders below a test data folder, and against
 * Env wrappers that make chosen platform calls fail or misbehave. The fixtures prepare and inspect
 * files through std::filesystem and streams, which bypass an installed Env, while the functions
 * under test go through it. A fault test therefore makes its starting file first, installs its Env
 * with ScopedEnvOverride for the rest of the scope, makes the call, and then looks at the error
 * and at what is left on disk. Wrappers based on CountingEnv also count open handles, so a count
 * of 0 at the end shows that a call closed what it opened, even when it threw.
 */
#include "framework/utils/files.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "testing/test_data_folder.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

namespace fs = std::filesystem;
using exceptions::error;
using platform::Env;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// '|' in a case stands for the platform's separator.
std::wstring P(std::wstring text) {
  // Works on the by-value copy, so P(L"a|b") gives a\b on Windows and a/b on Linux; a text without
  // '|' comes back unchanged.
  std::replace(text.begin(), text.end(), L'|', platform::PathSeparator());
  return text;
}

// Gives each test its own fixture object; names passed to the helpers are relative to root_, and
// inner separators must already be the platform's (see P).
class FilesTest : public ::testing::Test {
 protected:
  // Uses join_path, which is itself under test, so a broken join_path shows up as failures all
  // over the FilesTest tests and not just in JoinPathTest.
  std::wstring Path(const std::wstring& name) const { return join_path(root_, name); }
  void Write(const std::wstring& name, const std::string& content) const {
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the caller opens it. Binary mode keeps line ends and zero bytes as
    // given; existing content is truncated.
    std::ofstream(fs::path(Path(name)), std::ios::binary) << content;
  }
  std::string Read(const std::wstring& name) const {
    // A file that cannot be opened reads as an empty string, so a test that needs to tell missing
    // from empty has to check existence as well.
    std::ifstream in(fs::path(Path(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay declared before root_: members are initialized in declaration order, and root_'s
  // initializer calls data_.root().
  testing::TestDataFolder data_;
  std::wstring root_ = data_.root().wstring();
};

// Counts open handles, so that tests can see every path closes its file.
class CountingEnv : public platform::EnvWrapper {
 public:
  // Wraps the default Env and not the current one, so calls that are not overridden reach the real
  // platform whatever override is installed.
  CountingEnv() : EnvWrapper(Env::Default()) {}
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share,
                                uint32_t disposition, uint32_t flags) override {
    platform::FileHandle file = EnvWrapper::OpenFile(path, access, share, disposition, flags);
    // A failed open hands out nothing to close, so counting it would leave the balance above 0 for
    // good.
    if (file != platform::kInvalidFile) ++open_files;
    return file;
  }
  void CloseFile(platform::FileHandle file) override {
    // Mirrors the check in OpenFile: closing kInvalidFile must not lower a count that its open
    // never raised.
    if (file != platform::kInvalidFile) --open_files;
    EnvWrapper::CloseFile(file);
  }
  // A plain int without locking, so an Env of this kind serves tests that work from a single
  // thread.
  int open_files = 0;
};

// ---- get_file_content ------------------------------------------------------

TEST_F(FilesTest, ReadsWholeFile) {
  // The length 4 is needed because of the zero byte: without it the string would end after "a" and
  // the test would not cover content past a zero.
  Write(L"data.bin", std::string("a\0b\xff", 4));
  EXPECT_THAT(get_file_content(Path(L"data.bin")), ElementsAre('a', 0, 'b', 0xff));
}

TEST_F(FilesTest, ReadsEmptyFileAsEmptyVector) {
  Write(L"empty", "");
  EXPECT_THAT(get_file_content(Path(L"empty")), IsEmpty());
}

TEST_F(FilesTest, MissingFileFailsWithTheLastErrorAndTheQuotedPath) {
  // The non-ASCII letter shows that the message holds the path as to_narrow converts it, and the
  // %s that the path is not taken for a format string.
  const std::wstring path = Path(L"missing \u00fc%s.bin");
  try {
    get_file_content(path);
    FAIL() << "no exception";
  } catch (const error& e) {
    // 2 is the Windows code for a missing file; the check has no platform branch, so the same code
    // is expected on Linux.
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(std::string(e.what()), "get_file_content '" + to_narrow(path) + "'");
  }
}

TEST_F(FilesTest, FileHeldOpenForWritingFailsWithSharingViolation) {
  Write(L"busy", "x");
  const std::wstring path = Path(L"busy");
  // Opened with no sharing at all, so any second open of the file conflicts with it for as long as
  // writer owns the handle.
  unique_file writer =
      unique_file::open(path, platform::kGenericWrite, platform::kShareNone, platform::kOpenExisting, 0);
  ASSERT_TRUE(writer);
  try {
    get_file_content(path);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 32);
    EXPECT_EQ(std::string(e.what()), "get_file_content '" + to_narrow(path) + "'");
  }
  // Reading works again once the handle is closed, which shows that the sharing conflict was the
  // sole cause of the failure.
  writer.reset();
  EXPECT_THAT(get_file_content(path), ElementsAre('x'));
}

TEST_F(FilesTest, TryReadingNoFileGivesFalseAndTheRestAsGetFileContent) {
  fs::create_directories(fs::path(Path(L"folder")));
  Write(L"file", "x");
  // The 'k' is a marker: a false result must leave the caller's vector as it was, not cleared.
  std::vector<uint8_t> content{'k'};
  // Three kinds of absence: a missing last part, a folder where a file is expected, and a path
  // whose parent folders are missing too.
  for (const std::wstring& absent : {std::wstring(L"missing"), std::wstring(L"folder"), P(L"no|such|file")}) {
    EXPECT_FALSE(try_get_file_content(Path(absent), &content)) << to_narrow(absent);
    EXPECT_THAT(content, ElementsAre('k'));
  }
  EXPECT_TRUE(try_get_file_content(Path(L"file"), &content));
  EXPECT_THAT(content, ElementsAre('x'));

  // A file that exists but is busy is not an absent one, so the sharing violation must come out as
  // an exception with get_file_content's text and not as false.
  unique_file writer =
      unique_file::open(Path(L"file"), platform::kGenericWrite, platform::kShareNone, platform::kOpenExisting, 0);
  ASSERT_TRUE(writer);
  try {
    try_get_file_content(Path(L"file"), &content);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 32);
    EXPECT_EQ(std::string(e.what()), "get_file_content '" + to_narrow(Path(L"file")) + "'");
  }
}

// Another process that shares the folder makes the file between the open
// that missed it and the look at the path.
class MadeAfterTheOpenEnv : public CountingEnv {
 public:
  explicit MadeAfterTheOpenEnv(std::function<void()> make) : make_(std::move(make)) {}
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    const platform::FileHandle file = CountingEnv::OpenFile(path, access, share, disposition, flags);
    // The increment comes first, so opens counts each call, while make_ runs at most once and only
    // when the very first open failed. The failed result is still returned, so the caller sees a
    // miss although the file now exists.
    if (++opens == 1 && file == platform::kInvalidFile) {
      // The open's error is what the caller reads, whatever the making set.
      const uint32_t error = platform::LastError();
      make_();
      platform::SetLastError(error);
    }
    return file;
  }
  int opens = 0;

 private:
  std::function<void()> make_;
};

TEST_F(FilesTest, TryReadingAFileMadeJustAfterTheOpenMissedItReadsIt) {
  // Write goes through a stream and not through the Env, so making the file neither re-enters
  // OpenFile nor adds to opens.
  MadeAfterTheOpenEnv env([this] { Write(L"late", "x"); });
  platform::ScopedEnvOverride override_env(&env);
  std::vector<uint8_t> content;
  EXPECT_TRUE(try_get_file_content(Path(L"late"), &content));
  EXPECT_THAT(content, ElementsAre('x'));
  // One open that missed the file and one after the look at the path found it; a count of 1 would
  // mean that the race was never played out.
  EXPECT_EQ(env.opens, 2);
  EXPECT_EQ(env.open_files, 0);
}

// One row of the fault table. A negative size makes GetFileSize fail, a positive one is reported
// in place of the real size, and 0 leaves the real size; code is the error expected from
// get_file_content.
struct ReadFault {
  const char* name;
  int64_t size;           // the size GetFileSize reports; -1 for a failing call
  bool read_fails;
  int32_t code;
  // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in failure
  // messages instead of the raw bytes of the structure.
  friend void PrintTo(const ReadFault& fault, std::ostream* out) { *out << fault.name; }
};

class FaultyReadEnv : public CountingEnv {
 public:
  explicit FaultyReadEnv(const ReadFault& fault) : fault_(fault) {}
  bool GetFileSize(platform::FileHandle file, int64_t* size) override {
    if (fault_.size < 0) {
      platform::SetLastError(platform::kErrorAccessDenied);
      return false;
    }
    // Reporting the size alone is enough to test the 4 GiB limit without a file that large on
    // disk.
    if (fault_.size > 0) {
      *size = fault_.size;
      return true;
    }
    return CountingEnv::GetFileSize(file, size);
  }
  bool ReadFile(platform::FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    if (fault_.read_fails) {
      platform::SetLastError(platform::kErrorReadFault);
      return false;
    }
    return CountingEnv::ReadFile(file, buffer, size, read);
  }

 private:
  ReadFault fault_;
};

class ReadFaultTest : public FilesTest, public ::testing::WithParamInterface<ReadFault> {};

// The open succeeds in these rows, so the message is empty, unlike the quoted path of a failed
// open. The handle count is checked after the catch, when unwinding has had to close the file.
TEST_P(ReadFaultTest, FailsWithEmptyMessageAndClosesTheFile) {
  Write(L"file", "content");
  FaultyReadEnv env(GetParam());
  platform::ScopedEnvOverride override_env(&env);
  try {
    get_file_content(Path(L"file"));
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), GetParam().code);
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_EQ(env.open_files, 0);
}

// 1 << 32 is 4294967296, the smallest size that is refused. In both large sizes the low 32 bits
// are 0, so code that cut the size to 32 bits would take the file for an empty one instead of
// failing with 223. The last argument turns each row's name into the test's suffix, so names must
// be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Faults, ReadFaultTest,
                         ::testing::Values(ReadFault{"SizeFails", -1, false, 5},
                                           ReadFault{"FourGiB", int64_t{1} << 32, false, 223},
                                           ReadFault{"Huge", int64_t{0x7fffffff} << 32, false, 223},
                                           ReadFault{"ReadFails", 0, true, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// A platform that hands out a few bytes per read still yields the whole file.
class ShortReadEnv : public platform::EnvWrapper {
 public:
  ShortReadEnv() : EnvWrapper(Env::Default()) {}
  bool ReadFile(platform::FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    // Asking for less than the caller did keeps the write inside its buffer. The ten bytes of the
    // test arrive as 3, 3, 3 and 1; a reader that took the first call for the whole file would end
    // with "012".
    return EnvWrapper::ReadFile(file, buffer, std::min<uint32_t>(size, 3), read);
  }
};

TEST_F(FilesTest, ShortReadsAreCompleted) {
  Write(L"file", "0123456789");
  ShortReadEnv env;
  platform::ScopedEnvOverride override_env(&env);
  const std::vector<uint8_t> content = get_file_content(Path(L"file"));
  EXPECT_EQ(std::string(content.begin(), content.end()), "0123456789");
}

// ---- join_path and name_part -------------------------------------------------

struct JoinCase {
  std::wstring folder, name, joined;
};

TEST(JoinPathTest, Cases) {
  // Rows spelled with '\' or '/' expect the same result on both platforms, since a separator
  // already there is kept, even two in a row; rows with '|' show which one is inserted. In the
  // first row the trailing space is trimmed, the name goes in before the closing quote, and the
  // quote is put back. A lone or unclosed quote does not enclose the folder and counts as an
  // ordinary character. The name is neither trimmed nor unquoted: " x " keeps its spaces.
  const JoinCase cases[] = {
      {P(L"\"C:|data\" "), L"x.json", P(L"\"C:|data|x.json\"")},
      {L"", L"x", L"x"},
      {L" \t ", L"x", L"x"},
      {L"C:\\data\\", L"\\x", L"C:\\data\\\\x"},
      {L"/data/", L"/x", L"/data//x"},
      {L"C:\\data\\", L"x", L"C:\\data\\x"},
      {L"/data/", L"x", L"/data/x"},
      {L"C:/data", L"\\x", L"C:/data\\x"},
      {P(L"\tC:|data  "), L"x", P(L"C:|data|x")},
      {P(L"C:|data"), L"", P(L"C:|data")},
      {P(L"C:|data"), L" x ", P(L"C:|data| x ")},
      {P(L"C:|data"), L"\"x\"", P(L"C:|data|\"x\"")},
      {L"\"\"", L"x", L"\"x\""},
      {L"\"", L"x", P(L"\"|x")},
      {P(L"\"C:|data"), L"x", P(L"\"C:|data|x")},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(join_path(c.folder, c.name), c.joined) << to_narrow(c.folder) << " + "
                                                     << to_narrow(c.name);
  }
}

TEST(NamePartTest, Cases) {
  // A backslash wins even when a slash comes later, so a\b/c gives b/c and not c. A path that ends
  // in a separator has an empty name part.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\a\\b.txt", L"b.txt"}, {L"C:/a/b.txt", L"b.txt"}, {L"a\\b/c", L"b/c"},
      {L"b.txt", L"b.txt"},        {L"/var/lib/x", L"x"},     {L"dir\\", L""},
      {L"", L""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(name_part(path), name) << to_narrow(path);
}

// ---- create_folder_chain -----------------------------------------------------

TEST_F(FilesTest, CreatesMissingFoldersOfAChain) {
  // The first folder exists already, so the chain has to pass over a failing creation before it
  // reaches the missing folders.
  fs::create_directory(fs::path(Path(L"a")));
  const std::wstring chain = Path(P(L"a|b|c"));
  EXPECT_TRUE(create_folder_chain(chain));
  EXPECT_TRUE(fs::is_directory(fs::path(chain)));
  // The error belongs to the last folder, c, which was new; a leftover 183 from the existing
  // folder a would be wrong here.
  EXPECT_EQ(platform::LastError(), 0u);
}

TEST_F(FilesTest, ExistingFolderChainLeavesAlreadyExists) {
  // Success and an error code go together here: the result says that the folder is there, the code
  // that this call did not make it.
  EXPECT_TRUE(create_folder_chain(root_));
  EXPECT_EQ(platform::LastError(), platform::kErrorAlreadyExists);
}

TEST_F(FilesTest, TrailingSeparatorIsAccepted) {
  // The check below leaves out the trailing separator, so y itself must have been made and not
  // just its parent.
  EXPECT_TRUE(create_folder_chain(Path(P(L"x|y|"))));
  EXPECT_TRUE(fs::is_directory(fs::path(Path(P(L"x|y")))));
}

TEST_F(FilesTest, FileInTheWayMakesTheChainFail) {
  Write(L"file", "x");
  // A file as the last part and a file used as a parent both leave no folder at the path, so both
  // give false, and the file must survive both calls.
  EXPECT_FALSE(create_folder_chain(Path(L"file")));
  EXPECT_FALSE(create_folder_chain(Path(P(L"file|sub"))));
  EXPECT_TRUE(fs::is_regular_file(fs::path(Path(L"file"))));
}

// ---- delete_file ---------------------------------------------------------------

TEST_F(FilesTest, DeletesReadOnlyFile) {
  Write(L"ro", "x");
  // Leaves the file without write permission, which on Windows sets the read-only attribute that
  // makes a plain deletion fail. On Linux deletion depends on the folder's permissions, so the
  // attribute is no obstacle there.
  fs::permissions(fs::path(Path(L"ro")), fs::perms::owner_read);
  EXPECT_TRUE(delete_file(Path(L"ro"), 1));
  EXPECT_FALSE(fs::exists(fs::path(Path(L"ro"))));
}

TEST_F(FilesTest, FolderMissingFileAndNoAttemptsAreNotDeleted) {
  fs::create_directory(fs::path(Path(L"folder")));
  Write(L"kept", "x");
  EXPECT_FALSE(delete_file(Path(L"folder"), 1));
  EXPECT_FALSE(delete_file(Path(L"missing"), 1));
  // With 0 attempts no deletion is tried, so the result is false although the file exists and
  // could be deleted.
  EXPECT_FALSE(delete_file(Path(L"kept"), 0));
  EXPECT_TRUE(fs::is_directory(fs::path(Path(L"folder"))));
  EXPECT_EQ(Read(L"kept"), "x");
}

// The first deletion fails as if another process held the file.
class BusyOnceEnv : public platform::EnvWrapper {
 public:
  BusyOnceEnv() : EnvWrapper(Env::Default()) {}
  bool DeleteFile(const std::wstring& path) override {
    // Counts each call, the failing one included, so deletions equals the number of attempts that
    // delete_file made.
    if (++deletions == 1) {
      platform::SetLastError(platform::kErrorSharingViolation);
      return false;
    }
    return EnvWrapper::DeleteFile(path);
  }
  int deletions = 0;
};

TEST_F(FilesTest, OneAttemptMeansOneDeletion) {
  Write(L"f", "x");
  BusyOnceEnv env;
  platform::ScopedEnvOverride override_env(&env);
  EXPECT_FALSE(delete_file(Path(L"f"), 1));
  EXPECT_EQ(env.deletions, 1);
  EXPECT_TRUE(fs::exists(fs::path(Path(L"f"))));
}

TEST_F(FilesTest, FurtherAttemptsRetryTheDeletion) {
  Write(L"f", "x");
  BusyOnceEnv env;
  platform::ScopedEnvOverride override_env(&env);
  // The first attempt gets the sharing violation and the second reaches the real platform, so this
  // test takes at least the one pause between attempts.
  EXPECT_TRUE(delete_file(Path(L"f"), 2));
  EXPECT_EQ(env.deletions, 2);
  EXPECT_FALSE(fs::exists(fs::path(Path(L"f"))));
}

// ---- delete_file_through ---------------------------------------------------------

TEST_F(FilesTest, DeletionThroughTheStagingFolderLeavesNothing) {
  Write(L"ro", "x");
  fs::permissions(fs::path(Path(L"ro")), fs::perms::owner_read);
  // The staging folder does not exist yet, so the call must create it, and the file is read-only,
  // so that attribute must not stop the deletion.
  EXPECT_TRUE(delete_file_through(Path(L"ro"), Path(L"staging")));
  EXPECT_FALSE(fs::exists(fs::path(Path(L"ro"))));
  EXPECT_TRUE(fs::is_directory(fs::path(Path(L"staging"))));
  EXPECT_TRUE(fs::is_empty(fs::path(Path(L"staging"))));

  fs::create_directory(fs::path(Path(L"folder")));
  EXPECT_FALSE(delete_file_through(Path(L"folder"), Path(L"staging")));
  EXPECT_FALSE(delete_file_through(Path(L"missing"), Path(L"staging")));
  EXPECT_TRUE(fs::is_directory(fs::path(Path(L"folder"))));
}

// A reader that shares deletion, as the unlocked readers of entry files do.
unique_file OpenSharingDeletion(const std::wstring& path) {
  // Sharing deletion is what lets Windows move or delete the file under this open handle; without
  // it the move into the staging folder would fail with a sharing violation.
  return unique_file::open(path, platform::kFileReadData, platform::kShareRead | platform::kShareDelete,
                           platform::kOpenExisting, 0);
}

TEST_F(FilesTest, DeletionFreesTheNameWhileAReaderHasTheFileOpen) {
  Write(L"f", "old");
  unique_file reader = OpenSharingDeletion(Path(L"f"));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(delete_file_through(Path(L"f"), Path(L"staging")));

  // The name is free at once: it names no file, and a new file takes it.
  std::vector<uint8_t> content;
  EXPECT_FALSE(try_get_file_content(Path(L"f"), &content));
  write_file_replacing(Path(L"f"), "new", 3, Path(L"staging"), {});
  EXPECT_EQ(Read(L"f"), "new");
  // The reader still reads what it opened.
  char buffer[8] = {};
  // The buffer is larger than the three bytes of "old", so the count that comes back shows the
  // whole content and nothing of the new file.
  uint32_t read = 0;
  ASSERT_TRUE(reader.env()->ReadFile(reader.get(), buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "old");

  // Must come before the check of the staging folder: Windows may keep the moved file's name there
  // until this last handle is closed.
  reader.reset();
  EXPECT_TRUE(fs::is_empty(fs::path(Path(L"staging"))));
}

// The staging folder cannot take the file: the file is deleted in place.
class NoMoveEnv : public platform::EnvWrapper {
 public:
  NoMoveEnv() : EnvWrapper(Env::Default()) {}
  // Fails the call that would move the file into the staging folder, with access denied, while
  // DeleteFile still reaches the real platform, so deletion in place can succeed.
  bool ReplaceFile(const std::wstring&, const std::wstring&) override {
    platform::SetLastError(platform::kErrorAccessDenied);
    return false;
  }
};

TEST_F(FilesTest, AFailedMoveDeletesInPlace) {
  Write(L"f", "x");
  NoMoveEnv env;
  platform::ScopedEnvOverride override_env(&env);
  EXPECT_TRUE(delete_file_through(Path(L"f"), Path(L"staging")));
  EXPECT_FALSE(fs::exists(fs::path(Path(L"f"))));
}

// ---- list_folder -----------------------------------------------------------------

TEST_F(FilesTest, EmptyAndMissingFoldersListNothing) {
  fs::create_directory(fs::path(Path(L"empty")));
  EXPECT_THAT(list_folder(Path(L"empty"), L"*", false, true), IsEmpty());
  EXPECT_THAT(list_folder(Path(L"missing"), L"*", true, false), IsEmpty());
  // A file passed as the folder cannot be listed either and gives an empty set, not an error and
  // not the file itself.
  Write(L"file", "x");
  EXPECT_THAT(list_folder(Path(L"file"), L"*", false, true), IsEmpty());
}

class ListFolderTest : public FilesTest {
 protected:
  // Makes the folders before the files, because an output stream does not create missing parents.
  // The names mix upper and lower case so that the order and the pattern matching can be told
  // apart.
  void SetUp() override {
    folder_ = Path(L"list");
    fs::create_directories(fs::path(join_path(folder_, P(L"sub|deeper"))));
    for (const std::wstring name : {L"c", L"a", L"B", L"ab.txt", L"sub|s1", L"sub|deeper|d1"}) {
      std::ofstream(fs::path(join_path(folder_, P(name)))) << "x";
    }
  }
  std::wstring In(const std::wstring& name) const { return join_path(folder_, P(name)); }
  std::wstring folder_;
};

TEST_F(ListFolderTest, FilesOnlyWithoutRecursionInOrdinalOrder) {
  // std::set orders by character code, so B (0x42) comes before a (0x61); an order without regard
  // to case would give a, ab.txt, B, c. The folder sub is left out because only files are asked
  // for.
  EXPECT_THAT(list_folder(folder_, L"*", false, true), ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c")));
}

TEST_F(ListFolderTest, FoldersAndRecursion) {
  EXPECT_THAT(list_folder(folder_, L"*", false, false),
              ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c"), In(L"sub")));
  // With files_only the folders are still entered, just not listed, so d1 two levels down appears
  // without sub or sub|deeper. It precedes s1 because "deeper" sorts before "s1".
  EXPECT_THAT(list_folder(folder_, L"*", true, true),
              ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c"), In(L"sub|deeper|d1"), In(L"sub|s1")));
  EXPECT_THAT(list_folder(folder_, L"*", true, false),
              ElementsAre(In(L"B"), In(L"a"), In(L"ab.txt"), In(L"c"), In(L"sub"), In(L"sub|deeper"),
                          In(L"sub|deeper|d1"), In(L"sub|s1")));
}

TEST_F(ListFolderTest, PatternAppliesInEveryFolder) {
  // A* finds a and ab.txt despite the case, and although recursion is on, sub is not entered
  // because its own name does not match.
  EXPECT_THAT(list_folder(folder_, L"A*", true, true), ElementsAre(In(L"a"), In(L"ab.txt")));
  EXPECT_THAT(list_folder(folder_, L"?", false, true), ElementsAre(In(L"B"), In(L"a"), In(L"c")));
  EXPECT_THAT(list_folder(folder_, L"*.txt", false, true), ElementsAre(In(L"ab.txt")));
  // "s*" reaches sub but not its subfolder deeper, whose name does not match.
  EXPECT_THAT(list_folder(folder_, L"s*", true, false), ElementsAre(In(L"sub"), In(L"sub|s1")));
}

// ---- file_version ------------------------------------------------------------------

// A minimal little-endian ELF64 file whose ".pendra_version" section holds
// a fixed file information record, as the build stamps binaries on Linux.
std::string StampedElfFile(uint32_t version_ms, uint32_t version_ls) {
  std::string file;
  auto put = [&file](uint64_t value, int bytes) {
    // Appends the low byte first, as the file's little-endian format needs: put(62, 2) adds 3E 00.
    for (int i = 0; i < bytes; ++i) file += static_cast<char>(value >> (8 * i));
  };
  const char names[] = "\0.pendra_version\0.shstrtab";  // 27 bytes with the final zero
  // The layout is fixed: a 64-byte header, the 52-byte record at 64, 27 bytes of names at 116, one
  // byte of padding, and three 64-byte section headers from 144. Changing the record or the names
  // means checking that they still end at or before 144, since the padding below is computed by an
  // unsigned subtraction.
  const uint64_t record_at = 64, names_at = record_at + 52, headers_at = 144;
  // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would
  // otherwise become part of the escape.
  file.append("\x7f" "ELF\x02\x01\x01", 7);
  file.append(9, '\0');
  put(2, 2), put(62, 2), put(1, 4), put(0, 8), put(0, 8), put(headers_at, 8);
  // The final 3 and 2 are the number of section headers and the index of the one that holds the
  // names; both must agree with the section calls at the end.
  put(0, 4), put(64, 2), put(0, 2), put(0, 2), put(64, 2), put(3, 2), put(2, 2);
  // Thirteen words of four bytes make up the 52 bytes that names_at and the section header count
  // on. The version pair appears twice because the record holds a file version and a product
  // version.
  for (uint32_t word : {0xFEEF04BDu, 0x00010000u, version_ms, version_ls, version_ms, version_ls, 0x3Fu, 0u, 0u,
                        1u, 0u, 0u, 0u}) {
    put(word, 4);
  }
  file.append(names, sizeof names);
  file.append(headers_at - file.size(), '\0');
  // Appends one section header of 64 bytes, the size announced in the file header; a field added
  // or dropped here would shift the headers after it.
  auto section = [&put](uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    put(name, 4), put(type, 4), put(0, 8), put(0, 8), put(offset, 8), put(size, 8), put(0, 4), put(0, 4);
    put(1, 8), put(0, 8);
  };
  // Section 0 is reserved in ELF, so the record is section 1 and the names are section 2. The
  // first argument is an offset into names: 1 skips the leading zero byte, and 17 skips
  // ".pendra_version" and its zero as well.
  section(0, 0, 0, 0);
  section(1, 1, record_at, 52);
  section(17, 3, names_at, sizeof names);
  return file;
}

TEST_F(FilesTest, FileVersionFromTheVersionResource) {
  // Each 32-bit word holds two numbers, the higher half first: 0x000A000B gives 10 and 11,
  // 0x000C000D gives 12 and 13. Four different values make a swapped half or word visible.
  Write(L"stamped.so", StampedElfFile(0x000A000B, 0x000C000D));
  const struct file_version version = file_version(Path(L"stamped.so"));
  EXPECT_EQ(version.major, 10);
  EXPECT_EQ(version.minor, 11);
  EXPECT_EQ(version.build, 12);
  EXPECT_EQ(version.revision, 13);
}

TEST_F(FilesTest, FileWithoutVersionResourceFails) {
  // The file exists but is no library, so the failure must come from the first step, looking for
  // the resource. For the missing file below just the exception type is checked.
  Write(L"plain.dll", "not a library");
  try {
    file_version(Path(L"plain.dll"));
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_STREQ(e.what(), "GetFileVersionInfoSizeW");
  }
  EXPECT_THROW(file_version(Path(L"missing.dll")), error);
}

// ---- write_file_replacing ----------------------------------------------------------

std::string StepName(replace_step step) {
  // Passed as the message function of a save, so what() of the exception names the failed step and
  // tests can compare it as text.
  switch (step) {
    case replace_step::create: return "create";
    case replace_step::write: return "write";
    case replace_step::replace: return "replace";
  }
  return "?";
}

class ReplaceTest : public FilesTest {
 protected:
  // Reads target_ and staging_ at the time of the call, so a test may point them elsewhere before
  // it saves.
  void Save(const std::string& content) {
    write_file_replacing(target_, content.data(), content.size(), staging_, StepName);
  }
  // The step and the code of the failure of a save.
  std::pair<std::string, int32_t> FailedSave(const std::string& content) {
    try {
      Save(content);
    } catch (const error& e) {
      return {e.what(), e.code()};
    }
    // A save that succeeds gives a pair that matches no expected failure, so the comparison in the
    // test fails with a readable text.
    return {"no exception", 0};
  }
  std::wstring target_ = Path(L"entry");
  // Two levels that do not exist at first, so the first save has to create a chain. Being below
  // root_ like target_, it meets the same-volume condition of the replacement.
  std::wstring staging_ = Path(P(L"staging|inner"));
};

TEST_F(ReplaceTest, CreatesAndReplacesTheFile) {
  Save("first");
  EXPECT_EQ(Read(L"entry"), "first");
  // Saving no bytes must still replace the old content with an empty file, not be skipped as
  // nothing to do.
  Save("");
  EXPECT_EQ(Read(L"entry"), "");
  Save("second");
  EXPECT_EQ(Read(L"entry"), "second");
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
}

TEST_F(ReplaceTest, StagingFolderRemovedBetweenSavesIsMadeAgain) {
  Save("first");
  // Removes the outer folder, so both levels have to be made again; a save that remembered having
  // created them would fail here.
  fs::remove_all(fs::path(Path(L"staging")));
  Save("second");
  EXPECT_EQ(Read(L"entry"), "second");
  EXPECT_TRUE(fs::is_directory(fs::path(staging_)));
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
}

// The first saves into a new folder race for its creation; none may fail.
TEST_F(ReplaceTest, ConcurrentFirstSavesAllMakeOrShareTheStagingFolder) {
  for (int round = 0; round < 20; ++round) {
    // Starting each round without the folder repeats the race; otherwise just the first round
    // would have a creation to compete for.
    fs::remove_all(fs::path(Path(L"staging")));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        // Each thread has its own target, so the staging folder is the one thing they compete for.
        const std::wstring target = Path(L"entry" + std::to_wstring(t));
        try {
          write_file_replacing(target, "x", 1, staging_, StepName);
        } catch (const error&) {
          // The error is caught inside the thread, because an exception that leaves a thread
          // function ends the whole process; the counter is atomic as several threads may raise
          // it.
          ++failures;
        }
      });
    }
    // All threads are joined before the assertion, which returns on failure: destroying a thread
    // that is still joinable would terminate the program.
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
  }
}

// Every write fails as on a full disk.
class FullDiskEnv : public CountingEnv {
 public:
  bool WriteFile(platform::FileHandle, const void*, uint32_t, uint32_t*) override {
    platform::SetLastError(platform::kErrorDiskFull);
    return false;
  }
};

TEST_F(ReplaceTest, FullDiskKeepsTheOldFileAndLeavesNoTemporaryFile) {
  // Saved before the faulty Env is installed, so there is old content to protect; under
  // FullDiskEnv this save would fail as well.
  Save("old");
  FullDiskEnv env;
  platform::ScopedEnvOverride override_env(&env);
  EXPECT_EQ(FailedSave("new"), std::make_pair(std::string("write"), 112));
  EXPECT_EQ(Read(L"entry"), "old");
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
  EXPECT_EQ(env.open_files, 0);
}

class FailingStepEnv : public CountingEnv {
 public:
  // Both faults start switched off, so the Env behaves like CountingEnv until a test selects the
  // step that is to fail.
  bool flush_fails = false, replace_fails = false;
  bool FlushFile(platform::FileHandle file) override {
    if (!flush_fails) return CountingEnv::FlushFile(file);
    platform::SetLastError(platform::kErrorIoDevice);
    return false;
  }
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    if (!replace_fails) return CountingEnv::ReplaceFile(from, to);
    platform::SetLastError(platform::kErrorAccessDenied);
    return false;
  }
};

TEST_F(ReplaceTest, FailedFlushOrReplacementKeepsTheOldFile) {
  Save("old");
  FailingStepEnv env;
  platform::ScopedEnvOverride override_env(&env);
  env.flush_fails = true;
  // A failed flush is reported as the write step, since the data may not have reached the disk;
  // 1117 is the code of the device error set above.
  EXPECT_EQ(FailedSave("new"), std::make_pair(std::string("write"), 1117));
  // The flush has to work again, or the second save would stop there and never reach the
  // replacement.
  env.flush_fails = false;
  env.replace_fails = true;
  EXPECT_EQ(FailedSave("new"), std::make_pair(std::string("replace"), 5));
  EXPECT_EQ(Read(L"entry"), "old");
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
  EXPECT_EQ(env.open_files, 0);
}

TEST_F(ReplaceTest, StagingFolderThatCannotBeCreatedFailsTheCreateStep) {
  // A plain file takes the name of the outer staging folder, so staging|inner cannot be made and
  // the save stops before any data is written.
  Write(L"staging", "a file in the way");
  EXPECT_EQ(FailedSave("new").first, "create");
  EXPECT_FALSE(fs::exists(fs::path(target_)));
}

TEST_F(ReplaceTest, MissingTargetFolderFailsTheReplaceStepAndCleansUp) {
  // A save creates its staging folder but not the target's folders. The temporary file is thus
  // fully written before the replacement fails with 3, path not found, and must then be removed.
  target_ = Path(P(L"no|such|entry"));
  const auto [step, code] = FailedSave("new");
  EXPECT_EQ(step, "replace");
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(fs::is_empty(fs::path(staging_)));
}

TEST_F(ReplaceTest, WithoutMessageTheErrorHasOnlyTheCode) {
  Save("old");
  FullDiskEnv env;
  platform::ScopedEnvOverride override_env(&env);
  try {
    // nullptr makes an empty std::function. Calling one throws std::bad_function_call, so the save
    // must test it first for the disk error 112 to come through.
    write_file_replacing(target_, "new", 3, staging_, nullptr);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 112);
    EXPECT_STREQ(e.what(), "");
  }
}

// What a process that ended mid-save left in the staging folder goes once
// it is old; a save under way, whose staged file is fresh, keeps its file.
TEST_F(ReplaceTest, StaleStagedFilesAreRemovedAndFreshOnesKept) {
  Save("first");  // makes the staging folder
  // One hour in units of 100 ns: 3600 seconds times 10000000 is 36000000000.
  constexpr int64_t kHour = int64_t{36000000000};
  // Builds a staged name for a chosen time, with the highest byte first so that the digits read as
  // the number: 36000000000 gives 0000000861c46800. The GUID is all zeros, so equal times give
  // equal names.
  const auto staged = [](int64_t time) {
    std::vector<uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(time >> shift));
    return to_hex(bytes, true) + L"-00000000-0000-0000-0000-000000000000.tmp";
  };
  // Taken once, so that the names rebuilt from it in the expected set are the same as those of the
  // files made here.
  const int64_t now = platform::RealSystemTime();
  const std::wstring fresh = staged_file_name();
  // Staged names are written in lower case: an old one in upper case is not ours.
  std::wstring upper_case = staged(now - 3 * kHour);
  // Changes the 16 time digits and nothing after them; in ASCII a lower-case letter lies 32 above
  // its capital.
  for (size_t i = 0; i < 16; ++i) {
    if (upper_case[i] >= L'a' && upper_case[i] <= L'f') upper_case[i] = static_cast<wchar_t>(upper_case[i] - 32);
  }
  // Should the time's digits hold no letter a to f, both names would be the same and the file
  // would rightly be deleted, so the test stops here instead of giving a misleading count.
  ASSERT_NE(upper_case, staged(now - 3 * kHour));
  // With a limit of one hour, the names two hours back and two hours ahead must go, while the
  // half-hour-old and the fresh one stay. The others stay because their names do not fit: no time
  // digits, letters that are not hexadecimal, or capitals.
  const std::wstring names[] = {fresh, staged(now - 2 * kHour), staged(now + 2 * kHour), staged(now - kHour / 2),
                                L"notes.tmp", L"zzzzzzzzzzzzzzzz-x.tmp", upper_case};
  for (const std::wstring& name : names) std::ofstream(fs::path(join_path(staging_, name))) << "x";
  // A folder whose name begins like an old staged file but has a further letter after ".tmp"; it
  // must be left alone.
  fs::create_directory(fs::path(join_path(staging_, staged(now - 2 * kHour) + L"d")));

  // The two deleted are those at two hours before and two hours after now; the set below names
  // everything else, so a wrong deletion shows even if the count happens to be right.
  EXPECT_EQ(remove_stale_staged_files(staging_, kHour), 2u);
  std::set<std::wstring> left;
  for (const auto& entry : fs::directory_iterator(fs::path(staging_))) left.insert(entry.path().filename().wstring());
  EXPECT_EQ(left, (std::set<std::wstring>{fresh, staged(now - kHour / 2), L"notes.tmp", L"zzzzzzzzzzzzzzzz-x.tmp",
                                          staged(now - 2 * kHour) + L"d", upper_case}));
  EXPECT_EQ(remove_stale_staged_files(Path(L"missing"), kHour), 0u);
}

}  // namespace
}  // namespace zel::utils
