// What a proxy answers, as the client's proxy sockets read it: the SOCKS4,
// SOCKS4A and SOCKS5 negotiations (with and without user name and
// password), HTTPS CONNECT, and the HTTP response reader of the tunnel.
// Each socket is driven through the two operations its worker runs on the
// main thread: the connect event (which sends the request) and the data
// event, called with the input in the pieces a TCP connection may hand
// over. A subclass only opens those two to the harness; nothing of the
// socket is replaced.
//
// Input: a byte whose low three bits pick the socket and whose high five
// bits cut the rest into pieces (0: one piece; HTTPS CONNECT sends Basic
// authorisation when bit 3 is set), then the proxy's bytes.
//
// Beyond memory safety, the harness checks what the owner is handed
// against an independent reading of the input: a SOCKS negotiation
// succeeds exactly when the reply grants it, and after OnConnect the owner
// gets every byte behind the proxy's reply once, in order; HTTPS CONNECT
// passes on everything behind the blank line; the HTTP reader hands the
// body over as one block that starts right after the head, drops the rest
// of the block that completed it, and passes every later block unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/ProxySockets.h"

namespace {

// Opens the two events the worker raises to the harness.
template <class Socket>
class Driven : public Socket {
 public:
  using Socket::DoConnect;
  using Socket::DoDataAvailable;
};

enum Kind : std::uint8_t {
  kSocks4,
  kSocks4User,
  kSocks4A,
  kSocks5,
  kSocks5Auth,
  kSocks5Name,
  kHttps,
  kHttpReader,
};

struct Outcome {
  unsigned connects = 0;
  unsigned failures = 0;
  std::vector<std::string> blocks;  // what OnDataAvailable handed over
};

std::size_t sink = 0;

template <class Socket>
std::shared_ptr<Driven<Socket>> Make(Outcome& outcome) {
  auto socket = std::make_shared<Driven<Socket>>();
  socket->Host = "127.0.0.1";
  socket->Port = 1080;
  socket->DestHost = "login.icq.com";
  socket->DestIP = 0x0100007F;
  socket->DestPort = 5190;
  socket->OnConnect = [&outcome](net::TEventSocket*) { ++outcome.connects; };
  socket->OnDataAvailable = [&outcome](net::TEventSocket*, const void* buffer,
                                       std::uint32_t length) {
    outcome.blocks.emplace_back(static_cast<const char*>(buffer), length);
  };
  socket->OnError = [&outcome](net::TEventSocket*, icq::TErrorType, const std::string& text) {
    for (char c : text) sink += static_cast<unsigned char>(c);
    ++outcome.failures;
  };
  socket->OnConnectError = [&outcome](net::TEventSocket* sender) {
    for (char c : sender->ErrorText) sink += static_cast<unsigned char>(c);
    ++outcome.failures;
  };
  return socket;
}

// Runs the connect event, then the data event once per piece while the
// socket stands; the end of each piece goes to `cuts`.
template <class Socket>
void Drive(Driven<Socket>& socket, std::string_view input, std::size_t piece,
           std::vector<std::size_t>& cuts) {
  socket.DoConnect();
  for (std::size_t at = 0; at < input.size() && !socket.Terminated(); at += piece) {
    const std::size_t length = input.size() - at < piece ? input.size() - at : piece;
    cuts.push_back(at + length);
    socket.RecvBuf = reinterpret_cast<const std::uint8_t*>(input.data() + at);
    socket.RecvLen = static_cast<std::uint32_t>(length);
    socket.DoDataAvailable();
  }
}

std::string Joined(std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last) {
  std::string all;
  for (; first != last; ++first) all += *first;
  return all;
}

void Expect(bool condition) {
  if (!condition) __builtin_trap();
}

// How a negotiation must end, read from the input alone.
struct Verdict {
  enum State { Pending, Refused, Granted, Either } state = Pending;
  std::size_t replyEnd = 0;  // Granted (and Either): where the proxy's reply ends
};

Verdict Socks4Verdict(std::string_view in) {
  if (in.size() < 8) return {};
  if (in[1] != 90) return {Verdict::Refused};
  return {Verdict::Granted, 8};
}

// A method choice of 2 is answered with credentials, which the harness's
// settings always fit.
Verdict Socks5Verdict(std::string_view in) {
  if (in.size() < 2) return {};
  if (static_cast<std::uint8_t>(in[1]) == 0xFF) return {Verdict::Refused};
  std::size_t at = 2;
  if (in[1] == 2) {
    if (in.size() < 4) return {};
    if (in[3] != 0) return {Verdict::Refused};
    at = 4;
  }
  if (in.size() < at + 10) return {};
  if (in[at] != 5 || in[at + 1] != 0) return {Verdict::Refused};
  return {Verdict::Granted, at + 10};
}

// The status line is the socket's to judge: a whole head in the buffer
// ends one way or the other, a full buffer without one is refused.
Verdict HttpsVerdict(std::string_view in) {
  const std::size_t blank = in.find("\r\n\r\n");
  if (blank != std::string_view::npos && blank + 4 <= net::THTTPSSocket::kRespBufSize) {
    return {Verdict::Either, blank + 4};
  }
  if (in.size() >= net::THTTPSSocket::kRespBufSize) return {Verdict::Refused};
  return {};
}

// SOCKS and HTTPS: the outcome the reply asks for, and once granted,
// everything behind the reply reaches the owner once, in order.
void CheckTunnelled(const Outcome& outcome, std::string_view input, const Verdict& verdict) {
  Expect(outcome.connects <= 1 && outcome.failures <= 1);
  switch (verdict.state) {
    case Verdict::Pending:
      Expect(outcome.connects == 0 && outcome.failures == 0);
      break;
    case Verdict::Refused:
      Expect(outcome.connects == 0 && outcome.failures == 1);
      break;
    case Verdict::Granted:
      Expect(outcome.connects == 1 && outcome.failures == 0);
      break;
    case Verdict::Either:
      Expect(outcome.connects + outcome.failures == 1);
      break;
  }
  if (outcome.connects == 1) {
    Expect(Joined(outcome.blocks.begin(), outcome.blocks.end()) == input.substr(verdict.replyEnd));
  } else {
    Expect(outcome.blocks.empty());
  }
}

// The HTTP reader: the body as one block starting right after the head,
// the rest of the piece that completed it dropped, later pieces as they
// came.
void CheckHttpReader(const Outcome& outcome, std::string_view input,
                     const std::vector<std::size_t>& cuts) {
  Expect(outcome.connects == 1 && outcome.failures <= 1);
  if (outcome.blocks.empty()) return;
  Expect(outcome.failures == 0);
  const std::size_t headEnd = input.find("\r\n\r\n");
  Expect(headEnd != std::string_view::npos);
  const std::size_t bodyStart = headEnd + 4;
  const std::string& body = outcome.blocks.front();
  Expect(input.substr(bodyStart, body.size()) == body);
  const std::size_t bodyLast = bodyStart + body.size() - 1;  // the body's or the head's last byte
  std::size_t pieceEnd = input.size();
  for (const std::size_t cut : cuts) {
    if (cut > bodyLast) {
      pieceEnd = cut;
      break;
    }
  }
  Expect(Joined(outcome.blocks.begin() + 1, outcome.blocks.end()) == input.substr(pieceEnd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto kind = static_cast<Kind>(data[0] & 0x07);
  const std::size_t piece = (data[0] >> 3) == 0 ? size : data[0] >> 3;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::size_t> cuts;
  Outcome outcome;

  switch (kind) {
    case kSocks4:
    case kSocks4User:
    case kSocks4A: {
      auto socket = Make<net::TSOCKS4Socket>(outcome);
      socket->Proxy.Auth = kind == kSocks4User;
      socket->Proxy.UserID = "zorvel";
      socket->Proxy.Resolve = kind == kSocks4A;
      Drive(*socket, input, piece, cuts);
      CheckTunnelled(outcome, input, Socks4Verdict(input));
      break;
    }
    case kSocks5:
    case kSocks5Auth:
    case kSocks5Name: {
      auto socket = Make<net::TSOCKS5Socket>(outcome);
      socket->Proxy.Auth = kind == kSocks5Auth;
      socket->Proxy.UserID = "zorvel";
      socket->Proxy.Pass = "secret";
      socket->Proxy.Resolve = kind == kSocks5Name;
      Drive(*socket, input, piece, cuts);
      CheckTunnelled(outcome, input, Socks5Verdict(input));
      break;
    }
    case kHttps: {
      auto socket = Make<net::THTTPSSocket>(outcome);
      socket->Proxy.Auth = (data[0] & 0x08) != 0;
      socket->Proxy.UserID = "zorvel";
      socket->Proxy.Pass = "secret";
      Drive(*socket, input, piece, cuts);
      CheckTunnelled(outcome, input, HttpsVerdict(input));
      break;
    }
    case kHttpReader: {
      auto socket = Make<net::THTTPSocket>(outcome);
      Drive(*socket, input, piece, cuts);
      CheckHttpReader(outcome, input, cuts);
      break;
    }
  }
  return 0;
}
