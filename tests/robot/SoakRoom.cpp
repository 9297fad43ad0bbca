/*
 * Sets up the whole soak in one process and takes it through its phases, which the test calls in
 * order: Open, JoinEverybody, Chat, Drain and Finish. The robot writes into two CountingLogs.
 * Their counts, with the guests' Sent counts and tallies, tell when every line and command has
 * been taken in (HandedOn) and when it has arrived (Delivered). Operator fences are direct
 * messages sent after everything else, so they mark when nothing more is on its way. A one-second
 * timer fills samples_ from the chat's start until Finish.
 */
#include "SoakRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "RoomFixture.h"
#include "SoakTexts.h"
#include "app/ConfigFile.h"
#include "app/RobotTexts.h"

namespace app::testing::soak {

namespace {

// One password serves the robot's account and every guest's.
constexpr const char* kPassword = "soak-pw";
constexpr const char* kSubject = "soak";

// Guest 0 is 5001 and guest 29 is 5030, well clear of kRobotUIN (7000).
std::uint32_t GuestUIN(int index) {
  return 5001 + static_cast<std::uint32_t>(index);
}

}  // namespace

void CountingLog::Append(const std::string& line) {
  ++lines;
  // A participant's line starts with its nick, as in "pNNv0": a 'p', then a digit, with 'v' at
  // index 3. The size check keeps line[3] in range.
  const bool aboutGuest = line.size() > 4 && line[0] == 'p' &&
                          std::isdigit(static_cast<unsigned char>(line[1])) && line[3] == 'v';
  if (aboutGuest) {
    // Only "nick> text" counts as a chat line; any other line that starts with a nick is counted
    // only in `lines`.
    if (line.find("> ") != std::string::npos) ++chatLines;
  } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
    // The operator's direct messages are logged as "UIN: text" too.
    if (line.find(": /") != std::string::npos) ++commandLines;
  } else {
    // Everything else is the robot's own and is kept by its exact text. A line that starts with a
    // digit but lacks ": /" reaches no counter but `lines`.
    ++own[line];
  }
}

// Gives 0 for a line never logged and uses find, so the map does not grow.
int CountingLog::Count(const std::string& line) const {
  const auto found = own.find(line);
  return found == own.end() ? 0 : found->second;
}

SoakRoom::SoakRoom(const SoakSettings& settings) : settings_(settings), atStart_(SampleMemory()) {}

// The order matters. The sampler and the guests' timers read the robot and the RoomGuests, so they
// stop before either is destroyed. The server stops last, once every client is gone.
SoakRoom::~SoakRoom() {
  platform::Dispatcher::instance().stopTimer(sampler_);
  for (auto& guest : guests_) guest->Stop();
  if (robot_) robot_->N2Click();
  robot_.reset();
  guests_.clear();
  if (server_) server_->stop();
}

void SoakRoom::Open() {
  opened_ = Clock::now();
  server::ServerOptions options;
  options.rateLimits = server::OriginalRateClasses(settings_.scale);
  // A run of any length: nothing kept per packet.
  options.recordPackets = false;
  server_ = std::make_unique<server::LocalServer>(options);
  server_->addAccount(kRobotUIN, kPassword);
  for (int i = 0; i < kGuests; ++i) server_->addAccount(GuestUIN(i), kPassword);
  // start gives 0 on failure; ASSERT_NE then returns from Open, so nothing below runs against a
  // server that is not listening.
  const std::uint16_t port = server_->start();
  ASSERT_NE(port, 0) << server_->error();

  const std::filesystem::path config = dir_.path() / ConfigFileName;
  WriteBytes(config, ConfigText(kRobotUIN, kPassword, "BOT", kSubject));
  robot_ = std::make_unique<app::Robot>(chatLog_, consoleLog_, config.string(),
                                        ServerAddress{"127.0.0.1", port});
  robot_->engine().SetErrorHandler([this](const std::string& text) { errors_.push_back(text); });
  robot_->engine().FormCreate();
  robot_->engine().N3Click();
  for (int i = 0; i < kGuests; ++i) {
    guests_.push_back(
        std::make_unique<SoakGuest>(i, kGuests, GuestUIN(i), kPassword, port, kRobotUIN));
    // Guests only log in here; they join in JoinEverybody.
    guests_.back()->guest().Login();
  }
  // Online for the server too: a message to a UIN that is not would be kept
  // offline.
  ASSERT_TRUE(RunUntil(
      [&] {
        if (!robot_->Chat()->LoggedIn() || !server_->isOnline(kRobotUIN)) return false;
        return std::all_of(guests_.begin(), guests_.end(), [&](const auto& guest) {
          return guest->guest().LoggedIn() && server_->isOnline(guest->guest().uin());
        });
      },
      settings_.Deadline()))
      << "the robot or a guest did not log in";
}

