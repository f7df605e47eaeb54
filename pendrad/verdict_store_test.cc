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
    // The path is only chosen here, not created, so that tests also see the store make its folder.
    // The random numbers keep runs side by side apart.
    root_ = fs::temp_directory_path() / ("pendrad-store-test-" + std::to_string(random()) + std::to_string(random()));
  }
  void TearDown() override {
    // The error_code overload reports a failed removal here instead of throwing, so that cleaning
    // up does not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// One call on the store under test. A reopen uses neither number, and a time-out ignores verdict,
// since TimedOut stores 0.
struct Step {
  enum { resolved, timed_out, reopen } kind;
  int32_t verdict = 0;
  int64_t checked_at = 0;
};

// Each verdict or time-out gets its index as now_ms, so that learnt_ms in the result tells which
// step wrote the record. After a time-out and a 0 of the same check it is still 0: the second step
// wrote nothing. When the 0 comes from check 40 it is 1: the second step replaced the record. A
// reopening takes no index.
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
    // A new folder for each case, as a record left by one would show in the next.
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
          // The old store is closed first, so that the new one can know the record only from the
          // file.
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

// The folder exists beforehand and is open to all (0777), so this shows that the store narrows an
// existing folder to 0700, not just that it creates a new one that way.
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
      // rfind from position 0 tests the beginning alone; the reason after it is not compared.
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
    }
  }
}

TEST_F(VerdictStoreTest, ARowThatIsNoSha256IsLeftAlone) {
  const std::string folder = (root_ / "state").string();
  { VerdictStore(folder).Resolved(kHash, 2, 1, 1); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/verdicts.sqlite").c_str(), &db), SQLITE_OK);
  // A blob of two bytes and a text of three, both allowed by the table. The BLOB column keeps the
  // text as it is, and SQLite hands out its bytes when asked for a blob, so in both cases it is
  // the length that makes the constructor skip the row.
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

// The back end's lists: what each sequence of pages leaves, in memory and
// in the file.
TEST_F(VerdictStoreTest, EachSequenceOfRulePagesLeavesItsListsAndCursor) {
  const Sha256 a(32, 0xA1);
  const Sha256 b(32, 0xB2);
  struct Page {
    std::vector<RuleChange> changes;
    uint64_t cursor;
    bool reset_first = false;
  };
  const struct {
    const char* name;
    std::vector<Page> pages;
    RuleList a, b;
    uint64_t cursor;
  } cases[] = {
      {"nothing fetched", {}, RuleList::none, RuleList::none, 0},
      {"one page of both lists", {{{{a, RuleList::allow, "x"}, {b, RuleList::deny, "y"}}, 2}},
       RuleList::allow, RuleList::deny, 2},
      {"deny takes a hash off allow", {{{{a, RuleList::allow, ""}}, 1}, {{{a, RuleList::deny, ""}}, 2}},
       RuleList::deny, RuleList::none, 2},
      {"allow takes it off deny in the same page", {{{{a, RuleList::deny, ""}, {a, RuleList::allow, ""}}, 2}},
       RuleList::allow, RuleList::none, 2},
      {"none takes it off", {{{{a, RuleList::deny, ""}, {b, RuleList::allow, ""}}, 2}, {{{a, RuleList::none, ""}}, 3}},
       RuleList::none, RuleList::allow, 3},
      {"none of a hash never held is applied", {{{{b, RuleList::none, ""}}, 1}}, RuleList::none, RuleList::none, 1},
      {"a reset keeps every rule", {{{{a, RuleList::deny, ""}}, 7}, {{}, 0, true}}, RuleList::deny, RuleList::none, 0},
      {"a replay after a reset lands on what is kept",
       {{{{a, RuleList::deny, ""}, {b, RuleList::deny, ""}}, 7}, {{{b, RuleList::allow, ""}}, 1, true}},
       RuleList::deny, RuleList::allow, 1},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = (root_ / ("rules-" + std::to_string(++round))).string();
    {
      VerdictStore store(folder);
      int64_t now = 0;
      for (const Page& page : c.pages) {
        // In the last case the first page sets a and b to deny at cursor 7, the reset puts the
        // cursor to 0 with both kept, and the replayed page turns b to allow at cursor 1 while a
        // stays deny.
        if (page.reset_first) {
          EXPECT_TRUE(store.ResetRulesCursor());
        }
        // A page without changes stands for a reset alone.
        if (!page.changes.empty()) {
          EXPECT_TRUE(store.ApplyRuleChanges(page.changes, page.cursor, ++now));
        }
      }
      EXPECT_EQ(store.FindRule(a), c.a);
      EXPECT_EQ(store.FindRule(b), c.b);
      EXPECT_EQ(store.RulesCursor(), c.cursor);
    }
    VerdictStore again(folder);
    EXPECT_EQ(again.FindRule(a), c.a);
    EXPECT_EQ(again.FindRule(b), c.b);
    EXPECT_EQ(again.RulesCursor(), c.cursor);
    // FindRule gives none both for a missing hash and for one stored as none; the count shows that
    // a hash taken off is really gone.
    EXPECT_EQ(again.rule_count(), (c.a != RuleList::none ? 1u : 0u) + (c.b != RuleList::none ? 1u : 0u));
  }
}

// A page is one transaction with its cursor: a change the database refuses
// leaves neither the page's other changes nor its cursor behind.
TEST_F(VerdictStoreTest, ARulePageTheDatabaseRefusesChangesNothing) {
  const std::string folder = (root_ / "state").string();
  const Sha256 kept(32, 0x01);
  const Sha256 refused(32, 0x33);
  { EXPECT_TRUE(VerdictStore(folder).ApplyRuleChanges({{kept, RuleList::deny, ""}}, 1, 1)); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/verdicts.sqlite").c_str(), &db), SQLITE_OK);
  // The refused hash is 32 bytes of 0x33, in hexadecimal 64 times the digit 3. The trigger is part
  // of the file, so it also stops the inserts of the store opened next.
  const std::string trigger = "CREATE TRIGGER refuse BEFORE INSERT ON rules WHEN NEW.hash = x'" +
                              std::string(64, '3') + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    VerdictStore store(folder);
    // The refused hash comes last, so that the delete of kept and the insert of the 0x02 hash have
    // already run when it fails, and the rollback has something to undo.
    EXPECT_FALSE(store.ApplyRuleChanges(
        {{kept, RuleList::none, ""}, {Sha256(32, 0x02), RuleList::allow, ""}, {refused, RuleList::deny, ""}}, 4, 2));
    EXPECT_EQ(store.FindRule(kept), RuleList::deny);
    EXPECT_EQ(store.FindRule(Sha256(32, 0x02)), RuleList::none);
    EXPECT_EQ(store.RulesCursor(), 1u);
  }
  // The checks above read the maps; a store opened again reads the file, which must still have the
  // deny of kept and cursor 1.
  VerdictStore again(folder);
  EXPECT_EQ(again.FindRule(kept), RuleList::deny);
  EXPECT_EQ(again.FindRule(Sha256(32, 0x02)), RuleList::none);
  EXPECT_EQ(again.RulesCursor(), 1u);
}

}  // namespace
}  // namespace pendrad
