#include "client/SnacPacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client/LoginPackets.h"
#include "client/MessagePackets.h"
#include "platform/Dispatcher.h"
#include "platform/Tick.h"

namespace icq {
namespace {

using namespace std::chrono_literals;

// A message class small enough for a test to go through in a fraction of a
// second: from full (100), one message leaves at once (level 50) and then
// one every 50 ms keeps the level at the alert level 50 (the margin is
// below a millisecond).
const RateClass kFastMessages{3, 2, 60, 50, 40, 30, 100, 100};
// The message class as a server's absurd announcement leaves it once
// clamped: every message waits about a minute.
const RateClass kSlowMessages{3, 128, 60000, 60000, 40000, 30000, 60000, 60000};
// A class that limits nothing.
const RateClass kGeneral{1, 80, 0, 0, 0, 0, 6000, 6000};

struct Wire {
  std::uint8_t channel;
  std::uint16_t seq;
  std::uint16_t family;
  std::uint16_t subtype;
  std::uint32_t tick;
  std::string to;  // a message's recipient
  std::uint32_t requestId = 0;
};

class SnacPacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    pacer.onHoldChanged = [this](bool held) { holdReports.push_back(held); };
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  void Classes() {
    RateInfo info;
    info.classes = {kGeneral, kFastMessages};
    info.members = {{3, 4, 6}};
    pacer.setClasses(info);
  }
  void Classes(const RateClass& messages) {
    RateInfo info;
    info.classes = {kGeneral, messages};
    info.members = {{3, 4, 6}};
    pacer.setClasses(info);
  }
  void Message(std::uint32_t to = 1001) {
    BuildPlainMessage(pkt, seq, to, "hi", 7);
    pacer.send(pkt);
  }
  void ClientReady() {
    BuildClientReady(pkt, seq);
    pacer.send(pkt);
  }
  // A SNAC with no data, told apart on the wire by its request id.
  void Snac(std::uint16_t family, std::uint16_t subtype, std::uint32_t requestId) {
    PktInitFLAP(pkt, 2, seq);
    PktAddSNAC(pkt, family, subtype, 0, requestId);
    PktFinalFLAP(pkt);
    pacer.send(pkt);
  }
  void SignOff() {
    BuildSignOff(pkt, seq);
    pacer.send(pkt);
  }
  bool RunUntil(const std::function<bool()>& condition) {
    return platform::Dispatcher::instance().runUntil(condition, 10s);
  }
  std::vector<std::string> Recipients() const {
    std::vector<std::string> to;
    for (const Wire& packet : wire)
      if (packet.family == 4) to.push_back(packet.to);
    return to;
  }
  std::vector<std::uint32_t> RequestIds(std::uint16_t family) const {
    std::vector<std::uint32_t> ids;
    for (const Wire& packet : wire)
      if (packet.family == family) ids.push_back(packet.requestId);
    return ids;
  }
  std::vector<Wire> OfClass3() const {
    std::vector<Wire> messages;
    for (const Wire& packet : wire)
      if (packet.family == 4) messages.push_back(packet);
    return messages;
  }

  std::uint16_t seq = 0xFFFD;  // wraps on the way
  TPacketBuffer pkt{};
  std::vector<Wire> wire;
  std::vector<bool> holdReports;
  SnacPacer pacer{seq,
                  [this](const std::uint8_t* data, std::size_t length) {
                    Wire packet{data[1], static_cast<std::uint16_t>(data[2] << 8 | data[3]), 0, 0,
                                platform::GetTickCount(), {}};
                    if (length >= 16) {
                      packet.family = static_cast<std::uint16_t>(data[6] << 8 | data[7]);
                      packet.subtype = static_cast<std::uint16_t>(data[8] << 8 | data[9]);
                      packet.requestId = static_cast<std::uint32_t>(data[12]) << 24 |
                                         static_cast<std::uint32_t>(data[13]) << 16 |
                                         static_cast<std::uint32_t>(data[14]) << 8 | data[15];
                    }
                    // FLAP and SNAC headers, cookie and channel; then the
                    // recipient as a byte-length text.
                    constexpr std::size_t kRecipient = 6 + 10 + 8 + 2;
                    if (packet.family == 4 && length > kRecipient &&
                        length >= kRecipient + 1 + data[kRecipient]) {
                      packet.to.assign(reinterpret_cast<const char*>(data) + kRecipient + 1,
                                       data[kRecipient]);
                    }
                    wire.push_back(packet);
                  },
                  platform::GetTickCount};
};

TEST_F(SnacPacerTest, WithoutAnnouncedClassesEverythingLeavesAtOnce) {
  EXPECT_EQ(pacer.delayFor(4, 6), 0u);
  for (int i = 0; i < 20; ++i) Message();
  EXPECT_EQ(wire.size(), 20u);
  EXPECT_FALSE(pacer.holding());
  EXPECT_TRUE(holdReports.empty());
}

TEST_F(SnacPacerTest, HeldSnacsLeaveInOrderWithSequenceNumbersInSendingOrder) {
  Classes();
  for (int i = 0; i < 5; ++i) Message();
  // Only the first leaves at once; a second now would take the level to 25.
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_TRUE(pacer.holding());
  EXPECT_EQ(pacer.heldCount(), 4u);
  // Other classes and other channels are not held behind the messages.
  ClientReady();
  SignOff();
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[1].family, 1);
  EXPECT_EQ(wire[2].channel, 4);

