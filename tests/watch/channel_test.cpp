/*
 * Tests the channel made by make_channel: order per sender across threads and batches, how the
 * stream ends, quiet batches and the wake-up, and sends after the receiver is gone. Each test
 * drives a real sender and receiver pair, with threads where timing matters.
 */
#include "watch/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tallowby {
namespace {

TEST(Channel, KeepsOrderPerSenderAcrossThreadsAndBatches) {
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  constexpr int kSenders = 4, kItems = 20000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread captures its own copy of the sender, so the stream stays open until every thread
    // has finished its loop.
    threads.emplace_back([s, tx = sender] {
      for (int i = 0; i < kItems; i += 4) {
        tx.send({s, i});
        tx.send_all({{s, i + 1}, {s, i + 2}, {s, i + 3}});
      }
    });
  }
  { auto dropped = std::move(sender); }  // only the threads' copies remain
  // next[s] is the value sender s must deliver next: after {2, 0} and {2, 1} arrive, next[2] is 2,
  // so a batch split or reordered across threads fails at once.
  std::vector<int> next(kSenders, 0);
  int total = 0;
  // receive yields an empty optional only when every sender copy is gone and nothing is queued,
  // which ends this loop.
  while (auto item = receiver.receive()) {
    ASSERT_EQ(item->second, next[static_cast<std::size_t>(item->first)]++) << "sender " << item->first;
    ++total;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, kSenders * kItems);
}

TEST(Channel, EndsOnlyWhenEverySenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  auto copy = std::make_unique<Sender<int>>(sender);
  sender.send(1);
  { auto gone = std::move(sender); }
  std::thread late([&] {
    copy->send(2);
    copy.reset();
  });
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), std::nullopt);
  late.join();
}

// A sender that wakes the receiver once for several batches: nothing is lost or reordered.
TEST(Channel, QuietBatchesArriveInOrderOnceTheReceiverIsWoken) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<int> got;
  std::thread reader([&, rx = std::move(receiver)]() mutable {
    while (got.size() < 4) got.push_back(*rx.receive());
  });
  // A quiet batch returns true but relies on the later wake (or a later send) to rouse the blocked
  // reader.
  EXPECT_TRUE(sender.send_all_quietly({1, 2}));
  EXPECT_TRUE(sender.send_all_quietly({3}));
  sender.wake();
  EXPECT_TRUE(sender.send_all({4}));
  reader.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Channel, SendingAfterTheReceiverIsGoneDropsQuietly) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_TRUE(sender.send("kept"));
  { auto gone = std::move(receiver); }
  // false means the item was dropped because no receiver remains; the first send returned true
  // while it existed.
  EXPECT_FALSE(sender.send("dropped"));
  EXPECT_FALSE(sender.send_all({"a", "b"}));
  EXPECT_FALSE(sender.send_all_quietly({"c"}));
}

}  // namespace
}  // namespace tallowby
