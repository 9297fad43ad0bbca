#include "net/NetBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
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

namespace net {
namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A worker takes everything at once and hands its emptied vector back the
// next time; each take holds exactly the unsent bytes queued since the last.
TEST(NetBufferTakeBytesTest, EachTakeHoldsWhatWasQueuedSinceTheLastInOrder) {
  TNetBuffer buffer;
  std::vector<std::uint8_t> taken{'o', 'l', 'd'};
  buffer.TakeBytes(taken);
  EXPECT_TRUE(taken.empty());

  buffer.AddData("one", 3);
  buffer.AddData("two", 3);
  buffer.TakeBytes(taken);
  EXPECT_EQ(Text(taken), "onetwo");
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(buffer.TotalLength(), 0u);

  buffer.AddData("three", 5);
  buffer.ConsumeFirst(2);  // "th" went out through the chunk operations
  buffer.AddData("four", 4);
  buffer.TakeBytes(taken);
  EXPECT_EQ(Text(taken), "reefour");
  EXPECT_TRUE(buffer.Empty());

  // More marked as sent than the head chunk holds leaves nothing of it.
  buffer.AddData("five", 4);
  buffer.AddData("six", 3);
  EXPECT_TRUE(buffer.ConsumeFirst(9));
  EXPECT_EQ(buffer.PeekFirst(std::vector<std::uint8_t>(TNetBuffer::kMaxChunk).data()), 0u);
  EXPECT_EQ(Text(buffer.TakeAll()), "six");
}

// A reader that goes chunk by chunk, a few bytes at a time, while a new
// chunk comes for every one it finishes, so that the buffer never runs
// empty: every byte leaves once and in order, and the buffer holds what is
// unsent and nothing of what was deleted.
TEST(NetBufferTest, ChunkByChunkWhileMoreKeepsComingKeepsEveryByteInOrder) {
  TNetBuffer buffer;
  std::string queued;  // everything added, in order
  std::string sent;    // everything the reader took out
  std::vector<std::uint8_t> out(TNetBuffer::kMaxChunk);
  std::deque<std::size_t> sizes;  // of the chunks not yet deleted
  const auto add = [&](int serial) {
    std::string chunk(static_cast<std::size_t>(1 + serial * 7 % 97), '\0');
    for (char& c : chunk) c = static_cast<char>('a' + (queued.size() + sent.size() + serial) % 26);
    buffer.AddData(chunk.data(), chunk.size());
    queued += chunk;
    sizes.push_back(chunk.size());
  };
  for (int serial = 0; serial < 5; ++serial) add(serial);
  for (int round = 0; round < 3000; ++round) {
    add(5 + round);
    bool done = false;
    while (!done) {
      const std::size_t count = buffer.PeekFirst(out.data());
      const std::size_t part = std::min<std::size_t>(count, 1 + round % 5);
      sent.append(reinterpret_cast<const char*>(out.data()), part);
      done = buffer.ConsumeFirst(part);
    }
    buffer.DeleteFirst();
    sizes.pop_front();
    std::size_t live = 0;
    for (const std::size_t size : sizes) live += size;
    ASSERT_EQ(buffer.TotalLength(), live) << "round " << round;
  }
  sent += Text(buffer.TakeAll());
  EXPECT_TRUE(sent == queued);
}

}  // namespace
}  // namespace net
