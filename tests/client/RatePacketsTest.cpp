#include "client/RatePackets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/HexBytes.h"

namespace icq {
namespace {

using testsupport::FromHex;

// SNAC data (header included) in a packet record positioned after the
// header, as the dispatcher hands it over.
struct Snac {
  std::unique_ptr<TPacketBuffer> pkt = std::make_unique<TPacketBuffer>();
  std::size_t length = 0;
  explicit Snac(std::string_view bodyHex) {
    const auto bytes =
        FromHex(std::string("00 01 00 07 00 00 00 00 00 00 ") + std::string(bodyHex));
    std::memset(pkt->Buf, 0, sizeof pkt->Buf);
    std::memcpy(pkt->Buf, bytes.data(), bytes.size());
    length = bytes.size();
    pkt->Len = SNAC_HDR_SIZE;
  }
};

// Class 1 (window 80, clear 2500, alert 2000, limit 1500, disconnect 800,
// current 5000, max 6000) and class 3 (window 20, clear 5100, alert 5000,
// limit 4000, disconnect 3000, current 6000, max 6000); class 1 holds
// SNAC(1,2) and SNAC(1,0x1E), class 3 holds SNAC(4,6).
constexpr std::string_view kTwoClasses =
    "00 02"
    "00 01  00 00 00 50  00 00 09 C4  00 00 07 D0  00 00 05 DC  00 00 03 20"
    "       00 00 13 88  00 00 17 70  00 00 00 00  00"
    "00 03  00 00 00 14  00 00 13 EC  00 00 13 88  00 00 0F A0  00 00 0B B8"
    "       00 00 17 70  00 00 17 70  00 00 01 2C  00"
    "00 01 00 02  00 01 00 02  00 01 00 1E"
    "00 03 00 01  00 04 00 06";

TEST(RatePacketsTest, ReadsTheClassesAndTheirMembers) {
  Snac snac(kTwoClasses);
  const RateInfo info = ParseRateInfo(*snac.pkt, snac.length);
  ASSERT_EQ(info.classes.size(), 2u);
  const RateClass& general = info.classes[0];
  EXPECT_EQ(general.id, 1);
  EXPECT_EQ(general.window, 80u);
  EXPECT_EQ(general.clear, 2500u);
  EXPECT_EQ(general.alert, 2000u);
  EXPECT_EQ(general.limit, 1500u);
  EXPECT_EQ(general.disconnect, 800u);
  EXPECT_EQ(general.current, 5000u);
  EXPECT_EQ(general.max, 6000u);
  const RateClass& messages = info.classes[1];
  EXPECT_EQ(messages.id, 3);
  EXPECT_EQ(messages.window, 20u);
  EXPECT_EQ(messages.clear, 5100u);
  EXPECT_EQ(messages.current, 6000u);

  ASSERT_EQ(info.members.size(), 3u);
  EXPECT_EQ(info.members[0].classId, 1);
  EXPECT_EQ(info.members[0].family, 1);
  EXPECT_EQ(info.members[0].subtype, 2);
  EXPECT_EQ(info.members[1].subtype, 0x1E);
  EXPECT_EQ(info.members[2].classId, 3);
  EXPECT_EQ(info.members[2].family, 4);
  EXPECT_EQ(info.members[2].subtype, 6);
}

TEST(RatePacketsTest, StopsAtTheEndOfTheData) {
  struct Case {
    const char* what;
    std::string_view hex;
    std::size_t classes;
    std::size_t members;
  };
  const Case cases[] = {
      {"nothing", "", 0, 0},
      {"a count alone", "00 05", 0, 0},
      {"a class cut short", "00 01  00 01  00 00 00 50  00 00 09 C4", 0, 0},
      {"a count of 65535 classes and one record",
       "FF FF  00 01  00 00 00 50  00 00 09 C4  00 00 07 D0  00 00 05 DC  00 00 03 20"
       "             00 00 13 88  00 00 17 70  00 00 00 00  00",
       1, 0},
      {"a group that claims more members than follow", "00 00  00 01 FF FF  00 04 00 06  00 04", 0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Snac snac(c.hex);
    const RateInfo info = ParseRateInfo(*snac.pkt, snac.length);
    EXPECT_EQ(info.classes.size(), c.classes);
    EXPECT_EQ(info.members.size(), c.members);
  }
}

TEST(RatePacketsTest, AWholeBufferOfGroupHeadersEndsAtTheReadGuard) {
  // 8,182 bytes of "class 0, no members": every read advances until the
  // guard, and the walk must end there rather than loop on zeros.
  Snac snac("00 00");
  snac.length = PKT_CAPACITY;
  const RateInfo info = ParseRateInfo(*snac.pkt, snac.length);
  EXPECT_TRUE(info.classes.empty());
  EXPECT_TRUE(info.members.empty());
}

TEST(RatePacketsTest, ReadsARateChange) {
  Snac snac(
      "00 02"
      "00 03  00 00 00 14  00 00 13 EC  00 00 13 88  00 00 0F A0  00 00 0B B8"
      "       00 00 13 7F  00 00 17 70  00 00 00 0A  01");
  const RateChange change = ParseRateChange(*snac.pkt, snac.length);
  EXPECT_EQ(change.code, 2);
  ASSERT_EQ(change.classes.size(), 1u);
  EXPECT_EQ(change.classes[0].id, 3);
  EXPECT_EQ(change.classes[0].current, 4991u);
  EXPECT_EQ(change.classes[0].alert, 5000u);

  Snac codeOnly("00 03  00 03 00 00");
  const RateChange cut = ParseRateChange(*codeOnly.pkt, codeOnly.length);
  EXPECT_EQ(cut.code, 3);
  EXPECT_TRUE(cut.classes.empty());
}

// A class record as hex: id, then window, clear, alert, limit, disconnect,
// current and max level, 0 ms since the last SNAC and state 0.
std::string ClassHex(std::uint16_t id, const std::vector<std::uint32_t>& values) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", id);
  std::string record = hex;
  for (const std::uint32_t value : values) {
    std::snprintf(hex, sizeof hex, "%08X", value);
    record += hex;
  }
  return record + "00000000" + "00";
}

// A server that announces a window of four billion SNACs or levels of 49
// days would hold the client's SNACs for weeks; such values are brought
// into the bounds a real server could mean: a window of 1 to 128 SNACs, a
// max level of at most a minute, and every other level at most the max.
TEST(RatePacketsTest, ClassValuesOutsideSaneBoundsAreClamped) {
  constexpr std::uint32_t kHuge = 0xFFFFFFFF;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> announced;  // window, clear, alert, limit, disconnect, current, max
    std::vector<std::uint32_t> read;
  };
  const Case cases[] = {
      {"the original message class stays",
       {20, 5100, 5000, 4000, 3000, 6000, 6000},
       {20, 5100, 5000, 4000, 3000, 6000, 6000}},
      {"a class that limits nothing stays", {80, 0, 0, 0, 0, 6000, 6000}, {80, 0, 0, 0, 0, 6000, 6000}},
      {"everything at its largest",
       {kHuge, kHuge, kHuge, kHuge, kHuge, kHuge, kHuge},
       {128, 60000, 60000, 60000, 60000, 60000, 60000}},
      {"a window of 0", {0, 10, 10, 10, 10, 10, 10}, {1, 10, 10, 10, 10, 10, 10}},
      {"levels above a sane max",
       {20, 70000, 9000, 8000, 7000, 6000, 6000},
       {20, 6000, 6000, 6000, 6000, 6000, 6000}},
      {"a max of 0", {20, 5, 4, 3, 2, 1, 0}, {20, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Snac info("0001" + ClassHex(3, c.announced));
    const RateInfo parsed = ParseRateInfo(*info.pkt, info.length);
    Snac change("0001" + ClassHex(3, c.announced));
    const RateChange changed = ParseRateChange(*change.pkt, change.length);
    ASSERT_EQ(parsed.classes.size(), 1u);
    ASSERT_EQ(changed.classes.size(), 1u);
    for (const RateClass& read : {parsed.classes[0], changed.classes[0]}) {
      EXPECT_EQ((std::vector<std::uint32_t>{read.window, read.clear, read.alert, read.limit,
                                            read.disconnect, read.current, read.max}),
                c.read);
    }
  }
}

}  // namespace
}  // namespace icq
