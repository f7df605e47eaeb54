#include "tools/pendractl/ui_event_hub.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace pendractl {
namespace {

using Outcome = UiEventHub::Outcome;
constexpr std::chrono::milliseconds kNoWait{0};

std::string NextFrame(UiEventHub& hub, const UiEventHub::Subscription& subscription) {
  std::string frame;
  return hub.Next(subscription, kNoWait, &frame) == Outcome::kFrame ? frame : "(none)";
}

// Every page gets every frame in order; a page that opens gets the latest
// snapshot first, and the changes after it.
TEST(UiEventHubTest, EveryPageGetsTheLatestSnapshotAndThenEveryFrameInOrder) {
  UiEventHub hub;
  EXPECT_FALSE(hub.has_snapshot());
  const UiEventHub::Subscription early = hub.Subscribe(2);
  hub.PublishChanges("{\"version\":1}", "{\"changed\":[1]}");
  EXPECT_TRUE(hub.has_snapshot());
  hub.Publish("signal", "{\"a\":1}");
  const UiEventHub::Subscription late = hub.Subscribe(2);
  EXPECT_EQ(hub.Subscribe(2), nullptr) << "beyond the limit";
  hub.PublishChanges("{\"version\":2}", "{\"changed\":[2]}");

  EXPECT_EQ(NextFrame(hub, early), "event: changes\ndata: {\"changed\":[1]}\n\n");
  EXPECT_EQ(NextFrame(hub, early), "event: signal\ndata: {\"a\":1}\n\n");
  EXPECT_EQ(NextFrame(hub, early), "event: changes\ndata: {\"changed\":[2]}\n\n");
  EXPECT_EQ(NextFrame(hub, early), "(none)");
  EXPECT_EQ(NextFrame(hub, late), "event: snapshot\ndata: {\"version\":1}\n\n");
  EXPECT_EQ(NextFrame(hub, late), "event: changes\ndata: {\"changed\":[2]}\n\n");
  EXPECT_EQ(NextFrame(hub, late), "(none)");
  EXPECT_EQ(hub.subscribers(), 2u);
  hub.Unsubscribe(late);
  EXPECT_EQ(hub.subscribers(), 1u);
}

// A page that stops reading holds no more than a bounded queue: what it
// missed is replaced by the latest snapshot.
TEST(UiEventHubTest, APageFarBehindGetsTheLatestSnapshotInsteadOfWhatItMissed) {
  UiEventHub hub;
  hub.PublishChanges("{\"version\":0}", "{}");
  const UiEventHub::Subscription slow = hub.Subscribe(1);
  for (int i = 0; i < 1000; ++i) hub.Publish("signal", std::to_string(i));
  std::vector<std::string> frames;
  for (std::string frame = NextFrame(hub, slow); frame != "(none)"; frame = NextFrame(hub, slow)) {
    frames.push_back(frame);
  }
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(frames.size(), 1000u);
  EXPECT_EQ(frames.back(), "event: signal\ndata: 999\n\n");
  EXPECT_NE(std::find(frames.begin(), frames.end(), "event: snapshot\ndata: {\"version\":0}\n\n"), frames.end());
}

// A wait ends with the frame that comes, and at once when the hub closes.
TEST(UiEventHubTest, AWaitEndsWithTheNextFrameOrTheClose) {
  UiEventHub hub;
  const UiEventHub::Subscription page = hub.Subscribe(1);
  std::string frame;
  EXPECT_EQ(hub.Next(page, std::chrono::milliseconds(1), &frame), Outcome::kTimedOut);
  std::thread publisher([&] { hub.Publish("signal", "{}"); });
  EXPECT_EQ(hub.Next(page, std::chrono::seconds(20), &frame), Outcome::kFrame);
  EXPECT_EQ(frame, "event: signal\ndata: {}\n\n");
  publisher.join();
  std::thread closer([&] { hub.Close(); });
  EXPECT_EQ(hub.Next(page, std::chrono::seconds(20), &frame), Outcome::kClosed);
  closer.join();
  EXPECT_EQ(hub.Subscribe(1), nullptr) << "closed";
}

}  // namespace
}  // namespace pendractl
