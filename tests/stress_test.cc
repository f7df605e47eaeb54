// Sixteen host threads run a random mix of every operation of the module
// over 64 hashes for a bounded time, against the reference incident server
// answering with a random mix of statuses, delays and faults, while the test
// moves the clock so that analyses time out and old verdicts are removed.
// The oracle (stress_oracle.h) checks every signal as it comes; afterwards
// every entry file must load, two rounds of check cycles with known outcomes
// take every entry out, and the account of captures and signals must close.
//
// PENDRA_STRESS_SECONDS sets the time of the random mix (default 4),
// PENDRA_STRESS_SEED the seed (default random; the test prints it).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <random>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/executable.h"
#include "tests/stress_oracle.h"
#include "tools/incident-server/incident_server.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::stress {
namespace {

using detail::testing::CountingStarts;
using detail::testing::kMinute;
using detail::testing::kSecond;
using detail::testing::TestClock;

constexpr int kThreads = 16;
constexpr int kHashes = 64;
// Three places depend on this value: the settings file written in the constructor, the limit
// handed to the oracle, and the drain's first jump of the clock, which goes one minute past it.
constexpr int kTimeoutMinutes = 10;

// Text without a leading number reads as 0 under atof, so "abc", "0" and "-3" all fall back to 4
// seconds, while "0.5" is taken as it is.
double StressSeconds() {
  const char* text = std::getenv("PENDRA_STRESS_SECONDS");
  const double seconds = text ? std::atof(text) : 4.0;
  return seconds > 0 ? seconds : 4.0;
}

// The seed fixes the hashes and where each generator starts, not how the threads interleave. Some
// draws depend on shared state, such as the paths already known for a hash, so a repeated seed
// gives a similar run rather than an identical one. Text without digits gives seed 0.
uint64_t StressSeed() {
  const char* text = std::getenv("PENDRA_STRESS_SEED");
  return text ? std::strtoull(text, nullptr, 10) : std::random_device()();
}

struct Mix {
  Op op;
  int weight;
};
// Per thousand. A submission costs its thread a second (the submitter
// starts after a delay), so there are few of them.
constexpr Mix kMix[] = {
    {Op::add, 350},     {Op::send, 3},        {Op::enable, 60},          {Op::resolve, 60},
    {Op::remove, 50},   {Op::push, 17},       {Op::find, 100},           {Op::get, 140},
    {Op::write_json, 30}, {Op::read_json, 30}, {Op::entry_from_json, 40}, {Op::connect, 50},
    {Op::initialize, 10}, {Op::settings, 60},
};

// Draws a number below the sum of the weights and walks the table, subtracting each weight it
// passes. A pick of 352 is not below 350, leaves 2, and falls under the 3 of Op::send; 353 leaves
// 0 for Op::enable. The sum is computed here, so a changed weight only shifts the shares.
Op PickOp(std::mt19937_64& random) {
  int total = 0;
  for (const Mix& mix : kMix) total += mix.weight;
  int pick = static_cast<int>(random() % static_cast<uint64_t>(total));
  for (const Mix& mix : kMix) {
    if (pick < mix.weight) return mix.op;
    pick -= mix.weight;
  }
  // The pick is below the total, so the loop has returned by now; this line only gives the
  // function a value on its last path.
  return Op::find;
}

// Another spelling of a path: its ASCII letters in random case.
std::wstring Respelt(std::wstring path, std::mt19937_64& random) {
  for (wchar_t& c : path) {
    // The test for ASCII comes first because the character functions are defined only for small
    // values; the non-ASCII suffixes of the test paths therefore stay as they are. Each letter
    // flips with a chance of one half, so the result can equal the input.
    if (c < 128 && std::isalpha(static_cast<int>(c)) && random() % 2) {
      c = static_cast<wchar_t>(std::isupper(static_cast<int>(c)) ? std::tolower(static_cast<int>(c))
                                                                   : std::toupper(static_cast<int>(c)));
    }
  }
  return path;
}

// What the whole run did, for the summary line.
struct Totals {
  std::atomic<int64_t> ops{0};
  std::atomic<int64_t> captures{0};
  std::atomic<int64_t> sends{0};
  std::atomic<int64_t> pushes{0};
  // Guards submissions while the workers append to it; the counters above are atomic and need no
  // lock. CheckSubmissions reads the list without the lock, after the workers have ended.
  std::mutex mutex;
  std::vector<std::string> submissions;  // the bytes of every successful SendFileToServer
};

// Owns one whole run: the module, its server, its clock and the record of what was done. The calls
// have an order: RunMix first, then the checks of the files it left, and the drain last, because
// the drain takes out the entries whose files are checked.
class StressRun {
 public:
  // The server starts before its address goes into the settings, and the settings are written
  // before the module is created and initialized. The oracle is attached before any worker runs,
  // so that it sees the first capture.
  StressRun(uint64_t seed) : seed_(seed), server_(ServerOptions()) {
    server_.Start();
    data_.WriteServerSettings(server_.address(), ", \"korvodef://config/Pendra/TimeoutMinutes\": " +
                                                     std::to_string(kTimeoutMinutes) + ", \"korvodef://config/Pkt2/TimeoutMs\": 150");
    module_ = std::make_shared<detail::PendraModule>();
    module_->Initialize(L"A", L"B", L"C");
    oracle_ = std::make_unique<Oracle>(*module_, kTimeoutMinutes * kMinute, 5 * kMinute);
    std::mt19937_64 random(seed);
    for (int i = 0; i < kHashes; ++i) {
      Hash hash(32);
      for (uint8_t& byte : hash) byte = static_cast<uint8_t>(random());
      hashes_.push_back(hash);
    }
  }

