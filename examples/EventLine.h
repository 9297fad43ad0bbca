// One line of the command-line client's output: an event's name, then
// key=value fields separated by blanks. Values are 8-bit texts; every byte
// outside printable ASCII, every blank and every backslash is written as
// \xHH (two upper-case hex digits), so that a line never breaks and a
// script can split it at blanks and "=" and decode each value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace examples {

std::string EscapeValue(std::string_view bytes);

class EventLine {
 public:
  explicit EventLine(std::string_view name) : text_(name) {}
  EventLine& add(std::string_view key, std::string_view value);
  // Without it a string literal would pick the bool overload.
  EventLine& add(std::string_view key, const char* value) {
    return add(key, std::string_view(value));
  }
  EventLine& add(std::string_view key, std::uint64_t value);
  EventLine& add(std::string_view key, bool value);
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace examples
