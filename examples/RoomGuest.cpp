/*
 * Sets up a library client for one guest and hooks its message event. Each message from the
 * robot's UIN is counted, split at CR LF into texts, and each text is stored and then passed to
 * OnText, in order.
 */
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
    ++messages_;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = msg.find("\r\n", start);
      // With no CR LF left, substr takes the rest; a message ending in CR LF therefore yields a
      // last, empty text.
      const std::string text = msg.substr(start, end == std::string::npos ? end : end - start);
      received_.push_back(text);
      if (OnText) OnText(text);
      if (end == std::string::npos) break;
      start = end + 2;
    }
  };
}

int RoomGuest::Count(const std::string& text) const {
  return static_cast<int>(std::count(received_.begin(), received_.end(), text));
}

}  // namespace examples
