// What one soak guest has received from the robot, tallied as it arrives
// so that a run of any length keeps no texts: per speaker how many of its
// lines came in order, per nick-changer how many announcements, the list
// and help replies, and every text that should not have come.
//
// Main thread only (it is fed from a client's message event).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace app::testing::soak {

class SoakTally {
 public:
  // The tally of guest `self` in a room of `guests` guests.
  SoakTally(int self, int guests);

  // One text the robot sent (a joined message already split at its CR LFs).
  void Take(const std::string& text);

  // Lines of `speaker` received, in order and each once: line 0 to
  // Heard(speaker) - 1.
  int Heard(int speaker) const { return heard_.at(static_cast<std::size_t>(speaker)); }
  // Nick changes of `guest` announced, in order and each once.
  int Renames(int guest) const { return renames_.at(static_cast<std::size_t>(guest)); }
  // Whole "/list" replies (one entry per guest, back to back) and help texts.
  int Lists() const { return lists_; }
  int Helps() const { return helps_; }
  // Texts "fence N" from the operator; the last one's text.
  int Fences() const { return fences_; }
  const std::string& LastFence() const { return lastFence_; }

  // Faults. Duplicates: a line or announcement that came again. Disorder: one
  // that came before an earlier one of its sender (those it skipped count as
  // duplicates should they come later). Echoes: the guest's
  // own line relayed back. Mangled: a line or nick that names one guest or
  // line but does not read as it was said. Strays: anything else, and a list
  // reply cut short or holding a guest twice.
  int Duplicates() const { return duplicates_; }
  int Disorders() const { return disorders_; }
  int Echoes() const { return echoes_; }
  int Mangled() const { return mangled_; }
  int Strays() const { return strays_; }
  int Faults() const { return duplicates_ + disorders_ + echoes_ + mangled_ + strays_; }
  // The first few faulty texts, with what was wrong, for the failure message.
  const std::vector<std::string>& FaultSamples() const { return samples_; }

  std::size_t Texts() const { return texts_; }

 private:
  bool TakeLine(const std::string& text);
  bool TakeRename(const std::string& text);
  bool TakeListEntry(const std::string& text);
  // Counts the next of a sequence: `next` is what is expected.
  void Step(int& next, int got, const std::string& text);
  void EndList(const std::string& text);
  void Fault(int& counter, const std::string& what, const std::string& text);

  int self_;
  int guests_;
  std::vector<int> heard_;
  std::vector<int> renames_;
  // The list reply under way: which guests it named so far.
  std::vector<bool> listed_;
  int listEntries_ = 0;
  int lists_ = 0;
  int helps_ = 0;
  int fences_ = 0;
  std::string lastFence_;
  int duplicates_ = 0;
  int disorders_ = 0;
  int echoes_ = 0;
  int mangled_ = 0;
  int strays_ = 0;
  std::vector<std::string> samples_;
  std::size_t texts_ = 0;
};

}  // namespace app::testing::soak
