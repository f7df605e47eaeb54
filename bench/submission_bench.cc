// What makes a submission durable: the request stored as SendFileToServer
// stores it (written, flushed, renamed into the submit folder) and the
// submit folder flushed after it, side by side with the same store without
// that folder flush. SendFileToServer's own time is dominated by the
// submitter's start a second later, which neither side includes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/bench_world.h"
#include "bench/paired.h"
#include "framework/utils/file_replacement.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"

namespace zel::bench {
namespace {

void BM_SubmissionRequest(benchmark::State& state) {
  const std::filesystem::path folder = World::Get().root() / "submission_bench" / "submit";
  std::filesystem::create_directories(folder);
  const std::wstring submit = to_wide(folder.string());
  const std::wstring staging = utils::join_path(submit, L".staging");
  // A request of a typical size; each side replaces a request file of its
  // own, so that neither leaves files behind.
  const std::string request(4096, 'r');
  const std::wstring durable = utils::join_path(submit, L"durable.submit");
  const std::wstring plain = utils::join_path(submit, L"plain.submit");
  platform::Env* env = platform::Env::Default();
  RunPaired(
      state,
      [&] {
        utils::write_file_replacing(durable, request.data(), request.size(), staging, nullptr);
        if (!env->FlushFolder(submit)) throw std::runtime_error("the submit folder cannot be flushed");
      },
      [&] { utils::write_file_replacing(plain, request.data(), request.size(), staging, nullptr); });
}
BENCHMARK(BM_SubmissionRequest)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
}  // namespace zel::bench
