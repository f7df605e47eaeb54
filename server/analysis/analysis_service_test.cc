// Files through the whole analysis: the hash lists, real YARA rules and
// real ClamAV signatures written by the test, the store on SQLite, and the
// verdict the policy gives.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "server/analysis/analysis_rules_test.h"
#include "server/analysis/analysis_service.h"
#include "server/analysis/analysis_workers.h"
#include "server/analysis/clamav_analyzer.h"
#include "server/analysis/yara_analyzer.h"
#include "server/protocol/hex_text.h"
#include "server/sha256_test.h"
#include "server/store/sqlite_store.h"
#include "server/temporary_folder_test.h"
#include "testing/wait_for.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

using testing::Sha256Of;
using testing::TemporaryFolder;

// A verdict that the `apply` callback really set; a refused one leaves no entry in `applied`.
struct Applied {
  Verdict verdict;
  std::string by;
  std::string why;
};

class AnalysisServiceTest : public ::testing::Test {
 public:
  // Runs before any service is made, since the analyzers are given these folders at their
  // construction. Each test has its own fixture, so its own rules, samples and database.
  void SetUp() override {
    testing::WriteYaraRules(folder.path() / "yara");
    testing::WriteClamavSignatures(folder.path() / "clamav");
    std::filesystem::create_directories(folder.path() / "samples");
    std::filesystem::create_directories(folder.path() / "clamav-tmp");
    store = std::make_unique<SqliteStore>((folder.path() / "pendra.db").string());
  }

  // YARA goes before ClamAV, the order a worker process uses too, so both kinds of service can be
  // held to the same table of results.
  std::unique_ptr<AnalysisService> MakeService(AnalysisOptions options = {}) {
    std::vector<std::unique_ptr<Analyzer>> analyzers;
    analyzers.push_back(std::make_unique<YaraAnalyzer>((folder.path() / "yara").string()));
    analyzers.push_back(std::make_unique<ClamavAnalyzer>((folder.path() / "clamav").string(),
                                                         (folder.path() / "clamav-tmp").string()));
    // The scanner takes its own copies of the two limits, and the service gets them again in
    // `options`; both must come from the same `options` or they would disagree on which samples
    // are too large.
    return MakeService(std::make_unique<InProcessScanner>(std::move(analyzers), options.time_limit_ms,
                                                          options.max_sample_bytes),
                       options);
  }

  // The analyzers in pendra-server's own worker processes, as the server
  // runs them.
  std::unique_ptr<AnalysisService> MakeServiceOnWorkers(AnalysisOptions options) {
    AnalysisWorkerSettings settings;
    settings.yara_rules = (folder.path() / "yara").string();
    settings.clamav_databases = (folder.path() / "clamav").string();
    settings.clamav_temporary_folder = (folder.path() / "clamav-tmp").string();
    settings.time_limit_ms = options.time_limit_ms;
    settings.max_sample_bytes = options.max_sample_bytes;
    // The constructor returns only once its worker processes have compiled their rules and said
    // they are ready; it throws if one cannot.
    return MakeService(std::make_unique<AnalysisWorkers>(PENDRA_SERVER_PATH, settings, options.workers),
                       options);
  }

  // The callbacks capture the fixture, so a service must not outlive it; the tests hold theirs in
  // local variables. `now_ms` has no lock: tests that move it analyse on their own thread and
  // queue nothing.
  std::unique_ptr<AnalysisService> MakeService(std::unique_ptr<SampleScanner> scanner, AnalysisOptions options) {
    return std::make_unique<AnalysisService>(
        *store, std::move(scanner),
        [this](const std::string& hash) { return (folder.path() / "samples" / ToHex(hash)).string(); },
        [this](const std::string& hash, Verdict verdict, const std::string& by, const std::string& why) {
          // The store decides whether the file is still without a verdict. When it has one, false
          // goes back to the service and `applied` stays untouched.
          if (!store->SetVerdictIfUnset(hash, verdict, by, why, now_ms)) return false;
          // Analyses from the queue may call this on several pool threads at once.
          std::lock_guard<std::mutex> lock(mutex);
          applied[hash] = {verdict, by, why};
          return true;
        },
        options, [this] { return now_ms; });
  }

