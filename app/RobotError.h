// An error raised by an operator action or met inside a batch; the window
// shows its text in a message box and the program goes on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace app {

class RobotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole-number conversion behind every UIN the robot reads from an edit
// field, the configuration file or a participant slot: optional leading
// blanks, then decimal digits up to 4294967295, nothing after them.
// Anything else raises RobotError "'<text>' is not a valid integer value".
std::uint32_t UINFromText(std::string_view text);

}  // namespace app