void SoakRoom::JoinEverybody() {
  for (auto& guest : guests_) guest->Join();
  // Waits for the robot's own participant count, so the fence below is sent after every join has
  // been taken in.
  ASSERT_TRUE(RunUntil([&] { return robot_->engine().Room.ParticipantCount == kGuests; },
                       settings_.Deadline()))
      << robot_->engine().Room.ParticipantCount << " joined";
  const std::string fence = SendFence();
  ASSERT_TRUE(RunUntil([&] { return Fenced(fence); }, settings_.Deadline()))
      << "\"" << fence << "\" did not reach every guest";
  // The tallies have not started yet, so these counts come from the texts each RoomGuest kept, and
  // each must be exactly one.
  for (int i = 0; i < kGuests; ++i) {
    const examples::RoomGuest& guest = guests_[static_cast<std::size_t>(i)]->guest();
    EXPECT_EQ(guest.Count(std::string("Subject: ") + kSubject), 1) << Nick(i, 0);
    EXPECT_EQ(guest.Count(Nick(i, 0) + texts::Joined()), 1) << Nick(i, 0);
  }
  // Drops those kept texts while adding up their message counts, so the chat starts with empty
  // guests.
  for (auto& guest : guests_) guest->Forget();
  joinCounters_ = RobotCounters();
}

void SoakRoom::Chat() {
  // One sample is reserved per second of the chat and of a drain up to its deadline, plus spare.
  // At 15 s and scale 20, the deadline is 120 s plus 4 × 30 × 250 ms, which is 150 s, so 173 slots
  // are reserved.
  chatStart_ = Clock::now();
  // The samples' own growth would count in what they measure.
  samples_.reserve(static_cast<std::size_t>(
      (settings_.chat + std::chrono::duration_cast<std::chrono::seconds>(settings_.Deadline()))
          .count() +
      8));
  for (auto& guest : guests_) {
    // Before renaming, a guest asks the room whether every other guest has heard all its lines.
    guest->Start(settings_.GuestInterval(), [this](int speaker) { return OthersHaveAll(speaker); });
  }
  // One sample is taken at second 0, then one per second from the repeating timer. The timer keeps
  // running through Drain until Finish stops it.
  TakeSample();
  sampler_ = platform::Dispatcher::instance().startTimer(1000, [this] { TakeSample(); });
  // The result is not checked: a lost connection just ends the chat early and shows in the
  // samples' online flag.
  RunUntil([&] { return !robot_->Chat()->LoggedIn(); }, settings_.chat);
  for (auto& guest : guests_) guest->Stop();
  chatEnd_ = Clock::now();
  TakeSample();
  // Later samples come from the drain.
  chatEndSample_ = samples_.size() - 1;
}

bool SoakRoom::Drain() {
  // There are two stages. The robot must first take in and hand on everything the guests sent;
  // only then does a fence go out, so it leaves after all of that.
  bool drained = RunUntil([&] { return HandedOn(); }, settings_.Deadline());
  if (drained) {
    const std::string fence = SendFence();
    drained = RunUntil([&] { return Delivered() && Fenced(fence); }, settings_.Deadline());
  }
  // Set on failure too, so DrainSeconds includes the time spent waiting.
  drained_ = Clock::now();
  return drained;
}

