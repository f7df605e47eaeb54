// One suite for every store engine: each case runs against each engine the
// build has, on a database of its own in a fresh temporary folder.
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include "server/store/postgres_cluster_test.h"
#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"
#include "server/temporary_folder_test.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

using testing::TemporaryFolder;

// Runs the store contract as parameterised cases: an Engine entry opens a database in the folder
// of the case, StoreTest holds that folder and the open store, and the body calls the store and
// reads the effect back through other calls. Time is whatever number a case passes in, so expiry
// and ordering are tested without waiting. Cases on the PostgreSQL engine share one cluster,
// started on demand and stopped after the last case; if it cannot start they skip. Plain TEST
// cases cover what belongs to one engine. Hashes come from StoreHash: 32 bytes that differ only in
// the last, so they sort by its number.
std::string StoreHash(int n) { return std::string(31, '\x11') + static_cast<char>(n); }

// A temporary folder, removed at the end.

struct Engine {
  // Becomes the last part of each test's name at the bottom of the file, where googletest accepts
  // only letters, digits and underscores, and no name twice.
  const char* name;
  // Opens the engine's database for `folder`; opening it again reaches the
  // same data. Null, with GTEST_SKIP's reason in `skip`, when the engine
  // cannot run here.
  std::function<std::unique_ptr<Store>(const std::filesystem::path& folder, std::string* skip)> open;
};

// Found by googletest through argument-dependent lookup when it prints a parameter, so it must
// stay in the namespace of Engine. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

// One cluster for the whole program, started by the first case that needs
// it, each folder a database of its own.
testing::PostgresCluster* cluster = nullptr;
testing::PostgresCluster& Cluster() {
  // No lock guards this check, so it must be reached from the main thread only; the cases with
  // threads open their stores before they start them. A cluster that failed to start is kept too,
  // so later cases skip on its problem without trying again.
  if (!cluster) cluster = new testing::PostgresCluster();
  return *cluster;
}

// Stops the cluster once all cases ran.
class ClusterEnvironment : public ::testing::Environment {
 public:
  // Deleting null is harmless, which covers a run where no case asked for the cluster. The reset
  // to null lets a later Cluster() start a new one instead of returning a dangling pointer.
  void TearDown() override {
    delete cluster;
    cluster = nullptr;
  }
};
// The constant exists for its initialiser, which registers the environment before main runs the
// tests. Googletest owns the object from then on, so nothing here may delete it.
const ::testing::Environment* const kClusterEnvironment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// Every StoreTest case runs once for each entry, so an engine added here gets the whole suite
// without further changes.
const Engine kEngines[] = {
    {"SQLite",
     [](const std::filesystem::path& folder, std::string*) -> std::unique_ptr<Store> {
       // The fixed file name within the folder is what makes a second open reach the same data.
       // The skip reason is never set here: an error while opening is thrown and fails the case.
       return std::make_unique<SqliteStore>((folder / "pendra.db").string());
     }},
    {"PostgreSQL",
     [](const std::filesystem::path& folder, std::string* skip) -> std::unique_ptr<Store> {
       // This first call is also what starts the cluster, so a run filtered to SQLite cases never
       // starts one.
       if (!Cluster().problem().empty()) {
         *skip = Cluster().problem();
         return nullptr;
       }
       // The database name is derived from the folder's path, so opening the same folder again in
       // this process gives the same database, and another folder its own. The leading letter
       // keeps the name from starting with a digit.
       return std::make_unique<PostgresStore>(
           Cluster().Database("t" + std::to_string(std::hash<std::string>()(folder.string()))));
     }},
};

// Googletest builds a new fixture object for each case and engine, so no case sees rows another
// one left.
class StoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    std::string skip;
    store = GetParam().open(folder.path(), &skip);
    // A skip in SetUp also keeps the test body from running, so the bodies can use the store
    // without checking it for null.
    if (!store) GTEST_SKIP() << skip;
  }
  // Opens a second store on the same database, also while the first is still open. The skip reason
  // is dropped because SetUp has already skipped the case if the engine cannot run.
  std::unique_ptr<Store> Open() {
    std::string skip;
    return GetParam().open(folder.path(), &skip);
  }
  // Declared before the store, and so destroyed after it: the database is closed before its folder
  // is removed.
  TemporaryFolder folder;
  std::unique_ptr<Store> store;
};

TEST_P(StoreTest, AFileIsKnownOnlyOnceSubmittedOrGivenAVerdict) {
  // The sighting is recorded on its own, without a file row: neither the lookup nor the listing
  // may show the hash afterwards.
  store->RecordSighting(StoreHash(1), "endpoint-a", 100, std::nullopt);
  EXPECT_FALSE(store->FindFile(StoreHash(1)));
  EXPECT_TRUE(store->ListFiles().empty());

  // The braces fill SubmissionRecord in order: hash, file name, announced size, signer, content
  // size. The two sizes are both plain integers, so swapping them would still compile.
  const FileRecord submitted = store->RecordSubmission({StoreHash(1), "a.exe", 3, "Signer", 3}, 200);
  EXPECT_EQ(submitted.hash, StoreHash(1));
  EXPECT_EQ(submitted.first_seen_ms, 200u);
  EXPECT_EQ(submitted.submissions, 1u);
  EXPECT_FALSE(submitted.verdict);

  // This hash was never submitted, so the verdict alone has to create the file, and its
  // first_seen_ms below is the time of the verdict, 300.
  EXPECT_TRUE(store->SetVerdict(StoreHash(2), 2, "admin", "known bad", 300));
  const std::vector<FileRecord> files = store->ListFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].hash, StoreHash(1));
  EXPECT_EQ(files[1].hash, StoreHash(2));
  EXPECT_EQ(files[1].first_seen_ms, 300u);
  // Comparing an optional with a plain number is false when the optional is empty, so this checks
  // both that a verdict is there and that it is 2.
  EXPECT_EQ(files[1].verdict, 2);
}

