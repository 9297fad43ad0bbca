#include "examples/RoomGuest.h"

#include <algorithm>
#include <utility>

namespace examples {

RoomGuest::RoomGuest(std::uint32_t uin, std::string password, std::string serverHost,
                     std::uint16_t serverPort, std::uint32_t robotUIN)
    : uin_(uin), robotUIN_(robotUIN) {
  client_.UIN = uin;
  client_.Password = std::move(password);
  client_.ICQServer = std::move(serverHost);
  client_.ICQPort = serverPort;
  // A guest only talks through the server.
  client_.DisableDirectConnections = true;
  const std::string robot = std::to_string(robotUIN);
  client_.OnMessageRecv = [this, robot](icq::TICQClient*, const std::string& msg,
                                        const std::string& from) {
    if (from != robot) return;
    received_.push_back(msg);
    if (OnText) OnText(msg);
  };
}

int RoomGuest::Count(const std::string& text) const {
  return static_cast<int>(std::count(received_.begin(), received_.end(), text));
}

}  // namespace examples
