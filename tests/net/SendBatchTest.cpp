#include "net/SendBatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "net/NetBuffer.h"

namespace net {
namespace {

// A connected pair of stream sockets, the sending end non-blocking as a
// socket worker's is, with the sending end's buffer as small as the system
// allows, so that a few kilobytes fill it.
class SocketPair {
 public:
  explicit SocketPair(bool smallBuffer) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    if (smallBuffer) {
      const int size = 1;  // the system rounds it up to its minimum
      EXPECT_EQ(::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
      EXPECT_EQ(::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
    }
    EXPECT_EQ(::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK), 0);
  }
  ~SocketPair() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int sender() const { return fds_[0]; }

  // Everything that has arrived so far, without waiting for more.
  std::string ReadAvailable() {
    std::string bytes;
    char block[4096];
    for (;;) {
      const ssize_t n = ::recv(fds_[1], block, sizeof block, MSG_DONTWAIT);
      if (n <= 0) return bytes;
      bytes.append(block, static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// Packet `serial` of a stream: its number and a length that varies, so
// that a lost, doubled or reordered packet shows in the bytes.
std::string Packet(int serial) {
  std::string packet = "<" + std::to_string(serial) + ":";
  packet.append(static_cast<std::size_t>(serial * 37 % 301), static_cast<char>('a' + serial % 26));
  return packet + ">";
}

TEST(SendBatchTest, EveryPacketWaitingLeavesWithOneCallIntactAndInOrder) {
  SocketPair pair(false);
  TNetBuffer queue;
  std::string expected;
  for (int serial = 0; serial < 30; ++serial) {
    const std::string packet = Packet(serial);
    queue.AddData(packet.data(), packet.size());
    expected += packet;
  }
  TSendBatch batch;
  batch.TakeFrom(queue);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(batch.Waiting(), expected.size());

  EXPECT_EQ(batch.SendOnce(pair.sender(), 0), static_cast<ssize_t>(expected.size()));
  EXPECT_TRUE(batch.Empty());
  EXPECT_TRUE(pair.ReadAvailable() == expected);
}

// The socket takes part of the batch, then nothing (EAGAIN); packets queued
// meanwhile wait in the queue, and leave after the batch's rest once the
// peer has read: the stream arrives whole and in order.
TEST(SendBatchTest, APartialWriteKeepsTheRestAheadOfWhatIsQueuedLater) {
  SocketPair pair(true);
  TNetBuffer queue;
  std::string expected;
  int serial = 0;
  const auto queueUpTo = [&](std::size_t bytes) {
    while (expected.size() < bytes) {
      const std::string packet = Packet(serial++);
      queue.AddData(packet.data(), packet.size());
      expected += packet;
    }
  };
  queueUpTo(1 << 20);  // far more than the two small buffers hold

  TSendBatch batch;
  batch.TakeFrom(queue);
  const std::size_t taken = expected.size();
  const ssize_t first = batch.SendOnce(pair.sender(), 0);
  ASSERT_GT(first, 0);
  ASSERT_LT(static_cast<std::size_t>(first), taken) << "the buffers took everything";
  EXPECT_EQ(batch.Waiting(), taken - static_cast<std::size_t>(first));

  // Full: nothing goes, nothing is lost.
  errno = 0;
  EXPECT_EQ(batch.SendOnce(pair.sender(), 0), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  EXPECT_EQ(batch.Waiting(), taken - static_cast<std::size_t>(first));

  // Queued after the batch was taken; a take now must not jump the queue.
  queueUpTo(expected.size() + 5000);
  batch.TakeFrom(queue);
  EXPECT_FALSE(queue.Empty());

  std::string received;
  int partialWrites = 0;
  // Every round reads what arrived and so makes room for the next send:
  // the stream moves on with each, however the kernel splits it.
  for (int round = 0; received.size() < expected.size(); ++round) {
    ASSERT_LT(round, 1'000'000) << "the stream stopped at byte " << received.size();
    received += pair.ReadAvailable();
    if (batch.Empty()) batch.TakeFrom(queue);
    const std::size_t waiting = batch.Waiting();
    const ssize_t sent = batch.SendOnce(pair.sender(), 0);
    if (sent > 0 && static_cast<std::size_t>(sent) < waiting) ++partialWrites;
    ASSERT_TRUE(sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_TRUE(batch.Empty());
  EXPECT_GT(partialWrites, 0);
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST(SendBatchTest, AnEmptyBatchSendsNothing) {
  SocketPair pair(false);
  TNetBuffer queue;
  TSendBatch batch;
  batch.TakeFrom(queue);
  EXPECT_TRUE(batch.Empty());
  EXPECT_EQ(batch.SendOnce(pair.sender(), 0), 0);
  EXPECT_EQ(pair.ReadAvailable(), "");
}

}  // namespace
}  // namespace net
