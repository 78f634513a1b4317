#include "internal/platform/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantorra::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, DeliversInOrderUpToItsCapacity) {
  Channel<int> ch(2);
  EXPECT_EQ(ch.Capacity(), 2u);
  EXPECT_TRUE(ch.TrySend(1).has_value());
  EXPECT_TRUE(ch.Send(Context::Background(), 2).has_value());
  EXPECT_EQ(CodeOf(ch.TrySend(3)), "channel_full");
  EXPECT_EQ(ch.Size(), 2u);
  EXPECT_EQ(ch.Receive(Context::Background()), 1);
  EXPECT_EQ(ch.Receive(Context::Background()), 2);
}

TEST(ChannelTest, SendBlocksWhileFullUntilAReceive) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1).has_value());
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(Context::Background(), 2).has_value());
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Receive(Context::Background()), 1);
  EXPECT_EQ(ch.Receive(Context::Background()), 2);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(ChannelTest, ReceiveBlocksWhileEmptyUntilASend) {
  Channel<std::string> ch(4);
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ch.Send(Context::Background(), "frame").has_value());
  });
  EXPECT_EQ(ch.Receive(Context::Background()), "frame");
  sender.join();
}

TEST(ChannelTest, CloseDrainsQueuedItemsThenRefuses) {
  Channel<int> ch(4);
  ASSERT_TRUE(ch.TrySend(1).has_value());
  ASSERT_TRUE(ch.TrySend(2).has_value());
  ch.Close();
  ch.Close();  // idempotent
  EXPECT_TRUE(ch.Closed());
  EXPECT_EQ(CodeOf(ch.Send(Context::Background(), 3)), "channel_closed");
  EXPECT_EQ(CodeOf(ch.TrySend(3)), "channel_closed");
  EXPECT_EQ(ch.Receive(Context::Background()), 1);
  EXPECT_EQ(ch.Receive(Context::Background()), 2);
  EXPECT_EQ(CodeOf(ch.Receive(Context::Background())), "channel_closed");
  EXPECT_EQ(CodeOf(ch.Receive(Context::Background())), "channel_closed");
}

TEST(ChannelTest, CloseWakesBlockedSendersAndReceivers) {
  Channel<int> full(1);
  ASSERT_TRUE(full.TrySend(0).has_value());
  Channel<int> empty(1);
  Result<void> send_result;
  Result<int> receive_result;
  std::thread sender([&] { send_result = full.Send(Context::Background(), 1); });
  std::thread receiver([&] { receive_result = empty.Receive(Context::Background()); });
  std::this_thread::sleep_for(20ms);
  full.Close();
  empty.Close();
  sender.join();
  receiver.join();
  EXPECT_EQ(CodeOf(send_result), "channel_closed");
  EXPECT_EQ(CodeOf(receive_result), "channel_closed");
}

TEST(ChannelTest, ContextEndingWhileBlockedReturnsItsCode) {
  {
    Channel<int> empty(1);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    EXPECT_EQ(CodeOf(empty.Receive(ctx)), "context_canceled");
    canceller.join();
  }
  {
    Channel<int> full(1);
    ASSERT_TRUE(full.TrySend(0).has_value());
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
    EXPECT_EQ(CodeOf(full.Send(ctx, 1)), "context_deadline_exceeded");
    EXPECT_EQ(full.Size(), 1u);
  }
}

TEST(ChannelTest, AnEndedContextWinsOverAReadyChannel) {
  Channel<int> ch(2);
  ASSERT_TRUE(ch.TrySend(1).has_value());
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(CodeOf(ch.Receive(ctx)), "context_canceled");
  EXPECT_EQ(CodeOf(ch.Send(ctx, 2)), "context_canceled");
  EXPECT_EQ(ch.Size(), 1u);
}

TEST(ChannelTest, CarriesMoveOnlyValues) {
  Channel<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.Send(Context::Background(), std::make_unique<int>(7)).has_value());
  Result<std::unique_ptr<int>> got = ch.Receive(Context::Background());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 7);
}

TEST(ChannelTest, ManySendersAndReceiversLoseNothing) {
  constexpr int kSenders = 4, kPerSender = 500;
  Channel<int> ch(8);
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> receivers;
  for (int r = 0; r < 2; ++r) {
    receivers.emplace_back([&] {
      for (Result<int> v = ch.Receive(Context::Background()); v;
           v = ch.Receive(Context::Background())) {
        sum += *v;
        ++count;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        EXPECT_TRUE(ch.Send(Context::Background(), s * kPerSender + i).has_value());
      }
    });
  }
  for (auto& t : senders)
    t.join();
  ch.Close();
  for (auto& t : receivers)
    t.join();
  constexpr int kTotal = kSenders * kPerSender;
  EXPECT_EQ(count.load(), kTotal);
  EXPECT_EQ(sum.load(), static_cast<long>(kTotal) * (kTotal - 1) / 2);
}

}  // namespace
}  // namespace vantorra::platform