// The console's queue: files without a verdict, newest first, a page at a
// time, with the total; a file given a verdict leaves it.
TEST_P(StoreTest, WaitingFilesComeNewestFirstAPageAtATimeWithTheirTotal) {
  // Files 1 to 5 are first seen at 101 to 105, so the newest of them is file 5.
  for (int i = 1; i <= 5; ++i) store->RecordSubmission({StoreHash(i), "f" + std::to_string(i), 1, "", 0}, 100 + i);
  // One first seen at the same time as another: the hash orders them.
  store->RecordSubmission({StoreHash(6), "f6", 1, "", 0}, 105);
  // Takes file 3 out of the queue again. What waits is then 5 and 6 (both at 105, ordered by
  // hash), 4 (104), 2 (102) and 1 (101).
  ASSERT_TRUE(store->SetVerdict(StoreHash(3), 1, "admin", "fine", 200));
  ASSERT_TRUE(store->SetVerdict(StoreHash(7), 2, "admin", "known bad", 300));  // never waited

  const auto hashes = [](const WaitingFiles& page) {
    std::vector<std::string> seen;
    for (const FileRecord& file : page.files) seen.push_back(file.hash);
    return seen;
  };
  // Pages of two over those five files: two full ones, one with the last file, and one past the
  // end that must be empty rather than an error. The last row asks for more than there is and gets
  // all five.
  const struct {
    size_t limit, offset;
    std::vector<std::string> expected;
  } pages[] = {
      {2, 0, {StoreHash(5), StoreHash(6)}},
      {2, 2, {StoreHash(4), StoreHash(2)}},
      {2, 4, {StoreHash(1)}},
      {2, 6, {}},
      {100, 0, {StoreHash(5), StoreHash(6), StoreHash(4), StoreHash(2), StoreHash(1)}},
  };
  for (const auto& page : pages) {
    const WaitingFiles waiting = store->ListWaitingFiles(page.limit, page.offset);
    EXPECT_EQ(hashes(waiting), page.expected) << page.limit << " after " << page.offset;
    // The total counts all waiting files whatever the page holds, so it stays 5 even for the empty
    // page at offset 6.
    EXPECT_EQ(waiting.total, 5u) << page.limit << " after " << page.offset;
  }
  const WaitingFiles first = store->ListWaitingFiles(1, 0);
  ASSERT_EQ(first.files.size(), 1u);
  // Files in a page carry their names, unlike the row AdmitAndFindFile returns.
  EXPECT_EQ(first.files[0].names, (std::vector<std::string>{"f5"}));
}

TEST_P(StoreTest, SubmissionsKeepTheFirstSightingAndEveryNameAndSignerOnce) {
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "Signer A", 3}, 100);
  store->RecordSubmission({StoreHash(1), "b.exe", 3, "", 0}, 200);
  // Repeats the first name with another size and signer. The name must not appear twice nor move
  // behind b.exe, the size becomes the latest one, 4, and the empty signer of the second
  // submission is left out of the signers.
  const FileRecord file = store->RecordSubmission({StoreHash(1), "a.exe", 4, "Signer B", 4}, 300);
  EXPECT_EQ(file.first_seen_ms, 100u);
  EXPECT_EQ(file.size, 4u);
  EXPECT_EQ(file.submissions, 3u);
  EXPECT_EQ(file.names, (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_EQ(file.signers, (std::vector<std::string>{"Signer A", "Signer B"}));
  EXPECT_EQ(store->FindFile(StoreHash(1))->names, file.names);

  // The file merges its submissions, but each one is also kept as its own record: three here,
  // although only two names are distinct.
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
  // The second query of endpoint-b for this file: its sighting keeps first_ms at 100, moves
  // last_ms to 300, counts 2 and replaces "no verdict" by 2.
  store->RecordSighting(StoreHash(1), "endpoint-b", 300, 2);
  store->RecordSighting(StoreHash(2), "endpoint-b", 400, std::nullopt);
  const std::vector<Sighting> sightings = store->SightingsOf(StoreHash(1));
  ASSERT_EQ(sightings.size(), 2u);
  // Endpoint-a comes first although it asked later, because the order is by endpoint and not by
  // time.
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

// Held queries add to a recorded sighting's count and last time only: the
// verdict an endpoint was told comes from RecordSighting, and a sighting
// never recorded is not made up.
TEST_P(StoreTest, HeldQueriesAddToASightingsCountAndLastTimeOnly) {
  store->RecordSighting(StoreHash(1), "endpoint-a", 100, 2);
  // The first two entries are for the same sighting in one batch, the second with a time older
  // than what is already stored. The third names a file this endpoint has no sighting for.
  store->AddHeldQueries({{StoreHash(1), "endpoint-a", 5, 900},
                         {StoreHash(1), "endpoint-a", 1, 50},
                         {StoreHash(2), "endpoint-a", 3, 900}});
  const std::vector<Sighting> sightings = store->SightingsOf(StoreHash(1));
  ASSERT_EQ(sightings.size(), 1u);
  EXPECT_EQ(sightings[0].first_ms, 100u);
  // The latest time wins: of 100, 900 and 50 it is 900, although the entry with 50 was applied
  // last.
  EXPECT_EQ(sightings[0].last_ms, 900u);
  // One query from RecordSighting plus 5 and 1 held ones.
  EXPECT_EQ(sightings[0].queries, 7u);
  EXPECT_EQ(sightings[0].fetched_verdict, 2);
  EXPECT_TRUE(store->SightingsOf(StoreHash(2)).empty());
}

TEST_P(StoreTest, VerdictChangesAreRecordedOldToNewWithWhoAndWhy) {
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "", 3}, 100);
  EXPECT_TRUE(store->SetVerdict(StoreHash(1), 1, "admin", "vendor tool", 200));
  // Setting the same verdict again is refused even with a new reason, and must leave no entry: the
  // history below has two changes, not three.
  EXPECT_FALSE(store->SetVerdict(StoreHash(1), 1, "admin", "again", 250));
  EXPECT_TRUE(store->SetVerdict(StoreHash(1), 2, "analyst", "beacons out", 300));

  const FileRecord file = *store->FindFile(StoreHash(1));
  EXPECT_EQ(file.verdict, 2);
  EXPECT_EQ(file.verdict_source, "analyst");
  EXPECT_EQ(file.verdict_time_ms, 300u);
  // A verdict on a file already known leaves the time of its first submission alone.
  EXPECT_EQ(file.first_seen_ms, 100u);

  const std::vector<VerdictChange> history = store->VerdictHistory(StoreHash(1));
  ASSERT_EQ(history.size(), 2u);
  // A submission brings no verdict, so the first change starts from none.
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
  // Moves file 1 from the allow list to the deny list without removing it first. The new entry
  // takes the reason and time of this call, so nothing of the old one remains.
  store->PutOnList(StoreHash(1), ListKind::deny, "compromised build", 300);
  EXPECT_TRUE(store->List(ListKind::allow).empty());
  const std::vector<ListEntry> denied = store->List(ListKind::deny);
  ASSERT_EQ(denied.size(), 2u);
  EXPECT_EQ(denied[0].hash, StoreHash(1));
  EXPECT_EQ(denied[0].reason, "compromised build");
  EXPECT_EQ(denied[0].added_ms, 300u);

  EXPECT_TRUE(store->RemoveFromLists(StoreHash(1), 300));
  // The second removal finds no entry and reports that, which is how a caller tells a real removal
  // from one that changed nothing.
  EXPECT_FALSE(store->RemoveFromLists(StoreHash(1), 310));
  EXPECT_EQ(store->List(ListKind::deny).size(), 1u);
}

