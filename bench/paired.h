// Measuring an operation side by side with its baseline: one call of each
// per iteration, the order alternating, each timed by itself. This
// machine's other work (a flush to the disk waits for everyone's) then
// weighs on both alike, and their ratio comes from calls made moments apart.
//
// The benchmark's time is the operation's (register it with UseManualTime);
// the counters op_us and base_us hold the mean time per call of each.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace zel::bench {

template <class Op, class Base>
void RunPaired(benchmark::State& state, Op&& op, Base&& base) {
  using Clock = std::chrono::steady_clock;
  const auto timed = [](auto& call) {
    const Clock::time_point start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double op_seconds = 0;
  double base_seconds = 0;
  bool op_first = true;
  for (auto _ : state) {
    double op_time;
    if (op_first) {
      op_time = timed(op);
      base_seconds += timed(base);
    } else {
      base_seconds += timed(base);
      op_time = timed(op);
    }
    op_first = !op_first;
    op_seconds += op_time;
    state.SetIterationTime(op_time);
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["op_us"] = op_seconds / calls * 1e6;
  state.counters["base_us"] = base_seconds / calls * 1e6;
}

}  // namespace zel::bench
