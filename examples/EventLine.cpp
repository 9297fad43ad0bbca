/*
 * Builds one output line by appending a blank, the key, "=" and the escaped value for each add.
 * Number and bool values become text first and go through the string_view overload.
 */
#include "examples/EventLine.h"

namespace examples {

std::string EscapeValue(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x21 to 0x7E stay as they are, except the backslash. A blank or byte 0xE9 becomes \x20
    // or \xE9, from its high and low nibbles.
    if (byte > 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

EventLine& EventLine::add(std::string_view key, std::string_view value) {
  text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += EscapeValue(value);
  return *this;
}

EventLine& EventLine::add(std::string_view key, std::uint64_t value) {
  return add(key, std::string_view(std::to_string(value)));
}

EventLine& EventLine::add(std::string_view key, bool value) {
  return add(key, std::string_view(value ? "true" : "false"));
}

}  // namespace examples
