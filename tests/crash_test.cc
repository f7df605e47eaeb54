// A host process (crash_host.cc) captures and resolves entries in a loop and
// is killed at a random moment, again and again. After each kill the next
// host must load every entry file before it starts, and every capture and
// verdict that a returned call had saved must still be there: an entry's
// count is the one last reported, or one more when the host was killed
// inside a capture of it; its verdict likewise.
//
// A second test kills a host while it writes large submissions.
//
// PENDRA_CRASH_KILLS sets the number of kills (default 50; at most 20 of the
// submitting host), PENDRA_CRASH_SEED the seed (default random; the test
// prints it).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/child_process.h"
#include "framework/utils/staged_files.h"
#include "framework/utils/text.h"
#include "testing/test_data_folder.h"
#include "tests/crash_hashes.h"

namespace zel::testing {
namespace {

int Kills() {
  const char* text = std::getenv("PENDRA_CRASH_KILLS");
  const int kills = text ? std::atoi(text) : 50;
  return kills > 0 ? kills : 50;
}

uint64_t Seed() {
  const char* text = std::getenv("PENDRA_CRASH_SEED");
  return text ? std::strtoull(text, nullptr, 10) : std::random_device()();
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files in a folder; none in a missing one.
long FilesIn(const std::filesystem::path& folder) {
  std::error_code missing;
  return std::distance(std::filesystem::directory_iterator(folder, missing), {});
}

// What the hosts reported about one hash, across all kills.
struct Known {
  int count = 0;
  int classification = pendra::Unclassified;
};

// The operation a host announced and had not finished when it was killed.
struct Pending {
  char kind = 0;  // 'a', 'r' or 0
  int index = -1;
  int classification = 0;
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No back end: every check fails at once and changes nothing.
    data.WriteSettings(
        R"({"korvodef://config/Pendra/IncidenceServer": "127.0.0.1:1", "korvodef://config/Pkt2/TimeoutMs": 200})");
  }

  std::filesystem::path EntryFile(int index) const {
    return data.pendra_folder() / to_narrow(to_hex(CrashHash(index), true));
  }

  // Takes the complete lines of a killed host's report into `known`;
  // returns what it was doing when it died.
  Pending ReadReport(const std::string& text, int kill) {
    Pending pending;
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      char kind = 0;
      int index = -1;
      int value = 0;
      fields >> kind;
      if (kind == 'L') continue;
      fields >> index >> value;
      if (index < 0 || index >= kCrashHashes) {
        ADD_FAILURE() << "kill " << kill << ": a bad report line: " << line;
        continue;
      }
      switch (kind) {
        case 'a':
        case 'r':
          pending = Pending{kind, index, value};
          break;
        case 'A':
          EXPECT_EQ(value, known[index].count + 1) << "kill " << kill << ": hash " << index << " lost a capture";
          known[index].count = value;
          pending = Pending{};
          break;
        case 'R':
          // A verdict for a hash without an entry changes nothing.
          if (known[index].count > 0) known[index].classification = value;
          pending = Pending{};
          break;
        default:
          ADD_FAILURE() << "kill " << kill << ": a bad report line: " << line;
      }
    }
    return pending;
  }

  // The entry files hold what was reported, and at most the operation in
  // progress on top; `known` then takes what they hold.
  void CheckEntries(const Pending& pending, int kill) {
    for (int index = 0; index < kCrashHashes; ++index) {
      const std::filesystem::path path = EntryFile(index);
      const bool capturing = pending.kind == 'a' && pending.index == index;
      const bool resolving = pending.kind == 'r' && pending.index == index;
      if (!std::filesystem::exists(path)) {
        EXPECT_EQ(known[index].count, 0) << "kill " << kill << ": the saved entry of hash " << index << " is gone";
        continue;
      }
      const auto entry = pendra::PendraEntry::CreateEmpty();
      try {
        entry->LoadFromFile(to_wide(path.string()));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "kill " << kill << ": " << e.what();
        continue;
      }
      const int count = entry->GetInsertedCount();
      EXPECT_TRUE(count == known[index].count || (capturing && count == known[index].count + 1))
          << "kill " << kill << ": hash " << index << " holds " << count << " captures, reported "
          << known[index].count;
      const int classification = entry->GetClassification();
      EXPECT_TRUE(classification == known[index].classification ||
                  (resolving && known[index].count > 0 && classification == pending.classification))
          << "kill " << kill << ": hash " << index << " holds the verdict " << classification << ", reported "
          << known[index].classification;
      known[index].count = count;
      known[index].classification = classification;
    }
  }

  size_t LeftoverTemporaryFiles() const { return data.StagedFileCount(); }

  TestDataFolder data;
  Known known[kCrashHashes];
};

TEST_F(CrashTest, KilledHostsLoseNoSavedEntry) {
  const int kills = Kills();
  const uint64_t seed = Seed();
  std::cout << "crash: " << kills << " kills, seed " << seed << "\n";
  std::mt19937_64 random(seed);
  int inside_capture = 0;
  int inside_resolve = 0;

  for (int kill = 0; kill < kills; ++kill) {
    const std::filesystem::path report = data.root() / ("report-" + std::to_string(kill));
    platform::ChildProcess host;
    ASSERT_TRUE(host.Start({CRASH_HOST_PATH, report.string(), std::to_string(seed + kill)}));

    // The host has loaded every entry file once it says so; a host that
    // could not load them ends by itself.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadAll(report).find('\n') == std::string::npos && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    host.Kill();
    const platform::ChildExit exit = host.Wait();
    ASSERT_TRUE(exit.killed) << "kill " << kill << ": the host ended by itself with " << exit.code
                             << " (3: an entry file did not load)";

    const Pending pending = ReadReport(ReadAll(report), kill);
    inside_capture += pending.kind == 'a';
    inside_resolve += pending.kind == 'r';
    CheckEntries(pending, kill);
    if (HasFailure()) break;
  }

  platform::ChildProcess verifier;
  ASSERT_TRUE(verifier.Start({CRASH_HOST_PATH, "--verify"}));
  const platform::ChildExit exit = verifier.Wait();
  EXPECT_TRUE(exit.exited && exit.code == 0) << "a new host could not load the entries";

  int captures = 0;
  for (const Known& k : known) captures += k.count;
  std::cout << "crash: " << kills << " kills (" << inside_capture << " inside a capture, " << inside_resolve
            << " inside a resolve), " << captures << " captures kept, " << LeftoverTemporaryFiles()
            << " temporary files left in the staging folder\n";
  RecordProperty("kills", std::to_string(kills));
}

// A host killed while it writes a large request leaves no torn or empty
// request under a request's name: every ".submit" file holds the whole
// request, and what a killed write left is a staged file that a later start
// of a host removes once it is old.
TEST_F(CrashTest, KilledSubmissionsLeaveNoTornRequest) {
  constexpr size_t kRequestSize = size_t{32} << 20;
  const int kills = std::min(Kills(), 20);
  const uint64_t seed = Seed();
  std::mt19937_64 random(seed);
  const std::string request = CrashRequest(kRequestSize);
  const std::filesystem::path staging = data.submit_folder() / ".staging";
  int inside_write = 0;
  int complete = 0;
  int torn = 0;

  for (int kill = 0; kill < kills; ++kill) {
    const std::filesystem::path report = data.root() / ("submit-report-" + std::to_string(kill));
    platform::ChildProcess host;
    ASSERT_TRUE(host.Start({CRASH_HOST_PATH, "--submit", std::to_string(kRequestSize), report.string()}));
    // Killed a little after its first submission began: mostly inside the
    // write or its flush (some 50 ms for this size), now and then after it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadAll(report).empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 80000));
    host.Kill();
    const platform::ChildExit exit = host.Wait();
    ASSERT_TRUE(exit.killed) << "kill " << kill << ": the host ended by itself with " << exit.code;

    for (const std::filesystem::path& file : data.RequestFiles()) {
      if (ReadAll(file) == request) {
        ++complete;
      } else {
        ++torn;
        ADD_FAILURE() << "kill " << kill << ": a torn request " << file << " of " << std::filesystem::file_size(file)
                      << " bytes";
      }
      std::filesystem::remove(file);
    }
    // Staged names carry their time, so these go at a start an hour later.
    const size_t left = utils::remove_stale_staged_files(to_wide(staging.string()), 0);
    inside_write += left > 0;
    EXPECT_EQ(FilesIn(staging), 0) << "kill " << kill << ": a file not staged by a write";
  }
  std::cout << "submission crash: " << kills << " kills of a host writing " << (kRequestSize >> 20)
            << " MiB requests, seed " << seed << ": " << inside_write << " inside the write, " << complete
            << " complete requests, " << torn << " torn\n";
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace zel::testing
