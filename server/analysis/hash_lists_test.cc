/*
 * Checks how hash list text is parsed, how a bad line is refused, and the path from an import
 * through a SqliteStore in a temporary folder to what CheckHashLists answers. Both constants are
 * valid 64-digit hashes, and some of the bad lines are made from the first by taking off or adding
 * a digit. Each test that needs a store makes its own, so no entry carries over from one test to
 * another.
 */
#include "server/analysis/hash_lists.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/store/sqlite_store.h"
#include "server/temporary_folder_test.h"

namespace pendra::server {
namespace {

const std::string kHexA(64, 'a');
// Mixed case, to check that upper-case digits are read as well.
const std::string kHexB = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(HashListsTest, AFileOfHashesWithCommentsAndReasons) {
  const std::vector<HashListLine> lines =
      ParseHashList("# exported from the build farm\n\n" + kHexA + "\n  " + kHexB + "\tsigned installer v2 \r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].hash, std::string(32, '\xaa'));
  EXPECT_EQ(lines[0].reason, "");
  EXPECT_EQ(lines[1].hash.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(lines[1].hash[0]), 0x01u);
  EXPECT_EQ(lines[1].reason, "signed installer v2");
  EXPECT_TRUE(ParseHashList("").empty());
}

TEST(HashListsTest, ABadLineIsNamedAndNothingIsImported) {
  struct Case {
    std::string text;
    std::string error;
  };
  // In turn: 63 digits, 65 digits, 64 characters of which the last is no digit, and the 32 digits
  // of an MD5.
  const Case cases[] = {
      {kHexA + "\n" + kHexA.substr(1) + "\n", "line 2: "},
      {"# comment\n" + kHexA + "0\n", "line 2: "},
      {std::string(63, 'a') + "g\n", "line 1: "},
      {"d41d8cd98f00b204e9800998ecf8427e\n", "line 1: \"d41d8cd98f00b204e9800998ecf8427e\" is not the 64 hexadecimal"},
  };
  testing::TemporaryFolder folder;
  SqliteStore store((folder.path() / "pendra.db").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ImportHashList(store, ListKind::deny, c.text, "imported", 1);
      ADD_FAILURE() << "imported";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // The first case has a valid line before the bad one: storing line by line would leave that
    // entry here.
    EXPECT_TRUE(store.List(ListKind::deny).empty());
  }
}

TEST(HashListsTest, ImportedEntriesAreWhatTheCheckFinds) {
  testing::TemporaryFolder folder;
  SqliteStore store((folder.path() / "pendra.db").string());
  EXPECT_EQ(ImportHashList(store, ListKind::allow, kHexA + "\n" + kHexB + " vendor tool\n", "imported list", 5), 2u);
  const AnalysisRecord a = CheckHashLists(store, std::string(32, '\xaa'));
  EXPECT_EQ(a.outcome, AnalysisOutcome::match);
  EXPECT_EQ(a.match, "allow");
  EXPECT_EQ(a.verdict, "clean");
  EXPECT_EQ(a.detail, "imported list");
  // Ordered by hash: the entry with a reason of its own keeps it.
  const std::vector<ListEntry> allowed = store.List(ListKind::allow);
  // kHexB starts with byte 0x01 and kHexA with 0xaa, so kHexB comes first though it was second in
  // the text.
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_EQ(allowed[0].reason, "vendor tool");
  EXPECT_EQ(allowed[1].reason, "imported list");
  EXPECT_EQ(CheckHashLists(store, std::string(32, '\xbb')).outcome, AnalysisOutcome::no_match);
}

}  // namespace
}  // namespace pendra::server