  // Keeps `content` as a received sample; returns its hash.
  std::string Receive(const std::string& content) {
    // The file name must be built just as the service's sample path callback builds it, the hash
    // in hex under "samples", or the analysis would find no sample.
    const std::string hash = Sha256Of(content);
    store->RecordSubmission({hash, "sample.exe", content.size(), "", content.size()}, now_ms);
    testing::WriteTextFile(folder.path() / "samples" / ToHex(hash), content);
    return hash;
  }

  // Declared before `store`, so destroyed after it: the store is gone before the folder that holds
  // its database.
  TemporaryFolder folder;
  std::unique_ptr<SqliteStore> store;
  // The time given to the service and to the store's records; it stands still until a test moves
  // it.
  uint64_t now_ms = 1000;
  std::mutex mutex;
  std::map<std::string, Applied> applied;
};

// The first record of `analyzer`, or null when it left none. The pointer is into `records`, so it
// is good only while that vector lives unchanged.
const AnalysisRecord* Of(const std::vector<AnalysisRecord>& records, const std::string& analyzer) {
  for (const AnalysisRecord& record : records) {
    if (record.analyzer == analyzer) return &record;
  }
  return nullptr;
}

// The table of samples, through the service made by `make`.
void ExpectEachKindOfSampleGetsItsResultsAndVerdict(
    AnalysisServiceTest& test, const std::function<std::unique_ptr<AnalysisService>(AnalysisOptions)>& make) {
  SqliteStore* store = test.store.get();
  const uint64_t now_ms = test.now_ms;
  // One row: the file, how the server came to know it, the decision expected and the record of one
  // analyzer. `by` is expected even without a verdict, as it names what made the file wait; it is
  // empty when nothing matched or failed.
  struct Case {
    const char* name;
    std::string content;
    std::optional<ListKind> listed;
    bool keep_sample;
    std::optional<Verdict> verdict;  // nullopt: waits for an analyst
    std::string by;
    // What the named analyzer recorded.
    std::string analyzer;
    AnalysisOutcome outcome;
    std::string match;
  };
  // Puts the marks 4096 bytes into a sample, so a match needs a search of the content beyond its
  // start.
  const std::string filler(4096, 'x');
  const std::string over_limit(2u << 20, 'y');
  // Verdict 2 is malicious and 1 is clean. Each row needs its own content, as rows share one store
  // and are told apart by hash: "allowed" after the mark keeps the allow list entry off the first
  // row. The oversized row is decided by "analyzer:yara" but checks ClamAV's record, because the
  // failure is recorded for both.
  const Case cases[] = {
      {"a YARA rule asking for malicious", filler + testing::kYaraMaliciousMark, {}, true, 2,
       "analyzer:yara:PendraTestMalicious", "yara", AnalysisOutcome::match, "PendraTestMalicious"},
      {"a YARA rule asking for suspicious", filler + testing::kYaraSuspiciousMark, {}, true, std::nullopt,
       "analyzer:yara:PendraTestSuspicious", "yara", AnalysisOutcome::match, "PendraTestSuspicious"},
      {"a ClamAV signature", filler + testing::kClamavMark, {}, true, 2, "analyzer:clamav:Pendra.Test.Mark.UNOFFICIAL",
       "clamav", AnalysisOutcome::match, "Pendra.Test.Mark.UNOFFICIAL"},
      {"the allow list, over a rule's match", filler + testing::kYaraMaliciousMark + "allowed", ListKind::allow, true, 1,
       "hash-list:allow", "hash-list", AnalysisOutcome::match, "allow"},
      {"the deny list", "an ordinary file, denied by hash", ListKind::deny, true, 2, "hash-list:deny", "hash-list",
       AnalysisOutcome::match, "deny"},
      {"no match", filler + "nothing to see", {}, true, std::nullopt, "", "yara", AnalysisOutcome::no_match, ""},
      {"a YARA scan over its time limit", std::string(testing::kYaraSlowStart) + std::string(64 << 10, 's'), {}, true,
       std::nullopt, "analyzer:yara", "yara", AnalysisOutcome::timed_out, ""},
      {"a corrupt archive and executable", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "MZ\x90\x00garbage",
       {}, true, std::nullopt, "", "clamav", AnalysisOutcome::no_match, ""},
      {"a file whose submissions carried no content", "never uploaded", {}, false, std::nullopt, "analyzer:yara",
       "yara", AnalysisOutcome::failed, ""},
      {"a sample over the analysis limit", over_limit, {}, true, std::nullopt, "analyzer:yara", "clamav",
       AnalysisOutcome::failed, ""},
  };
  AnalysisOptions options;
  // Short, so that the slow YARA row times out after about a second.
  options.time_limit_ms = 1000;
  // At 1 MiB the 2 MiB row is over the limit, while the slow row, a little over 64 KiB, is still
  // scanned and can time out.
  options.max_sample_bytes = 1u << 20;
  // One service for all rows, so a timeout or a failure in one row must not spoil the results of
  // the next.
  std::unique_ptr<AnalysisService> service = make(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = Sha256Of(c.content);
    if (c.keep_sample) {
      test.Receive(c.content);
    } else {
      store->RecordSubmission({hash, "sample.exe", c.content.size(), "", 0}, now_ms);
    }
    // Must come before Analyse, which looks at the hash lists first.
    if (c.listed) store->PutOnList(hash, *c.listed, "operator's list", now_ms);

    const PolicyDecision decision = service->Analyse(hash);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.by, c.by) << decision.why;
    const std::optional<FileRecord> file = store->FindFile(hash);
    // A failed ASSERT returns from this helper, so the rows after it do not run either.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->verdict, c.verdict);
    if (c.verdict) {
      EXPECT_EQ(file->verdict_source, c.by);
      const std::vector<VerdictChange> history = store->VerdictHistory(hash);
      // Exactly one change: the analysis set the verdict once, and no other row had the same
      // content.
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(history[0].by, c.by);
      EXPECT_FALSE(history[0].reason.empty());
    }
    const std::vector<AnalysisRecord> records = store->AnalysesOf(hash);
    const AnalysisRecord* record = Of(records, c.analyzer);
    ASSERT_TRUE(record) << c.analyzer;
    EXPECT_EQ(record->outcome, c.outcome) << record->detail;
    EXPECT_EQ(record->match, c.match);
    EXPECT_EQ(record->time_ms, now_ms);
    // An analysis that did not finish must say why in its record.
    if (c.outcome == AnalysisOutcome::failed || c.outcome == AnalysisOutcome::timed_out) {
      EXPECT_FALSE(record->detail.empty());
    }
  }
}

