// What the robot knows of the clients that write to it, so that each reads
// the robot's texts as written.
//
// Many clients wrap every text in HTML ("<HTML><BODY>/join_x</BODY></HTML>",
// entities, "<BR>"): such a text is turned into plain text before the room
// reads it as a command or relays it, and the UIN is noted, so that the
// robot's texts to it have "<", ">" and "&" escaped (its client would take
// "/join_<nick>" for a tag). Clients that take Unicode text say so in the
// capabilities the server announces with their presence, which the server
// sends only for UINs the robot watches: the robot watches every UIN that
// writes to it, and the first texts of a newly watched UIN wait until the
// server has announced it (at most kAnnounceWaitMs), so that even the
// answer to a first "/join" goes out in the encoding its client reads.
//
// At most kMaxWatched UINs are watched; beyond that the one heard from
// longest ago that is not in the room is let go. At most kMaxHeldTexts texts
// of one UIN wait for its announcement; another one lets them all go on.
//
// Main thread only; the wait runs on a dispatcher timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Dispatcher.h"

namespace app {

class CorrespondentClients {
 public:
  struct Link {
    // Start and stop watching a UIN's presence.
    std::function<void(std::uint32_t uin)> watch;
    std::function<void(std::uint32_t uin)> unwatch;
    // Whether the UIN is a participant of the room: such a UIN stays
    // watched.
    std::function<bool(std::uint32_t uin)> inRoom;
    // Hands a text, as plain text, on to the room.
    std::function<void(const std::string& msg, const std::string& uin)> deliver;
  };

  static constexpr std::size_t kMaxWatched = 64;
  static constexpr std::uint32_t kAnnounceWaitMs = 2000;
  static constexpr std::size_t kMaxHeldTexts = 16;

  explicit CorrespondentClients(Link link) : link_(std::move(link)) {}
  ~CorrespondentClients();
  CorrespondentClients(const CorrespondentClients&) = delete;
  CorrespondentClients& operator=(const CorrespondentClients&) = delete;

  // A text from `uin` (decimal text), as the client received it.
  void Received(const std::string& msg, const std::string& uin);
  // The server announced the UIN's presence: what it said waits no longer.
  void Announced(const std::string& uin);
  // Whether the UIN's last text came wrapped in HTML.
  bool WrapsInHtml(std::uint32_t uin) const;

  bool Watches(std::uint32_t uin) const { return watched_.contains(uin); }
  std::size_t WatchedCount() const { return watched_.size(); }

 private:
  struct Correspondent {
    std::uint64_t lastHeard = 0;  // order of arrival, for letting go
    bool html = false;
    bool announced = false;
    std::uint32_t watchedSince = 0;  // tick
    std::vector<std::string> held;
  };

  void MakeRoom();
  void Release(std::uint32_t uin, Correspondent& correspondent);
  void ReleaseOverdue();
  void ArmIfHolding();

  Link link_;
  std::map<std::uint32_t, Correspondent> watched_;
  std::uint64_t arrivals_ = 0;
  platform::Dispatcher::TimerId timer_ = platform::Dispatcher::kNoTimer;
};

}  // namespace app
