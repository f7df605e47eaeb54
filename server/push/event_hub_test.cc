// The switchboard alone: per-identity delivery, the bound on what a slow
// stream holds, the cap on streams, and a close that wakes every waiter.
#include <thread>

#include <gtest/gtest.h>

#include "server/push/event_hub.h"

namespace pendra::server {
namespace {

TEST(EventHubTest, ASlowStreamKeepsTheNewestEventsAndIsToldItLostSome) {
  EventHub hub(4, 2);
  const auto slow = hub.Subscribe("host-a");
  const auto other = hub.Subscribe("host-b");
  for (const char* event : {"1", "2", "3"}) hub.Post("host-a", event);
  EXPECT_EQ(hub.Next(*slow, 0), "overflow");
  EXPECT_EQ(hub.Next(*slow, 0), "2");
  EXPECT_EQ(hub.Next(*slow, 0), "3");
  EXPECT_EQ(hub.Next(*slow, 0), std::nullopt);
  EXPECT_EQ(hub.Next(*other, 0), std::nullopt);
}

TEST(EventHubTest, StreamsAreCappedAndAnUnsubscribedOneFreesItsPlace) {
  EventHub hub(2);
  const auto first = hub.Subscribe("host-a");
  const auto second = hub.Subscribe("host-a");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(hub.Subscribe("host-b"), nullptr);
  hub.Post("host-a", "x");
  EXPECT_EQ(hub.Next(*first, 0), "x");
  EXPECT_EQ(hub.Next(*second, 0), "x");
  hub.Unsubscribe(first);
  EXPECT_NE(hub.Subscribe("host-b"), nullptr);
}

TEST(EventHubTest, CloseWakesAWaitingStreamAndRefusesNewOnes) {
  EventHub hub(2);
  const auto stream = hub.Subscribe("host-a");
  std::thread waiter([&] { EXPECT_EQ(hub.Next(*stream, 3600 * 1000L), std::nullopt); });
  hub.Close();
  waiter.join();  // would wait an hour without the close
  EXPECT_TRUE(hub.closed());
  EXPECT_EQ(hub.Subscribe("host-a"), nullptr);
}

}  // namespace
}  // namespace pendra::server