TEST_F(AnalysisServiceTest, EachKindOfSampleGetsItsResultsAndVerdict) {
  ExpectEachKindOfSampleGetsItsResultsAndVerdict(*this,
                                                 [this](AnalysisOptions options) { return MakeService(options); });
}

TEST_F(AnalysisServiceTest, EachKindOfSampleGetsItsResultsAndVerdictInWorkerProcesses) {
  ExpectEachKindOfSampleGetsItsResultsAndVerdict(
      *this, [this](AnalysisOptions options) { return MakeServiceOnWorkers(options); });
}

TEST_F(AnalysisServiceTest, AnAnalystsVerdictIsNeverOverriddenByAnAnalysis) {
  std::unique_ptr<AnalysisService> service = MakeService();
  const std::string hash = Receive(std::string("in-house tool ") + testing::kYaraMaliciousMark);
  store->SetVerdict(hash, 1, "admin", "our own build", now_ms);
  // Analyse returns the policy's decision, which is still 2; the file keeps the analyst's 1,
  // because the callback sets a verdict only where there is none.
  EXPECT_EQ(service->Analyse(hash).verdict, 2);
  EXPECT_EQ(store->FindFile(hash)->verdict, 1);
  EXPECT_EQ(store->FindFile(hash)->verdict_source, "admin");
  EXPECT_TRUE(applied.empty());
}

