#include "framework/utils/file_content.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/utils/file_test_fixture.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

namespace fs = std::filesystem;
using exceptions::error;
using platform::Env;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(FilesTest, ReadsWholeFile) {
  // The length is given because a plain literal would end at the embedded zero.
  Write(L"data.bin", std::string("a\0b\xff", 4));
  EXPECT_THAT(get_file_content(Path(L"data.bin")), ElementsAre('a', 0, 'b', 0xff));
}

TEST_F(FilesTest, ReadsEmptyFileAsEmptyVector) {
  Write(L"empty", "");
  EXPECT_THAT(get_file_content(Path(L"empty")), IsEmpty());
}

TEST_F(FilesTest, MissingFileFailsWithTheLastErrorAndTheQuotedPath) {
  // The %s must come back unchanged, which holds because the path is an argument of the format and
  // not part of it. The non-ASCII letter checks the conversion to UTF-8.
  const std::wstring path = Path(L"missing \u00fc%s.bin");
  try {
    get_file_content(path);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(std::string(e.what()), "get_file_content '" + to_narrow(path) + "'");
  }
}

TEST_F(FilesTest, FileHeldOpenForWritingFailsWithSharingViolation) {
  Write(L"busy", "x");
  const std::wstring path = Path(L"busy");
  // Shares nothing, so any further open fails with 32 until reset() closes this handle; the same
  // path then reads normally.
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
  writer.reset();
  EXPECT_THAT(get_file_content(path), ElementsAre('x'));
}

TEST_F(FilesTest, TryReadingNoFileGivesFalseAndTheRestAsGetFileContent) {
  fs::create_directories(fs::path(Path(L"folder")));
  Write(L"file", "x");
  // The 'k' is a marker: content is assigned only after a successful open, so a false result must
  // leave it as it was.
  std::vector<uint8_t> content{'k'};
  // Three ways to have no file: a missing name, a folder, which has attributes but the directory
  // bit set, and a path below a folder that does not exist.
  for (const std::wstring& absent : {std::wstring(L"missing"), std::wstring(L"folder"), P(L"no|such|file")}) {
    EXPECT_FALSE(try_get_file_content(Path(absent), &content)) << to_narrow(absent);
    EXPECT_THAT(content, ElementsAre('k'));
  }
  EXPECT_TRUE(try_get_file_content(Path(L"file"), &content));
  EXPECT_THAT(content, ElementsAre('x'));

  unique_file writer =
      unique_file::open(Path(L"file"), platform::kGenericWrite, platform::kShareNone, platform::kOpenExisting, 0);
  ASSERT_TRUE(writer);
  try {
    // The failed open is followed by a look at the path, which finds a file. As 32 is not one of
    // the not-found codes, nothing is opened again and the error is thrown with its original code.
    try_get_file_content(Path(L"file"), &content);
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 32);
    EXPECT_EQ(std::string(e.what()), "get_file_content '" + to_narrow(Path(L"file")) + "'");
  }
}

// Read by name in a folder held open, a file reads as by its path, also
// after the folder was made again since it was opened (the name then finds
// nothing, the path does), and with a test's environment, which opens by
// the path.
TEST_F(FilesTest, TryReadingByNameInAHeldFolderReadsAsByThePath) {
  fs::create_directories(fs::path(Path(L"held")));
  Write(P(L"held|file"), "xy");
  Env* env = Env::Default();
  const platform::FolderHandle held = env->OpenFolder(Path(L"held"));
  std::vector<uint8_t> content{'k'};
  for (const std::wstring& absent : {std::wstring(L"missing"), std::wstring(L"")}) {
    EXPECT_FALSE(try_get_file_content_in(held, absent, join_path(Path(L"held"), absent), &content))
        << to_narrow(absent);
    EXPECT_THAT(content, ElementsAre('k'));
  }
  EXPECT_TRUE(try_get_file_content_in(held, L"file", Path(P(L"held|file")), &content));
  EXPECT_THAT(content, ElementsAre('x', 'y'));
  {
    CountingEnv counting;
    platform::ScopedEnvOverride override_env(&counting);
    // Emptied so that the bytes of the previous read cannot satisfy the check below.
    content.clear();
    EXPECT_TRUE(try_get_file_content_in(held, L"file", Path(P(L"held|file")), &content));
    EXPECT_THAT(content, ElementsAre('x', 'y'));
    EXPECT_EQ(counting.open_files, 0);
  }

  fs::remove_all(fs::path(Path(L"held")));
  fs::create_directories(fs::path(Path(L"held")));
  Write(P(L"held|file"), "z");
  EXPECT_TRUE(try_get_file_content_in(held, L"file", Path(P(L"held|file")), &content));
  // The old folder's file held "xy", so "z" proves that the read fell back from the held handle to
  // the path.
  EXPECT_THAT(content, ElementsAre('z'));
  env->CloseFolder(held);
}

