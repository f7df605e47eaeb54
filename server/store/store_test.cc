// One suite for every store engine: each case runs against each engine the
// build has, on a database of its own in a fresh temporary folder.
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/store/postgres_cluster_test.h"
#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"
#include "server/temporary_folder_test.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

using testing::TemporaryFolder;

std::string StoreHash(int n) { return std::string(31, '\x11') + static_cast<char>(n); }

// A temporary folder, removed at the end.

struct Engine {
  const char* name;
  // Opens the engine's database for `folder`; opening it again reaches the
  // same data. Null, with GTEST_SKIP's reason in `skip`, when the engine
  // cannot run here.
  std::function<std::unique_ptr<Store>(const std::filesystem::path& folder, std::string* skip)> open;
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

// One cluster for the whole program, started by the first case that needs
// it, each folder a database of its own.
testing::PostgresCluster* cluster = nullptr;
testing::PostgresCluster& Cluster() {
  if (!cluster) cluster = new testing::PostgresCluster();
  return *cluster;
}

// Stops the cluster once all cases ran.
class ClusterEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete cluster;
    cluster = nullptr;
  }
};
const ::testing::Environment* const kClusterEnvironment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

const Engine kEngines[] = {
    {"SQLite",
     [](const std::filesystem::path& folder, std::string*) -> std::unique_ptr<Store> {
       return std::make_unique<SqliteStore>((folder / "pendra.db").string());
     }},
    {"PostgreSQL",
     [](const std::filesystem::path& folder, std::string* skip) -> std::unique_ptr<Store> {
       if (!Cluster().problem().empty()) {
         *skip = Cluster().problem();
         return nullptr;
       }
       return std::make_unique<PostgresStore>(
           Cluster().Database("t" + std::to_string(std::hash<std::string>()(folder.string()))));
     }},
};

class StoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    std::string skip;
    store = GetParam().open(folder.path(), &skip);
    if (!store) GTEST_SKIP() << skip;
  }
  std::unique_ptr<Store> Open() {
    std::string skip;
    return GetParam().open(folder.path(), &skip);
  }
  TemporaryFolder folder;
  std::unique_ptr<Store> store;
};

TEST_P(StoreTest, AFileIsKnownOnlyOnceSubmittedOrGivenAVerdict) {
  store->RecordSighting(StoreHash(1), "endpoint-a", 100, std::nullopt);
  EXPECT_FALSE(store->FindFile(StoreHash(1)));
  EXPECT_TRUE(store->ListFiles().empty());

  const FileRecord submitted = store->RecordSubmission({StoreHash(1), "a.exe", 3, "Signer", 3}, 200);
  EXPECT_EQ(submitted.hash, StoreHash(1));
  EXPECT_EQ(submitted.first_seen_ms, 200u);
  EXPECT_EQ(submitted.submissions, 1u);
  EXPECT_FALSE(submitted.verdict);

  EXPECT_TRUE(store->SetVerdict(StoreHash(2), 2, "admin", "known bad", 300));
  const std::vector<FileRecord> files = store->ListFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].hash, StoreHash(1));
  EXPECT_EQ(files[1].hash, StoreHash(2));
  EXPECT_EQ(files[1].first_seen_ms, 300u);
  EXPECT_EQ(files[1].verdict, 2);
}