  void RunMix(double seconds);
  void CheckEveryEntryFileLoads();
  void CheckSubmissions();
  void DrainWithKnownOutcomes();
  Oracle& oracle() { return *oracle_; }
  const Totals& totals() const { return totals_; }
  const zel::testing::TestDataFolder& data() const { return data_; }
  const zel::testing::ProcessLog& log() const { return log_; }
  size_t starts() const { return starts_.command_lines().size(); }

 private:
  static tools::IncidentServerOptions ServerOptions() {
    tools::IncidentServerOptions options;
    options.analysis_time = std::chrono::milliseconds(0);
    options.usual_duration_ms = 60000;
    // The answer for a hash to which the chaos thread never gave a verdict. DrainWithKnownOutcomes
    // assumes the same 1 when it predicts outcomes, so the two must change together.
    options.verdict = 1;
    return options;
  }
  // The server's records are looked up by the raw bytes of the hash, not by its hexadecimal text.
  static std::string Key(const Hash& hash) { return std::string(hash.begin(), hash.end()); }

  void Worker(int index, std::chrono::steady_clock::time_point deadline);
  void RunOne(Op op, std::mt19937_64& random, std::vector<Connection>& temporary, std::wstring& last_json);
  void Chaos(std::mt19937_64 random, const std::atomic<bool>& stop);

  const uint64_t seed_;
  // Declared first: the clock and the environment outlive the module.
  zel::testing::ProcessLog log_;
  zel::testing::TestDataFolder data_;
  TestClock clock_;
  CountingStarts starts_;
  // Holds a pointer to starts_, so it is declared after it and destroyed before it.
  platform::ScopedEnvOverride env_override_{&starts_};
  tools::IncidentServer server_;
  std::shared_ptr<detail::PendraModule> module_;
  // Built on a reference to the module, and declared after module_ so that it is destroyed first.
  std::unique_ptr<Oracle> oracle_;
  std::vector<Hash> hashes_;
  // Shared by the workers: every capture takes a fresh number, which makes its signer, and any
  // newly built path, different from those of all other captures.
  std::atomic<int64_t> sequence_{0};
  Totals totals_;
  // The server's verdict per hash as the chaos left it (the chaos thread
  // writes it; read after that thread was joined).
  std::map<Hash, tools::Verdict> verdicts_;
};

// Runs the workers until the deadline while one thread disturbs the server and another moves the
// clock. Both helpers hold a reference to the local stop flag, so they must be joined before this
// returns.
void StressRun::RunMix(double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  std::atomic<bool> stop{false};
  std::thread chaos([this, &stop] { Chaos(std::mt19937_64(seed_ ^ 0xC4A05), stop); });
  // About 5 minutes of module time per second, in jumps of up to 12 s: an
  // analysis times out two seconds after its capture, a verdict is removed
  // and the submitter relaunched a second after the last check or start.
  std::thread mover([this, &stop] {
    std::mt19937_64 random(seed_ ^ 0xC10C);
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // A jump is 0 to 12 seconds, 6 on average, and comes about 50 times a second: 50 times 6 is
      // 300 seconds of module time. A jump of 0 leaves the clock where it is.
      clock_.Advance(static_cast<int64_t>(random() % 13) * kSecond);
    }
  });

  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The launch policy matters: a deferred task would not run until waited for without a limit,
    // and wait_until would report it as not ready, which the loop below takes for a deadlock.
    workers.push_back(std::async(std::launch::async, [this, t, deadline] { Worker(t, deadline); }));
  }
  // Bounded: a deadlock must fail the test, not hang it.
  const auto limit = deadline + std::chrono::seconds(120);
  for (std::future<void>& worker : workers) {
    if (worker.wait_until(limit) != std::future_status::ready) {
      std::cerr << "stress: a worker is still running two minutes after the end of the mix: deadlock\n";
      for (const std::string& failure : oracle_->failures()) std::cerr << "  " << failure << "\n";
      // Returning is no way out here, because the destructor of a future from std::async waits for
      // its task and would hang on the stuck worker. The oracle's failures are printed first, as
      // the end of the test is never reached.
      std::abort();
    }
    worker.get();
  }
  // The helpers stop only after the last worker, so faults and clock jumps cover every operation.
  // They must be gone before the drain, which sets the server and the clock to known states.
  stop = true;
  chaos.join();
  mover.join();
}

