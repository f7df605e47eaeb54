// What a node holds of repeated result queries, on a real SQLite store:
// nothing an operator must see waits, and nothing held is lost.
#include "server/store/sighting_coalescer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "server/store/sqlite_store.h"
#include "server/temporary_folder_test.h"

namespace pendra::server {
namespace {

constexpr uint64_t kResolution = 1000;

std::string CoalescedHash(int n) { return std::string(31, '\x22') + static_cast<char>(n); }

class SightingCoalescerTest : public ::testing::Test {
 protected:
  Sighting Stored(int n, const std::string& endpoint = "endpoint-a") {
    for (const Sighting& sighting : store.SightingsOf(CoalescedHash(n))) {
      if (sighting.endpoint == endpoint) return sighting;
    }
    ADD_FAILURE() << "no sighting of file " << n << " by " << endpoint;
    return {};
  }

  testing::TemporaryFolder folder;
  SqliteStore store{(folder.path() / "pendra.db").string()};
  SightingCoalescer sightings{store, [] { return uint64_t{0}; }, nullptr, kResolution};
};

// Each row: what the second query of one endpoint for one file is, and
// whether it reaches the store before its answer would leave.
TEST_F(SightingCoalescerTest, AQueryIsWrittenAtOnceExactlyWhenItSaysSomethingNew) {
  struct Case {
    const char* what;
    uint64_t second_ms;
    std::optional<Verdict> second_answer;
    bool written_at_once;
  };
  const Case cases[] = {
      {"the same answer within the resolution", 10000 + kResolution - 1, std::nullopt, false},
      {"another answer within the resolution", 10001, 2, true},
      {"the same answer once the resolution passed", 10000 + kResolution, std::nullopt, true},
      {"a clock that went back", 9000, std::nullopt, true},
  };
  int n = 0;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    ++n;
    sightings.Record(CoalescedHash(n), "endpoint-a", 10000, std::nullopt);
    EXPECT_EQ(Stored(n).first_ms, 10000u);
    EXPECT_EQ(Stored(n).queries, 1u);
    sightings.Record(CoalescedHash(n), "endpoint-a", each.second_ms, each.second_answer);
    EXPECT_EQ(Stored(n).queries, each.written_at_once ? 2u : 1u);
    if (each.written_at_once) {
      EXPECT_EQ(Stored(n).fetched_verdict, each.second_answer);
      EXPECT_EQ(Stored(n).last_ms, std::max<uint64_t>(10000, each.second_ms));
    }
    // Another endpoint's first query of the same file is news of its own.
    sightings.Record(CoalescedHash(n), "endpoint-b", each.second_ms, each.second_answer);
    EXPECT_EQ(Stored(n, "endpoint-b").queries, 1u);
  }
}

TEST_F(SightingCoalescerTest, HeldQueriesReachTheStoreAtTheFlushAndPassedSightingsAreForgotten) {
  sightings.Record(CoalescedHash(1), "endpoint-a", 10000, 1);
  for (uint64_t at = 10100; at <= 10500; at += 100) sightings.Record(CoalescedHash(1), "endpoint-a", at, 1);
  EXPECT_EQ(Stored(1).queries, 1u);
  EXPECT_EQ(Stored(1).last_ms, 10000u);

  sightings.Flush(10600);
  EXPECT_EQ(Stored(1).queries, 6u);
  EXPECT_EQ(Stored(1).last_ms, 10500u);
  EXPECT_EQ(Stored(1).first_ms, 10000u);
  EXPECT_EQ(Stored(1).fetched_verdict, 1);
  EXPECT_EQ(sightings.remembered(), 1u) << "a sighting within its resolution is kept";

  sightings.Flush(10000 + kResolution);
  EXPECT_EQ(sightings.remembered(), 0u);
  EXPECT_EQ(Stored(1).queries, 6u) << "a flush adds each held query once";
  // Forgotten: the next query is written at once.
  sightings.Record(CoalescedHash(1), "endpoint-a", 10000 + kResolution + 1, 1);
  EXPECT_EQ(Stored(1).queries, 7u);
}

TEST_F(SightingCoalescerTest, StopWritesWhatIsHeld) {
  SightingCoalescer node(store, [] { return uint64_t{10200}; }, nullptr, kResolution);
  node.Start();
  node.Record(CoalescedHash(1), "endpoint-a", 10000, std::nullopt);
  node.Record(CoalescedHash(1), "endpoint-a", 10100, std::nullopt);
  node.Stop();
  EXPECT_EQ(Stored(1).queries, 2u);
  EXPECT_EQ(Stored(1).last_ms, 10100u);
}

}  // namespace
}  // namespace pendra::server
