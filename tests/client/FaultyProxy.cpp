#include "FaultyProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

// Generous, for sanitizer builds on a loaded machine; no wait of a healthy
// exchange comes near it. A monitor request is held by the gateway for its
// hold time, well below it.
constexpr auto kDeadline = std::chrono::seconds(20);

// Rounds up by one millisecond so a wait never ends early: 2.5 ms left truncates to 2 and returns
// 3. A passed deadline gives 0, so poll only checks and returns.
int MillisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Resetting to -1 lets the destructor call this again on an fd that is already closed or was never
// opened.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A zero linger time turns the coming close() into an RST.
void LingerZero(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Big-endian, the order U16 writes; the fixed-size reads of the callers keep `at + 1` inside the
// string.
std::uint16_t ReadU16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

std::string DottedAddress(const std::string& bytes, std::size_t at) {
  return std::to_string(static_cast<std::uint8_t>(bytes[at])) + "." +
         std::to_string(static_cast<std::uint8_t>(bytes[at + 1])) + "." +
         std::to_string(static_cast<std::uint8_t>(bytes[at + 2])) + "." +
         std::to_string(static_cast<std::uint8_t>(bytes[at + 3]));
}

// "HOST:PORT" into its parts; false unless both are there.
bool SplitHostPort(const std::string& text, std::string& host, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  // "host:" with nothing after the colon is rejected here; an empty host passes and fails later in
  // ConnectTo.
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  unsigned long value = 0;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    // Checked after every digit, so the value cannot overflow: "65536" fails at its last digit.
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

// Binding port 0 lets the kernel choose, and getsockname reads the choice back. On any failure a
// complaint is recorded, port_ stays 0 and no acceptor starts, which the destructor tolerates.
FaultyProxy::FaultyProxy(Kind kind) : kind_(kind) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (stopFd_ < 0 || listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    Complain(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultyProxy::~FaultyProxy() {
  // The eventfd is never read, so once written it stays readable and wakes every poll at once,
  // including a stalled Reply and a Relay.
  if (stopFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  // The acceptor is joined first so connections_ stops growing before it is walked without the
  // lock.
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended: nobody adds to the list any more.
  for (std::thread& connection : connections_) connection.join();
  CloseFd(listenFd_);
  CloseFd(stopFd_);
}

void FaultyProxy::Arm(Answer answer, Fault fault, int skip) {
  const std::lock_guard lock(mutex_);
  armedAnswer_ = answer;
  armedFault_ = fault;
  armedSkip_ = skip;
  // Under the same lock as Take, so a connection never sees a new answer with the old skip or
  // fault.
  struck_ = false;
}

std::vector<std::string> FaultyProxy::Complaints() const {
  const std::lock_guard lock(mutex_);
  return complaints_;
}

void FaultyProxy::Complain(std::string what) {
  const std::lock_guard lock(mutex_);
  complaints_.push_back(std::move(what));
}

// Only the matching answer counts down the skip; the one that finds it at zero disarms the fault,
// so exactly one connection gets it. Arm(TunnelData, Rst, 2) lets two data answers through, resets
// the third and passes the fourth.
std::optional<Fault> FaultyProxy::Take(Answer answer) {
  const std::lock_guard lock(mutex_);
  if (armedAnswer_ != answer) return std::nullopt;
  if (armedSkip_ > 0) {
    --armedSkip_;
    return std::nullopt;
  }
  armedAnswer_.reset();
  return armedFault_;
}

void FaultyProxy::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // With EINTR the revents stay zero, so the non-blocking accept4 below fails and the loop polls
    // again.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FaultyProxy::Serve(int client) {
  switch (kind_) {
    case Kind::Socks4:
      ServeSocks4(client);
      break;
    case Kind::Socks5:
      ServeSocks5(client, false);
      break;
    case Kind::Socks5Auth:
      ServeSocks5(client, true);
      break;
    case Kind::HttpsConnect:
      ServeHttps(client);
      break;
    case Kind::HttpForward:
      ServeHttp(client);
      break;
  }
  // Every path has read all the client sent, so this is an orderly close.
  CloseFd(client);
}

// The caller closes the client's connection afterwards, whatever the fault.
bool FaultyProxy::Reply(int client, Answer answer, const std::string& bytes,
                        std::size_t headerLength) {
  // A fault always returns false, so the caller skips Relay and its close does the rest: plain for
  // Fin and the cuts, an RST after LingerZero.
  const std::optional<Fault> fault = Take(answer);
  if (!fault) return WriteAll(client, bytes);
  // Told before a stall begins, so that a test can wait for it.
  struck_ = true;
  switch (*fault) {
    case Fault::Fin:
      break;
    case Fault::Rst:
      LingerZero(client);
      break;
    case Fault::Stall:
      // Held until the client lets go of the connection or the proxy ends.
      WaitReadable(client, -1);
      break;
    case Fault::CutHeader:
    case Fault::CutShort:
      WriteAll(client, CutAnswer(*fault, bytes, headerLength));
      break;
  }
  return false;
}

void FaultyProxy::ServeSocks4(int client) {
  // Version 4, connect, port, address and an empty user id.
  const auto request = ReadExactly(client, 9);
  if (!request) return;
  if (request->substr(0, 2) != "\x04\x01" || (*request)[8] != '\0') {
    Complain("not a SOCKS4 connect request without a user id");
    return;
  }
  int server = ConnectTo(DottedAddress(*request, 4), ReadU16(*request, 2));
  if (server < 0) return;
  // The 8-byte grant counts wholly as header, so CutHeader sends its first 4 bytes and CutShort
  // its first 7.
  if (Reply(client, Answer::Socks4Reply, std::string("\x00\x5A\0\0\0\0\0\0", 8), 8))
    Relay(client, server);
  CloseFd(server);
}

void FaultyProxy::ServeSocks5(int client, bool auth) {
  // Version 5, one method, then the method: 02 for user name and password, 00 for none.
  const auto greeting = ReadExactly(client, 3);
  if (!greeting) return;
  const std::string method = auth ? "\x02" : std::string(1, '\0');
  if (*greeting != "\x05\x01" + method) {
    Complain("the greeting does not offer exactly the expected method");
    return;
  }
  if (!Reply(client, Answer::Socks5Method, "\x05" + method, 2)) return;
  if (auth) {
    // Version 1, then length and text of user and password; both lengths are 6 to match kUser and
    // kPassword.
    const std::string expected = std::string("\x01\x06") + kUser + "\x06" + kPassword;
    const auto login = ReadExactly(client, expected.size());
    if (!login) return;
    if (*login != expected) {
      Complain("not the user name and password of the test's account");
      return;
    }
    if (!Reply(client, Answer::Socks5Auth, std::string("\x01\x00", 2), 2)) return;
  }
  // Connect to an IPv4 address.
  const auto request = ReadExactly(client, 10);
  if (!request) return;
  if (request->substr(0, 4) != std::string("\x05\x01\x00\x01", 4)) {
    Complain("not a SOCKS5 connect request to an IPv4 address");
    return;
  }
  int server = ConnectTo(DottedAddress(*request, 4), ReadU16(*request, 8));
  if (server < 0) return;
  const std::string reply =
      std::string("\x05\x00\x00\x01\x7F\x00\x00\x01", 8) + U16(std::uint16_t{1080});
  if (Reply(client, Answer::Socks5Connect, reply, reply.size())) Relay(client, server);
  CloseFd(server);
}

void FaultyProxy::ServeHttps(int client) {
  const auto head = ReadUntil(client, "\r\n\r\n");
  if (!head) return;
  const std::string userAgent = "\r\nUser-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n\r\n";
  const std::size_t lineEnd = head->find("\r\n");
  const std::string line = head->substr(0, lineEnd);
  std::string host;
  std::uint16_t port = 0;
  if (!line.starts_with("CONNECT ") || !line.ends_with(" HTTP/1.0") ||
      head->substr(lineEnd) != userAgent ||
      !SplitHostPort(line.substr(8, line.size() - 8 - 9), host, port)) {
    Complain("not the CONNECT request of the client's rules: " + *head);
    return;
  }
  int server = ConnectTo(host, port);
  if (server < 0) return;
  const std::string reply = "HTTP/1.0 200 Connection established\r\n\r\n";
  if (Reply(client, Answer::HttpsConnect, reply, reply.size())) Relay(client, server);
  CloseFd(server);
}

void FaultyProxy::ServeHttp(int client) {
  // A connection that the client lets go of before its request is whole
  // (the tunnel releases both its connections when it closes) just ends.
  const auto head = ReadUntil(client, "\r\n\r\n");
  if (!head) return;
  std::size_t bodyLength = 0;
  // Lower case, as the client writes it; stoul stops at the "\r". Without the header the body is
  // empty and ReadExactly returns it at once.
  const std::string lengthLine = "\r\ncontent-length: ";
  if (const std::size_t at = head->find(lengthLine); at != std::string::npos) {
    bodyLength = std::stoul(head->substr(at + lengthLine.size()));
  }
  const auto body = ReadExactly(client, bodyLength);
  if (!body) return;

  // "GET http://HOST:PORT/path HTTP/1.0"
  const std::size_t space = head->find(' ');
  const std::string scheme = "http://";
  const std::size_t hostStart = space + 1 + scheme.size();
  const std::size_t pathStart = head->find('/', hostStart);
  // pathEnd is the space before the version, so a URI with no path gives pathStart beyond it and
  // is rejected.
  const std::size_t pathEnd = head->find(' ', hostStart);
  std::string host;
  std::uint16_t port = 0;
  if (space == std::string::npos || head->compare(space + 1, scheme.size(), scheme) != 0 ||
      pathStart == std::string::npos || pathEnd == std::string::npos || pathStart > pathEnd ||
      !SplitHostPort(head->substr(hostStart, pathStart - hostStart), host, port)) {
    Complain("not a request with an absolute URI: " + *head);
    return;
  }
  const std::string path = head->substr(pathStart, pathEnd - pathStart);
  Answer answer = Answer::TunnelData;
  // "/hello" must match whole; monitor and data requests are told apart by the prefix of their
  // query.
  if (path == "/hello") {
    answer = Answer::TunnelHello;
  } else if (path.starts_with("/monitor?")) {
    answer = Answer::TunnelMonitor;
  } else if (!path.starts_with("/data?")) {
    Complain("a request for " + path);
    return;
  }

  int server = ConnectTo(host, port);
  if (server < 0) return;
  std::optional<std::string> response;
  // The gateway's whole response is read to its close before Reply, so a fault replaces the
  // complete forwarded answer.
  if (WriteAll(server, *head + *body)) response = ReadToEnd(server);
  CloseFd(server);
  if (!response) return;
  const std::size_t headerEnd = response->find("\r\n\r\n");
  // The header runs through the blank line, so CutHeader sends half the HTTP head and never
  // reaches the body.
  Reply(client, answer, *response,
        headerEnd == std::string::npos ? response->size() : headerEnd + 4);
}

void FaultyProxy::Relay(int client, int server) {
  char buffer[65536];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      if (fds[side].revents == 0) continue;
      const int from = side == 0 ? client : server;
      const int to = side == 0 ? server : client;
      // Reads only a side poll marked; a hang-up or error reads 0 or fails and ends the relay.
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Either side gone: so is the path through the proxy.
      if (n <= 0 || !WriteAll(to, std::string(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

// Connects blocking, then switches to non-blocking so later reads go through WaitReadable and its
// deadline. Host names are not resolved: anything but a dotted IPv4 address gives -1.
int FaultyProxy::ConnectTo(const std::string& host, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Non-blocking from here on, like the client's side.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

bool FaultyProxy::WaitReadable(int fd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // poll reports a hang-up or error on fd even without POLLIN, so a closed socket counts as
    // ready; the following recv tells which. EINTR restarts with the full timeout.
    return ready > 0 && fds[1].revents == 0;
  }
}

std::optional<std::string> FaultyProxy::ReadExactly(int fd, std::size_t n) {
  const auto until = Clock::now() + kDeadline;
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < n) {
    if (!WaitReadable(fd, MillisecondsUntil(until))) return std::nullopt;
    // Capped at what is still missing, so no byte past `n` is taken from the socket.
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - bytes.size()), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::optional<std::string> FaultyProxy::ReadUntil(int fd, const std::string& terminator) {
  // Byte by byte: what follows the terminator belongs to the next reader.
  const auto until = Clock::now() + kDeadline;
  std::string bytes;
  while (!bytes.ends_with(terminator)) {
    if (!WaitReadable(fd, MillisecondsUntil(until))) return std::nullopt;
    char c = 0;
    const ssize_t got = ::recv(fd, &c, 1, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return std::nullopt;
    bytes += c;
  }
  return bytes;
}

// Only the other side's close ends the read; the deadline discards whatever arrived before it.
std::optional<std::string> FaultyProxy::ReadToEnd(int fd) {
  const auto until = Clock::now() + kDeadline;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    if (!WaitReadable(fd, MillisecondsUntil(until))) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool FaultyProxy::WriteAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      // Waits at most one second for room; a full socket after that, or the proxy's end, gives up.
      if (::poll(fds, 2, 1000) <= 0 || fds[1].revents != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace faults
