// A proxy on loopback that plays SOCKS4, SOCKS5 (with or without user name
// and password), HTTPS CONNECT or a forwarding HTTP proxy byte for byte,
// relays to wherever the client asks to go, and in place of one chosen
// answer does a fault: closes, resets, stalls or cuts the answer short.
// With HTTP forwarding it stands between the client's tunnel and the
// gateway, so the hello, monitor and data answers can each be the one.
//
// Plain POSIX sockets (IPv4, 127.0.0.1), independent of the project's own
// sockets. A thread accepts, and every connection has a thread of its own;
// all of them end when the object goes. Every public operation may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FaultSteps.h"

namespace faults {

class FaultyProxy {
 public:
  enum class Kind { Socks4, Socks5, Socks5Auth, HttpsConnect, HttpForward };
  enum class Answer {
    Socks4Reply,    // the 8-byte grant
    Socks5Method,   // the method choice
    Socks5Auth,     // the result of the user name and password
    Socks5Connect,  // the connect reply
    HttpsConnect,   // "200 Connection established" and its empty line
    TunnelHello,    // the gateway's answers, as forwarded
    TunnelMonitor,
    TunnelData,
  };
  // The account of Socks5Auth.
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "s3cret";

  explicit FaultyProxy(Kind kind);
  ~FaultyProxy();
  FaultyProxy(const FaultyProxy&) = delete;
  FaultyProxy& operator=(const FaultyProxy&) = delete;

  std::uint16_t port() const { return port_; }

  // From now on, the answer of this kind after `skip` others gets `fault`
  // instead. One fault at a time; arming again replaces it.
  void Arm(Answer answer, Fault fault, int skip = 0);
  // The armed fault has struck.
  bool Struck() const { return struck_; }
  // What the proxy found wrong in the client's requests; empty while every
  // request was as its protocol says.
  std::vector<std::string> Complaints() const;

 private:
  void AcceptLoop();
  void Serve(int client);
  void ServeSocks4(int client);
  void ServeSocks5(int client, bool auth);
  void ServeHttps(int client);
  void ServeHttp(int client);
  // Sends the answer, or does the armed fault in its place; false when the
  // connection is over.
  bool Reply(int client, Answer answer, const std::string& bytes, std::size_t headerLength);
  std::optional<Fault> Take(Answer answer);
  void Complain(std::string what);

  // Reads that give up on a close, the deadline or the proxy's end.
  std::optional<std::string> ReadExactly(int fd, std::size_t n);
  std::optional<std::string> ReadUntil(int fd, const std::string& terminator);
  std::optional<std::string> ReadToEnd(int fd);
  bool WriteAll(int fd, const std::string& bytes);
  // Waits until the fd is readable (or closed); false at the deadline or
  // the proxy's end.
  bool WaitReadable(int fd, int timeoutMs);
  // Both ways until either side closes.
  void Relay(int client, int server);
  // A connected, non-blocking socket to 127.0.0.1-style dotted address.
  static int ConnectTo(const std::string& host, std::uint16_t port);

  const Kind kind_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd, readable once the proxy ends
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> complaints_;
  std::optional<Answer> armedAnswer_;
  Fault armedFault_ = Fault::Fin;
  int armedSkip_ = 0;
  std::atomic<bool> struck_{false};
};

}  // namespace faults
