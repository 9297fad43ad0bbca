// The listening server of the direct-connection layer.
//
// TTCPServer owns a listening socket and a thread that accepts connections
// on it. The thread blocks in poll() on the socket and on a wake-up
// descriptor, so an idle server costs no CPU and StopListening ends it at
// once; the thread closes the listening socket itself when it ends. Every
// accepted handle and every accept failure is reported on the main thread
// through the dispatcher's blocking synchronize; once StopListening has
// been called nothing more is reported, and a handle accepted meanwhile is
// closed.
//
// TSrvSocket is what an owner holds: it starts and stops the listening and
// turns every accepted handle into a TMySocket.
//
// Ownership: a TTCPServer lives in a std::shared_ptr (std::make_shared)
// shared with its thread, so that it is freed by whichever lets go last; an
// owner calls StopListening and lets go, never waiting for the thread. A
// server listens once.
//
// Threads: the public operations are called on the main thread; DoError and
// the events run there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "icq/ICQLang.h"
#include "icq/ICQTypes.h"
#include "net/MySocket.h"
#include "platform/Dispatcher.h"

namespace net {

// The accept thread's name (at most 15 characters).
inline constexpr char kAcceptThreadName[] = "zorvel-accept";

class TTCPServer : public std::enable_shared_from_this<TTCPServer> {
 public:
  using TErrorEvent = std::function<void(TTCPServer* Sender, icq::TErrorType ErrorType,
                                         const std::string& ErrorMsg)>;
  // The handler owns the handle from then on; with no handler assigned the
  // server closes it.
  using TAcceptEvent = std::function<void(TTCPServer* Sender, int Handle)>;

  TTCPServer();
  virtual ~TTCPServer();
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  // -1 when there is none: before Listen, after a failed one, and once
  // listening has stopped.
  std::atomic<int> ListenSock{-1};
  std::uint16_t ListenPort = 0;
  // The one local address to listen on, IPv4 in network byte order;
  // loopback unless the owner names another. Listening on every interface
  // (INADDR_ANY) has to be asked for.
  std::uint32_t ListenAddress;
  // The connection accepted last; for OnAccept.
  std::atomic<int> ClientSock{-1};
  // The system error number of the last failure and its text.
  std::uint16_t LastError = 0;
  std::string ErrorText;
  icq::TICQLangType ErrLang = icq::LANG_EN;

  TErrorEvent OnError;
  TAcceptEvent OnAccept;

  // Binds ListenAddress at ListenPort and starts accepting. On
  // failure raises DoError at once (listening stopped, "Could not bind
  // server" or "Could not listen incoming connections") and returns false.
  // Called again, it changes nothing and tells whether the server still
  // listens.
  bool Listen();
  // Stops for good: the thread ends at once, without further events, and
  // closes the listening socket. Safe to repeat, also from inside an event.
  void StopListening();

  bool Terminated() const { return terminated_.load(); }

  // How many times accepting has paused because the process or the system
  // had run out of descriptors or memory. One pause lasts until a
  // connection is accepted again, however many times it retries meanwhile.
  std::uint32_t AcceptPauses() const { return acceptPauses_.load(); }

 protected:
  // Stops listening, then reports ErrorText through OnError.
  virtual void DoError();

 private:
  // The accept loop on `fd`, which it closes when it ends.
  void Execute(int fd);
  // Hands an accepted handle to the main thread; false when it was not
  // taken (stopped meanwhile) and is still ours to close.
  bool RaiseAccept(int client);
  void SetError(int systemError, int textId);
  void Wake();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<std::uint32_t> acceptPauses_{0};
  int wakeFd_ = -1;
  platform::Dispatcher::GroupPtr group_;
  // Serialises StopListening's shutdown with the thread's close, so that a
  // number already closed and perhaps reused is never shut down.
  std::mutex fdMutex_;
  std::thread thread_;
};

// The listening server's class as the direct-connection layer creates it.
class TServerSocket : public TTCPServer {};

class TSrvSocket {
 public:
  // The receiver owns the new socket.
  using TClientConnectEvent =
      std::function<void(TSrvSocket* Sender, std::unique_ptr<TMySocket> Socket)>;

  TSrvSocket();
  ~TSrvSocket();
  TSrvSocket(const TSrvSocket&) = delete;
  TSrvSocket& operator=(const TSrvSocket&) = delete;

  const std::shared_ptr<TServerSocket> Server;
  std::uint16_t Port = 0;
  std::uint32_t Address = 0;  // network byte order, as passed to Listen
  // Without a handler, accepted connections are closed at once.
  TClientConnectEvent OnClientConnect;
  // The server's errors; Sender is the server.
  TTCPServer::TErrorEvent OnError;
  // The result of the last Listen; cleared by Close.
  bool Listening = false;

  // Listens on `address` (IPv4, network byte order) at `port`; loopback
  // when no address is given.
  bool Listen(std::uint16_t port);
  bool Listen(std::uint16_t port, std::uint32_t address);
  bool Close();

 private:
  void HandleAccept(int handle);

  // Expires with this object: tells Listen whether its OnError destroyed it.
  const std::shared_ptr<const bool> lifetime_ = std::make_shared<const bool>(true);
};

}  // namespace net
