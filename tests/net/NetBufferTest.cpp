#include "net/NetBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace net {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

TEST(NetBufferTest, ChunksLeaveInOrderAndWholeAcrossPartialSends) {
  TNetBuffer queue;
  std::vector<std::uint8_t> out(TNetBuffer::kMaxChunk);
  NetBufferLock lock(queue);
  EXPECT_EQ(queue.PeekFirst(out.data()), 0u);
  EXPECT_TRUE(queue.ConsumeFirst(5));  // nothing queued counts as done

  const auto first = Bytes(10, 1);
  const auto second = Bytes(3, 100);
  queue.AddData(first.data(), first.size());
  queue.AddData(second.data(), second.size());
  EXPECT_EQ(queue.TotalLength(), 13u);

  ASSERT_EQ(queue.PeekFirst(out.data()), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 10), first);
  EXPECT_FALSE(queue.ConsumeFirst(4));
  ASSERT_EQ(queue.PeekFirst(out.data()), 6u);
  EXPECT_EQ(out[0], 5);
  // Sent bytes still count until their chunk is deleted.
  EXPECT_EQ(queue.TotalLength(), 13u);
  EXPECT_TRUE(queue.ConsumeFirst(6));
  queue.DeleteFirst();

  ASSERT_EQ(queue.PeekFirst(out.data()), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 3), second);
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.TotalLength(), 0u);
}

TEST(NetBufferTest, OneCallQueuesAtMost65535Bytes) {
  TNetBuffer queue;
  const std::vector<std::uint8_t> big(100000, 0x5A);
  std::vector<std::uint8_t> out(TNetBuffer::kMaxChunk);
  NetBufferLock lock(queue);
  queue.AddData(big.data(), big.size());
  EXPECT_EQ(queue.TotalLength(), 65535u);
  EXPECT_EQ(queue.PeekFirst(out.data()), 65535u);
}

}  // namespace
}  // namespace net

namespace net {
namespace {

TEST(NetBufferTakeAllTest, TakesTheUnsentBytesOfEveryChunkInOrderAndEmptiesTheBuffer) {
  TNetBuffer buffer;
  buffer.AddData("abcdef", 6);
  buffer.AddData("gh", 2);
  buffer.ConsumeFirst(2);  // "ab" went out already
  const std::vector<std::uint8_t> all = buffer.TakeAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "cdefgh");
  EXPECT_TRUE(buffer.Empty());
  EXPECT_TRUE(buffer.TakeAll().empty());
}

}  // namespace
}  // namespace net
