// One peer connection of the direct-connection layer: an event socket that
// either adopts a connection accepted by the listening server or connects
// out directly (peer connections never go through a proxy), and that adds
// the connection's handle to the data event.
//
// Threads: used on the main thread; every event runs there (see
// EventSocket.h). The object may be destroyed at any time on the main
// thread, also from inside one of its own events: the connection then ends
// and no further event is raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "icq/ICQTypes.h"
#include "net/EventSocket.h"

namespace net {

class TMySocket {
 public:
  using TNotifyEvent = std::function<void(TMySocket* Sender)>;
  using TErrorEvent = std::function<void(TMySocket* Sender, icq::TErrorType ErrorType,
                                         const std::string& ErrorMsg)>;
  using TDataEvent =
      std::function<void(TMySocket* Sender, int Handle, const void* Buffer, std::uint32_t Len)>;

  TMySocket();
  ~TMySocket();
  TMySocket(const TMySocket&) = delete;
  TMySocket& operator=(const TMySocket&) = delete;

  // Where Connect connects to.
  std::string Host;
  std::uint16_t Port = 0;

  TNotifyEvent OnConnectError;
  // The connection has ended; the socket is disconnected afterwards.
  TNotifyEvent OnDisconnect;
  TErrorEvent OnError;
  // Handle is GetHandle(); Buffer is valid only during the call.
  TDataEvent OnDataAvailable;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDataSent;

  // Adopts a handle accepted by the listening server; this object's socket
  // closes it in the end.
  void Attach(int handle);
  // Connects to Host:Port, unless the socket is already connected.
  void Connect();
  // Ends the connection, when it stands.
  void Disconnect();
  bool IsConnected() const { return Socket->Connected; }
  void SendData(const void* data, std::size_t count) { Socket->SendData(data, count); }
  // The adopted handle; otherwise the socket's own handle (-1 when it has
  // none).
  int GetHandle() const { return Handle != -1 ? Handle : Socket->Sock.load(); }

  const std::shared_ptr<TEventSocket> Socket;

 private:
  // The handle given to Attach; -1 when the connection was not adopted.
  int Handle = -1;
};

}  // namespace net