// The lists as endpoints fetch them: every put and removal a change of its
// own, in order, paged from a cursor.
TEST_P(StoreTest, ListChangesComeInOrderFromACursorAndARemovalIsAChange) {
  // With no change recorded yet, newest is 0, the same value that as a cursor means from the
  // start.
  EXPECT_EQ(store->ListChangesAfter(0, 10).newest, 0u);
  EXPECT_TRUE(store->ListChangesAfter(0, 10).changes.empty());
  store->PutOnList(StoreHash(1), ListKind::allow, "ours", 100);
  store->PutOnList(StoreHash(2), ListKind::deny, "bad", 110);
  store->PutOnList(StoreHash(1), ListKind::deny, "not ours after all", 120);
  EXPECT_TRUE(store->RemoveFromLists(StoreHash(2), 130));
  EXPECT_FALSE(store->RemoveFromLists(StoreHash(3), 140));  // on no list: no change

  const ListChanges all = store->ListChangesAfter(0, 10);
  // Four changes from five calls. Moving file 1 to the other list counts as one change, not as a
  // removal and a put.
  ASSERT_EQ(all.changes.size(), 4u);
  EXPECT_EQ(all.newest, all.changes.back().seq);
  const std::vector<std::pair<int, std::optional<ListKind>>> expected = {
      {1, ListKind::allow}, {2, ListKind::deny}, {1, ListKind::deny}, {2, std::nullopt}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all.changes[i].hash, StoreHash(expected[i].first)) << i;
    EXPECT_EQ(all.changes[i].kind, expected[i].second) << i;
    if (i > 0) {
      // Only growth is required, not consecutive numbers: a reader may compare a seq with its
      // cursor but not count changes from it.
      EXPECT_GT(all.changes[i].seq, all.changes[i - 1].seq) << i;
    }
  }
  EXPECT_EQ(all.changes[2].reason, "not ours after all");
  EXPECT_EQ(all.changes[3].time_ms, 130u);

  // The cursor is exclusive: after the first change with a limit of 2 come the second and third.
  // The newest seq still names the fourth, which tells the reader that another page follows.
  const ListChanges page = store->ListChangesAfter(all.changes[0].seq, 2);
  ASSERT_EQ(page.changes.size(), 2u);
  EXPECT_EQ(page.changes[0].seq, all.changes[1].seq);
  EXPECT_EQ(page.newest, all.newest);
  EXPECT_TRUE(store->ListChangesAfter(all.newest, 10).changes.empty());
}