TEST_P(StoreTest, SubmissionsKeepTheFirstSightingAndEveryNameAndSignerOnce) {
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "Signer A", 3}, 100);
  store->RecordSubmission({StoreHash(1), "b.exe", 3, "", 0}, 200);
  const FileRecord file = store->RecordSubmission({StoreHash(1), "a.exe", 4, "Signer B", 4}, 300);
  EXPECT_EQ(file.first_seen_ms, 100u);
  EXPECT_EQ(file.size, 4u);
  EXPECT_EQ(file.submissions, 3u);
  EXPECT_EQ(file.names, (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_EQ(file.signers, (std::vector<std::string>{"Signer A", "Signer B"}));
  EXPECT_EQ(store->FindFile(StoreHash(1))->names, file.names);

  const std::vector<SubmissionRecord> submissions = store->SubmissionsOf(StoreHash(1));
  ASSERT_EQ(submissions.size(), 3u);
  EXPECT_EQ(submissions[1].file_name, "b.exe");
  EXPECT_EQ(submissions[1].content_size, 0u);
  EXPECT_EQ(submissions[2].signer, "Signer B");
  EXPECT_TRUE(store->SubmissionsOf(StoreHash(2)).empty());
}

TEST_P(StoreTest, SightingsArePerEndpoint) {
  store->RecordSighting(StoreHash(1), "endpoint-b", 100, std::nullopt);
  store->RecordSighting(StoreHash(1), "endpoint-a", 200, 1);
  store->RecordSighting(StoreHash(1), "endpoint-b", 300, 2);
  store->RecordSighting(StoreHash(2), "endpoint-b", 400, std::nullopt);
  const std::vector<Sighting> sightings = store->SightingsOf(StoreHash(1));
  ASSERT_EQ(sightings.size(), 2u);
  EXPECT_EQ(sightings[0].endpoint, "endpoint-a");
  EXPECT_EQ(sightings[0].queries, 1u);
  EXPECT_EQ(sightings[1].endpoint, "endpoint-b");
  EXPECT_EQ(sightings[1].first_ms, 100u);
  EXPECT_EQ(sightings[1].last_ms, 300u);
  EXPECT_EQ(sightings[1].queries, 2u);
  // What each endpoint was told last, and so enforces.
  EXPECT_EQ(sightings[0].fetched_verdict, 1);
  EXPECT_EQ(sightings[1].fetched_verdict, 2);
  EXPECT_FALSE(store->SightingsOf(StoreHash(2))[0].fetched_verdict);
}

TEST_P(StoreTest, VerdictChangesAreRecordedOldToNewWithWhoAndWhy) {
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "", 3}, 100);
  EXPECT_TRUE(store->SetVerdict(StoreHash(1), 1, "admin", "vendor tool", 200));
  EXPECT_FALSE(store->SetVerdict(StoreHash(1), 1, "admin", "again", 250));
  EXPECT_TRUE(store->SetVerdict(StoreHash(1), 2, "analyst", "beacons out", 300));

  const FileRecord file = *store->FindFile(StoreHash(1));
  EXPECT_EQ(file.verdict, 2);
  EXPECT_EQ(file.verdict_source, "analyst");
  EXPECT_EQ(file.verdict_time_ms, 300u);
  EXPECT_EQ(file.first_seen_ms, 100u);

  const std::vector<VerdictChange> history = store->VerdictHistory(StoreHash(1));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_FALSE(history[0].old_verdict);
  EXPECT_EQ(history[0].new_verdict, 1);
  EXPECT_EQ(history[0].by, "admin");
  EXPECT_EQ(history[0].reason, "vendor tool");
  EXPECT_EQ(history[1].old_verdict, 1);
  EXPECT_EQ(history[1].new_verdict, 2);
  EXPECT_EQ(history[1].reason, "beacons out");
  EXPECT_EQ(history[1].time_ms, 300u);
}

TEST_P(StoreTest, AFileIsOnOneListAtATime) {
  store->PutOnList(StoreHash(1), ListKind::allow, "in-house build", 100);
  store->PutOnList(StoreHash(2), ListKind::deny, "ransomware", 200);
  store->PutOnList(StoreHash(1), ListKind::deny, "compromised build", 300);
  EXPECT_TRUE(store->List(ListKind::allow).empty());
  const std::vector<ListEntry> denied = store->List(ListKind::deny);
  ASSERT_EQ(denied.size(), 2u);
  EXPECT_EQ(denied[0].hash, StoreHash(1));
  EXPECT_EQ(denied[0].reason, "compromised build");
  EXPECT_EQ(denied[0].added_ms, 300u);

  EXPECT_TRUE(store->RemoveFromLists(StoreHash(1)));
  EXPECT_FALSE(store->RemoveFromLists(StoreHash(1)));
  EXPECT_EQ(store->List(ListKind::deny).size(), 1u);
}

