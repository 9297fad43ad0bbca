// One HTTP connection's bytes as the tunnelling gateway (server/HttpGateway)
// reads them: through its RequestReader, piece by piece as recv() would
// return them, then the path and session looked up, and a data body split
// into tunnel packets with the login packet's target read.
//
// Input: a byte for the size of the pieces (0: one piece), then the bytes.
// The one session that exists has the sid "00112233445566778899aabbccddeeff".
//
// Beyond memory safety: a head ends with its line end, a request read has
// a body within the limit and a plain authority, the tunnel packets of a
// body account for every byte of it, a login target names a host, and the
// hello reply built from the request's authority keeps its length field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icq/TunnelCodec.h"
#include "server/HttpRequest.h"
#include "server/RequestReader.h"

namespace {

// The gateway's own limits: the host it names back, and what it logs of a
// refused request.
constexpr std::size_t kMaxAuthority = 255;
constexpr std::size_t kMaxLogged = 80;
constexpr char kSid[] = "00112233445566778899aabbccddeeff";

std::size_t sink = 0;

void Expect(bool condition) {
  if (!condition) __builtin_trap();
}

void Answer(std::string_view status, std::string_view body = {}) {
  const std::string response = server::HttpResponse(status, body);
  Expect(response.size() > body.size());
  sink += response.size();
}

void Hello(const server::HttpRequest& request) {
  const std::string host = request.authority.empty() ? "127.0.0.1:8080" : request.authority;
  icq::SessionId id{};
  const std::string reply = icq::MakeTunnelHello(id, host, 8080);
  const std::size_t length =
      static_cast<std::uint8_t>(reply[0]) << 8 | static_cast<std::uint8_t>(reply[1]);
  Expect(length + 2 == reply.size() && icq::SessionIdText(id).size() == 32);
  Answer("200 OK", reply);
}

void Data(std::string_view body) {
  const std::optional<std::vector<icq::TunnelPacket>> packets = icq::SplitTunnelPackets(body);
  if (!packets) {
    Answer("400 Bad Request");
    return;
  }
  std::size_t covered = 0;
  std::size_t logins = 0;
  for (const icq::TunnelPacket& packet : *packets) {
    covered += icq::kTunnelHeaderSize + packet.payload.size();
    if (packet.type != icq::kTunnelLogin) continue;
    ++logins;
    if (const std::optional<icq::TunnelTarget> target = icq::ParseTunnelLogin(packet.payload)) {
      Expect(!target->host.empty() && target->host.size() + 4 == packet.payload.size());
      sink += target->port;
    }
  }
  Expect(covered == body.size());
  Answer(logins > 1 ? "400 Bad Request" : "200 OK");
}

void Dispatch(const server::HttpRequest& request, std::string_view body) {
  const std::string_view method = request.path == "/data" ? "POST" : "GET";
  if (request.path != "/hello" && request.path != "/monitor" && request.path != "/data") {
    Answer("404 Not Found");
  } else if (request.method != method) {
    Answer("405 Method Not Allowed");
  } else if (request.path == "/hello") {
    Hello(request);
  } else if (request.param("sid") != kSid) {
    Answer("404 Not Found");
  } else if (request.path == "/monitor") {
    Answer("200 OK");
  } else {
    Data(body);
  }
}

// The gateway's reading of one connection, then what it does with the
// request.
bool Receive(server::RequestReader& reader, std::string_view bytes) {
  switch (reader.receive(bytes)) {
    case server::RequestReader::Status::Incomplete:
      return true;
    case server::RequestReader::Status::Refused:
      Expect(!reader.refusal().empty() && reader.reason().size() <= kMaxLogged);
      sink += reader.reason().size();
      Answer(reader.refusal());
      return false;
    case server::RequestReader::Status::Complete: {
      const server::HttpRequest& request = reader.request();
      const std::string_view head = reader.head();
      Expect(!head.empty() && head.size() <= server::RequestReader::kMaxHead &&
             head.back() == '\n');
      Expect(request.contentLength <= server::RequestReader::kMaxBody &&
             reader.body().size() == request.contentLength);
      Expect(request.authority.size() <= kMaxAuthority);
      for (const char c : request.authority) Expect(c > ' ' && c < 0x7F);
      Dispatch(request, reader.body());
      return false;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  server::RequestReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!Receive(reader, bytes.substr(at, piece))) break;
  }
  return 0;
}
