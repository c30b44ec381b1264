// The window's queue to its page: order across answers and event batches, and the back-pressure
// that bounds it without dropping anything.
#include "base/page_queue.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ulmaro {
namespace {

using nlohmann::json;

// Drains everything deliverable now, as the shell's drain does, into one list of what the page
// would see: ["event", name, payload] per event of a batch, ["answer", n] per answer.
json drain(PageQueue& q, bool finish_batches = true) {
  json seen = json::array();
  for (;;) {
    auto step = q.next();
    if (step.kind == PageQueue::Step::None) return seen;
    if (step.kind == PageQueue::Step::Reply) {
      step.reply();
      seen.push_back(json::array({"answer"}));
      continue;
    }
    json batch = json::parse(step.batch);
    EXPECT_EQ(batch.size(), 2 * step.events);
    for (std::size_t i = 0; i + 1 < batch.size(); i += 2)
      seen.push_back(json::array({"event", batch[i], batch[i + 1]}));
    if (finish_batches) q.batch_done();
  }
}

TEST(PageQueue, FramesThenAnAnswerThenAnEventArriveInThatOrder) {
  PageQueue q;
  EXPECT_TRUE(q.push_event("gateway:event", R"({"seq":1})"));  // the first push asks for a drain
  EXPECT_FALSE(q.push_event("gateway:event", R"({"seq":2})"));
  EXPECT_FALSE(q.push_event("gateway:event", R"("a \"string\" payload")"));
  EXPECT_FALSE(q.push_reply([] {}));
  EXPECT_FALSE(q.push_event("gateway:error", R"("socket gone")"));
  json want = json::parse(R"([
    ["event", "gateway:event", {"seq": 1}], ["event", "gateway:event", {"seq": 2}],
    ["event", "gateway:event", "a \"string\" payload"], ["answer"], ["event", "gateway:error", "socket gone"]])");
  EXPECT_EQ(drain(q), want);
  // Drained: the next push asks again.
  EXPECT_TRUE(q.push_event("x", "1"));
}

TEST(PageQueue, BatchesAreBoundedAndWaitForThePageToFinish) {
  PageQueue q(
      {/*batch_events*/ 3, /*batch_bytes*/ 1000, /*high*/ 1u << 20, /*low*/ 1u << 10, /*in flight*/ 2});
  for (int i = 0; i < 10; ++i) q.push_event("e", std::to_string(i));
  std::vector<std::size_t> sizes;
  for (;;) {
    auto step = q.next();
    if (step.kind == PageQueue::Step::None) break;
    sizes.push_back(step.events);
  }
  // Two batches of three are running in the page; nothing more goes until one finishes.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3}));
  q.batch_done();
  EXPECT_EQ(q.next().events, 3u);
  EXPECT_EQ(q.next().kind, PageQueue::Step::None);
  q.batch_done();
  q.batch_done();
  json rest = drain(q);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0][2], 9);

  // An event larger than the byte bound still goes, alone.
  PageQueue small({10, 4, 1u << 20, 1u << 10, 2});
  small.push_event("e", R"("long text")");
  small.push_event("e", "1");
  auto first = small.next();
  EXPECT_EQ(first.events, 1u);
  EXPECT_EQ(first.batch, R"(["e","long text"])");
  EXPECT_EQ(small.next().kind, PageQueue::Step::Batch);  // the second in flight
}

TEST(PageQueue, AnAnswerBehindEventsTakesThemAlongInsteadOfWaitingForRunningBatches) {
  PageQueue q(
      {/*batch_events*/ 3, /*batch_bytes*/ 1000, /*high*/ 1u << 20, /*low*/ 1u << 10, /*in flight*/ 2});
  for (int i = 0; i < 9; ++i) q.push_event("e", std::to_string(i));
  EXPECT_EQ(q.next().events, 3u);
  EXPECT_EQ(q.next().events, 3u);
  EXPECT_EQ(q.next().kind, PageQueue::Step::None);  // two batches running in the page
  EXPECT_FALSE(q.push_event("e", "9"));             // an event waits for them, as before
  int answered = 0;
  EXPECT_TRUE(q.push_reply([&] { ++answered; }));  // an answer asks for a drain at once
  q.push_event("e", "10");
  // The events before the answer go first, then the answer; the event after it waits again.
  json want = json::parse(
      R"([["event", "e", 6], ["event", "e", 7], ["event", "e", 8], ["event", "e", 9], ["answer"]])");
  EXPECT_EQ(drain(q, /*finish_batches*/ false), want);
  EXPECT_EQ(answered, 1);
  for (int i = 0; i < 4; ++i) q.batch_done();
  EXPECT_EQ(drain(q), json::parse(R"([["event", "e", 10]])"));
}

TEST(PageQueue, PastTheHighMarkProducersWaitUntilTheLowMarkAndNothingIsLost) {
  PageQueue q({/*batch_events*/ 2, /*batch_bytes*/ 1u << 20, /*high*/ 1000, /*low*/ 300, /*in flight*/ 1});
  const std::string payload(99, '1');  // with the name "e": 100 bytes an event
  int resumed = 0;
  int pushed = 0;
  while (q.room([&] { ++resumed; })) q.push_event("e", payload + std::to_string(pushed++ % 10));
  EXPECT_EQ(pushed, 10);
  // A second producer that asks while it is full waits as well.
  EXPECT_FALSE(q.room([&] { ++resumed; }));

  // The page takes two events a batch; both producers are told once, when 200 bytes are left.
  std::vector<int> resumed_after;
  std::size_t delivered = 0;
  for (;;) {
    auto step = q.next();
    if (step.kind == PageQueue::Step::None) break;
    delivered += step.events;
    resumed_after.push_back(resumed);
    q.batch_done();
  }
  EXPECT_EQ(resumed_after, (std::vector<int>{0, 0, 0, 2, 2}));
  EXPECT_EQ(delivered, 10u);
  EXPECT_TRUE(q.room([&] { ++resumed; }));
  EXPECT_EQ(resumed, 2);
}

}  // namespace
}  // namespace ulmaro