TEST_P(StoreTest, EndpointsEnrollAtFirstContactAndARevokedOneStaysRefused) {
  // Looking an endpoint up does not enroll it; only a contact, a revocation or a confirmed cursor
  // does.
  EXPECT_FALSE(store->FindEndpoint("host-a"));
  constexpr uint64_t kLater = kLastSeenResolutionMs;
  EXPECT_EQ(store->AdmitEndpoint("host-a", 100), EndpointAccess::admitted);
  ASSERT_TRUE(store->FindEndpoint("host-a"));
  EXPECT_EQ(store->FindEndpoint("host-a")->enrolled_ms, 100u);
  // Seen again within the resolution: nothing written.
  EXPECT_EQ(store->AdmitEndpoint("host-a", 100 + kLater - 1), EndpointAccess::admitted);
  EXPECT_EQ(store->FindEndpoint("host-a")->last_seen_ms, 100u);
  // Exactly the resolution after the last write, 60000 ms, is enough to write again, while the
  // 59999 ms above were not.
  EXPECT_EQ(store->AdmitEndpoint("host-a", 100 + kLater), EndpointAccess::admitted);
  EXPECT_EQ(store->FindEndpoint("host-a")->last_seen_ms, 100 + kLater);

  EXPECT_TRUE(store->SetEndpointRevoked("host-a", true, "stolen laptop", 200 + kLater));
  // A second revocation reports no change and must not overwrite the first: the time and reason
  // checked below are still those of "stolen laptop".
  EXPECT_FALSE(store->SetEndpointRevoked("host-a", true, "again", 210 + kLater));
  // Refused at once, also within the resolution, and ever after.
  EXPECT_EQ(store->AdmitEndpoint("host-a", 300 + kLater), EndpointAccess::revoked);
  // Here more than the resolution has passed since the last contact, so an admitted endpoint would
  // get a new last_seen_ms; the check below shows that a revoked one does not.
  EXPECT_EQ(store->AdmitEndpoint("host-a", 300 + 3 * kLater), EndpointAccess::revoked);
  const EndpointRecord revoked = *store->FindEndpoint("host-a");
  EXPECT_EQ(revoked.revoked_ms, 200 + kLater);
  EXPECT_EQ(revoked.revoked_reason, "stolen laptop");
  EXPECT_EQ(revoked.last_seen_ms, 100 + kLater);  // a refused contact is no sign of life

  // An identity can be refused before it ever comes.
  EXPECT_TRUE(store->SetEndpointRevoked("host-b", true, "decommissioned", 220));
  EXPECT_EQ(store->AdmitEndpoint("host-b", 230), EndpointAccess::revoked);

  // Restoring clears revoked_ms, and the next contact is admitted without enrolling again.
  EXPECT_TRUE(store->SetEndpointRevoked("host-a", false, "", 400 + 3 * kLater));
  EXPECT_EQ(store->AdmitEndpoint("host-a", 410 + 3 * kLater), EndpointAccess::admitted);
  EXPECT_FALSE(store->FindEndpoint("host-a")->revoked_ms);

  const std::vector<EndpointRecord> endpoints = store->ListEndpoints();
  // host-b is listed although it was never admitted: revoking it beforehand created its record.
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].identity, "host-a");
  EXPECT_EQ(endpoints[1].identity, "host-b");
}

// The result query's one read: the same admission as AdmitEndpoint, and
// the file's own row as FindFile has it.
TEST_P(StoreTest, AdmitAndFindFileAdmitsAsAdmitEndpointAndFindsTheFilesRow) {
  constexpr uint64_t kLater = kLastSeenResolutionMs;
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "Signer", 3}, 50);
  ASSERT_TRUE(store->SetVerdict(StoreHash(1), 2, "admin", "bad", 60));

  // Both halves miss at once: the endpoint is new and the file unknown. The endpoint must still be
  // enrolled, with the time of this call.
  QueryFacts facts = store->AdmitAndFindFile("host-a", StoreHash(2), 100);
  EXPECT_EQ(facts.access, EndpointAccess::admitted);
  EXPECT_FALSE(facts.file);
  ASSERT_TRUE(store->FindEndpoint("host-a")) << "a new endpoint is enrolled";
  EXPECT_EQ(store->FindEndpoint("host-a")->last_seen_ms, 100u);

  facts = store->AdmitAndFindFile("host-a", StoreHash(1), 100 + kLater - 1);
  ASSERT_TRUE(facts.file);
  // FindFile serves as the reference, so the two ways of reading a file cannot drift apart in any
  // field of its row. Names and signers are not compared, since the query's answer leaves them
  // out.
  const FileRecord expected = *store->FindFile(StoreHash(1));
  EXPECT_EQ(facts.file->hash, expected.hash);
  EXPECT_EQ(facts.file->first_seen_ms, expected.first_seen_ms);
  EXPECT_EQ(facts.file->size, expected.size);
  EXPECT_EQ(facts.file->submissions, expected.submissions);
  EXPECT_EQ(facts.file->verdict, 2);
  EXPECT_EQ(facts.file->verdict_source, expected.verdict_source);
  EXPECT_EQ(facts.file->verdict_time_ms, expected.verdict_time_ms);
  EXPECT_EQ(store->FindEndpoint("host-a")->last_seen_ms, 100u) << "seen within the resolution: nothing written";
  store->AdmitAndFindFile("host-a", StoreHash(1), 100 + kLater);
  EXPECT_EQ(store->FindEndpoint("host-a")->last_seen_ms, 100 + kLater);

  ASSERT_TRUE(store->SetEndpointRevoked("host-a", true, "stolen", 200 + kLater));
  ASSERT_TRUE(store->SetEndpointRevoked("host-b", true, "never came", 200 + kLater));
  // host-a was known before it was revoked and host-b exists only through its revocation; both
  // have to be refused. The file asked for does exist, so the empty result comes from the refusal.
  for (const char* identity : {"host-a", "host-b"}) {
    facts = store->AdmitAndFindFile(identity, StoreHash(1), 300 + 3 * kLater);
    EXPECT_EQ(facts.access, EndpointAccess::revoked) << identity;
    EXPECT_FALSE(facts.file) << identity << ": a revoked endpoint learns nothing";
  }
  EXPECT_EQ(store->FindEndpoint("host-a")->last_seen_ms, 100 + kLater);

  // New endpoints from more threads than an engine keeps connections, each
  // enrolled by the call that read it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 24; ++t) {
    // The thread number is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([this, t] {
      for (int k = 0; k < 4; ++k) {
        const std::string identity = "new-" + std::to_string(t) + "-" + std::to_string(k);
        EXPECT_EQ(store->AdmitAndFindFile(identity, StoreHash(1), 500 + 3 * kLater).access, EndpointAccess::admitted);
      }
    });
  }
  // Joining comes before the count, so that every enrolment is finished, and before the vector
  // goes away, since destroying a joinable thread ends the program.
  for (std::thread& thread : threads) thread.join();
  // The two revoked hosts plus 24 threads with 4 identities each make 98. Two threads never share
  // an identity, so a smaller number means an enrolment was lost.
  EXPECT_EQ(store->ListEndpoints().size(), 2u + 24 * 4);
}

