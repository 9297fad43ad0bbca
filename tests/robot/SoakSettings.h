// How long and how hard the room soak runs, from the environment:
//
//   ZORVEL_SOAK_SECONDS  seconds of chat (default 15: the form every build's
//                        suite runs; scripts/soak.sh passes minutes)
//   ZORVEL_SOAK_SCALE    N of the server's "original/N" rate classes
//                        (default 20; 1 is the original network's pace)
//
// The guests' pace follows the scale, so that the room asks the same share
// of the robot's sending allowance at every N.
//
// Thread-safe: values.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace app::testing::soak {

struct SoakSettings {
  std::chrono::seconds chat{15};
  std::uint32_t scale = 20;

  // The message class's alert level: at the steady pace the robot may send
  // one message this often (5000 ms in the original classes).
  std::chrono::milliseconds AlertInterval() const {
    return std::chrono::milliseconds(5000 / scale);
  }
  // Every guest acts about this often. The robot's round (one message to
  // each of 30 guests) takes 30 alert intervals, and in that time each guest
  // has about 17 lines of the others waiting, some 2.3 KB: two thirds of
  // what one message carries to a client that takes Unicode (3,500
  // characters, two bytes each on the wire; the guests' clients announce
  // it), which leaves room for the long lines, the list replies and the
  // nick announcements. A busier room would need a second message per guest
  // in more and more rounds, each of which lengthens the next, and its
  // backlog would grow without end.
  std::chrono::milliseconds GuestInterval() const { return 40 * AlertInterval(); }
  // Memory is judged after this much of the chat: a quarter of it, at least
  // 5 s, and at most a minute or three of the robot's rounds (one message to
  // each of the 30 guests), whichever is longer; its backlog needs a few
  // rounds to settle.
  std::chrono::seconds WarmUp() const {
    const auto rounds = std::chrono::duration_cast<std::chrono::seconds>(3 * 30 * AlertInterval());
    return std::clamp(chat / 4, std::chrono::seconds(5),
                      std::max(std::chrono::seconds(60), rounds));
  }
  // For a step that waits on the robot's sending: generous, for sanitizer
  // builds on a loaded machine, plus a few rounds of the room at the
  // scale's pace.
  std::chrono::milliseconds Deadline() const {
    return std::chrono::seconds(120) + 4 * 30 * AlertInterval();
  }
};

// A whole number from `min` to `max` in the variable, or nullopt (with
// `error` set) when it holds anything else; `fallback` when it is not set.
inline std::optional<std::uint32_t> EnvNumber(const char* name, std::uint32_t fallback,
                                              std::uint32_t min, std::uint32_t max,
                                              std::string& error) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value < min || value > max || text[0] == '-') {
    error = std::string(name) + "=\"" + text + "\" is not a whole number from " +
            std::to_string(min) + " to " + std::to_string(max);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

inline std::optional<SoakSettings> SettingsFromEnvironment(std::string& error) {
  SoakSettings settings;
  // Memory is judged from 5 s on, which a shorter chat would never reach.
  const auto seconds = EnvNumber("ZORVEL_SOAK_SECONDS", 15, 10, 24 * 3600, error);
  const auto scale = EnvNumber("ZORVEL_SOAK_SCALE", 20, 1, 100, error);
  if (!seconds || !scale) return std::nullopt;
  settings.chat = std::chrono::seconds(*seconds);
  settings.scale = *scale;
  return settings;
}

}  // namespace app::testing::soak
