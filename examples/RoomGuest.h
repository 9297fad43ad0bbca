// A participant of the robot's chat room played by a client of our library:
// it logs in under its own UIN, sends the robot commands and chat lines,
// and keeps every text the robot sends it. The demo's simulated
// participants and the end-to-end tests use it.
//
// Main thread only (it is a TICQClient underneath).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "icq/client/ICQClient.h"

namespace examples {

class RoomGuest {
 public:
  RoomGuest(std::uint32_t uin, std::string password, std::string serverHost,
            std::uint16_t serverPort, std::uint32_t robotUIN);
  RoomGuest(const RoomGuest&) = delete;
  RoomGuest& operator=(const RoomGuest&) = delete;

  std::uint32_t uin() const { return uin_; }
  void Login() { client_.Login(0, false); }
  void Disconnect() { client_.Disconnect(); }
  bool LoggedIn() const { return client_.LoggedIn(); }

  // Sends one 8-bit text (Windows-1251) to the robot.
  void Say(const std::string& text) { client_.SendMessage(robotUIN_, text); }
  void Join(const std::string& nick) { Say("/join_" + nick); }

  // Every text the robot sent, oldest first; texts from other UINs are not
  // kept.
  const std::vector<std::string>& Received() const { return received_; }
  // How many received texts equal `text`.
  int Count(const std::string& text) const;
  void ClearReceived() { received_.clear(); }

  // Called with each text from the robot, after it is kept.
  std::function<void(const std::string& text)> OnText;

  icq::TICQClient& client() { return client_; }

 private:
  std::uint32_t uin_;
  std::uint32_t robotUIN_;
  icq::TICQClient client_;
  std::vector<std::string> received_;
};

}  // namespace examples
