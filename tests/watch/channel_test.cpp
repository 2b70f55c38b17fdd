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
    threads.emplace_back([s, tx = sender] {
      for (int i = 0; i < kItems; i += 4) {
        tx.send({s, i});
        tx.send_all({{s, i + 1}, {s, i + 2}, {s, i + 3}});
      }
    });
  }
  { auto dropped = std::move(sender); }  // only the threads' copies remain
  std::vector<int> next(kSenders, 0);
  int total = 0;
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

TEST(Channel, SendingAfterTheReceiverIsGoneDropsQuietly) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_TRUE(sender.send("kept"));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("dropped"));
  EXPECT_FALSE(sender.send_all({"a", "b"}));
}

}  // namespace
}  // namespace tallowby
