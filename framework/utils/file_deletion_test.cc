/*
 * Checks both ways of deleting a file on real files in the fixture's private folder. Faults come
 * from EnvWrapper subclasses that override one call and leave the others to the default Env; a
 * ScopedEnvOverride installs them, and the code under test picks them up through Env::Current().
 * Setup and checks use std::filesystem and streams, so an injected fault does not reach them.
 */
#include "framework/utils/file_deletion.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/file_content.h"
#include "framework/utils/file_replacement.h"
#include "framework/utils/file_test_fixture.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/unique_file.h"

namespace zel::utils {
namespace {

namespace fs = std::filesystem;
using platform::Env;

// ---- delete_file ---------------------------------------------------------------

TEST_F(FilesTest, DeletesReadOnlyFile) {
  Write(L"ro", "x");
  fs::permissions(fs::path(Path(L"ro")), fs::perms::owner_read);
  EXPECT_TRUE(delete_file(Path(L"ro"), 1));
  EXPECT_FALSE(fs::exists(fs::path(Path(L"ro"))));
}

TEST_F(FilesTest, FolderMissingFileAndNoAttemptsAreNotDeleted) {
  fs::create_directory(fs::path(Path(L"folder")));
  Write(L"kept", "x");
  EXPECT_FALSE(delete_file(Path(L"folder"), 1));
  EXPECT_FALSE(delete_file(Path(L"missing"), 1));
  // Zero attempts end at the same check as a folder or a missing path, before the attributes are
  // cleared or a deletion is tried.
  EXPECT_FALSE(delete_file(Path(L"kept"), 0));
  EXPECT_TRUE(fs::is_directory(fs::path(Path(L"folder"))));
  EXPECT_EQ(Read(L"kept"), "x");
}

// The first deletion fails as if another process held the file.
class BusyOnceEnv : public platform::EnvWrapper {
 public:
  BusyOnceEnv() : EnvWrapper(Env::Default()) {}
  bool DeleteFile(const std::wstring& path) override {
    // Counted before the outcome is decided, so failed calls are included: call 1 fails without
    // touching the file, call 2 reaches the wrapped Env.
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
  // Declared after env, and so destroyed before the object it points to.
  platform::ScopedEnvOverride override_env(&env);
  EXPECT_FALSE(delete_file(Path(L"f"), 1));
  EXPECT_EQ(env.deletions, 1);
  EXPECT_TRUE(fs::exists(fs::path(Path(L"f"))));
}

TEST_F(FilesTest, FurtherAttemptsRetryTheDeletion) {
  Write(L"f", "x");
  BusyOnceEnv env;
  platform::ScopedEnvOverride override_env(&env);
  // The failed first attempt leaves one more, so this call sleeps once for 200 ms before it
  // succeeds.
  EXPECT_TRUE(delete_file(Path(L"f"), 2));
  EXPECT_EQ(env.deletions, 2);
  EXPECT_FALSE(fs::exists(fs::path(Path(L"f"))));
}

// ---- delete_file_through ---------------------------------------------------------

TEST_F(FilesTest, DeletionThroughTheStagingFolderLeavesNothing) {
  Write(L"ro", "x");
  fs::permissions(fs::path(Path(L"ro")), fs::perms::owner_read);
  // The staging folder does not exist yet: the first move fails for want of it, the folder is
  // made, and the second move succeeds.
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
  // Without kShareDelete, Windows would refuse to move or delete the file while this handle is
  // open.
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
  uint32_t read = 0;
  ASSERT_TRUE(reader.env()->ReadFile(reader.get(), buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "old");

  // On Windows the moved file goes only when its last handle closes, so the staging folder is
  // checked after the reset, not before.
  reader.reset();
  EXPECT_TRUE(fs::is_empty(fs::path(Path(L"staging"))));
}

// The staging folder cannot take the file: the file is deleted in place.
class NoMoveEnv : public platform::EnvWrapper {
 public:
  NoMoveEnv() : EnvWrapper(Env::Default()) {}
  // The code is access denied, not path not found, so delete_file_through neither makes the folder
  // nor repeats the move, but goes straight to delete_file on the original path.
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

}  // namespace
}  // namespace zel::utils
