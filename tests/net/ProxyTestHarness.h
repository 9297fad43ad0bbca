// What the proxy socket tests share: a fixture that owns the main-thread
// dispatcher, a log of the events an owner hears, and sockets wrapped so
// that a test can tell when the worker has handed over a block or the
// connect event (the negotiation itself shows the owner nothing).
#pragma once

#include "net/ProxySockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "icq/ICQLang.h"
#include "icq/ICQTypes.h"
#include "platform/Dispatcher.h"
#include "support/HexBytes.h"
#include "support/ScriptedServer.h"

namespace net::testing {

// Bounds waits for loopback traffic and local proxies; generous for the
// sanitizer builds on a loaded machine.
inline constexpr std::chrono::milliseconds kTimeout{20'000};

using testsupport::Printable;

// How a data event appears in the log: the bytes themselves when short,
// else their length and a checksum.
inline std::string DataEvent(std::string_view bytes) {
  if (bytes.size() <= 64) return "data:" + Printable(bytes);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[64];
  std::snprintf(text, sizeof text, "data[%zu bytes, fnv %016llx]", bytes.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

inline std::string ConnectErrorEvent(std::string_view text) {
  return "connect-error:" + std::string(text);
}
inline std::string ErrorEvent(std::string_view text) {
  return "error:" + std::string(text);
}
inline const std::string kConnectEvent = "connect";
inline const std::string kDisconnectEvent = "disconnect";

// What the owner of a socket hears, in order. OnDataSent is left out: it
// is not part of any negotiation's outcome.
struct EventLog {
  std::vector<std::string> events;
  std::string data;  // every data event's bytes, in order

  // `sendOnConnect`: what the owner sends from OnConnect (the HTTP reader's
  // owner sends its request there).
  void attach(TEventSocket& socket, std::string sendOnConnect = {}) {
    socket.OnConnect = [this, request = std::move(sendOnConnect)](TEventSocket* sender) {
      events.push_back(kConnectEvent);
      if (!request.empty()) sender->SendStr(request);
    };
    socket.OnConnectError = [this](TEventSocket* sender) {
      events.push_back(ConnectErrorEvent(sender->ErrorText));
    };
    socket.OnError = [this](TEventSocket*, icq::TErrorType type, const std::string& text) {
      events.push_back(type == icq::ERR_SOCKET
                           ? ErrorEvent(text)
                           : "error[type " + std::to_string(int{type}) + "]:" + text);
    };
    socket.OnDisconnect = [this](TEventSocket*) { events.push_back(kDisconnectEvent); };
    socket.OnDataAvailable = [this](TEventSocket*, const void* buffer, std::uint32_t length) {
      const std::string_view bytes(static_cast<const char*>(buffer), length);
      events.push_back(DataEvent(bytes));
      data += bytes;
    };
  }
};

// What the worker has handed to the main thread, counted outside the
// socket's own nested calls (the negotiation's success raises DoConnect and
// DoDataAvailable from inside a data event).
struct Counters {
  int connects = 0;            // DoConnect events from the worker, after they ran
  std::uint64_t received = 0;  // bytes of all blocks from the worker
  int depth = 0;
};

template <class Base>
class Probe final : public Base {
 public:
  // Shared, so that a test can still read them after the socket has gone.
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();

  // Bytes queued and not yet sent.
  std::size_t queuedBytes() {
    NetBufferLock lock(this->SendQueue);
    return this->SendQueue.TotalLength();
  }

 protected:
  void DoConnect() override {
    ++counters->depth;
    Base::DoConnect();
    if (--counters->depth == 0) ++counters->connects;
  }
  void DoDataAvailable() override {
    if (counters->depth == 0) counters->received += this->RecvLen;
    ++counters->depth;
    Base::DoDataAvailable();
    --counters->depth;
  }
};

enum class SocketKind { Socks4, Socks5, Https, Http };

struct SocketSetup {
  SocketKind kind = SocketKind::Socks4;
  std::string destHost = "192.0.2.7";
  std::uint16_t destPort = 5190;
  bool resolve = false;
  bool auth = false;
  std::string user;
  std::string pass;
  icq::TICQLangType lang = icq::LANG_EN;
};

inline SocketSetup MakeSetup(SocketKind kind, std::string destHost, bool resolve, bool auth = false,
                             std::string user = {}, std::string pass = {}) {
  SocketSetup setup;
  setup.kind = kind;
  setup.destHost = std::move(destHost);
  setup.resolve = resolve;
  setup.auth = auth;
  setup.user = std::move(user);
  setup.pass = std::move(pass);
  return setup;
}

// A configured socket, not yet connected, with its probe's view.
struct MadeSocket {
  std::shared_ptr<TEventSocket> socket;
  std::shared_ptr<Counters> counters;
  // Bytes queued and not yet sent; 0 once the socket has gone.
  std::function<std::size_t()> queuedBytes;
};

template <class Socket>
MadeSocket MakeProbe() {
  auto probe = std::make_shared<Probe<Socket>>();
  std::weak_ptr<Probe<Socket>> weak = probe;
  return {probe, probe->counters, [weak] {
            const auto alive = weak.lock();
            return alive ? alive->queuedBytes() : 0;
          }};
}

inline MadeSocket MakeSocket(const SocketSetup& setup, std::uint16_t proxyPort) {
  MadeSocket made;
  switch (setup.kind) {
    case SocketKind::Socks4:
      made = MakeProbe<TSOCKS4Socket>();
      break;
    case SocketKind::Socks5:
      made = MakeProbe<TSOCKS5Socket>();
      break;
    case SocketKind::Https:
      made = MakeProbe<THTTPSSocket>();
      break;
    case SocketKind::Http:
      made = MakeProbe<THTTPSocket>();
      break;
  }
  TEventSocket& s = *made.socket;
  s.Host = "127.0.0.1";
  s.Port = proxyPort;
  s.DestHost = setup.destHost;
  s.DestPort = setup.destPort;
  s.Proxy.Resolve = setup.resolve;
  s.Proxy.Auth = setup.auth;
  s.Proxy.UserID = setup.user;
  s.Proxy.Pass = setup.pass;
  s.ErrLang = setup.lang;
  return made;
}

// The process-wide dispatcher bound to the test's thread and emptied.
class ProxyFixture {
 protected:
  void bindDispatcher() {
    dispatcher.reset();
    dispatcher.bindToCurrentThread();
  }
  void resetDispatcher() { dispatcher.reset(); }

  bool runUntil(const std::function<bool()>& condition) {
    return dispatcher.runUntil(condition, kTimeout);
  }
  bool runUntilEvents(const EventLog& log, std::size_t count) {
    return runUntil([&] { return log.events.size() >= count; });
  }

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
};

}  // namespace net::testing