TEST_F(AnalysisServiceTest, FilesNoAnalyzerMatchedAreCleanedOnlyOnceAutoCleanAfterHasPassed) {
  AnalysisOptions options;
  options.policy.auto_clean_after_ms = 60000;
  options.max_sample_bytes = 1024;
  std::unique_ptr<AnalysisService> service = MakeService(options);
  const std::string plain = Receive("a plain file");
  const std::string failed = Receive(std::string(2048, 'z'));  // over the analysis limit
  const std::string suspicious = Receive(testing::kYaraSuspiciousMark);
  // All three wait for different reasons: no match, a failed analysis and a match that only asks
  // for suspicious. Only the first may be cleaned later.
  for (const std::string& hash : {plain, failed, suspicious}) EXPECT_FALSE(service->Analyse(hash).verdict);

  // The analyses ran at 1000, so the wait of 60000 ends at 61000. This makes it 60999, one
  // millisecond short; the next step reaches 61000 exactly.
  now_ms += 59999;
  EXPECT_EQ(service->CleanWaitingFiles(), 0u);
  now_ms += 1;
  EXPECT_EQ(service->CleanWaitingFiles(), 1u);
  EXPECT_EQ(store->FindFile(plain)->verdict, 1);
  EXPECT_EQ(store->FindFile(plain)->verdict_source, "policy:auto_clean_after");
  EXPECT_FALSE(store->FindFile(failed)->verdict);
  EXPECT_FALSE(store->FindFile(suspicious)->verdict);
  // The plain file now has a verdict, so it no longer waits and is not counted again.
  EXPECT_EQ(service->CleanWaitingFiles(), 0u);
}

TEST_F(AnalysisServiceTest, AutoCleanIsOffByDefault) {
  std::unique_ptr<AnalysisService> service = MakeService();
  const std::string plain = Receive("a plain file");
  service->Analyse(plain);
  // A whole year, so that any default delay shorter than that would show up as a cleaned file.
  now_ms += uint64_t{365} * 24 * 3600 * 1000;
  EXPECT_EQ(service->CleanWaitingFiles(), 0u);
  EXPECT_FALSE(store->FindFile(plain)->verdict);
}

TEST_F(AnalysisServiceTest, QueuedAnalysesRunOnThePoolsWorkers) {
  AnalysisOptions options;
  options.workers = 3;
  // Both rounds share the store. The words " on workers" give the second round new hashes; with
  // the same ones its files would already have verdict 2 and the waits would pass without any
  // analysis.
  for (bool on_workers : {false, true}) {
    SCOPED_TRACE(on_workers ? "in worker processes" : "in this process");
    std::unique_ptr<AnalysisService> service = on_workers ? MakeServiceOnWorkers(options) : MakeService(options);
    std::vector<std::string> hashes;
    for (int i = 0; i < 8; ++i) {
      hashes.push_back(Receive("sample " + std::to_string(i) + (on_workers ? " on workers " : " ") +
                               testing::kYaraMaliciousMark));
      // Eight files fit easily in the default queue of 1024, so a refusal here is a failure.
      ASSERT_TRUE(service->Enqueue(hashes.back()));
    }
    for (const std::string& hash : hashes) {
      // The verdict comes from a pool thread some time after Enqueue returns, so the test polls
      // the store for it.
      EXPECT_TRUE(zel::testing::WaitFor([&] { return store->FindFile(hash)->verdict == 2; }));
      EXPECT_EQ(store->FindFile(hash)->verdict_source, "analyzer:yara:PendraTestMalicious");
    }
  }
}

}  // namespace
}  // namespace pendra::server
