// The corpus of the request parsers' fuzz target (fuzz/corpus/
// server_request/), replayed in every build: each input must keep the
// target's properties (an answer, never 500, a refusal with its reason).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/server_request_target.h"

namespace pendra::server {
namespace {

TEST(ServerRequestCorpusTest, EveryInputKeepsTheTargetsProperties) {
  fuzz::World world;
  size_t inputs = 0;
  for (const auto& file : std::filesystem::directory_iterator(PENDRA_SERVER_FUZZ_CORPUS)) {
    SCOPED_TRACE(file.path().string());
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::ServerRequest(world, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
  world.server.Stop();
}

}  // namespace
}  // namespace pendra::server
