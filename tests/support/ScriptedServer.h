// A loopback TCP server that a test drives step by step: accept, read what
// the client under test sent, answer with chosen bytes, close or reset.
// Plain POSIX sockets (IPv4, 127.0.0.1, ephemeral port), independent of the
// project's own sockets.
//
// ScriptedServer and ScriptedPeer are used from the test's thread only, with
// blocking calls that each take a deadline; between them the test may run
// the main-thread dispatcher. A call that times out or meets an error reports
// it with ADD_FAILURE and returns an empty result; nothing throws.
//
// EchoServer runs on a thread of its own.
#pragma once

#include "support/SocketRead.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

// Generous: these bound waits for loopback traffic, which takes microseconds,
// on loaded machines under sanitizers.
inline constexpr std::chrono::milliseconds kScriptDeadline{10'000};

// One accepted connection.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(int fd);
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer();

  // Exactly n bytes.
  std::string readExactly(std::size_t n, std::chrono::milliseconds deadline = kScriptDeadline);
  // Everything up to and including the first `terminator`; what follows it
  // stays for the next read.
  std::string readUntil(std::string_view terminator,
                        std::chrono::milliseconds deadline = kScriptDeadline);
  // Whatever has arrived, once at least one byte has.
  std::string readAvailable(std::chrono::milliseconds deadline = kScriptDeadline);

  // False (and a failure) if the client is gone.
  bool write(std::string_view bytes);
  // One send per byte with Nagle off, so that each byte leaves as a segment
  // of its own: the client meets replies split at every byte.
  bool writeBytewise(std::string_view bytes);

  // Orderly close: the client reads EOF.
  void close();
  // Abortive close: the client gets a connection reset.
  void reset();
  // True once the client has closed (EOF) or reset the connection. Bytes it
  // sent before remain readable. No failure is added; check the result.
  bool waitForClose(std::chrono::milliseconds deadline = kScriptDeadline);

 private:
  using Fill = ReadOutcome;
  // Waits until the time point for more bytes and appends them to pending_.
  Fill fill(std::chrono::steady_clock::time_point until);
  std::string take(std::size_t n);

  int fd_;
  std::string pending_;  // received, not yet handed to the test
  bool eof_ = false;
};

class ScriptedServer {
 public:
  ScriptedServer();  // listening on 127.0.0.1, ephemeral port
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer();

  std::uint16_t port() const { return port_; }
  // The next connection; nullptr (and a failure) if none arrives in time.
  std::unique_ptr<ScriptedPeer> accept(std::chrono::milliseconds deadline = kScriptDeadline);

  // A loopback port on which nothing listens, for "connection refused".
  static std::uint16_t UnusedPort();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Echoes every byte on every connection it accepts, on its own thread, until
// destroyed. A connection whose client closes is closed after the echo.
class EchoServer {
 public:
  EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  ~EchoServer();

  std::uint16_t port() const { return port_; }

 private:
  void run();

  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd: tells the thread to end
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
