// Rate classes enforced by the running server, seen by a raw client: bursts
// of messages under "original/50" (class 3 of SNAC(4,6): window 20, clear
// 102, alert 100, limit 80, disconnect 60, max 120), and "off", which never
// holds a burst back.
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LogLines.h"
#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

// Ann's messages go to Bob, who is offline: kept for him, and each one the
// server acts on is acknowledged with SNAC(4,0x0C).
std::string MessageToBob(int n) {
  const std::string text = "m" + std::to_string(n);
  return U32(0x00C0FFEE) + U32(static_cast<std::uint32_t>(n)) + U16(1) + ByteText("1002") +
         Tlv(0x0002, Hex("05 01 00 01 01") + Hex("01 01") +
                         U16(static_cast<std::uint16_t>(4 + text.size())) + Hex("00 00 00 00") +
                         text) +
         Hex("00 03 00 00") + Hex("00 06 00 00");
}

std::string Burst(TestClient& client, int first, int count) {
  std::string bytes;
  for (int n = first; n < first + count; ++n)
    bytes += client.flap(2, SnacData(4, 6, MessageToBob(n)));
  return bytes;
}

// A SNAC(1,0x0A) body read back: code, then the class record.
struct RateChange {
  std::uint16_t code = 0;
  std::uint16_t classId = 0;
  std::vector<std::uint32_t> fields;  // window .. last time
  std::uint8_t state = 0;
};

std::optional<RateChange> ReadRateChange(const Flap& flap) {
  const std::string_view body = flap.body();
  if (!flap.isSnac(0x0001, 0x000A) || body.size() != 2 + 35) return std::nullopt;
  RateChange change{ReadU16(body, 0), ReadU16(body, 2), {}, static_cast<std::uint8_t>(body[36])};
  for (std::size_t at = 4; at < 36; at += 4) change.fields.push_back(ReadU32(body, at));
  return change;
}

// Class 3's window, clear, alert, limit and disconnect levels, then max.
void ExpectClassThree(const RateChange& change) {
  EXPECT_EQ(change.classId, 3);
  ASSERT_EQ(change.fields.size(), 8u);
  const std::vector<std::uint32_t> levels{change.fields[0], change.fields[1], change.fields[2],
                                          change.fields[3], change.fields[4], change.fields[6]};
  EXPECT_EQ(levels, (std::vector<std::uint32_t>{20, 102, 100, 80, 60, 120}));
  EXPECT_EQ(change.state, 0);
}

server::ServerOptions Options(const char* rates, const std::shared_ptr<LogLines>& log) {
  server::ServerOptions options;
  std::string error;
  EXPECT_TRUE(server::ParseRatePreset(rates, options.rateLimits, error)) << error;
  options.log = [log](const std::string& line) { log->add(line); };
  return options;
}

class RateLimitTest : public ServerTest {
 protected:
  RateLimitTest() : RateLimitTest(std::make_shared<LogLines>()) {}
  explicit RateLimitTest(std::shared_ptr<LogLines> log)
      : ServerTest(Options("original/50", log)), log_(std::move(log)) {}

  // Reads what the burst brought until the server's notice of `code`;
  // counts the acknowledgements on the way.
  std::optional<RateChange> readUntilNotice(TestClient& client, std::uint16_t code,
                                            int& acknowledged, std::vector<std::uint16_t>& codes) {
    for (;;) {
      const std::optional<Flap> flap = client.readFlap();
      if (!flap) return std::nullopt;
      if (flap->isSnac(0x0004, 0x000C)) {
        ++acknowledged;
        continue;
      }
      const std::optional<RateChange> change = ReadRateChange(*flap);
      if (!change) {
        ADD_FAILURE() << "neither an acknowledgement nor a rate change: channel "
                      << int{flap->channel()} << " SNAC(" << flap->family() << ","
                      << flap->subtype() << ")";
        return std::nullopt;
      }
      codes.push_back(change->code);
      if (change->code == code) return change;
    }
  }

  std::shared_ptr<LogLines> log_;
};

