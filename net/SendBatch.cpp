#include "net/SendBatch.h"

#include <sys/socket.h>

namespace net {

namespace {

// The room a connection keeps between batches. A burst larger than this
// (a file, a long list) gives its memory back once it is out.
constexpr std::size_t kRoomKept = 256 * 1024;

}  // namespace

void TSendBatch::TakeFrom(TNetBuffer& queue) {
  if (!Empty()) return;
  if (bytes_.capacity() > kRoomKept) std::vector<std::uint8_t>().swap(bytes_);
  sent_ = 0;
  queue.TakeBytes(bytes_);
}

ssize_t TSendBatch::SendOnce(int fd, int flags) {
  if (Empty()) return 0;
  const ssize_t sent = ::send(fd, bytes_.data() + sent_, Waiting(), flags | MSG_NOSIGNAL);
  if (sent > 0) sent_ += static_cast<std::size_t>(sent);
  return sent;
}

}  // namespace net
