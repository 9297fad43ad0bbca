// How TICQNet lets go of one of its sockets.
#pragma once

#include <memory>
#include <utility>

namespace icq {

// The field is nil at once, the socket is disconnected (it raises nothing
// more) and goes when its last reference does, which is after its current
// event if the release comes from inside one. Its worker ends by itself;
// nothing waits for it.
template <class Socket>
void ReleaseSocket(std::shared_ptr<Socket>& field) {
  const std::shared_ptr<Socket> socket = std::move(field);
  if (socket) socket->Disconnect();
}

}  // namespace icq
