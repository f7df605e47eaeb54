/*
 * Runs the sweep wait calculation over a table of cases on both sides of the point where the
 * multiple overtakes the interval.
 */
#include "tools/pendractl/sweep_pacing.h"

#include <gtest/gtest.h>

namespace pendractl {
namespace {

using std::chrono::milliseconds;

// The interval holds while sweeps are short; a long sweep stretches it to
// its multiple.
TEST(SweepPacingTest, NeverLessThanTheMultipleOfTheLastSweep) {
  struct Case {
    milliseconds interval, last_sweep;
    unsigned multiple;
    milliseconds wait;
  };
  // At 2000 ms and a multiple of 4 the turning point is a 500 ms sweep: 4 * 500 equals the
  // interval, while 4 * 501 gives 2004.
  const Case cases[] = {
      {milliseconds(2000), milliseconds(0), 4, milliseconds(2000)},
      {milliseconds(2000), milliseconds(100), 4, milliseconds(2000)},
      {milliseconds(2000), milliseconds(500), 4, milliseconds(2000)},
      {milliseconds(2000), milliseconds(501), 4, milliseconds(2004)},
      {milliseconds(2000), milliseconds(10000), 4, milliseconds(40000)},
      {milliseconds(2000), milliseconds(10000), 1, milliseconds(10000)},
      {milliseconds(200), milliseconds(52000), 10, milliseconds(520000)},
  };
  for (const Case& c : cases) {
    // A failed expectation does not stop the loop, so the message names the inputs of the case.
    EXPECT_EQ(NextSweepIn(c.interval, c.last_sweep, c.multiple), c.wait)
        << c.interval.count() << " ms, last " << c.last_sweep.count() << " ms, x" << c.multiple;
  }
}

}  // namespace
}  // namespace pendractl