TEST_P(StoreTest, AnAutomaticVerdictNeverOverridesOneAlreadyGiven) {
  EXPECT_TRUE(store->SetVerdictIfUnset(StoreHash(1), 2, "analyzer:yara:Bad", "rule matched", 100));
  EXPECT_EQ(store->FindFile(StoreHash(1))->verdict_source, "analyzer:yara:Bad");
  EXPECT_TRUE(store->SetVerdict(StoreHash(2), 1, "admin", "in-house tool", 100));
  EXPECT_FALSE(store->SetVerdictIfUnset(StoreHash(2), 2, "analyzer:yara:Bad", "rule matched", 200));
  const FileRecord kept = *store->FindFile(StoreHash(2));
  EXPECT_EQ(kept.verdict, 1);
  EXPECT_EQ(kept.verdict_source, "admin");
  EXPECT_EQ(store->VerdictHistory(StoreHash(2)).size(), 1u);
}

TEST_P(StoreTest, AnalysesAreThoseOfTheLastRunAndTellWhichFilesWaitUnmatched) {
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "", 3}, 100);
  store->RecordSubmission({StoreHash(2), "b.exe", 3, "", 3}, 100);
  store->RecordSubmission({StoreHash(3), "c.exe", 3, "", 3}, 100);
  store->ReplaceAnalyses(StoreHash(1), {{StoreHash(1), "yara", AnalysisOutcome::match, "Dropper", "suspicious", "", 200},
                                        {StoreHash(1), "clamav", AnalysisOutcome::timed_out, "", "", "took over 1 s", 200}});
  store->ReplaceAnalyses(StoreHash(2), {{StoreHash(2), "yara", AnalysisOutcome::no_match, "", "", "", 300},
                                        {StoreHash(2), "clamav", AnalysisOutcome::no_match, "", "", "", 300}});
  store->ReplaceAnalyses(StoreHash(3), {{StoreHash(3), "yara", AnalysisOutcome::no_match, "", "", "", 400}});

  std::vector<AnalysisRecord> first = store->AnalysesOf(StoreHash(1));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].analyzer, "clamav");
  EXPECT_EQ(first[0].outcome, AnalysisOutcome::timed_out);
  EXPECT_EQ(first[0].detail, "took over 1 s");
  EXPECT_EQ(first[1].analyzer, "yara");
  EXPECT_EQ(first[1].match, "Dropper");
  EXPECT_EQ(first[1].verdict, "suspicious");
  EXPECT_EQ(first[1].time_ms, 200u);

  // Only finished, unmatched, unfailed runs old enough count; a failed
  // analysis or a match never lets a file be cleaned by time.
  EXPECT_EQ(store->UnmatchedWaitingSince(350), std::vector<std::string>{StoreHash(2)});
  EXPECT_EQ(store->UnmatchedWaitingSince(400), (std::vector<std::string>{StoreHash(2), StoreHash(3)}));
  store->SetVerdict(StoreHash(2), 1, "admin", "known", 500);
  EXPECT_EQ(store->UnmatchedWaitingSince(500), std::vector<std::string>{StoreHash(3)});

  // A new run replaces the old one whole.
  store->ReplaceAnalyses(StoreHash(1), {{StoreHash(1), "yara", AnalysisOutcome::no_match, "", "", "", 600}});
  first = store->AnalysesOf(StoreHash(1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].outcome, AnalysisOutcome::no_match);
  EXPECT_EQ(store->UnmatchedWaitingSince(600), (std::vector<std::string>{StoreHash(1), StoreHash(3)}));
}

TEST_P(StoreTest, AListEntryIsFoundByItsHash) {
  EXPECT_FALSE(store->ListEntryOf(StoreHash(1)));
  store->PutOnList(StoreHash(1), ListKind::deny, "ransomware", 100);
  const std::optional<ListEntry> entry = store->ListEntryOf(StoreHash(1));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, ListKind::deny);
  EXPECT_EQ(entry->reason, "ransomware");
  EXPECT_EQ(entry->added_ms, 100u);
}

