// A full room for a while: 30 guests on the local server join the robot's
// room and then chat and send "/list", "/help" and "/nick_" at random for
// ZORVEL_SOAK_SECONDS, while the server enforces its rate classes
// (original/ZORVEL_SOAK_SCALE; see SoakSettings.h). Then every line must
// have reached every other guest exactly once and in order, every command
// its reply, the robot must never have been limited or cut off, and the
// process's memory must have stayed flat once warmed up.
//
// The suite runs the short form; scripts/soak.sh runs it for minutes. The
// figures go to standard output as "[soak]" lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "MemoryProbe.h"
#include "SoakFigures.h"
#include "SoakRoom.h"
#include "SoakSettings.h"
#include "platform/Dispatcher.h"

namespace app::testing::soak {
namespace {

// What may the heap gain between the end of the warm-up and the end of the
// chat? Nothing piles up in a healthy room; what swings is the robot's
// backlog while it is held back: at most about one message's worth (7,000
// bytes) for each of the 30 guests, some 2,000 texts with about 100 bytes
// of bookkeeping each, half a MiB in all. Four times that is the bound. At
// the room's 150 texts a second, a leak of 64 bytes a text passes it in four
// minutes; the suite's short form judges ten seconds and so catches only a
// leak of 200 KB a second or more.
constexpr std::size_t kHeapGrowthBound = 2u << 20;
// The resident set also holds what the allocator keeps of freed memory,
// in an arena for each of the 31 clients' socket threads.
constexpr std::size_t kResidentGrowthBound = 8u << 20;

std::string Lines(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += "\n  " + text;
  return all;
}

class RoomSoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const auto read = SettingsFromEnvironment(error);
    ASSERT_TRUE(read) << error;
    settings = *read;
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  SoakSettings settings;
};

TEST_F(RoomSoakTest, ThirtyGuestsChatUnderTheRateLimits) {
  SoakRoom room(settings);
  ASSERT_NO_FATAL_FAILURE(room.Open());
  ASSERT_NO_FATAL_FAILURE(room.JoinEverybody());
  room.Chat();
  const bool drained = room.Drain();
  room.Finish();
  const DeliveryFigures delivery = SumUpDelivery(room);
  const MemoryFigures memory = SumUpMemory(room, settings.WarmUp());
  PrintFigures(room, settings, delivery, memory);

  EXPECT_TRUE(drained) << "not everything arrived";
  EXPECT_GT(delivery.sent.lines, 0);
  EXPECT_EQ(delivery.copies, delivery.expectedCopies);
  EXPECT_EQ(delivery.lists, delivery.sent.lists);
  EXPECT_EQ(delivery.helps, delivery.sent.helps);
  EXPECT_EQ(delivery.renames, delivery.sent.renames * SoakRoom::kGuests);
  EXPECT_EQ(delivery.Faults(), 0) << Lines(delivery.faultSamples);

  // Connected throughout, and the server never held back or dropped a thing.
  // A warning may come: the client keeps its level a margin above the alert
  // level (1/200 of the alert interval, 25 ms at the original classes and 1
  // ms at original/20), and a message that spends longer than that on its
  // way makes the next interval, as the server measures it, that much
  // shorter.
  EXPECT_TRUE(memory.alwaysOnline);
  EXPECT_EQ(room.chatLog().Count("connection is not successful"), 0);
  const server::RateCounters robot = room.RobotCounters();
  EXPECT_EQ(robot.limits, 0u);
  EXPECT_EQ(robot.droppedSnacs, 0u);
  EXPECT_EQ(robot.disconnects, 0u);
  const server::RateCounters guests = room.GuestCounters();
  EXPECT_EQ(guests.limits + guests.droppedSnacs + guests.disconnects, 0u);
  EXPECT_EQ(room.errors(), std::vector<std::string>{});

  ASSERT_TRUE(memory.warmedUp) << "the chat ended before its warm-up did";
  EXPECT_LE(memory.peak.memory.heapBytes, memory.warm.memory.heapBytes + kHeapGrowthBound);
  if (ResidentSetIsMeaningful()) {
    EXPECT_LE(memory.peak.memory.residentBytes,
              memory.warm.memory.residentBytes + kResidentGrowthBound);
  }
}

}  // namespace
}  // namespace app::testing::soak
