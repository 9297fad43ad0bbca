// One HTTP connection's bytes as the tunnelling gateway (server/HttpGateway)
// reads them: the head searched for on every arrival, read once it is
// whole, the body waited for by its Content-Length, the path and session
// looked up, and a data body split into tunnel packets with the login
// packet's target read. The gateway's socket loop keeps its connections to
// itself, so the harness takes the input through the same readers in the
// same order, with the gateway's limits, piece by piece as recv() would
// return it.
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

#include "server/HttpRequest.h"
#include "server/TunnelPackets.h"

namespace {

// The gateway's own limits.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxAuthority = 255;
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
  server::SessionId id{};
  const std::string reply = server::MakeTunnelHello(id, host, 8080);
  const std::size_t length =
      static_cast<std::uint8_t>(reply[0]) << 8 | static_cast<std::uint8_t>(reply[1]);
  Expect(length + 2 == reply.size() && server::SessionIdText(id).size() == 32);
  Answer("200 OK", reply);
}

void Data(std::string_view body) {
  const std::optional<std::vector<server::TunnelPacket>> packets = server::SplitTunnelPackets(body);
  if (!packets) {
    Answer("400 Bad Request");
    return;
  }
  std::size_t covered = 0;
  std::size_t logins = 0;
  for (const server::TunnelPacket& packet : *packets) {
    covered += server::kTunnelHeaderSize + packet.payload.size();
    if (packet.type != server::kTunnelLogin) continue;
    ++logins;
    if (const std::optional<server::TunnelTarget> target =
            server::ParseTunnelLogin(packet.payload)) {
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

// The gateway's reading of one connection.
class Connection {
 public:
  // False once the request has been answered: later bytes are ignored.
  bool Receive(std::string_view bytes) {
    input_.append(bytes);
    if (!request_) {
      const std::size_t headEnd = server::FindHeadEnd(input_);
      if (headEnd == std::string::npos) {
        if (input_.size() <= kMaxHead) return true;
        Answer("400 Bad Request");
        return false;
      }
      Expect(headEnd <= input_.size() && input_[headEnd - 1] == '\n');
      const std::string head = input_.substr(0, headEnd);
      std::string refusal;
      if (headEnd <= kMaxHead) request_ = server::ParseHttpRequest(head, kMaxBody, refusal);
      if (!request_) {
        // The refused request's first line, as the gateway logs it.
        sink += head.substr(0, std::min<std::size_t>(head.find_first_of("\r\n"), 80)).size();
        Answer(refusal.empty() ? "400 Bad Request" : refusal);
        return false;
      }
      Expect(refusal.empty() && request_->contentLength <= kMaxBody);
      Expect(request_->authority.size() <= kMaxAuthority);
      for (const char c : request_->authority) Expect(c > ' ' && c < 0x7F);
      headSize_ = headEnd;
    }
    const std::size_t length = request_->contentLength;
    if (input_.size() - headSize_ < length) return true;
    Dispatch(*request_, std::string_view(input_).substr(headSize_, length));
    return false;
  }

 private:
  std::string input_;
  std::optional<server::HttpRequest> request_;
  std::size_t headSize_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Connection connection;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!connection.Receive(bytes.substr(at, piece))) break;
  }
  return 0;
}
