// What one simulated participant of the robot's room says and when, and how
// it takes the robot's answers. No client and no timers here: the program
// that plays the guests asks it what to send next and how long to wait, and
// hands it every text the robot sends.
//
// Texts are 8-bit Windows-1251, as they go over the wire.
//
// Not thread-safe; one script per guest.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace examples {

class GuestScript {
 public:
  // What a text from the robot means to the guest.
  enum class Reaction {
    None,     // anything else: somebody's chat line, a list row, a subject
    InRoom,   // our own join announced, or the robot says we are in already
    Rejoin,   // the robot does not know us (kicked, banned, or it restarted)
    Silence,  // banned
  };

  // `nick` in Windows-1251; delays are drawn around `intervalMs`.
  GuestScript(std::string nick, std::uint32_t intervalMs, std::uint32_t seed);

  // The canned chat lines every guest picks from.
  static const std::vector<std::string>& ChatLines();

  // The join command, under the guest's own nick: a guest that joins again
  // has left its changed nick behind.
  std::string JoinCommand();

  // The next thing to send once in the room: mostly a chat line, now and
  // then "/list" or a nick change to nick+"2" and, the next time, back.
  std::string NextText();

  // How long to wait before the next text: uniform between half and one
  // and a half times the interval.
  std::chrono::milliseconds NextDelay();

  Reaction ReactTo(const std::string& robotText) const;

  const std::string& nick() const { return nick_; }
  const std::string& currentNick() const { return currentNick_; }

 private:
  std::string nick_;
  std::string currentNick_;
  std::uint32_t intervalMs_;
  std::mt19937 random_;
};

}  // namespace examples
