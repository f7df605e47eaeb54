// The fuzz targets' corpora, replayed in every build: the seeds and every
// input a fuzzer once found a fault with (fuzz/corpus/<target>/) must pass
// through their target without a crash or a broken property.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/fuzz_targets.h"

namespace zel::fuzz {
namespace {

void Replay(const char* target, void (*run)(const uint8_t*, size_t)) {
  const std::filesystem::path folder = std::filesystem::path(PENDRA_FUZZ_CORPUS) / target;
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int inputs = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(item.path().string());
    std::ifstream in(item.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

TEST(FuzzCorpus, EntryFile) { Replay("entry_file", &EntryFile); }
TEST(FuzzCorpus, EntryJson) { Replay("entry_json", &EntryJson); }
TEST(FuzzCorpus, ServiceAnswer) { Replay("service_answer", &ServiceAnswer); }
TEST(FuzzCorpus, EntryFileName) { Replay("entry_file_name", &EntryFileName); }

}  // namespace
}  // namespace zel::fuzz
