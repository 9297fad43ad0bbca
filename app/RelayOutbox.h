// The robot's way out to its client. While a message sent now would leave at
// once, every text the robot sends is one message, handed over as it comes.
// While the client would hold messages back to keep within the server's rate
// limits, texts wait here instead (not in the client, where a lost
// connection would take them along), and each message that may leave then
// carries the texts waiting for one participant, joined by CR LF (as far as
// one message holds): a busy room needs far fewer messages that way, and
// every text still reaches its participant once, each speaker's lines in
// order and the robot's own texts in their place (WaitingTexts).
//
// Participants are served in turn, one message each, and what waits for
// one participant is bounded (WaitingTexts): a participant who floods the
// room loses its own lines past the bound, with a Console notice at most
// every kDropNoticeMs, and never pushes another participant's line out of
// the next message to anyone.
//
// Main thread only; the outbox's timer runs on the dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "app/WaitingTexts.h"
#include "platform/Dispatcher.h"

namespace app {

class RelayOutbox {
 public:
  // What the outbox needs of the client.
  struct Link {
    std::function<bool()> online;  // logged in: a message sent now goes out
    // Milliseconds until a message sent now would leave at once; 0: now.
    std::function<std::uint32_t()> delay;
    std::function<void(std::uint32_t uin, const std::string& text)> send;
  };

  // The client announces 8000 bytes as the most a message may carry; the
  // rest is room for what the server puts around the text on its way.
  static constexpr std::size_t kMaxMessageBytes = 7000;
  static constexpr const char* kLineBreak = "\r\n";
  // How many participants may have texts waiting at once: the room's 30
  // and the UINs that the robot answers or the operator writes to, with
  // room to spare. Past it a text for yet another UIN is dropped.
  static constexpr std::size_t kMaxRecipients = 256;
  // The least time between two notices of dropped texts.
  static constexpr std::uint32_t kDropNoticeMs = 10'000;

  explicit RelayOutbox(Link link) : link_(std::move(link)) {}
  ~RelayOutbox();
  RelayOutbox(const RelayOutbox&) = delete;
  RelayOutbox& operator=(const RelayOutbox&) = delete;

  // Sends `text` to `uin` now, or keeps it while a message would be held
  // back or older texts still wait. Offline, with nothing waiting, it goes
  // to the client as ever (which drops it). `origin` is the participant
  // whose line it is, or WaitingTexts::kRobot for the robot's own text.
  void Send(std::uint32_t uin, const std::string& text,
            std::uint32_t origin = WaitingTexts::kRobot);

  // Hands waiting texts to the client, one message per participant in
  // turn, as long as each may leave at once;
  // then waits, on a timer, until the next may. Call it after a login and
  // whenever the client may send again sooner than it said.
  void Flush();

  // The most text one message to a UIN may carry, when that depends on
  // the recipient (how its client's encoding lengthens the text); unset:
  // kMaxMessageBytes for everyone.
  void SetMessageRoom(std::function<std::size_t(std::uint32_t uin)> room) {
    room_ = std::move(room);
  }

  // Off: every waiting text still leaves as a message of its own (for
  // measuring what joining gains).
  void SetJoining(bool joining) { joining_ = joining; }

  bool Waiting() const { return !waiting_.empty(); }
  // The texts waiting, and what keeping them costs (WaitingTexts).
  std::size_t WaitingCount() const;
  std::size_t WaitingCost() const;

  // Called whenever texts start or stop waiting.
  std::function<void()> onWaitingChanged;
  // A line for the Console log: texts were dropped.
  std::function<void(const std::string& line)> onNotice;

 private:
  // Takes the texts of the next message for the participant whose turn it
  // is.
  std::pair<std::uint32_t, std::string> TakeNext();
  void NoteDropped(std::uint32_t uin, std::size_t count);
  void Arm(std::uint32_t delayMs);
  void Disarm();
  void SetWaiting(bool waiting);

  Link link_;
  std::function<std::size_t(std::uint32_t uin)> room_;
  std::map<std::uint32_t, WaitingTexts> waiting_;
  std::deque<std::uint32_t> turn_;  // participants with texts waiting, next first
  std::size_t droppedUnnoticed_ = 0;
  bool noticed_ = false;
  std::uint32_t lastNotice_ = 0;
  bool joining_ = true;
  bool reportedWaiting_ = false;
  platform::Dispatcher::TimerId timer_ = platform::Dispatcher::kNoTimer;
};

}  // namespace app