// Another process that shares the folder makes the file between the open
// that missed it and the look at the path.
class MadeAfterTheOpenEnv : public CountingEnv {
 public:
  explicit MadeAfterTheOpenEnv(std::function<void()> make) : make_(std::move(make)) {}
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    const platform::FileHandle file = CountingEnv::OpenFile(path, access, share, disposition, flags);
    // Acts on the first open only, and only if it missed, so that the file is made once and the
    // second open goes through undisturbed.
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
  MadeAfterTheOpenEnv env([this] { Write(L"late", "x"); });
  platform::ScopedEnvOverride override_env(&env);
  std::vector<uint8_t> content;
  EXPECT_TRUE(try_get_file_content(Path(L"late"), &content));
  EXPECT_THAT(content, ElementsAre('x'));
  // The first open misses, the look then finds the file, and the one reopen reads it, well within
  // the limit of three.
  EXPECT_EQ(env.opens, 2);
  EXPECT_EQ(env.open_files, 0);
}

// The open of an existing file fails, and so does the look at its path that
// tells a missing file from one that cannot be read.
class UnseenFileEnv : public CountingEnv {
 public:
  UnseenFileEnv(uint32_t open_error, uint32_t look_error) : open_error_(open_error), look_error_(look_error) {}
  platform::FileHandle OpenFile(const std::wstring&, uint32_t, uint32_t, uint32_t, uint32_t) override {
    platform::SetLastError(open_error_);
    return platform::kInvalidFile;
  }
  uint32_t GetAttributes(const std::wstring&) override {
    platform::SetLastError(look_error_);
    return platform::kInvalidAttributes;
  }

 private:
  uint32_t open_error_;
  uint32_t look_error_;
};