TEST_P(StoreTest, AnEndpointsConfirmedCursorAndFetchedVerdictsAreWhatItEnforces) {
  // No contact came before, so confirming a cursor must itself enroll host-a.
  store->ConfirmRulesCursor("host-a", 7, 100);
  EXPECT_EQ(store->FindEndpoint("host-a")->rules_cursor, 7u);
  EXPECT_EQ(store->FindEndpoint("host-a")->rules_confirmed_ms, 100u);
  // An endpoint that lost its own store starts again from an older cursor.
  store->ConfirmRulesCursor("host-a", 2, 200);
  EXPECT_EQ(store->FindEndpoint("host-a")->rules_cursor, 2u);

  store->RecordSighting(StoreHash(2), "host-a", 100, 2);
  store->RecordSighting(StoreHash(1), "host-a", 110, std::nullopt);
  store->RecordSighting(StoreHash(1), "host-b", 120, 1);
  // Only the sightings of host-a, ordered by hash: file 1 comes first although it was asked about
  // after file 2, and the verdict told to host-b for file 1 does not show.
  const std::vector<Sighting> told = store->SightingsBy("host-a");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].hash, StoreHash(1));
  EXPECT_FALSE(told[0].fetched_verdict);
  EXPECT_EQ(told[1].hash, StoreHash(2));
  EXPECT_EQ(told[1].fetched_verdict, 2);
}

TEST_P(StoreTest, AnAutomaticVerdictNeverOverridesOneAlreadyGiven) {
  // The file was never submitted, so an automatic verdict makes it known just as SetVerdict does.
  EXPECT_TRUE(store->SetVerdictIfUnset(StoreHash(1), 2, "analyzer:yara:Bad", "rule matched", 100));
  EXPECT_EQ(store->FindFile(StoreHash(1))->verdict_source, "analyzer:yara:Bad");
  EXPECT_TRUE(store->SetVerdict(StoreHash(2), 1, "admin", "in-house tool", 100));
  EXPECT_FALSE(store->SetVerdictIfUnset(StoreHash(2), 2, "analyzer:yara:Bad", "rule matched", 200));
  const FileRecord kept = *store->FindFile(StoreHash(2));
  EXPECT_EQ(kept.verdict, 1);
  EXPECT_EQ(kept.verdict_source, "admin");
  // The refused verdict leaves no trace in the history either, only the one from admin.
  EXPECT_EQ(store->VerdictHistory(StoreHash(2)).size(), 1u);
}

TEST_P(StoreTest, AnalysesAreThoseOfTheLastRunAndTellWhichFilesWaitUnmatched) {
  store->RecordSubmission({StoreHash(1), "a.exe", 3, "", 3}, 100);
  store->RecordSubmission({StoreHash(2), "b.exe", 3, "", 3}, 100);
  store->RecordSubmission({StoreHash(3), "c.exe", 3, "", 3}, 100);
  // File 1 has both a match and a timeout, file 2 is unmatched by two analyzers at 300, file 3 by
  // one at 400.
  store->ReplaceAnalyses(StoreHash(1), {{StoreHash(1), "yara", AnalysisOutcome::match, "Dropper", "suspicious", "", 200},
                                        {StoreHash(1), "clamav", AnalysisOutcome::timed_out, "", "", "took over 1 s", 200}});
  store->ReplaceAnalyses(StoreHash(2), {{StoreHash(2), "yara", AnalysisOutcome::no_match, "", "", "", 300},
                                        {StoreHash(2), "clamav", AnalysisOutcome::no_match, "", "", "", 300}});
  store->ReplaceAnalyses(StoreHash(3), {{StoreHash(3), "yara", AnalysisOutcome::no_match, "", "", "", 400}});

  std::vector<AnalysisRecord> first = store->AnalysesOf(StoreHash(1));
  ASSERT_EQ(first.size(), 2u);
  // The order is by analyzer name, not the order given: clamav was passed second.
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
  // The bound is inclusive: file 3, finished at exactly 400, counts now, while at 350 only file 2
  // did.
  EXPECT_EQ(store->UnmatchedWaitingSince(400), (std::vector<std::string>{StoreHash(2), StoreHash(3)}));
  // A verdict ends the waiting, so file 2 drops out of the next answer although its analyses stay
  // unmatched.
  store->SetVerdict(StoreHash(2), 1, "admin", "known", 500);
  EXPECT_EQ(store->UnmatchedWaitingSince(500), std::vector<std::string>{StoreHash(3)});

  // A new run replaces the old one whole.
  store->ReplaceAnalyses(StoreHash(1), {{StoreHash(1), "yara", AnalysisOutcome::no_match, "", "", "", 600}});
  first = store->AnalysesOf(StoreHash(1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].outcome, AnalysisOutcome::no_match);
  // The match and the timeout of file 1 went with its old run, so it counts as unmatched now,
  // while file 2 stays out because of its verdict.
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
  EXPECT_EQ(version, kSchemaVersion);
  // Closes the only store before opening the next, so what is read below must come from the
  // database and not from anything held in memory.
  store.reset();

  store = Open();
  EXPECT_EQ(store->SchemaVersion(), version);
  EXPECT_EQ(store->FindFile(StoreHash(1))->verdict, 2);
  // One change, not two: reopening neither loses nor repeats rows.
  EXPECT_EQ(store->VerdictHistory(StoreHash(1)).size(), 1u);
}

TEST_P(StoreTest, HashesAreBytesNotText) {
  // The explicit length is needed: built from the literal alone, the string would end at its first
  // zero byte and be empty.
  const std::string with_zero("\0\0abc", 5);
  store->RecordSubmission({with_zero, "a\xc3\xa4.exe", 3, "", 3}, 100);
  // The same two zero bytes without the rest are another hash. An engine that passed hashes as
  // zero-terminated text would see both as empty and find the file here.
  EXPECT_FALSE(store->FindFile(std::string("\0\0", 2)));
  ASSERT_TRUE(store->FindFile(with_zero));
  EXPECT_EQ(store->FindFile(with_zero)->names[0], "a\xc3\xa4.exe");
}