TEST_P(StoreTest, WhatWasStoredOutlivesTheStoreAndTheSchemaIsMigratedOnce) {
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "", 3}, 100);
  store->SetVerdict(StoreHash(1), 2, "admin", "bad", 200);
  const int version = store->SchemaVersion();
  EXPECT_EQ(version, kNewestSchemaVersion);
  store.reset();

  store = Open();
  EXPECT_EQ(store->SchemaVersion(), version);
  EXPECT_EQ(store->FindFile(StoreHash(1))->verdict, 2);
  EXPECT_EQ(store->VerdictHistory(StoreHash(1)).size(), 1u);
}

TEST_P(StoreTest, HashesAreBytesNotText) {
  const std::string with_zero("\0\0abc", 5);
  store->RecordSubmission({with_zero, "a\xc3\xa4.exe", 3, "", 3}, 100);
  EXPECT_FALSE(store->FindFile(std::string("\0\0", 2)));
  ASSERT_TRUE(store->FindFile(with_zero));
  EXPECT_EQ(store->FindFile(with_zero)->names[0], "a\xc3\xa4.exe");
}

TEST_P(StoreTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::unique_ptr<Store>> stores;  // a connection each, as separate nodes would have
  for (int t = 0; t < kThreads; ++t) stores.push_back(Open());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        stores[t]->RecordSubmission({StoreHash(i % 5), "f" + std::to_string(t), 1, "", 1}, 100 + i);
        stores[t]->RecordSighting(StoreHash(i % 5), "endpoint-" + std::to_string(t), 100 + i, std::nullopt);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint32_t total = 0;
  for (const FileRecord& file : store->ListFiles()) total += file.submissions;
  EXPECT_EQ(total, static_cast<uint32_t>(kThreads * kEach));
  uint64_t queries = 0;
  for (int h = 0; h < 5; ++h) {
    for (const Sighting& sighting : store->SightingsOf(StoreHash(h))) queries += sighting.queries;
  }
  EXPECT_EQ(queries, static_cast<uint64_t>(kThreads * kEach));
}

// A database of the first schema, as the first pendra-server left it, is
// taken to the newest with its rows.
TEST(SqliteStoreTest, AnOlderDatabaseIsMigratedWithItsRows) {
  TemporaryFolder folder;
  const std::string path = (folder.path() / "pendra.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                         "INSERT INTO schema_version VALUES (1);"
                         "CREATE TABLE sightings (hash BLOB NOT NULL, endpoint TEXT NOT NULL, first_ms INTEGER NOT NULL,"
                         "  last_ms INTEGER NOT NULL, queries INTEGER NOT NULL, PRIMARY KEY (hash, endpoint));"
                         "INSERT INTO sightings VALUES (x'01', 'host-a', 10, 20, 3);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  SqliteStore store(path);
  EXPECT_EQ(store.SchemaVersion(), kNewestSchemaVersion);
  const std::vector<Sighting> sightings = store.SightingsOf(std::string(1, '\x01'));
  ASSERT_EQ(sightings.size(), 1u);
  EXPECT_EQ(sightings[0].queries, 3u);
  EXPECT_FALSE(sightings[0].fetched_verdict);
  store.RecordSighting(std::string(1, '\x01'), "host-a", 30, 2);
  EXPECT_EQ(store.SightingsOf(std::string(1, '\x01'))[0].fetched_verdict, 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

TEST(SqliteStoreTest, ADatabaseThatCannotBeOpenedOrIsNewerIsRefusedWithItsPath) {
  TemporaryFolder folder;
  const std::string missing = (folder.path() / "no-such-folder" / "pendra.db").string();
  try {
    SqliteStore store(missing);
    FAIL() << "opened " << missing;
  } catch (const zel::exceptions::error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open the database " + missing), std::string::npos) << e.what();
  }

  const std::string path = (folder.path() / "pendra.db").string();
  { SqliteStore store(path); }
  // A later pendra-server migrated this database further: this one must
  // not write into a schema it does not know.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO schema_version (version) VALUES (99)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  try {
    SqliteStore store(path);
    FAIL() << "opened a database of schema version 99";
  } catch (const zel::exceptions::error& e) {
    EXPECT_NE(std::string(e.what()).find("has schema version 99"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pendra::server
