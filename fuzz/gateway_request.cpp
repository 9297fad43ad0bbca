// One HTTP connection's bytes through the gateway's RequestReader, piece by
// piece as recv() returns them, then to the tunnel sessions on a clock of
// our own. Input: a byte for the piece size (0: one piece), then the bytes.
// One session exists, opened from the same address; the sid "0011...eeff"
// stands for it. Its server, once asked for, sends the body back; then the
// clock passes the monitor's hold and the session's time-out.
//
// Beyond memory safety: exactly one answer (a held monitor's by the end of
// its hold), hello replies keep their length field, monitor answers are at
// most four packets within the client's bounds, and every session ends.
#include <arpa/inet.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/GatewaySessions.h"
#include "server/RequestReader.h"
#include "icq/TunnelCodec.h"

namespace {

using namespace std::chrono_literals;
using server::GatewayAction;
using server::GatewaySessions;

constexpr std::string_view kStandIn = "00112233445566778899aabbccddeeff";
constexpr server::GatewayClientId kFuzzed = 2;

void Expect(bool condition) {
  if (!condition) __builtin_trap();
}

struct Run {
  Run() : core(server::HttpGatewayOptions{}, [this] { return now; }) {
    std::string error;
    core.targets().merge(*server::TunnelTargets::Resolve({{"127.0.0.1", 8080}}, error));
    server::HttpRequest hello{"GET", "/hello", {}, {}, 0};
    core.request({1, peer, "127.0.0.1:8080"}, hello, {});
    for (const GatewayAction& action : core.takeActions()) {
      const auto* note = std::get_if<server::GatewayNote>(&action);
      if (note && std::holds_alternative<server::SessionOpened>(*note)) {
        sid = std::get<server::SessionOpened>(*note).sid;
      }
    }
    Expect(sid.size() == 32);
  }

  // Checks what the sessions asked for; counts the fuzzed connection's answers.
  void take(bool hello) {
    for (const GatewayAction& action : core.takeActions()) {
      if (const auto* note = std::get_if<server::GatewayNote>(&action)) {
        Expect(!server::NoteText(*note).empty());
      } else if (std::holds_alternative<server::HoldMonitor>(action)) {
        Expect(answers == 0 && !held);
        held = true;
      } else if (std::holds_alternative<server::ReleaseSession>(action)) {
        ++released;
      } else if (const auto* answer = std::get_if<server::AnswerClient>(&action);
                 answer != nullptr && answer->client == kFuzzed) {
        ++answers;
        const std::string& body = answer->body;
        if (hello && answer->status == server::GatewayStatus::Ok) {
          const std::size_t length =
              static_cast<std::uint8_t>(body.at(0)) * 256U + static_cast<std::uint8_t>(body.at(1));
          Expect(length + 2 == body.size());
        } else if (held && !body.empty()) {
          const auto packets = icq::SplitTunnelPackets(body);
          Expect(packets && !packets->empty() && packets->size() <= 4);
          for (const icq::TunnelPacket& packet : *packets) {
            Expect(packet.type == icq::kTunnelData
                       ? !packet.payload.empty() && packet.payload.size() <= icq::kTunnelMaxData
                       : packet.type == icq::kTunnelClose && packets->size() == 1);
          }
        }
      }
    }
  }

  void request(const server::RequestReader& reader) {
    server::HttpRequest request = reader.request();
    for (auto& [name, value] : request.query) {
      if (value == kStandIn) value = sid;
    }
    core.request({kFuzzed, peer, "127.0.0.1:8080"}, request, reader.body());
    take(request.path == "/hello");
    if (core.link(sid) == GatewaySessions::Link::Connecting) core.connected(sid);
    core.sentToServer(sid, core.toServer(sid).size());
    core.fromServer(sid, reader.body());
    take(false);
    for (const auto after : {25s, 200s}) {
      now = GatewaySessions::TimePoint(after);
      core.expire();
      take(false);
    }
    Expect(answers == 1 && core.size() == 0 && released >= 1);
  }

  const in_addr_t peer = ::inet_addr("127.0.0.1");
  GatewaySessions::TimePoint now{};
  GatewaySessions core;
  std::string sid;
  bool held = false;
  int answers = 0;
  int released = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  server::RequestReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const server::RequestReader::Status status = reader.receive(bytes.substr(at, piece));
    if (status == server::RequestReader::Status::Incomplete) continue;
    if (status == server::RequestReader::Status::Complete) {
      Expect(!reader.head().empty() && reader.head().back() == '\n' &&
             reader.body().size() == reader.request().contentLength);
      Run().request(reader);
    }
    break;
  }
  return 0;
}
