// The texts that wait in the robot's outbox for one participant, and how
// they leave: one message at a time, as much as one message carries.
//
// Each text knows whose line it is: a participant's relayed line, or the
// robot's own text (an announcement, a reply, the operator's words). The
// robot's own texts keep their place: nothing queued after one leaves
// before it, and it leaves after everything queued before it. Between two
// of them the participants' lines are served in turn, the participant with
// the fewest bytes waiting first and each participant's lines in the order
// they were said, so that one participant's flood never pushes another's
// line out of the next message.
//
// The texts are bounded by their cost: the bytes of each text and
// kTextOverhead for keeping it. Past kMaxCost the newest text of whoever
// holds the most is dropped, so a flood loses its own lines first.
//
// Main thread only (owned by RelayOutbox).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace app {

class WaitingTexts {
 public:
  // Whose text it is when it is not a participant's line.
  static constexpr std::uint32_t kRobot = 0;
  // What keeping a text costs beyond its bytes, so that empty texts count.
  static constexpr std::size_t kTextOverhead = 32;
  // Twice what one message carries and then some: in a busy room (30
  // participants talking, each one or two lines waiting, now and then a
  // long one of several KB) a participant has some 4 to 12 KB waiting
  // between two of its messages; a flood of long lines reaches the bound
  // in seconds.
  static constexpr std::size_t kMaxCost = 16 * 1024;

  // Adds `text` of `origin` (kRobot or a participant's UIN) at the end;
  // returns how many texts were dropped to stay within kMaxCost.
  std::size_t Push(std::uint32_t origin, std::string text);

  // Takes the texts of the next message, joined by `lineBreak`, at most
  // `maxBytes` long unless a single text is longer (it then leaves alone).
  std::string TakeMessage(std::size_t maxBytes, const std::string& lineBreak);

  bool empty() const { return texts_.empty(); }
  std::size_t size() const { return texts_.size(); }
  std::size_t cost() const { return cost_; }

 private:
  struct Text {
    std::uint32_t origin;
    std::string text;
  };
  static std::size_t CostOf(const Text& text) { return text.text.size() + kTextOverhead; }

  // Drops the newest text of whoever has the most bytes waiting.
  void DropFromHeaviest();

  std::deque<Text> texts_;
  std::size_t cost_ = 0;
};

}  // namespace app