// The generator, the connections and the last JSON text belong to the thread and need no lock. The
// deadline is looked at only between operations, so one begun just before it still runs to its
// end; RunMix allows for that with its later limit.
void StressRun::Worker(int index, std::chrono::steady_clock::time_point deadline) {
  std::mt19937_64 random(seed_ + static_cast<uint64_t>(index) * 7919);
  std::vector<Connection> temporary;
  std::wstring last_json;
  while (std::chrono::steady_clock::now() < deadline) {
    RunOne(PickOp(random), random, temporary, last_json);
    ++totals_.ops;
  }
}

void StressRun::RunOne(Op op, std::mt19937_64& random, std::vector<Connection>& temporary,
                       std::wstring& last_json) {
  OpRecord record;
  record.op = op;
  record.hash = hashes_[random() % kHashes];
  // The oracle gets the address of the record, not a finished record: fields that a case fills in
  // before its call to the module are in place when signals arrive during that call. The record
  // must therefore live until End.
  oracle_->Begin(&record);
  try {
    switch (op) {
      case Op::add: {
        const int64_t sequence = ++sequence_;
        record.signer = L"S" + std::to_wstring(sequence);
        const std::vector<std::wstring> known = oracle_->PathsOf(record.hash);
        // Once the hash has known paths, three captures in ten (draws 0, 1 and 2) reuse one in
        // another spelling; the others, and a capture of a hash without known paths, build a new
        // path.
        if (!known.empty() && random() % 10 < 3) {
          record.path = Respelt(known[random() % known.size()], random);
        } else {
          // No suffix, a Latin letter, a character beyond the 16-bit range and two Chinese
          // characters, so that paths of different encoded lengths pass through the JSON and the
          // entry files.
          static const wchar_t* const kSuffixes[] = {L"", L"\u00fc", L"\U0001D11E", L"\u4e2d\u6587"};
          record.path = L"C:\\Stress\\" + to_hex(record.hash, true).substr(0, 8) + L"\\f" +
                        std::to_wstring(sequence) + kSuffixes[random() % 4] + L".exe";
          record.unique_path = true;
        }
        module_->AddFile(record.hash, record.path, static_cast<uint64_t>(sequence), record.signer);
        // Reached only when AddFile did not throw, so failed captures are not counted.
        ++totals_.captures;
        break;
      }
      case Op::send: {
        // The length is 0 to 63, so empty submissions occur too.
        std::string bytes(random() % 64, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        module_->SendFileToServer(record.hash, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()));
        ++totals_.sends;
        std::lock_guard<std::mutex> lock(totals_.mutex);
        // Recorded only after the call succeeded: CheckSubmissions expects one request file for
        // each of these and none for a call that threw. Equal contents are kept as separate items.
        totals_.submissions.push_back(bytes);
        break;
      }
      case Op::enable:
        module_->EnableFile(record.hash);
        break;
      case Op::resolve: {
        static const int32_t kValues[] = {0, 1, 2, 3, 7};
        record.classification = kValues[random() % 5];
        module_->ResolveFile(record.hash, static_cast<Classification>(record.classification));
        break;
      }
      case Op::remove:
        module_->RemoveFile(record.hash);
        break;
      case Op::push:
        module_->OnPushNotification();
        ++totals_.pushes;
        break;
      case Op::find:
        if (const EntryRef entry = module_->FindEntry(record.hash)) {
          // The paths are counted before the insertions are read. A capture by another thread in
          // between can raise the second number, which does not break the comparison.
          const size_t paths = entry->GetFilePaths().size();
          if (entry->GetHash() != record.hash || paths == 0 ||
              entry->GetInsertedCount() < static_cast<int32_t>(paths) || entry->GetSigner().empty()) {
            oracle_->Report("FindEntry " + HashText(record.hash) + ": an inconsistent entry " +
                            to_narrow(entry->ToJson()));
          }
        }
        break;
      case Op::get:
        module_->GetEntry(record.hash);
        break;
      case Op::write_json: {
        last_json = module_->WriteEntriesToJson();
        const std::vector<EntryRef> entries = module_->ReadEntriesFromJson(last_json);
        std::set<Hash> seen;
        for (const EntryRef& entry : entries) {
          // The table changes under the other threads, so the text cannot be compared with an
          // expected content. What must hold at any moment is that each entry belongs to the run's
          // hashes and appears once.
          if (std::find(hashes_.begin(), hashes_.end(), entry->GetHash()) == hashes_.end() ||
              !seen.insert(entry->GetHash()).second) {
            oracle_->Report("WriteEntriesToJson: a foreign or doubled entry " + to_narrow(entry->ToJson()));
          }
        }
        break;
      }
      case Op::read_json:
        // Empty until this thread has done its first write_json; until then the operation does
        // nothing.
        if (!last_json.empty()) {
          for (const EntryRef& entry : module_->ReadEntriesFromJson(last_json)) {
            if (module_->EntryFromJson(entry->ToJson())->ToJson() != entry->ToJson()) {
              oracle_->Report("ReadEntriesFromJson: a record that does not survive its own text");
            }
          }
        }
        break;
      case Op::entry_from_json:
        if (const EntryRef entry = module_->FindEntry(record.hash)) {
          const EntryRef copy = module_->EntryFromJson(entry->ToJson());
          // The copy must give the same text, yet must not be enabled, even when the entry it was
          // made from is.
          if (copy->ToJson() != entry->ToJson() || copy->IsEnabled()) {
            oracle_->Report("EntryFromJson: the copy differs from " + to_narrow(entry->ToJson()));
          }
        }
        break;
      case Op::connect:
        // A thread holds at most four connections. Below four, half the draws add one and the rest
        // drop one if there is any; at four, one is always dropped. Connecting and disconnecting
        // thus happen while other threads raise signals.
        if (temporary.size() < 4 && random() % 2) {
          // Disconnected subscribers may still be running on other threads:
          // they touch only what they own.
          auto calls = std::make_shared<std::atomic<int>>(0);
          switch (random() % 5) {
            case 0: temporary.push_back(module_->ConnectFileAdded([calls](const EntryRef&, const std::wstring&) { ++*calls; })); break;
            case 1: temporary.push_back(module_->ConnectFileEnabled([calls](const EntryRef&) { ++*calls; })); break;
            case 2: temporary.push_back(module_->ConnectFileResolved([calls](const EntryRef&, Classification) { ++*calls; })); break;
            case 3: temporary.push_back(module_->ConnectFileRemoved([calls](const EntryRef&) { ++*calls; })); break;
            default: temporary.push_back(module_->ConnectFileTimedOut([calls](const EntryRef&) { ++*calls; })); break;
          }
        } else if (!temporary.empty()) {
          temporary.erase(temporary.begin() + static_cast<long>(random() % temporary.size()));
        }
        break;
      case Op::initialize:
        module_->Initialize(L"A", L"B", L"C");
        break;
      case Op::settings:
        module_->IsAutoSandboxEnabled();
        module_->IsIncidenceServerFlagSet();
        if (module_->LookupEntry(L"x") != nullptr) oracle_->Report("LookupEntry gave an entry");
        break;
    }
  } catch (const zel::exceptions::error& e) {
    // A throw is not a failure by itself, since the server is made to misbehave; it is noted in
    // the record and left to the oracle to judge.
    record.threw = true;
    record.error = "(" + std::to_string(e.code()) + ") " + e.what();
  } catch (const std::exception& e) {
    record.threw = true;
    record.error = e.what();
  }
  // Read after the operation, while the mover may have advanced the clock during it, so this is
  // the latest time the operation can have seen.
  record.clock_after = clock_.now();
  oracle_->End();
}

