// A participant of the robot's chat room played by a client of our library:
// it logs in under its own UIN, sends the robot commands and chat lines,
// and keeps every text the robot sends it. The demo's simulated
// participants and the end-to-end tests use it.
//
// Main thread only (it is a TICQClient underneath).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/ICQClient.h"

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
  // kept. While the server's rate limits slow the robot down it joins the
  // texts for one participant into one message, a CR LF between each two;
  // they are kept here one by one, as they were sent (so a text that holds
  // a CR LF itself counts as two).
  const std::vector<std::string>& Received() const { return received_; }
  // How many messages brought them.
  std::size_t Messages() const { return messages_; }
  // How many received texts equal `text`.
  int Count(const std::string& text) const;
  void ClearReceived() {
    received_.clear();
    messages_ = 0;
  }

  // Called with each text from the robot, after it is kept.
  std::function<void(const std::string& text)> OnText;

  icq::TICQClient& client() { return client_; }

 private:
  std::uint32_t uin_;
  std::uint32_t robotUIN_;
  icq::TICQClient client_;
  std::vector<std::string> received_;
  std::size_t messages_ = 0;
};

}  // namespace examples
