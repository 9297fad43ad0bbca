// An error raised by an operator action or met inside a batch; the window
// shows its text in a message box and the program goes on.
#pragma once

#include <cstdint>
#include <optional>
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
// Empty for anything else.
std::optional<std::uint32_t> ParseUIN(std::string_view text);

// "'<text>' is not a UIN", quoting at most the first 40 bytes of `text`.
std::string NotAUIN(std::string_view text);

// ParseUIN, raising RobotError NotAUIN(text) for what is not a UIN.
std::uint32_t UINFromText(std::string_view text);

}  // namespace app