void StressRun::Chaos(std::mt19937_64 random, const std::atomic<bool>& stop) {
  using tools::Fault;
  using tools::FaultKind;
  static const FaultKind kKinds[] = {FaultKind::none,    FaultKind::delay, FaultKind::http500, FaultKind::garbage,
                                     FaultKind::bad_answer, FaultKind::drop,  FaultKind::status7};
  // The drain counts 0, 1 and 2 as verdicts; 5 and the missing value are the cases it expects to
  // end in a time-out. The draws below use the lengths of these two arrays as plain numbers, 7 and
  // 5, and must follow them.
  static const tools::Verdict kVerdicts[] = {0, 1, 2, 5, std::nullopt};
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Hash& hash = hashes_[random() % kHashes];
    switch (random() % 4) {
      case 0: {
        Fault fault;
        fault.kind = kKinds[random() % 7];
        fault.delay = std::chrono::milliseconds(random() % 200);
        fault.count = static_cast<uint32_t>(1 + random() % 6);
        server_.InjectFault(fault);
        break;
      }
      case 1: {
        const tools::Verdict verdict = kVerdicts[random() % 5];
        server_.SetVerdictFor(Key(hash), verdict);
        // Keeps the last verdict given to the server, from which the drain works out what each
        // entry must become.
        verdicts_[hash] = verdict;
        break;
      }
      case 2:
        server_.MarkOnServer(Key(hash));
        break;
      default:
        server_.SetAnalysisTime(std::chrono::milliseconds(random() % 500));
        break;
    }
  }
}

