// Clients logged in to the local server, for tests that need them online:
// a client is pointed at the server's port and counts as logged in once
// both it and the server say so (a message sent before the server sees it
// online would be kept for later instead of delivered).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/ICQClient.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"
#include "support/RunUntilPolling.h"

namespace icq {

inline bool LogInToLocalServer(TICQClient& client, const server::LocalServer& server,
                               std::uint32_t uin, const std::string& password,
                               std::chrono::milliseconds deadline) {
  client.ICQServer = "127.0.0.1";
  client.ICQPort = server.port();
  client.UIN = uin;
  client.Password = password;
  client.Login();
  return testsupport::RunUntilPolling(
      [&] { return client.LoggedIn() && server.isOnline(uin); }, deadline);
}

// The dispatcher bound to the test's thread and a local server; a test's
// SetUp adds its accounts and calls StartServer().
class LocalServerTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kDeadline{15'000};

  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  void StartServer() { ASSERT_NE(server.start(), 0) << server.error(); }

  static bool Run(const std::function<bool()>& condition) {
    return testsupport::RunUntilPolling(condition, kDeadline);
  }

  // Without direct connections, which these tests do not need.
  void LogIn(TICQClient& client, std::uint32_t uin, const std::string& password) {
    client.DisableDirectConnections = true;
    ASSERT_TRUE(LogInToLocalServer(client, server, uin, password, kDeadline));
  }

  // The index-th packet the UIN sent that matches. The dispatcher keeps
  // running meanwhile: a client's socket sends no more while the server's
  // answers to its first packets wait for the main thread.
  std::optional<server::Packet> SentBy(std::uint32_t uin, const server::PacketMatch& match,
                                       std::size_t index) {
    std::optional<server::Packet> packet;
    Run([&] {
      packet = server.waitForPacket(uin, match, std::chrono::milliseconds(0), index);
      return packet.has_value();
    });
    return packet;
  }

  server::LocalServer server;
};

}  // namespace icq
