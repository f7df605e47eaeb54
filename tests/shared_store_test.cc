// Several host processes on one store, each loading the library as a
// product's service does, and hosts that start child processes while they
// work: nothing is lost, nothing is unreadable, and no process or child can
// keep the others from an entry.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"
#include "testing/pendra_library.h"
#include "testing/wait_for.h"
#include "tests/host_process_test.h"
#include "tests/store_hashes.h"

namespace zel {
namespace {

using pendra::EntryRef;
using pendra::Hash;
using namespace testing::store;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SharedStoreTest : public testing::HostProcessTest {
 protected:
  SharedStoreTest() : HostProcessTest(STORE_HOST_PATH) {}
};

// Three processes of four threads capture, resolve, enable and remove the
// same hashes at once. Every capture that returned is counted in its
// entry, the verdict and the flag set once stay, and every file reads.
TEST_F(SharedStoreTest, ProcessesLoseNoCaptureVerdictOrFile) {
  constexpr int kProcesses = 3;
  std::vector<platform::ChildProcess> hosts;
  std::vector<std::filesystem::path> reports;
  for (int process = 0; process < kProcesses; ++process) {
    reports.push_back(data.root() / ("report-" + std::to_string(process)));
    hosts.push_back(StartHost({"work", std::to_string(process), "4", "40", reports.back().string()}));
  }

  std::map<std::string, long> captures;
  for (int process = 0; process < kProcesses; ++process) {
    const platform::ChildExit exit = hosts[process].Wait();
    EXPECT_TRUE(exit.exited && exit.code == 0) << "host " << process << " ended with " << exit.code;
    std::istringstream report(ReadAll(reports[process]));
    std::string line;
    while (std::getline(report, line)) {
      std::istringstream words(line);
      std::string kind, value;
      words >> kind;
      if (kind == "count") {
        long count = 0;
        words >> value >> count;
        captures[value] += count;
      } else if (kind == "errors") {
        words >> value;
        EXPECT_EQ(value, "0") << "host " << process << ":\n" << ReadAll(reports[process]);
      }
    }
  }

  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  for (const Hash& hash : CountedHashes()) {
    const std::string name = to_narrow(to_hex(hash, true));
    const EntryRef entry = module->FindEntry(hash);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->GetInsertedCount(), captures[name]) << name << ": captures lost";
    EXPECT_EQ(entry->GetFilePaths().size(), 2u * kProcesses) << name;
  }
  for (const Hash& hash : ResolveHashes()) EXPECT_EQ(module->FindEntry(hash)->GetClassification(), pendra::Malicious);
  for (const Hash& hash : EnableHashes()) EXPECT_TRUE(module->FindEntry(hash)->IsEnabled());
  for (const auto& item : std::filesystem::directory_iterator(data.pendra_folder())) {
    if (item.is_regular_file()) {
      EXPECT_NO_THROW(module->FindEntry(from_hex(to_wide(item.path().filename().string())))) << item.path();
    }
  }
  EXPECT_EQ(data.StagedFileCount(), 0u);
}

// A host killed while it holds an entry's lock (inside the time-out signal,
// which fires under it) keeps no one waiting: the capture that waited for
// it goes on at once.
TEST_F(SharedStoreTest, AHolderKilledWhileItHoldsTheLockBlocksNoOne) {
  UseSettings(", \"korvodef://config/Pendra/TimeoutMinutes\": 0");
  const std::filesystem::path report = data.root() / "holder";
  platform::ChildProcess holder = StartHost({"hold", report.string()});
  ASSERT_TRUE(testing::WaitFor([&] { return ReadAll(report) == "holding\n"; })) << "the holder never held the lock";

  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  module->Initialize(L"store-test", L"channel", L"client");
  std::future<EntryRef> capture =
      std::async(std::launch::async, [module] { return module->AddFile(HoldHash(), L"C:\\waiter.exe", 0, L""); });
  EXPECT_EQ(capture.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the capture did not wait for the holder";

  ASSERT_TRUE(holder.Kill());
  EXPECT_TRUE(holder.Wait().killed);
  ASSERT_EQ(capture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_NE(capture.get(), nullptr);
  // The holder's first capture was saved; its time-out, cut short, was not.
  EXPECT_EQ(module->FindEntry(HoldHash())->GetInsertedCount(), 2);
}

// Entry files are read without a lock against writers: every save replaces
// the file whole, so a reader in another process meets one whole version
// each time, whatever the saves do meanwhile.
TEST_F(SharedStoreTest, AReaderRacingSavesOfAnotherProcessAlwaysReadsAWholeVersion) {
  constexpr int kSaves = 1000;
  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  module->Initialize(L"store-test", L"channel", L"client");
  platform::ChildProcess saver = StartHost({"saves", std::to_string(kSaves)});

  long reads = 0, last_count = 0, failures = 0;
  std::string first_failure;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Until the last save is read (or the bound passes, when the saver failed).
  while (last_count < kSaves && std::chrono::steady_clock::now() < deadline) {
    try {
      EntryRef entry = module->FindEntry(RaceHash());
      if (entry == nullptr) continue;
      ++reads;
      const long count = entry->GetInsertedCount();
      if (count < last_count || count > kSaves) {
        if (failures++ == 0) first_failure = "count " + std::to_string(count) + " after " + std::to_string(last_count);
      }
      last_count = count;
    } catch (const std::exception& e) {
      if (failures++ == 0) first_failure = e.what();
    }
  }
  if (last_count < kSaves) saver.Kill();
  const platform::ChildExit exit = saver.Wait();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_GT(reads, 0);
  EXPECT_EQ(module->FindEntry(RaceHash())->GetInsertedCount(), kSaves);
}

// A host that starts child processes all the time, its own way and through
// the module's process start, while one thread saves an entry and another
// reads it: no child ever holds the entry file against the host.
TEST_F(SharedStoreTest, ChildProcessesStartedMeanwhileNeverBlockAnEntry) {
  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  module->Initialize(L"store-test", L"channel", L"client");
  const Hash hash = StoreHash(6, 0);
  module->AddFile(hash, L"C:\\a.exe", 0, L"");

  std::atomic<bool> stop{false};
  std::atomic<long> saves{0}, reads{0}, children{0}, failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  const auto run = [&](std::atomic<long>& count, const std::function<void()>& call) {
    return std::thread([&, call] {
      while (!stop) {
        try {
          call();
          ++count;
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> lock(failure_mutex);
          if (failures++ == 0) first_failure = e.what();
        }
      }
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(run(saves, [&] { module->AddFile(hash, L"C:\\a.exe", 0, L""); }));
  threads.push_back(run(reads, [&] { module->FindEntry(hash); }));
  threads.push_back(run(children, [&] {
    platform::ChildProcess child;
    if (child.Start({STORE_HOST_PATH, "exit"})) child.Wait();
  }));
  const std::wstring hidden = L"\"" + to_wide(STORE_HOST_PATH) + L"\" exit";
  threads.push_back(run(children, [&] { platform::Env::Default()->StartHiddenProcess(hidden); }));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_GT(saves.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(children.load(), 0);
  EXPECT_EQ(module->FindEntry(hash)->GetInsertedCount(), saves.load() + 1);
}

}  // namespace
}  // namespace zel
