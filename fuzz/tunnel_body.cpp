// A monitor response body of the HTTP tunnel, as the gateway (or anything
// between) may send it, read by the client's TunnelSession packet by packet.
// Nothing outside the body may be read, however the lengths lie.
//
// Beyond memory safety: every FLAP view lies inside the body; a hello reply
// gives a 32-digit session id that the next monitor request carries; the
// login and data POSTs that follow split cleanly into what was queued, as
// the gateway reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/TunnelSession.h"
#include "icq/TunnelCodec.h"

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

// The POST's body as the gateway splits it: one packet of `type` per
// payload, and the payloads together.
std::string Posted(const std::optional<icq::TunnelRequest>& post, std::uint16_t type) {
  Expect(post && post->method == "POST");
  const auto packets = icq::SplitTunnelPackets(post->body);
  Expect(packets && !packets->empty());
  std::string payload;
  for (const icq::TunnelPacket& packet : *packets) {
    Expect(packet.type == type);
    payload += packet.payload;
  }
  return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the body, so that the sanitizer sees any read past it.
  const std::vector<std::uint8_t> body(data, data + size);
  const std::uint8_t* const begin = body.data();
  const std::uint8_t* const end = begin + body.size();

  icq::TunnelSession session;
  session.start({"gw.test", 8080}, {"login.test", 5190});
  Expect(session.connected(icq::TunnelChannel::Monitor)->path == "/hello");

  bool opened = false;
  std::size_t flapBytes = 0;
  session.monitorBody(body, [&](const icq::TunnelEvent& event) {
    switch (event.kind) {
      case icq::TunnelEvent::Kind::Opened:
        opened = true;
        Expect(session.sessionId().size() == 32 && session.seq() == 0);
        break;
      case icq::TunnelEvent::Kind::Received:
        Expect(!event.flaps.empty() && event.flaps.data() >= begin &&
               event.flaps.data() + event.flaps.size() <= end);
        flapBytes += event.flaps.size();
        break;
      case icq::TunnelEvent::Kind::Closed:
        break;
    }
    return true;
  });
  Expect(flapBytes <= body.size());

  const std::optional<icq::TunnelRequest> monitor =
      session.connected(icq::TunnelChannel::Monitor);
  Expect(monitor && monitor->path == "/monitor?sid=" + session.sessionId());

  // The body's bytes, queued as FLAPs, travel back out whole.
  session.queue(body);
  std::optional<icq::TunnelRequest> post = session.connected(icq::TunnelChannel::Data);
  if (opened) {
    const auto target = icq::ParseTunnelLogin(Posted(post, icq::kTunnelLogin));
    Expect(target && target->host == "login.test" && target->port == 5190);
    // The login dropped what was queued before it.
    session.queue(body);
    session.dataAnswered();
    post = session.connected(icq::TunnelChannel::Data);
  }
  if (body.empty()) {
    Expect(!post);
  } else {
    Expect(Posted(post, icq::kTunnelData) == icq::AsChars(body));
  }
  return 0;
}
