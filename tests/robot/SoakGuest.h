// One participant of the soak: a RoomGuest on the local server that joins as
// "pNNv0" and then, at random moments around a mean interval, says its next
// numbered line or sends "/list", "/help" or "/nick_" with its next nick.
// Once started, everything the robot sends it goes to its SoakTally.
//
// A guest changes its nick only once every other guest has all its earlier
// lines, and says nothing new until its own change has been announced to
// it. The robot takes commands and chat lines at separate ticks, and a line
// relayed after its sender changed nick goes to the sender too, as the room
// is meant to work; with this order no line can be relayed under a nick its
// sender has left, so a line that comes back to its sender is a fault.
//
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "SoakTally.h"
#include "examples/RoomGuest.h"
#include "platform/Dispatcher.h"

namespace app::testing::soak {

class SoakGuest {
 public:
  // What the guest has sent to the robot.
  struct Counts {
    int lines = 0;
    int lists = 0;
    int helps = 0;
    int renames = 0;
  };

  SoakGuest(int index, int guests, std::uint32_t uin, const std::string& password,
            std::uint16_t port, std::uint32_t robotUIN);
  ~SoakGuest();
  SoakGuest(const SoakGuest&) = delete;
  SoakGuest& operator=(const SoakGuest&) = delete;

  int index() const { return index_; }
  examples::RoomGuest& guest() { return guest_; }
  const examples::RoomGuest& guest() const { return guest_; }
  const SoakTally& tally() const { return tally_; }
  const Counts& Sent() const { return sent_; }

  void Join();
  // From now on every received text is tallied, and the guest acts about
  // every `meanInterval` (half of it to one and a half, at random).
  // `othersHaveAll(index)` tells whether every other guest has heard every
  // line that guest `index` said.
  void Start(std::chrono::milliseconds meanInterval, std::function<bool(int)> othersHaveAll);
  void Stop();

  // Lets go of the texts the RoomGuest kept, adding up how many messages
  // brought them first. Once started, the guest does so with every text.
  void Forget();
  std::size_t Messages() const { return messages_ + guest_.Messages(); }

 private:
  enum class State { Chatting, WaitingToRename, Renaming };

  void Act();
  void Schedule();
  void Received(const std::string& text);

  int index_;
  examples::RoomGuest guest_;
  SoakTally tally_;
  std::mt19937 random_;
  std::chrono::milliseconds meanInterval_{};
  std::function<bool(int)> othersHaveAll_;
  State state_ = State::Chatting;
  int version_ = 0;
  Counts sent_;
  std::size_t messages_ = 0;
  platform::Dispatcher::TimerId timer_ = platform::Dispatcher::kNoTimer;
};

}  // namespace app::testing::soak