  ASSERT_TRUE(RunUntil([&] { return !pacer.holding(); })) << pacer.heldCount() << " still held";
  ASSERT_EQ(wire.size(), 7u);
  // Numbers are consecutive in the order the packets went out.
  for (std::size_t i = 1; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].seq, static_cast<std::uint16_t>(wire[i - 1].seq + 1)) << "packet " << i;
  }
  EXPECT_EQ(wire.front().seq, 0xFFFD);
  EXPECT_EQ(seq, static_cast<std::uint16_t>(0xFFFD + 7));
  EXPECT_EQ(holdReports, (std::vector<bool>{true, false}));

  // At every message the server's level, worked out from the moments the
  // messages left, stayed at the alert level or above.
  std::uint64_t level = kFastMessages.max;
  std::uint32_t last = 0;
  bool first = true;
  for (const Wire& message : OfClass3()) {
    // Ticks are whole milliseconds, read here a moment after the pacer read
    // its own: a gap may come out one short of what the pacer waited.
    const std::uint64_t elapsed = first ? 0 : platform::TicksSince(message.tick, last) + 1;
    level = std::min<std::uint64_t>(
        (level * (kFastMessages.window - 1) + elapsed) / kFastMessages.window, kFastMessages.max);
    EXPECT_GE(level, kFastMessages.alert) << "after " << elapsed << " ms";
    last = message.tick;
    first = false;
  }
}

TEST_F(SnacPacerTest, TellsHowLongASnacWouldWaitWithoutHoldingIt) {
  Classes();
  EXPECT_EQ(pacer.delayFor(4, 6), 0u);
  Message();
  // Level 50: a second message now would take it to 25; it may leave
  // (50·2 − 50) ms after the first.
  EXPECT_LE(pacer.delayFor(4, 6), 50u);
  EXPECT_GT(pacer.delayFor(4, 6), 0u);
  EXPECT_EQ(pacer.delayFor(1, 2), 0u);  // another class
  EXPECT_FALSE(pacer.holding());
  EXPECT_EQ(wire.size(), 1u);

  // Behind a held one, a message always waits.
  Message();
  ASSERT_TRUE(pacer.holding());
  EXPECT_GE(pacer.delayFor(4, 6), 1u);
  ASSERT_TRUE(RunUntil([&] { return !pacer.holding(); }));
  EXPECT_GT(pacer.delayFor(4, 6), 0u);  // the held one just left
}

TEST_F(SnacPacerTest, ALimitReportHoldsUntilTheClearLevelAndResetDropsWhatIsHeld) {
  Classes();
  RateChange limited;
  limited.code = kRateLimited;
  RateClass low = kFastMessages;
  low.current = 45;  // limited until the clear level 60: 75 ms
  limited.classes = {low};
  pacer.change(limited);
  EXPECT_TRUE(pacer.limiter().limited(3));

  Message();
  Message();
  EXPECT_TRUE(wire.empty());
  EXPECT_EQ(pacer.heldCount(), 2u);
  EXPECT_EQ(holdReports, (std::vector<bool>{true}));
  const std::uint16_t seqWhileHeld = seq;

  pacer.reset();
  EXPECT_FALSE(pacer.holding());
  EXPECT_EQ(pacer.heldCount(), 0u);
  EXPECT_EQ(holdReports, (std::vector<bool>{true, false}));
  EXPECT_FALSE(pacer.limiter().active());
  // Nothing that was held goes out later, and the numbers they gave back
  // are the next ones used.
  Message();
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].seq, seqWhileHeld);
  platform::Dispatcher::instance().runFor(100ms);
  EXPECT_EQ(wire.size(), 1u);
}

