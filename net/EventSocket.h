// A TCP connection that runs on a worker thread of its own and reports to
// its owner on the main thread.
//
// The worker resolves and connects (or adopts an accepted handle), then
// waits in poll() on the socket and on a wake-up descriptor: received bytes
// and the end of the connection are reported at once, and data queued with
// SendData leaves as soon as the socket takes it. An idle connection costs
// no CPU.
//
// Every event runs on the main thread through the dispatcher's blocking
// synchronize, in the order the worker raised it, while the worker waits.
// Once the socket has been disconnected (by its owner or by a failure), the
// worker raises nothing more and ends; queued events of the socket are
// dropped.
//
// Ownership: sockets live in std::shared_ptr (create them with
// std::make_shared). The owner's references are the only ones: the worker
// keeps what it needs in a state of its own, and the object goes, with a
// disconnect, as soon as the owner lets go of it, even from inside one of
// its own events (it then goes when the event returns). The worker notices
// and ends by itself; nothing ever waits for it.
//
// Threads: the public operations are called on the main thread (Disconnect
// and SendData are safe from any thread); the Do* operations and the
// events run on the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "icq/ICQLang.h"
#include "icq/ICQTypes.h"
#include "net/NetBuffer.h"
#include "net/ProxySettings.h"
#include "platform/Dispatcher.h"

namespace net {

// The name of every socket's worker thread, as /proc shows it.
inline constexpr char kSocketThreadName[] = "zorvel-socket";

// The send system calls that the socket workers of this process have made
// so far, all sockets together: how a benchmark sees how many packets leave
// per call.
std::uint64_t SocketSendCalls();

// The address of a dotted-decimal text, or else of the first IPv4 address
// that the name resolves to, in network byte order; 0xFFFFFFFF when both
// fail. Blocks while the name is looked up.
std::uint32_t ResolveHost(const std::string& host);

namespace detail {
struct SocketCore;
}

class TCustomSocket : public std::enable_shared_from_this<TCustomSocket> {
  // First, so that it exists before SendQueue refers into it.
  std::shared_ptr<detail::SocketCore> core_;

 public:
  TCustomSocket();
  virtual ~TCustomSocket();
  TCustomSocket(const TCustomSocket&) = delete;
  TCustomSocket& operator=(const TCustomSocket&) = delete;

  // The socket's handle; -1 when there is none (before Connect or Attach,
  // and after Disconnect).
  std::atomic<int> Sock{-1};
  // Host's address after resolution, network byte order; 0xFFFFFFFF until
  // then or when it does not resolve.
  std::uint32_t RemoteIP = 0xFFFFFFFF;
  // True when the worker must resolve Host and connect; false for a handle
  // adopted from a listening server.
  bool Outgoing = false;
  bool Active = false;
  // The connection stands; set before the connect event.
  bool Connected = false;
  // The outgoing bytes, shared with the worker.
  TNetBuffer& SendQueue;
  icq::TICQLangType ErrLang = icq::LANG_EN;
  std::string Host;
  std::uint16_t Port = 0;
  // The system error number of the last failure (0 for protocol failures)
  // and the failure's text.
  std::uint16_t LastError = 0;
  std::string ErrorText;
  // The number of that text (icq::ERRMSG_*), which tells what failed
  // whatever the language, and what the other side said with it (an HTTP
  // proxy's status); 0 and empty before any failure.
  int ErrorTextId = 0;
  std::string ErrorDetail;
  // The bytes just received: valid only during DoDataAvailable.
  const std::uint8_t* RecvBuf = nullptr;
  std::uint32_t RecvLen = 0;

  // Starts connecting to Host:Port. Nothing when Active; a socket serves
  // one connection only. A socket that cannot be created raises DoError at
  // once, on the calling thread.
  void Connect();
  // Adopts an accepted connection. Nothing when Active.
  //
  // A socket object made while the process had no descriptor to spare
  // lacks its worker's wake-up descriptor: Connect and Attach then start a
  // worker that only raises DoError ("Could not create stream socket") and
  // closes the handle.
  void Attach(int handle);
  // Ends the connection: no further events, the worker ends soon and
  // closes the handle. Safe to repeat, from any thread.
  void Disconnect();
  // Queues bytes for the worker to send (at most TNetBuffer::kMaxChunk per
  // call; the rest of a longer block is dropped). Nothing for count 0.
  // DoDataSent follows once the queue has been drained; the first time
  // also right after the connect event, when nothing was queued.
  void SendData(const void* data, std::size_t count);
  void SendStr(std::string_view text) { SendData(text.data(), text.size()); }