std::string SoakRoom::SendFence() {
  // Each fence is numbered, so Fenced cannot mistake an earlier fence for this one.
  const std::string text = "fence " + std::to_string(++fences_);
  for (int i = 0; i < kGuests; ++i) {
    std::string edit8 = text;
    robot_->engine().Button5Click(std::to_string(GuestUIN(i)), edit8);
  }
  return text;
}

bool SoakRoom::Fenced(const std::string& fence) const {
  // Before the chat the guests keep what they get; during it, their tallies.
  return std::all_of(guests_.begin(), guests_.end(), [&](const auto& guest) {
    return guest->tally().LastFence() == fence || guest->guest().Count(fence) > 0;
  });
}

bool SoakRoom::HandedOn() const {
  std::size_t lines = 0;
  // Each count must equal what was sent, not merely reach it. For example, 30 joins plus 40 lists,
  // 35 helps and 5 renames need exactly 110 command lines.
  std::size_t commands = kGuests;  // the joins
  for (const auto& guest : guests_) {
    const SoakGuest::Counts& sent = guest->Sent();
    lines += static_cast<std::size_t>(sent.lines);
    commands += static_cast<std::size_t>(sent.lists + sent.helps + sent.renames);
  }
  const MessageQueues& queues = robot_->engine().Queues;
  return chatLog_.chatLines == lines && consoleLog_.commandLines == commands &&
         queues.ChatQueue.empty() && queues.CommandQueue.empty();
}

void SoakRoom::Finish() {
  platform::Dispatcher::instance().stopTimer(
      std::exchange(sampler_, platform::Dispatcher::kNoTimer));
  TakeSample();
}

server::RateCounters SoakRoom::GuestCounters() const {
  server::RateCounters all;
  for (const auto& guest : guests_) {
    const server::RateCounters one = server_->rateCounters(guest->guest().uin());
    all.warnings += one.warnings;
    all.limits += one.limits;
    all.clears += one.clears;
    all.droppedSnacs += one.droppedSnacs;
    all.disconnects += one.disconnects;
  }
  return all;
}

bool SoakRoom::Delivered() const {
  for (const auto& listener : guests_) {
    const SoakTally& tally = listener->tally();
    // A guest gets list and help replies only for its own requests, so its tally must match its
    // own counts.
    if (tally.Lists() != listener->Sent().lists || tally.Helps() != listener->Sent().helps) {
      return false;
    }
    for (int other = 0; other < kGuests; ++other) {
      const SoakGuest::Counts& sent = guests_[static_cast<std::size_t>(other)]->Sent();
      // A guest's own lines are never relayed to it, but every guest's renames, its own included,
      // are announced to it.
      if (other != listener->index() && tally.Heard(other) != sent.lines) return false;
      if (tally.Renames(other) != sent.renames) return false;
    }
  }
  return true;
}

bool SoakRoom::OthersHaveAll(int speaker) const {
  const int said = guests_[static_cast<std::size_t>(speaker)]->Sent().lines;
  return std::all_of(guests_.begin(), guests_.end(), [&](const auto& guest) {
    return guest->index() == speaker || guest->tally().Heard(speaker) == said;
  });
}

void SoakRoom::TakeSample() {
  Sample sample;
  sample.seconds = Seconds(chatStart_, Clock::now());
  for (auto& guest : guests_) {
    sample.texts += guest->tally().Texts();
    sample.messages += guest->Messages();
  }
  sample.memory = SampleMemory();
  const Engine& engine = robot_->engine();
  sample.chatQueue = engine.Queues.ChatQueue.size();
  sample.commandQueue = engine.Queues.CommandQueue.size();
  sample.outboxWaiting = robot_->outbox().WaitingCount();
  sample.online = robot_->Chat() != nullptr && robot_->Chat()->LoggedIn();
  samples_.push_back(sample);
}

}  // namespace app::testing::soak
