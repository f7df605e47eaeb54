// pendrad's verdict store alone, on a real SQLite file in a temporary
// folder: what each sequence of verdicts and time-outs leaves, also after
// the store is opened again, and what it says when it cannot be used.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pendrad/verdict_store.h"

namespace pendrad {
namespace {

namespace fs = std::filesystem;

const Sha256 kHash(32, 0x5A);

class VerdictStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("pendrad-store-test-" + std::to_string(random()) + std::to_string(random()));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

struct Step {
  enum { resolved, timed_out, reopen } kind;
  int32_t verdict = 0;
  int64_t checked_at = 0;
};

TEST_F(VerdictStoreTest, EachSequenceLeavesItsLastVerdictAndTellsATimeOutFromAVerdict) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<StoredVerdict> left;  // learnt_ms is the step's index
  } cases[] = {
      {"nothing learnt", {}, std::nullopt},
      {"a verdict", {{Step::resolved, 2, 10}}, StoredVerdict{2, false, 0, 10}},
      {"a verdict outlives a reopening", {{Step::resolved, 2, 10}, {Step::reopen}}, StoredVerdict{2, false, 0, 10}},
      {"a later verdict replaces it", {{Step::resolved, 2, 10}, {Step::resolved, 1, 20}},
       StoredVerdict{1, false, 1, 20}},
      // The module reports its time-out's 0 as a verdict right after it.
      {"a time-out and the 0 of the same check", {{Step::timed_out, 0, 30}, {Step::resolved, 0, 30}},
       StoredVerdict{0, true, 0, 30}},
      {"a time-out outlives a reopening", {{Step::timed_out, 0, 30}, {Step::reopen}, {Step::resolved, 0, 30}},
       StoredVerdict{0, true, 0, 30}},
      {"a 0 of a later check is a verdict", {{Step::timed_out, 0, 30}, {Step::resolved, 0, 40}},
       StoredVerdict{0, false, 1, 40}},
      {"a verdict after a time-out", {{Step::timed_out, 0, 30}, {Step::resolved, 2, 30}},
       StoredVerdict{2, false, 1, 30}},
      {"a time-out after a verdict", {{Step::resolved, 1, 10}, {Step::timed_out, 0, 50}},
       StoredVerdict{0, true, 1, 50}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = (root_ / std::to_string(++round)).string();
    auto store = std::make_unique<VerdictStore>(folder);
    int64_t index = 0;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::resolved:
          EXPECT_TRUE(store->Resolved(kHash, step.verdict, step.checked_at, index++));
          break;
        case Step::timed_out:
          EXPECT_TRUE(store->TimedOut(kHash, step.checked_at, index++));
          break;
        case Step::reopen:
          store.reset();
          store = std::make_unique<VerdictStore>(folder);
          break;
      }
    }
    EXPECT_EQ(store->Find(kHash), c.left);
    EXPECT_EQ(store->Find(Sha256(32, 0x11)), std::nullopt);
    // What the copy in memory says, the file says.
    store.reset();
    EXPECT_EQ(VerdictStore(folder).Find(kHash), c.left);
  }
}

TEST_F(VerdictStoreTest, ItsFolderIsTheDaemonsAlone) {
  fs::create_directories(root_ / "state");
  fs::permissions(root_ / "state", fs::perms::all);
  VerdictStore store((root_ / "state").string());
  EXPECT_EQ(fs::status(root_ / "state").permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(root_ / "state" / "verdicts.sqlite"));
}

TEST_F(VerdictStoreTest, AStoreThatCannotBeUsedSaysWhichFileAndWhy) {
  fs::create_directories(root_);
  std::ofstream(root_ / "a-file") << "x";
  fs::create_directories(root_ / "garbage");
  std::ofstream(root_ / "garbage" / "verdicts.sqlite") << std::string(4096, 'g');
  const struct {
    std::string folder;
    std::string says;
  } cases[] = {
      {(root_ / "a-file" / "state").string(), "cannot create the state folder " + (root_ / "a-file" / "state").string()},
      {(root_ / "garbage").string(), "cannot use " + (root_ / "garbage" / "verdicts.sqlite").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    try {
      VerdictStore store(c.folder);
      ADD_FAILURE() << "opened";
    } catch (const VerdictStoreError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
    }
  }
}

TEST_F(VerdictStoreTest, ARowThatIsNoSha256IsLeftAlone) {
  const std::string folder = (root_ / "state").string();
  { VerdictStore(folder).Resolved(kHash, 2, 1, 1); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/verdicts.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO verdicts VALUES (x'0102', 2, 0, 1, 1);"
                         "INSERT INTO verdicts VALUES ('abc', 2, 0, 1, 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  VerdictStore store(folder);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.Find(kHash), (StoredVerdict{2, false, 1, 1}));
}

}  // namespace
}  // namespace pendrad