  // Disconnect has been called: the worker raises no further event.
  bool Terminated() const;

 protected:
  // Run on the main thread for the worker. In this class, DoError,
  // DoConnectError and DoDisconnect disconnect; the others do nothing.
  virtual void DoError();
  virtual void DoConnect();
  virtual void DoConnectError();
  virtual void DoDisconnect();
  virtual void DoDataAvailable();
  virtual void DoDataSent();

  // A name the worker resolves before it connects (empty for none), and
  // where its address goes: how a proxy connection learns its
  // destination's address.
  virtual std::string HostToResolveFirst() const { return {}; }
  virtual void HostResolvedFirst(std::uint32_t /*address*/) {}

  // Sets LastError and ErrorText from an error number and a text number.
  void SetError(int systemError, int textId);

 private:
  friend struct detail::SocketCore;
  void StartWorker(bool outgoing);

  std::thread thread_;
};

// The fields of a connection that goes through a proxy. Host and Port are
// then the proxy's address and the Dest* fields the final destination.
class TProxySocket : public TCustomSocket {
 public:
  std::string DestHost;
  std::uint32_t DestIP = 0xFFFFFFFF;
  std::uint16_t DestPort = 0;
  // The proxy's credentials, and who resolves DestHost: the proxy when
  // Proxy.Resolve is set, otherwise this socket before it connects. The
  // socket connects to Host:Port, which its owner sets from Proxy.Host and
  // Proxy.Port.
  TProxySettings Proxy;
  // The path to the destination stands: connect and data events pass
  // through to the owner. The owner sets it for a direct connection; the
  // proxy classes set it when their negotiation succeeds.
  bool ProxyReady = false;

 protected:
  std::string HostToResolveFirst() const override;
  void HostResolvedFirst(std::uint32_t address) override { DestIP = address; }
};

class TEventSocket : public TProxySocket {
 public:
  std::function<void(TEventSocket* Sender)> OnConnect;
  std::function<void(TEventSocket* Sender, icq::TErrorType ErrorType, const std::string& ErrorMsg)>
      OnError;
  std::function<void(TEventSocket* Sender)> OnDisconnect;
  std::function<void(TEventSocket* Sender)> OnConnectError;
  std::function<void(TEventSocket* Sender, const void* Buffer, std::uint32_t BufLen)>
      OnDataAvailable;
  std::function<void(TEventSocket* Sender)> OnDataSent;

 protected:
  void DoError() override;
  void DoConnect() override;
  void DoConnectError() override;
  void DoDisconnect() override;
  void DoDataAvailable() override;
  void DoDataSent() override;

  // Whether the owner hears of the TCP connection before ProxyReady: only
  // the HTTP response reader, whose owner sends the first request.
  virtual bool ConnectsBeforeReady() const { return false; }

  // What one byte of a proxy's reply settled: nothing yet, the path
  // stands (the rest of the block belongs to the owner), or the
  // negotiation is over another way (failed, or the class handed the
  // bytes on itself) and the rest of the block is dropped.
  enum class TReplyStep { More, Succeeded, Ended };
  // Takes the received bytes one at a time until ProxyReady: each proxy
  // class collects its reply here and acts on it. This class has no
  // negotiation and drops the block.
  virtual TReplyStep ReplyByte(std::uint8_t /*byte*/) { return TReplyStep::Ended; }

  // A proxy negotiation has succeeded on the received block (`block`,
  // `length`) after its first `used` bytes: ProxyReady, OnConnect through
  // DoConnect, then the block's remaining bytes through DoDataAvailable,
  // unless the owner let go of the socket in OnConnect.
  void NegotiationSucceeded(const std::uint8_t* block, std::uint32_t length, std::uint32_t used);
  // An HTTP proxy or gateway answered what we cannot use: LastError 0,
  // ErrorText the text `textId` followed by `status`, then DoError.
  void HttpNegotiationFailed(int textId, const std::string& status = {});
};

}  // namespace net
