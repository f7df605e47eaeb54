// The sample folder: each sample once under its SHA-256, for the service's
// user only, within the size cap and the quota; a failed write leaves
// nothing under the sample's name and gives its bytes back to the quota.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "server/protocol/hex_text.h"
#include "server/samples/sample_store.h"
#include "server/sha256_test.h"
#include "server/temporary_folder_test.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

using testing::Sha256Of;
using testing::TemporaryFolder;

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own temporary folder, with the samples in a subfolder of it. The folder
// member must stay declared before samples_folder, whose initializer uses it.
class SampleStoreTest : public ::testing::Test {
 protected:
  // Builds the expected path without asking the store, so a change to the naming scheme fails the
  // tests.
  std::filesystem::path SamplePath(const std::string& content) const { return folder.path() / "samples" / ToHex(Sha256Of(content)); }
  TemporaryFolder folder;
  std::string samples_folder = (folder.path() / "samples").string();
};

TEST_F(SampleStoreTest, ASampleIsStoredOnceForTheServiceAloneAndNeverExecutable) {
  SampleStore store(samples_folder, 100, 1000);
  const std::string content = "MZ sample bytes";
  EXPECT_FALSE(store.Has(Sha256Of(content)));
  EXPECT_EQ(store.Put(Sha256Of(content), content), SampleOutcome::stored);
  EXPECT_TRUE(store.Has(Sha256Of(content)));
  EXPECT_EQ(ReadAll(SamplePath(content)), content);
  // Compares the whole permission set: 0700 for the folder here and 0600 for the sample below, so
  // one extra bit for group or others, or an executable sample, fails.
  EXPECT_EQ(std::filesystem::status(samples_folder).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(SamplePath(content)).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  EXPECT_EQ(store.Put(Sha256Of(content), content), SampleOutcome::already_stored);
  // Still 15 bytes after two calls: the repeated one reserved nothing.
  EXPECT_EQ(store.used_bytes(), content.size());
  size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(samples_folder)) files += item.is_regular_file();
  // A single file also shows that no temporary one was left beside the sample.
  EXPECT_EQ(files, 1u);
}

TEST_F(SampleStoreTest, RefusesContentOfAnotherHashOverTheCapAndOverTheQuota) {
  // A cap of 10 bytes per sample and a quota of 25, so two full-sized samples fit and a third does
  // not.
  SampleStore store(samples_folder, 10, 25);
  // "forged" is within the cap, so it is the hash check that refuses it.
  EXPECT_EQ(store.Put(Sha256Of("real"), "forged"), SampleOutcome::wrong_hash);
  EXPECT_EQ(store.Put(Sha256Of(std::string(11, 'x')), std::string(11, 'x')), SampleOutcome::too_large);
  EXPECT_EQ(store.Put(Sha256Of(std::string(10, 'a')), std::string(10, 'a')), SampleOutcome::stored);
  EXPECT_EQ(store.Put(Sha256Of(std::string(10, 'b')), std::string(10, 'b')), SampleOutcome::stored);
  // 20 bytes are stored, and 10 more would make 30, over the quota of 25.
  EXPECT_EQ(store.Put(Sha256Of(std::string(10, 'c')), std::string(10, 'c')), SampleOutcome::store_full);
  // 20 + 5 is exactly 25: the quota may be filled to the last byte, and an earlier store_full does
  // not block a smaller sample.
  EXPECT_EQ(store.Put(Sha256Of(std::string(5, 'd')), std::string(5, 'd')), SampleOutcome::stored);
  EXPECT_EQ(store.used_bytes(), 25u);
  EXPECT_FALSE(store.Has(Sha256Of("real")));
  EXPECT_FALSE(store.Has(Sha256Of("forged")));
  EXPECT_FALSE(std::filesystem::exists(SamplePath(std::string(10, 'c'))));
}

TEST_F(SampleStoreTest, ARestartCountsWhatIsStoredAndRemovesCutShortWrites) {
  { SampleStore store(samples_folder, 100, 30); ASSERT_EQ(store.Put(Sha256Of(std::string(20, 'a')), std::string(20, 'a')), SampleOutcome::stored); }
  // Plants a leftover under the name pattern that Put gives its temporary files.
  std::ofstream(folder.path() / "samples" / (ToHex(Sha256Of("b")) + ".partial-7"), std::ios::binary) << "half";
  SampleStore store(samples_folder, 100, 30);
  // 20 and not 24: the four bytes of the leftover are not counted.
  EXPECT_EQ(store.used_bytes(), 20u);
  // Refused only if the new store counted the first one's sample: 20 + 20 is over 30, while 20
  // alone would fit.
  EXPECT_EQ(store.Put(Sha256Of(std::string(20, 'c')), std::string(20, 'c')), SampleOutcome::store_full);
  size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(samples_folder)) files += item.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A disk that fills up during the write.
class FullDiskEnv : public zel::platform::EnvWrapper {
 public:
  // Wraps the default environment, so creating, closing and deleting files still work and only
  // writes fail.
  FullDiskEnv() : EnvWrapper(zel::platform::Env::Default()) {}
  bool WriteFile(zel::platform::FileHandle, const void*, uint32_t, uint32_t* written) override {
    *written = 0;
    zel::platform::SetLastError(112);  // ERROR_DISK_FULL
    return false;
  }
};

TEST_F(SampleStoreTest, AFailedWriteLeavesNothingAndGivesItsBytesBack) {
  // Built before the override, so the failing environment touches only the Put below.
  SampleStore store(samples_folder, 100, 100);
  const std::string content(40, 'z');
  {
    // Declared before the override that points to it, so it outlives it. The end of this block
    // brings the working environment back for the checks and the last Put.
    FullDiskEnv env;
    zel::platform::ScopedEnvOverride override_env(&env);
    try {
      store.Put(Sha256Of(content), content);
      FAIL() << "stored on a full disk";
    } catch (const zel::exceptions::error& e) {
      // The text is matched up to the slash because a temporary file name follows. "Cannot write"
      // shows that the write step failed, not the creation or the rename.
      EXPECT_NE(std::string(e.what()).find("pendra::server::SampleStore::Put: Cannot write " + samples_folder + "/"),
                std::string::npos)
          << e.what();
    }
  }
  // The 40 bytes reserved before the write have been returned.
  EXPECT_EQ(store.used_bytes(), 0u);
  EXPECT_FALSE(store.Has(Sha256Of(content)));
  EXPECT_TRUE(std::filesystem::is_empty(samples_folder));
  // The same content is accepted once writes work again, so the failure left nothing that blocks a
  // retry.
  EXPECT_EQ(store.Put(Sha256Of(content), content), SampleOutcome::stored);
}

}  // namespace
}  // namespace pendra::server