TEST_F(SnacPacerTest, TheHandlerOfTheEndOfHoldingMaySendAgain) {
  Classes();
  int refills = 3;
  pacer.onHoldChanged = [&](bool held) {
    holdReports.push_back(held);
    if (!held && refills-- > 0) Message();
  };
  Message();
  Message();
  ASSERT_TRUE(RunUntil([&] { return OfClass3().size() == 5; }));
  ASSERT_TRUE(RunUntil([&] { return !pacer.holding(); }));
  EXPECT_EQ(OfClass3().size(), 5u);
  for (std::size_t i = 1; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].seq, static_cast<std::uint16_t>(wire[i - 1].seq + 1));
  }
}

// A server that announces its classes again (after a slow announcement,
// with faster classes or with none at all) frees what it held back: the
// held SNACs are timed against the new classes at once instead of waiting
// out the old timer, and they leave in the order they were sent, before any
// SNAC sent after them.
TEST_F(SnacPacerTest, NewClassesRetimeHeldSnacsAtOnceAndKeepTheirOrder) {
  Classes(kSlowMessages);
  for (std::uint32_t to = 1001; to <= 1004; ++to) Message(to);
  ASSERT_EQ(pacer.heldCount(), 4u);
  Classes(kFastMessages);
  Message(1005);
  ASSERT_TRUE(RunUntil([&] { return !pacer.holding(); })) << pacer.heldCount() << " still held";
  EXPECT_EQ(Recipients(), (std::vector<std::string>{"1001", "1002", "1003", "1004", "1005"}));

  wire.clear();
  Classes(kSlowMessages);
  for (std::uint32_t to = 1011; to <= 1014; ++to) Message(to);
  ASSERT_EQ(pacer.heldCount(), 4u);
  // Announced again with the messages in a class of another id, as slow:
  // they stay held under it, and a newer one waits behind them.
  RateClass otherId = kSlowMessages;
  otherId.id = 5;
  RateInfo moved;
  moved.classes = {kGeneral, otherId};
  moved.members = {{5, 4, 6}};
  pacer.setClasses(moved);
  Message(1015);
  EXPECT_EQ(pacer.heldCount(), 5u);
  EXPECT_TRUE(Recipients().empty());
  pacer.setClasses(RateInfo{});
  Message(1016);
  ASSERT_TRUE(RunUntil([&] { return !pacer.holding(); })) << pacer.heldCount() << " still held";
  EXPECT_EQ(Recipients(),
            (std::vector<std::string>{"1011", "1012", "1013", "1014", "1015", "1016"}));
  for (std::size_t i = 1; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].seq, static_cast<std::uint16_t>(wire[i - 1].seq + 1)) << "packet " << i;
  }
}

// SNACs of two classes held at once, sent interleaved: each class's leave in
// the order they were sent, also when the server makes the classes faster
// and more are sent before the held ones have had their turn.
TEST_F(SnacPacerTest, HeldSnacsOfTwoClassesEachLeaveInTheOrderTheyWereSent) {
  RateClass slowLocation = kSlowMessages;
  slowLocation.id = 2;
  RateInfo info;
  info.classes = {kGeneral, slowLocation, kSlowMessages};
  info.members = {{3, 4, 6}, {2, 2, 4}};
  pacer.setClasses(info);
  // Messages (4,6) in class 3, location updates (2,4) in class 2.
  Snac(4, 6, 1);
  Snac(2, 4, 2);
  Snac(4, 6, 3);
  Snac(2, 4, 4);
  Snac(4, 6, 5);
  ASSERT_EQ(pacer.heldCount(), 5u);

  // Both classes full and fast now: the held SNACs may go from the next pass
  // on, and those sent meanwhile queue behind them.
  RateChange faster;
  faster.code = kRateChanged;
  RateClass fastLocation = kFastMessages;
  fastLocation.id = 2;
  faster.classes = {kFastMessages, fastLocation};
  pacer.change(faster);
  Snac(4, 6, 6);
  Snac(2, 4, 7);

  ASSERT_TRUE(RunUntil([&] { return !pacer.holding(); })) << pacer.heldCount() << " still held";
  EXPECT_EQ(RequestIds(4), (std::vector<std::uint32_t>{1, 3, 5, 6}));
  EXPECT_EQ(RequestIds(2), (std::vector<std::uint32_t>{2, 4, 7}));
  for (std::size_t i = 1; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].seq, static_cast<std::uint16_t>(wire[i - 1].seq + 1)) << "packet " << i;
  }
}

}  // namespace
}  // namespace icq
