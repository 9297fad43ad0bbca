/*
 * Sorts each text from the robot into a list entry, a relayed line, a nick change, a help text, a
 * fence or a stray, and keeps only counters and a few fault samples. Relayed lines and nick
 * changes go through Step, which holds for each sender the number of the next one expected, so
 * duplicates and gaps both show. A list reply spans several texts: listed_ and listEntries_ carry
 * it from one Take to the next until every guest is named or another text cuts it short.
 */
#include "SoakTally.h"

#include <string_view>

#include "SoakTexts.h"
#include "app/RobotTexts.h"
#include "platform/CodePage.h"

namespace app::testing::soak {

namespace {

// Only the kept texts are capped; the fault counters go on counting.
constexpr std::size_t kMaxSamples = 8;
constexpr std::string_view kFence = "fence ";

}  // namespace

SoakTally::SoakTally(int self, int guests)
    : self_(self),
      guests_(guests),
      heard_(static_cast<std::size_t>(guests)),
      renames_(static_cast<std::size_t>(guests)),
      listed_(static_cast<std::size_t>(guests)) {}

void SoakTally::Take(const std::string& text) {
  ++texts_;
  // A list reply's entries leave back to back for one recipient, so
  // anything else in between means entries went missing.
  if (TakeListEntry(text)) return;
  // After the fault is counted, the text that cut the list short is still tallied below.
  if (listEntries_ > 0) EndList(text);
  if (TakeLine(text) || TakeRename(text)) return;
  if (text == texts::Help()) {
    ++helps_;
  } else if (text.starts_with(kFence)) {
    ++fences_;
    lastFence_ = text;
  } else {
    Fault(strays_, "stray", text);
  }
}

bool SoakTally::TakeLine(const std::string& text) {
  // The relayed form: the speaker's nick when the robot took the line in,
  // "> " and the text as said.
  const std::size_t mark = text.find("> ");
  // Returning false lets Take try the text as a nick change, a help text, a fence and finally a
  // stray.
  if (mark == std::string::npos) return false;
  const auto nick = ParseNick(std::string_view(text).substr(0, mark));
  if (!nick) return false;
  const std::string_view said = std::string_view(text).substr(mark + 2);
  const auto id = ParseLineId(said);
  // The text must be exactly what Line builds for that guest and number, under that guest's nick.
  // Any changed character therefore counts as mangled rather than as another line.
  if (!id || id->guest != nick->guest || id->guest >= guests_ || said != Line(id->guest, id->seq)) {
    Fault(mangled_, "mangled line", text);
    return true;
  }
  if (id->guest == self_) {
    Fault(echoes_, "own line relayed back", text);
    return true;
  }
  Step(heard_[static_cast<std::size_t>(id->guest)], id->seq, text);
  return true;
}

bool SoakTally::TakeRename(const std::string& text) {
  const std::string& changed = texts::ChangedNick();
  const std::size_t at = text.find(changed);
  if (at == std::string::npos) return false;
  const auto from = ParseNick(std::string_view(text).substr(0, at));
  const auto to = ParseNick(std::string_view(text).substr(at + changed.size()));
  // The change must keep the same guest and raise its version by exactly one.
  if (!from || !to || from->guest != to->guest || to->version != from->version + 1 ||
      to->guest >= guests_) {
    Fault(mangled_, "mangled nick change", text);
    return true;
  }
  // Version k announces the guest's k-th change.
  Step(renames_[static_cast<std::size_t>(to->guest)], to->version - 1, text);
  return true;
}

bool SoakTally::TakeListEntry(const std::string& text) {
  const auto nick = ParseNick(text);
  if (!nick) return false;
  // A guest named twice is a fault, but the reply goes on and can still complete with the guests
  // not yet named.
  if (nick->guest >= guests_ || listed_[static_cast<std::size_t>(nick->guest)]) {
    Fault(strays_, "list entry out of place", text);
    return true;
  }
  listed_[static_cast<std::size_t>(nick->guest)] = true;
  // The reply is whole once each guest has been named once, and the marks reset for the next
  // reply.
  if (++listEntries_ == guests_) {
    ++lists_;
    listEntries_ = 0;
    listed_.assign(listed_.size(), false);
  }
  return true;
}

void SoakTally::Step(int& next, int got, const std::string& text) {
  if (got == next) {
    ++next;
  } else if (got < next) {
    Fault(duplicates_, "duplicate", text);
  } else {
    Fault(disorders_, "ahead of " + std::to_string(got - next) + " earlier", text);
    next = got + 1;
  }
}

void SoakTally::EndList(const std::string& text) {
  Fault(strays_, "list reply cut short after " + std::to_string(listEntries_) + " entries by",
        text);
  // Resets the marks, so the next entry starts a new reply.
  listEntries_ = 0;
  listed_.assign(listed_.size(), false);
}

void SoakTally::Fault(int& counter, const std::string& what, const std::string& text) {
  ++counter;
  // The text is cut to its first 80 bytes before ToUtf8, so the failure message stays short.
  if (samples_.size() < kMaxSamples) {
    samples_.push_back("guest " + std::to_string(self_) + ": " + what + ": \"" +
                       platform::ToUtf8(text.substr(0, 80)) + "\"");
  }
}

}  // namespace app::testing::soak