TEST_P(StoreTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::unique_ptr<Store>> stores;  // a connection each, as separate nodes would have
  // All stores are opened here on the main thread; what runs at once is only the writing.
  for (int t = 0; t < kThreads; ++t) stores.push_back(Open());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // All four threads write to the same five files, so the counter of a file is raised from
        // several connections at once. Reading it and writing it back outside one transaction
        // would lose some of them.
        stores[t]->RecordSubmission({StoreHash(i % 5), "f" + std::to_string(t), 1, "", 1}, 100 + i);
        stores[t]->RecordSighting(StoreHash(i % 5), "endpoint-" + std::to_string(t), 100 + i, std::nullopt);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint32_t total = 0;
  for (const FileRecord& file : store->ListFiles()) total += file.submissions;
  // 4 threads with 50 submissions each, 200 in all, whichever file they went to; a lost update
  // would make the sum smaller.
  EXPECT_EQ(total, static_cast<uint32_t>(kThreads * kEach));
  uint64_t queries = 0;
  for (int h = 0; h < 5; ++h) {
    for (const Sighting& sighting : store->SightingsOf(StoreHash(h))) queries += sighting.queries;
  }
  EXPECT_EQ(queries, static_cast<uint64_t>(kThreads * kEach));
}

// Many workers of one node share one store: each operation stays whole
// and none waits for ever, with more threads than the engine has
// connections.
TEST_P(StoreTest, OneStoreServesManyThreadsAtOnce) {
  constexpr int kThreads = 12;
  constexpr int kEach = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        store->RecordSubmission({StoreHash(i % 3), "f" + std::to_string(t), 1, "", 1}, 100 + i);
        // Twelve threads use only four endpoint names, so three of them raise the count of the
        // same sighting through the one store.
        store->RecordSighting(StoreHash(i % 3), "endpoint-" + std::to_string(t % 4), 100 + i, std::nullopt);
        // Each thread has a file of its own, and i % 2 + 1 alternates between 1 and 2. No call
        // repeats the current verdict, so all 30 must be recorded.
        store->SetVerdict(StoreHash(10 + t), i % 2 + 1, "admin", "flip", 100 + i);
        // A failing ASSERT only returns from this lambda: the other threads go on, and the joins
        // and sums below still run.
        ASSERT_TRUE(store->FindFile(StoreHash(10 + t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint32_t submissions = 0;
  for (int h = 0; h < 3; ++h) submissions += store->FindFile(StoreHash(h))->submissions;
  EXPECT_EQ(submissions, static_cast<uint32_t>(kThreads * kEach));
  uint64_t queries = 0;
  for (int h = 0; h < 3; ++h) {
    for (const Sighting& sighting : store->SightingsOf(StoreHash(h))) queries += sighting.queries;
  }
  EXPECT_EQ(queries, static_cast<uint64_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    // Every flip changed the verdict: a history without gaps.
    const std::vector<VerdictChange> history = store->VerdictHistory(StoreHash(10 + t));
    ASSERT_EQ(history.size(), static_cast<size_t>(kEach));
    // Each change must start from the verdict the one before set. A broken chain would mean that a
    // change read an outdated verdict.
    for (size_t i = 1; i < history.size(); ++i) EXPECT_EQ(history[i].old_verdict, history[i - 1].new_verdict);
  }
}

TEST_P(StoreTest, AccountsAreCreatedOnceAndKeepTheirFailedLogins) {
  EXPECT_TRUE(store->CreateAccount({"ana", "analyst", "$argon2id$x", 0, 0, 100}));
  // The taken name is refused and the existing account stays as it was: the role and creation time
  // checked below are those of the first call.
  EXPECT_FALSE(store->CreateAccount({"ana", "admin", "$argon2id$y", 0, 0, 200}));
  EXPECT_TRUE(store->CreateAccount({"adam", "admin", "$argon2id$z", 0, 0, 300}));
  store->SetFailedLogins("ana", 3, 400);
  store->SetPasswordHash("ana", "$argon2id$new");
  store->SetFailedLogins("nobody", 1, 1);  // changes nothing
  const std::optional<Account> ana = store->FindAccount("ana");
  ASSERT_TRUE(ana);
  EXPECT_EQ(ana->role, "analyst");
  EXPECT_EQ(ana->password_hash, "$argon2id$new");
  EXPECT_EQ(ana->failed_logins, 3u);
  EXPECT_EQ(ana->last_failure_ms, 400u);
  EXPECT_EQ(ana->created_ms, 100u);
  // Names are compared exactly, so a different case is a different account.
  EXPECT_FALSE(store->FindAccount("Ana"));
  const std::vector<Account> accounts = store->ListAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "adam");
  EXPECT_EQ(accounts[1].name, "ana");
}

TEST_P(StoreTest, RolesChangeAndAccountsGoButTheLastAdminStays) {
  ASSERT_TRUE(store->CreateAccount({"adam", "admin", "$argon2id$a", 0, 0, 100}));
  ASSERT_TRUE(store->CreateAccount({"ana", "analyst", "$argon2id$b", 0, 0, 100}));
  store->CreateSession({"digest-ana", "ana", "csrf", 100, 100});
  store->CreateSession({"digest-adam", "adam", "csrf", 100, 100});
  // In order: each step meets the accounts the steps before it left.
  const struct {
    // Printed when a step fails, since all steps share one EXPECT line.
    const char* step;
    std::function<AccountChange()> change;
    AccountChange expected;
  } steps[] = {
      {"demote the only admin", [&] { return store->SetAccountRole("adam", "analyst"); }, AccountChange::last_admin},
      {"remove the only admin", [&] { return store->RemoveAccount("adam"); }, AccountChange::last_admin},
      {"the only admin stays admin", [&] { return store->SetAccountRole("adam", "admin"); }, AccountChange::done},
      {"an unknown account's role", [&] { return store->SetAccountRole("nobody", "admin"); }, AccountChange::unknown},
      {"remove an unknown account", [&] { return store->RemoveAccount("nobody"); }, AccountChange::unknown},
      {"promote an analyst", [&] { return store->SetAccountRole("ana", "admin"); }, AccountChange::done},
      {"demote one of two admins", [&] { return store->SetAccountRole("adam", "viewer"); }, AccountChange::done},
      {"remove the admin left", [&] { return store->RemoveAccount("ana"); }, AccountChange::last_admin},
      {"remove the viewer", [&] { return store->RemoveAccount("adam"); }, AccountChange::done},
  };
  // The rows must run in this order. While adam is the only admin he can neither be demoted nor
  // removed; once ana is admin too he can become viewer, which makes ana the last admin; adam, now
  // a viewer, can then go.
  for (const auto& step : steps) EXPECT_EQ(step.change(), step.expected) << step.step;
  const std::vector<Account> accounts = store->ListAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].name, "ana");
  EXPECT_EQ(accounts[0].role, "admin");
  // A removed account's sessions end with it; the others stay.
  EXPECT_FALSE(store->FindSession("digest-adam"));
  // Her role change and the refused attempt to remove her must leave her session alone.
  EXPECT_TRUE(store->FindSession("digest-ana"));
}

