// Real, unmodified proxy servers from Debian's packages for the socket tests.
// Each one runs in a fresh temporary directory on a free loopback port, from
// a copy of the template in tests/support/proxies/, and is stopped (SIGTERM,
// then SIGKILL after a deadline) and reaped when the object goes away.
//
// Everything here is plain POSIX: the fixtures must not share code with the
// sockets they test. Used from the test's thread only; no callbacks.
//
//   TEST(ProxySocket, Connects) {
//     ZORVEL_START_PROXY(proxy, testsupport::ProxyKind::Socks5);
//     ... connect to 127.0.0.1:proxy->port() ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

enum class ProxyKind {
  Socks4,           // dante
  Socks4a,          // OpenSSH "ssh -D" through a private sshd (dante refuses 0.0.0.x)
  Socks5,           // microsocks, no authentication
  Socks5Auth,       // microsocks, user name and password
  HttpConnect,      // tinyproxy
  HttpConnectAuth,  // tinyproxy with Basic proxy authentication
  HttpForward,      // squid: a forwarding proxy of another make, for the HTTP tunnel
};

// "Socks4", "Socks5Auth", ...: for test names and messages.
const char* ProxyKindName(ProxyKind kind);

// True when the environment variable CI is "true": a missing proxy binary is
// then a failure instead of a skip.
bool RunningInCI();

class ProxyServer {
 public:
  // The account of the *Auth kinds.
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "s3cret";

  struct StartResult {
    std::unique_ptr<ProxyServer> server;  // set on success
    std::string missing;                  // a binary is not installed: names it and its package
    std::string error;                    // it is installed but did not come up; includes its log
  };

  // Blocks until the proxy's port accepts connections (or a deadline passes).
  static StartResult Start(ProxyKind kind);

  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;
  ~ProxyServer();

  ProxyKind kind() const { return kind_; }
  // The proxy's listening port on 127.0.0.1.
  std::uint16_t port() const { return port_; }
  // Everything the proxy processes have logged so far, for failure messages.
  std::string log() const;

 private:
  ProxyServer(ProxyKind kind, std::filesystem::path dir);

  bool launch(std::string& error);
  void stopAll();

  ProxyKind kind_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  std::vector<pid_t> pids_;  // in start order; stopped in reverse
};

}  // namespace testsupport

// Declares `std::unique_ptr<testsupport::ProxyServer> var` holding a running
// proxy. A missing binary skips the test, or fails it under CI=true; a proxy
// that does not come up fails it. Use in a test body or SetUp().
#define ZORVEL_START_PROXY(var, kind)                                    \
  std::unique_ptr<::testsupport::ProxyServer> var;                       \
  {                                                                      \
    ::testsupport::ProxyServer::StartResult zorvelStarted =              \
        ::testsupport::ProxyServer::Start(kind);                         \
    if (!zorvelStarted.missing.empty()) {                                \
      if (::testsupport::RunningInCI()) FAIL() << zorvelStarted.missing; \
      GTEST_SKIP() << zorvelStarted.missing;                             \
    }                                                                    \
    if (!zorvelStarted.server) FAIL() << zorvelStarted.error;            \
    var = std::move(zorvelStarted.server);                               \
  }                                                                      \
  static_assert(true, "")
