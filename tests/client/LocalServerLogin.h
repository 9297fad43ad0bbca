// Logs a client in to the local server for tests that need it online:
// the client is pointed at the server's port and counts as logged in once
// both it and the server say so (a message sent before the server sees it
// online would be kept for later instead of delivered).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "client/ICQClient.h"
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

}  // namespace icq