// Two admins demote each other at once through two connections, as two
// nodes or two browsers would: one of them stays admin, every time.
TEST_P(StoreTest, TwoAdminsDemotingEachOtherAtOnceLeaveOneAdmin) {
  const std::unique_ptr<Store> other = Open();
  ASSERT_TRUE(other);
  std::string left;  // the admin the round before left
  // The race can fall either way, so one round proves little; repeating it gives both calls a
  // chance to come first.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string first = "first-" + std::to_string(round), second = "second-" + std::to_string(round);
    ASSERT_TRUE(store->CreateAccount({first, "admin", "$argon2id$a", 0, 0, 100}));
    ASSERT_TRUE(store->CreateAccount({second, "admin", "$argon2id$b", 0, 0, 100}));
    // Demotes the survivor of the round before, so that the race starts with exactly two admins.
    // It must come after the two were created, or it would be refused as the last admin.
    if (!left.empty()) {
      ASSERT_EQ(store->SetAccountRole(left, "viewer"), AccountChange::done);
    }
    // Written by the thread and read only after the join, which makes the plain variable safe to
    // share.
    AccountChange by_second = AccountChange::unknown;
    std::thread demoting([&] { by_second = other->SetAccountRole(first, "viewer"); });
    // Odd rounds set demotion against demotion, even rounds removal against demotion, so both ways
    // of losing an admin are tried against each other.
    const AccountChange by_first = round % 2 ? store->SetAccountRole(second, "viewer") : store->RemoveAccount(second);
    demoting.join();
    // Exactly one of the two may succeed: both done would leave no admin, and neither done would
    // mean a change was refused although another admin was there.
    EXPECT_NE(by_first == AccountChange::done, by_second == AccountChange::done);
    std::vector<std::string> admins;
    for (const Account& account : store->ListAccounts()) {
      if (account.role == "admin") admins.push_back(account.name);
    }
    // Stops the case on failure, since the next line needs an element and the next round needs to
    // know who is left.
    ASSERT_EQ(admins.size(), 1u);
    left = admins[0];
  }
}

TEST_P(StoreTest, SessionsAreFoundByDigestAndEndByExpiryOrAccount) {
  store->CreateSession({"digest-1", "ana", "csrf-1", 100, 100});
  store->CreateSession({"digest-2", "ana", "csrf-2", 100, 100});
  store->CreateSession({"digest-3", "adam", "csrf-3", 100, 100});
  store->TouchSession("digest-1", 500);
  store->TouchSession("digest-1", 300);  // an older request answered late moves nothing back
  store->TouchSession("digest-3", 500);
  std::optional<ConsoleSession> one = store->FindSession("digest-1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->account, "ana");
  EXPECT_EQ(one->csrf, "csrf-1");
  EXPECT_EQ(one->last_seen_ms, 500u);
  EXPECT_FALSE(store->FindSession("digest-4"));

  store->DeleteSessions(200, "");  // expiry: only digest-2 was not seen since
  EXPECT_TRUE(store->FindSession("digest-1"));
  EXPECT_FALSE(store->FindSession("digest-2"));
  // With an account given, its sessions end however recently they were seen: digest-1 was last
  // seen at 500 and still goes, while adam's session stays.
  store->DeleteSessions(0, "ana");  // ana's password changed
  EXPECT_FALSE(store->FindSession("digest-1"));
  EXPECT_TRUE(store->FindSession("digest-3"));
  store->DeleteSession("digest-3");
  EXPECT_FALSE(store->FindSession("digest-3"));
}

TEST_P(StoreTest, TheAuditLogReadsNewestFirstWithinItsLimit) {
  for (int i = 0; i < 5; ++i) {
    store->AppendAudit({static_cast<uint64_t>(100 + i), "ana", "verdict", "hash-" + std::to_string(i), "clean"});
  }
  // The entries were written at 100 to 104, so a limit of 3 gives hash-4, hash-3 and hash-2: the
  // limit cuts off the oldest.
  const std::vector<AuditRecord> last = store->ListAudit(3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].target, "hash-4");
  EXPECT_EQ(last[2].target, "hash-2");
  EXPECT_EQ(last[0].actor, "ana");
  EXPECT_EQ(last[0].action, "verdict");
  EXPECT_EQ(last[0].detail, "clean");
  EXPECT_EQ(last[0].time_ms, 104u);
  // A limit above the number of entries returns them all.
  EXPECT_EQ(store->ListAudit(100).size(), 5u);
}