// Runs between the mix and the drain, when no thread writes and the files still exist. The name of
// each file is the hash in hexadecimal, and the content must load and give the same hash.
void StressRun::CheckEveryEntryFileLoads() {
  for (const auto& item : std::filesystem::directory_iterator(data_.pendra_folder())) {
    if (item.is_directory()) {
      EXPECT_EQ(item.path().filename(), ".staging");
      EXPECT_EQ(data_.StagedFileCount(), 0u) << "a temporary file was left behind";
      continue;
    }
    const Hash hash = from_hex(to_wide(item.path().filename().string()));
    EXPECT_NE(std::find(hashes_.begin(), hashes_.end(), hash), hashes_.end()) << item.path();
    const auto entry = PendraEntry::CreateEmpty();
    EXPECT_NO_THROW(entry->LoadFromFile(to_wide(item.path().string()))) << item.path();
    EXPECT_EQ(entry->GetHash(), hash);
  }
}

// The threads store their requests in no fixed order, so both sides are sorted and compared as
// wholes: a lost, doubled or altered request shows up as a difference.
void StressRun::CheckSubmissions() {
  std::vector<std::string> stored;
  for (const std::filesystem::path& request : data_.RequestFiles()) {
    EXPECT_EQ(request.extension(), ".submit");
    stored.push_back(detail::testing::ReadFile(request));
  }
  std::error_code missing;
  // A short run may submit nothing and never create this folder. With an error code the iterator
  // then equals the end iterator instead of throwing, and the distance is 0.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_.submit_folder() / ".staging", missing), {}), 0)
      << "a temporary request file was left behind";
  std::vector<std::string> sent = totals_.submissions;
  std::sort(stored.begin(), stored.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(stored, sent) << "every request file, and only those, with the bytes handed over";

  const std::wstring expected = L"\"" + to_wide(data_.program_folder().string()) + platform::PathSeparator() +
                                platform::ExecutableFileName(L"zelSender") +
                                L"\" --send submits --path \"" + to_wide(data_.submit_folder().string());
  const std::vector<std::wstring> lines = starts_.command_lines();
  // At least, not exactly: the check cycles can relaunch the submitter, so there may be more
  // starts than submissions.
  EXPECT_GE(lines.size(), sent.size()) << "every submission starts the submitter";
  for (const std::wstring& line : lines) EXPECT_EQ(line, expected);
}

// Brings server and clock to a known state, predicts the fate of every entry, and lets one sweep
// prove it; a second sweep must then remove what the first one left.
void StressRun::DrainWithKnownOutcomes() {
  // The last injected fault and analysis time may still be in force, and either would make the
  // outcomes below unpredictable.
  server_.InjectFault(tools::Fault{});
  server_.SetAnalysisTime(std::chrono::milliseconds(0));

  // Past the time-out of every entry and the retention of every verdict:
  // a verdict is removed, an unclassified entry gets the service's verdict
  // or times out.
  clock_.Advance((kTimeoutMinutes + 1) * kMinute);
  std::map<Hash, Expect> expected;
  for (const Hash& hash : hashes_) {
    const EntryRef entry = module_->FindEntry(hash);
    if (!entry) continue;
    if (entry->GetClassification() != Unclassified) {
      expected[hash] = Expect::removed;
      continue;
    }
    const std::optional<tools::HashRecord> known = server_.Lookup(Key(hash));
    const auto verdict = verdicts_.find(hash);
    // A hash missing from the map has the server's default of 1, while one present without a value
    // was given no verdict on purpose. Only the second leads to a time-out.
    const tools::Verdict given = verdict == verdicts_.end() ? tools::Verdict(1) : verdict->second;
    // All conditions are needed: a hash with verdict 1 that is not on the server times out, and so
    // does one on the server with verdict 5.
    if (known && known->on_server && given && *given >= 0 && *given <= 2) {
      expected[hash] = *given == 0 ? Expect::resolved0 : *given == 1 ? Expect::resolved1 : Expect::resolved2;
    } else {
      expected[hash] = Expect::timed_out;
    }
  }
  // Runs one sweep as a recorded operation, as RunOne does, then compares its signals with the
  // prediction after End. The prediction must be made beforehand, because the sweep changes the
  // entries it is read from.
  const auto round = [this](const std::map<Hash, Expect>& expect) {
    OpRecord record;
    record.op = Op::push;
    oracle_->Begin(&record);
    try {
      module_->OnPushNotification();
    } catch (const std::exception& e) {
      record.threw = true;
      record.error = e.what();
    }
    record.clock_after = clock_.now();
    oracle_->End();
    oracle_->ExpectExactly(record, expect);
  };
  round(expected);

  // Every entry left now holds a verdict whose last check lies 6 minutes
  // back.
  clock_.Advance(6 * kMinute);
  std::map<Hash, Expect> resolved;
  for (const auto& [hash, expect] : expected) {
    // Entries removed in the first round are gone; resolved and timed-out ones both remain and
    // must go now. From one removed, one resolved and one timed out, two removals are expected.
    if (expect != Expect::removed) resolved[hash] = Expect::removed;
  }
  round(resolved);
}

TEST(Stress, SixteenHostThreadsAgainstAFaultyServer) {
  const double seconds = StressSeconds();
  const uint64_t seed = StressSeed();
  std::cout << "stress: " << seconds << " s, seed " << seed << " (PENDRA_STRESS_SEED=" << seed
            << " repeats the random choices)\n";
  StressRun run(seed);
  run.RunMix(seconds);
  run.CheckEveryEntryFileLoads();
  run.CheckSubmissions();
  run.DrainWithKnownOutcomes();

  // The drain took every entry out; only the empty staging folder stays.
  for (const auto& item : std::filesystem::directory_iterator(run.data().pendra_folder())) {
    EXPECT_TRUE(item.is_directory()) << "left after the drain: " << item.path();
  }
  // The account can close only after the drain, when no entry is left that still has a removal to
  // come.
  run.oracle().CheckFinalAccount();
  EXPECT_EQ(detail::testing::CountLogLines(run.log(), "zel::pendra::detail::PendraModule::OnPushNotification"), 0)
      << "a sweep met an error";

  // The oracle gathers failures from all threads as text; they become test failures here, on the
  // test's own thread, after the last check has added to them.
  const std::vector<std::string> failures = run.oracle().failures();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << "stress: " << kThreads << " threads, " << run.totals().ops << " operations, "
            << run.totals().captures << " captures, " << run.totals().sends << " submissions, "
            << run.totals().pushes << " push sweeps, " << run.oracle().signals() << " signals ("
            << run.oracle().signals(Signal::added) << " added, " << run.oracle().signals(Signal::resolved)
            << " resolved, " << run.oracle().signals(Signal::timed_out) << " timed out, "
            << run.oracle().signals(Signal::removed) << " removed), " << run.starts() << " submitter starts, "
            << failures.size() << " failures\n";
  ::testing::Test::RecordProperty("operations", std::to_string(run.totals().ops));
  ::testing::Test::RecordProperty("signals", std::to_string(run.oracle().signals()));
}

}  // namespace
}  // namespace zel::pendra::stress
