// What the chat-room robot needs of its ICQ client: the account, the
// connection, and one way to send a text. The robot's window wires the real
// client behind this; tests put a recorder in its place.
//
// Called on the main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace app {

class RobotClient {
 public:
  virtual ~RobotClient() = default;

  virtual std::uint32_t UIN() const = 0;
  virtual void SetUIN(std::uint32_t uin) = 0;
  virtual std::string Password() const = 0;
  virtual void SetPassword(const std::string& password) = 0;

  // Starts logging in; success and failure arrive later through the robot's
  // ChatLogin and ChatConnectionFailed.
  virtual void Login(std::uint32_t status, bool birthday) = 0;
  // Ends the connection. The client reports the loss through
  // ChatConnectionFailed itself (once, or twice when it was online).
  virtual void Disconnect() = 0;

  // True once the login has completed, until the connection ends.
  virtual bool LoggedIn() const = 0;

  // Sends one 8-bit text (Windows-1251) to a UIN; does nothing while the
  // client is not logged in.
  virtual void SendMessage(std::uint32_t uin, const std::string& text) = 0;
  // The same for a text that the room relays: `originUIN` is the
  // participant whose line it is, 0 for the robot's own text. A client that
  // holds texts back may use it to serve participants fairly.
  virtual void RelayMessage(std::uint32_t uin, const std::string& text,
                            std::uint32_t /*originUIN*/) {
    SendMessage(uin, text);
  }
};

}  // namespace app