// A database of the first schema, as the first pendra-server left it, is
// taken to the newest with its rows.
TEST(SqliteStoreTest, AnOlderDatabaseIsMigratedWithItsRows) {
  TemporaryFolder folder;
  const std::string path = (folder.path() / "pendra.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Writes the old tables with plain SQL, so that the case does not depend on the store to produce
  // them. The sightings have no column for a verdict yet, and the list entries go in with the
  // later one first.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                         "INSERT INTO schema_version VALUES (1);"
                         "CREATE TABLE sightings (hash BLOB NOT NULL, endpoint TEXT NOT NULL, first_ms INTEGER NOT NULL,"
                         "  last_ms INTEGER NOT NULL, queries INTEGER NOT NULL, PRIMARY KEY (hash, endpoint));"
                         "INSERT INTO sightings VALUES (x'01', 'host-a', 10, 20, 3);"
                         "CREATE TABLE list_entries (hash BLOB PRIMARY KEY, kind INTEGER NOT NULL,"
                         "  reason TEXT NOT NULL, added_ms INTEGER NOT NULL);"
                         "INSERT INTO list_entries VALUES (x'02', 1, 'bad', 20), (x'01', 0, 'ours', 10);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the store opens the same file, so that no second connection is there while it
  // migrates.
  sqlite3_close(db);

  SqliteStore store(path);
  EXPECT_EQ(store.SchemaVersion(), kSchemaVersion);
  const std::vector<Sighting> sightings = store.SightingsOf(std::string(1, '\x01'));
  ASSERT_EQ(sightings.size(), 1u);
  EXPECT_EQ(sightings[0].queries, 3u);
  // The old row could not say what its endpoint was told, so it has to read as no verdict; the
  // sighting recorded next shows that the migrated row can take one.
  EXPECT_FALSE(sightings[0].fetched_verdict);
  store.RecordSighting(std::string(1, '\x01'), "host-a", 30, 2);
  EXPECT_EQ(store.SightingsOf(std::string(1, '\x01'))[0].fetched_verdict, 2);

  // The entries the lists held are their first changes, so that endpoints
  // fetching from the start get them.
  const ListChanges changes = store.ListChangesAfter(0, 10);
  ASSERT_EQ(changes.changes.size(), 2u);
  // The entry added at 10 comes before the one added at 20, although the rows were inserted the
  // other way round.
  EXPECT_EQ(changes.changes[0].hash, std::string(1, '\x01'));
  EXPECT_EQ(changes.changes[0].kind, ListKind::allow);
  EXPECT_EQ(changes.changes[1].hash, std::string(1, '\x02'));
  EXPECT_EQ(changes.changes[1].kind, ListKind::deny);
}

// The lambda names each instance after its engine instead of by a number, so a test filter can
// pick one engine, as in Engines/StoreTest.HashesAreBytesNotText/SQLite.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

TEST(SqliteStoreTest, ADatabaseThatCannotBeOpenedOrIsNewerIsRefusedWithItsPath) {
  TemporaryFolder folder;
  // SQLite creates a missing file but not a missing folder, so this path cannot be opened.
  const std::string missing = (folder.path() / "no-such-folder" / "pendra.db").string();
  try {
    SqliteStore store(missing);
    // Reached only when the constructor did not throw, which would otherwise let the case pass
    // without checking anything.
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
  // Adds a row instead of changing what the store wrote, so the newer version has to be noticed
  // with the older entry still in the table.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO schema_version (version) VALUES (99)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  try {
    SqliteStore store(path);
    FAIL() << "opened a database of schema version 99";
  } catch (const zel::exceptions::error& e) {
    EXPECT_NE(std::string(e.what()).find("has schema version 99"), std::string::npos) << e.what();
  }
}

// A node whose connections the database server dropped (a restart, an
// administrator) fails the requests that were on them, and serves the next
// ones on new connections instead of failing from then on.
TEST(PostgresStoreTest, ConnectionsTheServerDroppedAreReplaced) {
  // A plain TEST does not go through StoreTest's SetUp, so it has to skip by itself when the
  // cluster cannot run.
  if (!Cluster().problem().empty()) GTEST_SKIP() << Cluster().problem();
  const std::string database = Cluster().Database("dropped_connections");
  PostgresStore store(database);
  // Makes the store use a connection, so that there is one for the server to drop.
  store.RecordSubmission({StoreHash(1), "a.exe", 3, "", 3}, 100);

  PGconn* admin = PQconnectdb(database.c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
  // Ends every other connection to this database but not the one asking. The second argument makes
  // the server wait up to 10000 ms for each to be gone, so the store cannot still find a live one
  // below.
  PGresult* ended = PQexec(admin,
                           "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                           "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  ASSERT_EQ(PQresultStatus(ended), PGRES_TUPLES_OK) << PQerrorMessage(admin);
  // Each row is a connection that was told to end. None would mean the store held no connection,
  // and the rest of the case would show nothing.
  EXPECT_GE(PQntuples(ended), 1);
  PQclear(ended);
  PQfinish(admin);

  // Failing here is allowed but not required, so there is no FAIL after the call. If it does
  // throw, the message must name the operation.
  try {
    store.FindFile(StoreHash(1));
  } catch (const zel::exceptions::error& e) {
    EXPECT_NE(std::string(e.what()).find("pendra::server::PostgresStore::FindFile"), std::string::npos) << e.what();
  }
  // By now the dropped connection must have been replaced; a store that kept it would throw again.
  ASSERT_NO_THROW(store.FindFile(StoreHash(1)));
  EXPECT_EQ(store.FindFile(StoreHash(1))->submissions, 1u);
  // Writing works on the new connection as well, and the count of 2 shows that the first
  // submission was kept.
  EXPECT_EQ(store.RecordSubmission({StoreHash(1), "a.exe", 3, "", 3}, 200).submissions, 2u);
}

}  // namespace
}  // namespace pendra::server
