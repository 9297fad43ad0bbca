// The bytes a socket's worker has taken from its send queue and is writing.
// Whatever was waiting, however many packets, leaves with one send() as far
// as the socket takes it: a busy connection pays one system call per batch,
// not one per packet. What a partial write leaves over stays here, ahead of
// anything queued meanwhile, for the next call.
//
// Worker thread only: the batch is taken from the queue under the queue's
// lock (a swap of two vectors), and sent without it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetBuffer.h"

namespace net {

class TSendBatch {
 public:
  bool Empty() const { return sent_ == bytes_.size(); }
  // Bytes waiting to be sent.
  std::size_t Waiting() const { return bytes_.size() - sent_; }

  // Takes every unsent byte of `queue`, whose lock the caller holds. Only
  // while the batch is empty, so that nothing taken later can overtake it.
  void TakeFrom(TNetBuffer& queue);

  // One send() of the waiting bytes with `flags` (MSG_NOSIGNAL is added);
  // what it returned, -1 with errno as it left it. The bytes that went out
  // are dropped from the batch.
  ssize_t SendOnce(int fd, int flags);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t sent_ = 0;
};

}  // namespace net