TEST_F(RateLimitTest, BurstIsWarnedLimitedDroppedAndClearedAfterAWait) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  // Ten in one write: 114, 108, 102, then 96 is below the alert level, and
  // 76 (the eighth) below the limit level. How many exactly depends on the
  // milliseconds between them; the order of the notices does not.
  constexpr int kBurst = 10;
  ASSERT_TRUE(ann->sendRaw(Burst(*ann, 0, kBurst)));

  int acknowledged = 0;
  std::vector<std::uint16_t> codes;
  const std::optional<RateChange> limited = readUntilNotice(*ann, 3, acknowledged, codes);
  ASSERT_TRUE(limited);
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{2, 3}));
  ExpectClassThree(*limited);
  EXPECT_LT(limited->fields[5], 80u) << "current level";
  // From 120 below 80 takes eight SNACs at least, the last one dropped.
  EXPECT_GE(acknowledged, 7);
  const int acknowledgedBeforeLimit = acknowledged;

  // The dropped messages get no answer: the next thing is the clear, sent
  // without any further SNAC once the level has recovered.
  const std::optional<RateChange> clear = readUntilNotice(*ann, 4, acknowledged, codes);
  ASSERT_TRUE(clear);
  EXPECT_EQ(acknowledged, acknowledgedBeforeLimit);
  ExpectClassThree(*clear);
  EXPECT_GE(clear->fields[5], 102u) << "current level";
  EXPECT_LE(clear->fields[5], 120u) << "current level";
  EXPECT_GT(clear->fields[7], 0u) << "milliseconds since the last SNAC";

  const int dropped = kBurst - acknowledged;
  EXPECT_GE(dropped, 1);
  EXPECT_EQ(server_.offlineMessages(kBob).size(), static_cast<std::size_t>(acknowledged));
  const server::RateCounters counters = server_.rateCounters(kAnn);
  EXPECT_EQ(counters, (server::RateCounters{1, 1, 1, static_cast<std::uint64_t>(dropped), 0}));
  EXPECT_TRUE(log_->waitFor("1001 rate warning (class 3)"));
  EXPECT_TRUE(log_->waitFor("1001 rate limited (class 3): SNACs dropped"));
  EXPECT_TRUE(
      log_->waitFor("1001 rate clear (class 3): " + std::to_string(dropped) + " SNACs dropped"));

  // Cleared: the next message is acted on again.
  ASSERT_TRUE(ann->sendSnac(4, 6, MessageToBob(kBurst)));
  const std::optional<Flap> ack = ann->readFlap();
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->isSnac(0x0004, 0x000C));
  EXPECT_EQ(server_.rateCounters(kBob), server::RateCounters{});
}

TEST_F(RateLimitTest, FloodSignsTheClientOffAndTheCountersOutliveTheSession) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  // Nominally the thirteenth message takes the level below 60.
  ASSERT_TRUE(ann->sendRaw(Burst(*ann, 0, 40)));

  int acknowledged = 0;
  std::vector<std::uint16_t> codes;
  ASSERT_TRUE(readUntilNotice(*ann, 3, acknowledged, codes));
  const std::optional<Flap> signOff = ann->readFlap();
  ASSERT_TRUE(signOff);
  EXPECT_EQ(signOff->channel(), 4);
  EXPECT_EQ(signOff->data(), Tlv(0x0001, "1001"));
  EXPECT_TRUE(ann->expectClosed());
  ASSERT_TRUE(server_.waitOffline(kAnn));
  EXPECT_TRUE(log_->waitFor("1001 rate limit: disconnected"));
  EXPECT_TRUE(log_->waitFor("1001 offline: rate limit"));

  const server::RateCounters flood = server_.rateCounters(kAnn);
  EXPECT_EQ(flood.warnings, 1u);
  EXPECT_EQ(flood.limits, 1u);
  EXPECT_EQ(flood.clears, 0u);
  EXPECT_EQ(flood.disconnects, 1u);
  EXPECT_GE(flood.droppedSnacs, 1u);
  // The SNACs after the disconnecting one are not looked at.
  EXPECT_LT(static_cast<std::uint64_t>(acknowledged) + flood.droppedSnacs + 1, 40u);
  EXPECT_EQ(server_.offlineMessages(kBob).size(), static_cast<std::size_t>(acknowledged));

  // A new session starts with full levels, and adds to the same counters.
  auto again = goOnline(kAnn, {});
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->sendRaw(Burst(*again, 100, 5)));
  codes.clear();
  ASSERT_TRUE(readUntilNotice(*again, 2, acknowledged, codes));
  EXPECT_TRUE(log_->waitFor("1001 rate warning (class 3)"));
  EXPECT_EQ(server_.rateCounters(kAnn).warnings, 2u);
  EXPECT_EQ(server_.rateCounters(kAnn).disconnects, 1u);
}