// Only a look that finds nothing there (2, 3, or 206 for a name no file
// can have) lets a reader take the file for absent; a look that fails for
// another reason proves nothing, and the open's error is thrown.
TEST_F(FilesTest, TryReadingTakesAFileForAbsentOnlyWhenTheLookFindsNothing) {
  Write(L"file", "x");
  const std::wstring path = Path(L"file");
  struct Case {
    uint32_t open_error;
    uint32_t look_error;
    bool absent;
  };
  const Case cases[] = {{2, 2, true},      {3, 3, true},        {5, 3, true},  {206, 206, true},
                        {5, 5, false},     {5, 1117, false},    {2, 5, false}, {1117, 1117, false},
                        {32, 31, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("open fails with " + std::to_string(c.open_error) + ", the look with " +
                 std::to_string(c.look_error));
    UnseenFileEnv env(c.open_error, c.look_error);
    platform::ScopedEnvOverride override_env(&env);
    for (const bool in_folder : {false, true}) {
      std::vector<uint8_t> content{'k'};
      try {
        const bool found = in_folder ? try_get_file_content_in(platform::kInvalidFolder, L"", path, &content)
                                     : try_get_file_content(path, &content);
        EXPECT_TRUE(c.absent) << "taken for absent";
        EXPECT_FALSE(found);
      } catch (const error& e) {
        EXPECT_FALSE(c.absent) << e.what();
        EXPECT_EQ(e.code(), static_cast<int32_t>(c.open_error));
        EXPECT_EQ(std::string(e.what()), "get_file_content '" + to_narrow(path) + "'");
      }
      EXPECT_THAT(content, ElementsAre('k'));
    }
  }
}

// A folder on the way that may not be searched: the file is there, but
// neither an open nor a look reaches it. Root passes every permission, so
// the case is only made where the permission is honoured.
TEST_F(FilesTest, TryReadingInAFolderThatMayNotBeSearchedThrows) {
  fs::create_directories(fs::path(Path(L"closed")));
  Write(P(L"closed|file"), "x");
  const std::wstring path = Path(P(L"closed|file"));
  fs::permissions(fs::path(Path(L"closed")), fs::perms::none);
  std::error_code unseen;
  const bool honoured = !fs::exists(fs::path(path), unseen) && unseen;
  std::vector<uint8_t> content;
  if (honoured) {
    try {
      try_get_file_content(path, &content);
      ADD_FAILURE() << "no exception";
    } catch (const error& e) {
      EXPECT_EQ(e.code(), 5);
      EXPECT_EQ(std::string(e.what()), "get_file_content '" + to_narrow(path) + "'");
    }
  }
  fs::permissions(fs::path(Path(L"closed")), fs::perms::owner_all);
  if (!honoured) GTEST_SKIP() << "this user passes a folder's permissions (root), so no look fails here";
  EXPECT_TRUE(try_get_file_content(path, &content));
}

struct ReadFault {
  const char* name;
  int64_t size;       // the size GetFileSize reports; -1 for a failing call, 0 for the real size
  uint32_t read_error;  // the code a failing read leaves; 0 for reads that work
  uint32_t code;      // the code thrown
  const char* step;   // what the message says failed
  // Lets GoogleTest print the case by its name instead of dumping the bytes of the struct.
  friend void PrintTo(const ReadFault& fault, std::ostream* out) { *out << fault.name; }
};

class FaultyReadEnv : public CountingEnv {
 public:
  explicit FaultyReadEnv(const ReadFault& fault) : fault_(fault) {}
  bool GetFileSize(platform::FileHandle file, int64_t* size) override {
    if (fault_.size < 0) {
      platform::SetLastError(fault_.code);
      return false;
    }
    if (fault_.size > 0) {
      *size = fault_.size;
      return true;
    }
    return CountingEnv::GetFileSize(file, size);
  }
  bool ReadFile(platform::FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    if (fault_.read_error != 0) {
      platform::SetLastError(fault_.read_error);
      return false;
    }
    return CountingEnv::ReadFile(file, buffer, size, read);
  }

 private:
  ReadFault fault_;
};

class ReadFaultTest : public FilesTest, public ::testing::WithParamInterface<ReadFault> {};

// A person reading the error learns which file, which step and why; the
// code stays the failed call's. The file is closed on the way out.
TEST_P(ReadFaultTest, FailsNamingThePathTheStepAndTheReasonAndClosesTheFile) {
  Write(L"file %s.bin", "content");
  const std::wstring path = Path(L"file %s.bin");
  const ReadFault& fault = GetParam();
  const std::string expected = "get_file_content '" + to_narrow(path) + "': " + fault.step + ": " +
                               platform::ErrorText(fault.code);
  FaultyReadEnv env(fault);
  platform::ScopedEnvOverride override_env(&env);
  for (const char* reader : {"get_file_content", "try_get_file_content", "try_get_file_content_in"}) {
    SCOPED_TRACE(reader);
    try {
      std::vector<uint8_t> content;
      if (std::string(reader) == "get_file_content") {
        get_file_content(path);
      } else if (std::string(reader) == "try_get_file_content") {
        try_get_file_content(path, &content);
      } else {
        // Without a folder held the path is opened, through the wrapper.
        try_get_file_content_in(platform::kInvalidFolder, L"", path, &content);
      }
      ADD_FAILURE() << "no exception";
    } catch (const error& e) {
      EXPECT_EQ(e.code(), static_cast<int32_t>(fault.code));
      EXPECT_EQ(std::string(e.what()), expected);
      EXPECT_FALSE(platform::ErrorText(fault.code).empty());
    }
    EXPECT_EQ(env.open_files, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaultTest,
    ::testing::Values(ReadFault{"SizeFails", -1, 0, 5, "cannot get the file size"},
                      ReadFault{"SizeFailsWithAnIoError", -1, 0, 1117, "cannot get the file size"},
                      ReadFault{"FourGiB", int64_t{1} << 32, 0, 223, "the file is 4 GiB or larger"},
                      ReadFault{"Huge", int64_t{0x7fffffff} << 32, 0, 223, "the file is 4 GiB or larger"},
                      ReadFault{"ReadFailsWithAnIoError", 0, 1117, 1117, "cannot read the file"},
                      ReadFault{"ReadFailsWithADeviceFailure", 0, 31, 31, "cannot read the file"},
                      ReadFault{"ReadFailsWithAccessDenied", 0, 5, 5, "cannot read the file"},
                      ReadFault{"ReadFailsWithInvalidParameter", 0, 87, 87, "cannot read the file"},
                      ReadFault{"ReadFailsWithAReadFault", 0, 30, 30, "cannot read the file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A platform that hands out a few bytes per read still yields the whole file.
class ShortReadEnv : public platform::EnvWrapper {
 public:
  ShortReadEnv() : EnvWrapper(Env::Default()) {}
  bool ReadFile(platform::FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    // Caps each request at 3 bytes, so the ten-byte file arrives in four reads of 3, 3, 3 and 1. A
    // reader that stopped after the first would return "012".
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

}  // namespace
}  // namespace zel::utils
