#include "client/TunnelSession.h"

#include <algorithm>
#include <utility>

namespace icq {

namespace {

constexpr std::uint16_t kDefaultHttpPort = 80;

// The authority part of a URL: the port (a setting of ours for the
// gateway) only when it is not the HTTP default, so that the requests to
// the original gateway stay as they were.
std::string Authority(const std::string& host, std::uint16_t port) {
  if (port == kDefaultHttpPort || port == 0) return host;
  return host + ":" + std::to_string(port);
}

}  // namespace

void TunnelSession::start(TunnelTarget gateway, TunnelTarget server) {
  gateway_ = std::move(gateway);
  server_ = std::move(server);
  ++generation_;
  helloSent_ = false;
  dataReady_ = false;
  queue_.clear();
}

std::optional<TunnelRequest> TunnelSession::connected(TunnelChannel channel) {
  if (channel == TunnelChannel::Data) {
    dataReady_ = true;
    return flush();
  }
  if (!helloSent_) {
    helloSent_ = true;
    return TunnelRequest{"GET", Authority(gateway_.host, gateway_.port), "/hello", {}};
  }
  // The host as the hello reply named it: its port is where the
  // connections go, not part of the URL.
  return TunnelRequest{"GET", host_, "/monitor?sid=" + sessionId_, {}};
}

void TunnelSession::queue(std::span<const std::uint8_t> flap) {
  queue_.insert(queue_.end(), flap.begin(), flap.end());
}

std::optional<TunnelRequest> TunnelSession::flush() {
  if (!dataReady_) return std::nullopt;
  if (loginPending_) {
    loginPending_ = false;
    // What was queued before the session existed belonged to no server.
    queue_.clear();
    return post(MakeTunnelPacket(kTunnelLogin, MakeTunnelLogin(server_.host, server_.port)));
  }
  if (queue_.empty()) return std::nullopt;
  // Every FLAP queued so far in one POST; only a queue that outgrew what
  // one packet's length can say takes more than one packet.
  const std::string_view flaps = AsChars(queue_);
  std::string body;
  for (std::size_t at = 0; at < flaps.size(); at += kTunnelMaxPayload) {
    body += MakeTunnelPacket(kTunnelData, flaps.substr(at, kTunnelMaxPayload));
  }
  queue_.clear();
  return post(std::move(body));
}

TunnelRequest TunnelSession::post(std::string body) {
  // The connection carries one request: what is queued meanwhile goes with
  // the next one, once the response has come.
  dataReady_ = false;
  ++seq_;
  return {"POST", host_, "/data?sid=" + sessionId_ + "&seq=" + std::to_string(seq_),
          std::move(body)};
}

void TunnelSession::dataAnswered() {
  dataReady_ = false;
}

void TunnelSession::monitorBody(std::span<const std::uint8_t> body, const EventSink& sink) {
  const std::uint64_t generation = generation_;
  TunnelPacketReader reader(body, kTunnelClientMaxLength);
  while (const std::optional<TunnelPacket> next = reader.next()) {
    const std::optional<TunnelEvent> event = packet(*next);
    if (!event) continue;
    // Nothing of this object may be touched once the sink says stop: it
    // may be gone.
    if (!sink(*event)) return;
    // The rest of the body belonged to the tunnel that ended or that the
    // sink replaced.
    if (event->kind == TunnelEvent::Kind::Closed || generation_ != generation) return;
  }
}

std::optional<TunnelEvent> TunnelSession::packet(const TunnelPacket& packet) {
  switch (packet.type) {
    case kTunnelHello: {
      // A reply too short for its fields is no reply: nothing is taken.
      const std::optional<TunnelHello> hello = ParseTunnelHello(packet);
      if (!hello) return std::nullopt;
      seq_ = 0;
      sessionId_ = SessionIdText(hello->id);
      host_ = hello->host;
      port_ = hello->port;
      loginPending_ = true;
      return TunnelEvent{TunnelEvent::Kind::Opened, {}, {}};
    }
    case kTunnelData:
      if (packet.payload.empty()) return std::nullopt;
      return TunnelEvent{TunnelEvent::Kind::Received, AsBytes(packet.payload), {}};
    case kTunnelClose:
      return TunnelEvent{TunnelEvent::Kind::Closed, {}, TunnelEnd::GatewayClosed};
    default:
      return std::nullopt;
  }
}

}  // namespace icq