TEST_F(RateLimitTest, RateInfoAnnouncesTheScaledClasses) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  // The current levels and last times depend on when the handshake's SNACs
  // came; they are checked apart and masked here.
  ASSERT_EQ(rateInfo_.size(), 2 + 5 * 35 + 4 + 20 * 4 + 4 + 4 + 4 + 4 + 4);
  std::string masked = rateInfo_;
  std::vector<std::uint32_t> current;
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t record = 2 + 35 * i;
    current.push_back(ReadU32(masked, record + 2 + 4 * 5));
    masked.replace(record + 2 + 4 * 5, 4, 4, '\0');
    masked.replace(record + 2 + 4 * 7, 4, 4, '\0');
  }
  const std::string expected =
      Hex("0005"
          "0001 00000050 00000032 00000028 0000001E 00000010 00000000 00000078 00000000 00"
          "0002 00000050 0000003C 00000028 0000001E 00000014 00000000 00000078 00000000 00"
          "0003 00000014 00000066 00000064 00000050 0000003C 00000000 00000078 00000000 00"
          "0004 00000014 0000006E 0000006A 00000054 0000003C 00000000 000000A0 00000000 00"
          "0005 0000000A 0000006E 0000006A 00000054 0000003C 00000000 000000A0 00000000 00"
          "0001 0014  0001 0002  0001 0006  0001 0008  0001 000E  0001 0011  0001 0017  0001 001E"
          "           0002 0002  0002 0004  0003 0002  0003 0004  0003 0005  0004 0002  0004 0004"
          "           0009 0002  0013 0004  0013 0007  0013 0018  0013 001A  0015 0002"
          "0002 0000  0003 0001  0004 0006  0004 0000  0005 0000");
  EXPECT_EQ(masked, expected);
  // Only class 1 has had SNACs (family versions, then the rate request),
  // too few to reach its alert level.
  EXPECT_LE(current[0], 120u);
  EXPECT_GE(current[0], 40u);
  EXPECT_EQ(current[1], 120u);
  EXPECT_EQ(current[2], 120u);
  EXPECT_EQ(current[3], 160u);
  EXPECT_EQ(current[4], 160u);
}

using NoRateLimitTest = ServerTest;

TEST_F(NoRateLimitTest, BurstIsNeverHeldBack) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  EXPECT_EQ(rateInfo_,
            Hex("0001"
                "0001 00000050 00000000 00000000 00000000 00000000 00001770 00001770 00000000 00"
                "0001 0015  0001 0002  0001 0006  0001 0008  0001 000E  0001 0011  0001 0017"
                "           0001 001E  0002 0002  0002 0004  0003 0002  0003 0004  0003 0005"
                "           0004 0002  0004 0004  0004 0006  0009 0002  0013 0004  0013 0007"
                "           0013 0018  0013 001A  0015 0002"));

  constexpr int kBurst = 40;
  ASSERT_TRUE(ann->sendRaw(Burst(*ann, 0, kBurst)));
  for (int n = 0; n < kBurst; ++n) {
    SCOPED_TRACE(n);
    const std::optional<Flap> ack = ann->readFlap();
    ASSERT_TRUE(ack);
    ASSERT_TRUE(ack->isSnac(0x0004, 0x000C));
  }
  EXPECT_EQ(server_.offlineMessages(kBob).size(), static_cast<std::size_t>(kBurst));
  EXPECT_EQ(server_.rateCounters(kAnn), server::RateCounters{});
}

}  // namespace
}  // namespace servertest
