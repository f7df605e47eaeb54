/*
 * Checks whole-file reads on real files in the fixture's folder and under environments that inject
 * faults. ScopedEnvOverride makes such an environment the current one for a scope, which is how it
 * reaches functions that take no environment as a parameter. The fake environments change single
 * calls and forward the rest to their base. Those built on CountingEnv also let a test check,
 * through open_files, that no file stays open after a success or a throw.
 */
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

// One injected fault and the error code it must lead to. A size of 0 means that the real size is
// reported.
struct ReadFault {
  const char* name;
  int64_t size;           // the size GetFileSize reports; -1 for a failing call
  bool read_fails;
  int32_t code;
  // Lets GoogleTest print the case by its name instead of dumping the bytes of the struct.
  friend void PrintTo(const ReadFault& fault, std::ostream* out) { *out << fault.name; }
};

// Fails or fakes the calls made after a successful open, setting the last error as a real failure
// would, since the code under test reads its error code from there.
class FaultyReadEnv : public CountingEnv {
 public:
  explicit FaultyReadEnv(const ReadFault& fault) : fault_(fault) {}
  bool GetFileSize(platform::FileHandle file, int64_t* size) override {
    if (fault_.size < 0) {
      platform::SetLastError(platform::kErrorAccessDenied);
      return false;
    }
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

// These faults strike after the open, so unlike an open failure they carry no path in the message.
// The handle must still be closed while the exception unwinds.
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

// FourGiB is the smallest size refused: 2^32 shifted right by 32 gives 1, while one byte less
// gives 0. The size is checked before the buffer is resized, so the two large cases allocate
// nothing of that size. ReadFails keeps the real 7 bytes, because with an empty file the loop
// would never call ReadFile.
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
