#include "net/MySocket.h"

namespace net {

// The forwarders capture this object, but run only while it lives: its
// destructor disconnects the socket, after which no event of it is raised.
// A handler may destroy this object, so nothing of it is touched after the
// handler returns.
TMySocket::TMySocket() : Socket(std::make_shared<TEventSocket>()) {
  Socket->OnConnectError = [this](TEventSocket*) {
    if (OnConnectError) OnConnectError(this);
  };
  Socket->OnConnect = [this](TEventSocket*) {
    if (OnConnect) OnConnect(this);
  };
  Socket->OnDisconnect = [this](TEventSocket* sender) {
    if (OnDisconnect) OnDisconnect(this);
    sender->Disconnect();
  };
  Socket->OnError = [this](TEventSocket*, icq::TErrorType errorType, const std::string& errorMsg) {
    if (OnError) OnError(this, errorType, errorMsg);
  };
  Socket->OnDataAvailable = [this](TEventSocket*, const void* buffer, std::uint32_t len) {
    if (OnDataAvailable) OnDataAvailable(this, GetHandle(), buffer, len);
  };
  Socket->OnDataSent = [this](TEventSocket*) {
    if (OnDataSent) OnDataSent(this);
  };
}

TMySocket::~TMySocket() {
  // Ends the connection now, even when this runs inside one of the
  // socket's own events, which keeps the socket alive until it returns.
  Socket->Disconnect();
}

void TMySocket::Attach(int handle) {
  Handle = handle;
  Socket->ProxyReady = true;
  Socket->Attach(handle);
}

void TMySocket::Connect() {
  if (Socket->Connected) return;
  Socket->DestHost = Host;
  Socket->Host = Host;
  Socket->DestPort = Port;
  Socket->Port = Port;
  Socket->ProxyReady = true;
  Socket->Connect();
}

void TMySocket::Disconnect() {
  if (Socket->Connected) Socket->Disconnect();
}

}  // namespace net
