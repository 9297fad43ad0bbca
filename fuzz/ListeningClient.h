// For the fuzz targets that feed a peer: one client for the whole run whose
// login fails at once (nobody listens on 127.0.0.1 port 1) while its
// direct-connection manager keeps listening on loopback. Every event is
// assigned, so that each handler's path is taken, and does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/ICQClient.h"
#include "platform/Dispatcher.h"

namespace fuzzing {

inline icq::TICQClient& ListeningClient(std::uint32_t ownUIN) {
  static icq::TICQClient* client = [ownUIN] {
    platform::Dispatcher::instance().bindToCurrentThread();
    auto* c = new icq::TICQClient();
    c->UIN = ownUIN;
    c->ICQServer = "127.0.0.1";
    c->ICQPort = 1;
    c->DirectAddress = "127.0.0.1";
    c->AutoAwayMessage = "away";
    c->OnError = [](icq::TICQClient*, icq::TErrorType, const std::string&) {};
    c->OnMessageRecv = [](icq::TICQClient*, const std::string&, const std::string&) {};
    c->OnURLRecv = [](icq::TICQClient*, const std::string&, const std::string&,
                      const std::string&) {};
    c->OnContactListRecv = [](icq::TICQClient*, const std::string&, std::vector<std::string>) {};
    c->OnContactListRequest = [](icq::TICQClient*, const std::string&, const std::string&) {};
    c->OnFTRequest = [](icq::TICQClient*, const icq::TFTRequestRec&) {};
    c->OnDirectPacketAck = [](icq::TICQClient*, std::uint16_t) {};
    c->OnPktDirectParse = [](icq::TICQClient*, const void*, std::uint32_t, bool, std::uint32_t) {};
    c->Login();
    return c;
  }();
  return *client;
}

}  // namespace fuzzing
