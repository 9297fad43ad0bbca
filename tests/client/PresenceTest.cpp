/*
 * Tests the presence side of the client: the builders that write contact, privacy, idle and status
 * packets, the status-normalising rules, the capability scan and the parser for user-online
 * notifications. Each builder takes a TPacketBuffer and a sequence number it advances, and the
 * bytes it leaves are compared as hex with a spelled-out packet. Buffers start out dirty, so a
 * builder that leaves stale bytes or a stale length is caught. The parser tests load a SNAC header
 * and body into a zeroed buffer and check both the final record and the snapshot handed off
 * partway through the walk.
 */
#include "client/Presence.h"

#include <gtest/gtest.h>

#include "support/HexBytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpText.h"

namespace icq {
namespace {

using testsupport::BytesHex;
using testsupport::FromHex;
using testsupport::Hex;

// Only the first Len bytes are compared, so bytes past the packet's end never matter.
std::string Sent(const TPacketBuffer& pkt) {
  return BytesHex(pkt.Buf, pkt.Len);
}

std::string Bytes(std::string_view hex) {
  // Turns a hex string into raw bytes held in a std::string, the form that UserCapsFrom and string
  // concatenation take.
  const auto bytes = FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// An IPv4 address held in network order, from its four bytes.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

std::unique_ptr<TPacketBuffer> DirtyPacket() {
  auto pkt = std::make_unique<TPacketBuffer>();
  // Filling with 0xCC and a length of 1234 makes any byte or length a builder fails to write show
  // up in the comparison.
  for (auto& byte : pkt->Buf) byte = 0xCC;
  pkt->Len = 1234;
  return pkt;
}

TEST(NormalizeStatusTest, FirstMatchingRuleWins) {
  struct Row {
    std::uint32_t status;
    std::uint32_t normal;
    bool visibleList;
    std::uint32_t idle;
  };
  // Rows are checked in order, each against all three functions. Idle is 60 only for rows
  // normalised to 0x01 or 0x05, and the visible list is used only for rows normalised to 0x100.
  const Row rows[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, false, 0},  // offline, though every bit is set
      {0x7FFFFFFF, 0x13, false, 0},       {0xFFFFFFFE, 0x11, false, 0},  // every bit but away
      {0x00000013, 0x13, false, 0},       {0x00000113, 0x13, false, 0},
      {0x00000011, 0x11, false, 0},       {0x00000031, 0x11, false, 0},
      {0x00000005, 0x05, false, 60},      {0x00000105, 0x05, false, 60},
      {0x00000010, 0x11, false, 0},  // occupied without its away bit
      {0x00000012, 0x11, false, 0},       {0x00000001, 0x01, false, 60},
      {0x00000101, 0x01, false, 60},  // away wins over invisible
      {0x00000021, 0x01, false, 60},      {0x00000100, 0x100, true, 0},
      {0x00000120, 0x100, true, 0},       {0x00000104, 0x100, true, 0},
      {0x00000020, 0x20, false, 0},       {0x00000024, 0x20, false, 0},
      {0x00000004, 0x05, false, 60},      {0x00080004, 0x05, false, 60},  // birthday flag ignored
      {0x00000000, 0x00, false, 0},       {0x00080000, 0x00, false, 0},
      {0x00000002, 0x00, false, 0},       {0x00000048, 0x00, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << row.status);
    EXPECT_EQ(NormalizeStatus(row.status), row.normal);
    EXPECT_EQ(UsesVisibleList(row.status), row.visibleList);
    EXPECT_EQ(IdleSecondsFor(row.status), row.idle);
  }
}

TEST(ContactListTest, UploadsDecimalUinsWithoutLeadingZerosAndSkipsOtherLines) {
  auto pkt = DirtyPacket();
  std::uint16_t seq = 0x0010;
  // Only "12345678", "00042" and "4294967295" go out. Leading zeros are dropped, so "00042"
  // becomes "42". "4294967296" is one past 32 bits and is skipped, as are signs, spaces, letters
  // and empty lines.
  const std::vector<std::string> lines = {"12345678", "00042",      "abc",        "",   "12a",
                                          " 7",       "4294967296", "4294967295", "-1", "+5"};
  ASSERT_TRUE(BuildContactList(*pkt, seq, lines));
  // The header carries the sequence 0x0010 and a length of 0x21 = 33: the 10 bytes after it plus 9
  // + 3 + 11 for the three length-prefixed UINs.
  EXPECT_EQ(Sent(*pkt), Hex("2A 02 00 10 00 21  00 03 00 04 00 00 00 00 00 00"
                            "08 31 32 33 34 35 36 37 38"
                            "02 34 32"
                            "0A 34 32 39 34 39 36 37 32 39 35"));
  // Building a packet advances the sequence by exactly one.
  EXPECT_EQ(seq, 0x0011);
}

TEST(ContactListTest, NothingIsBuiltWhenNoLineIsAUin) {
  // With no usable line, the builder returns false and touches neither the buffer nor the
  // sequence.
  for (const auto& lines : {std::vector<std::string>{}, std::vector<std::string>{"abc", ""}}) {
    SCOPED_TRACE(lines.size());
    auto pkt = DirtyPacket();
    std::uint16_t seq = 0x0010;
    EXPECT_FALSE(BuildContactList(*pkt, seq, lines));
    EXPECT_EQ(seq, 0x0010);
    EXPECT_EQ(pkt->Len, 1234);
    EXPECT_EQ(pkt->Buf[0], 0xCC);
  }
}

TEST(PrivacyListTest, LinesGoOutAsTheyStand) {
  using ListBuilder = void (*)(TPacketBuffer&, std::uint16_t&, const std::vector<std::string>&);
  struct Row {
    const char* name;
    ListBuilder build;
    std::vector<std::string> lines;
    const char* expected;
  };
  // Unlike the contact list, these lines are not checked or trimmed: "0042" and "abc" go out byte
  // for byte. An empty list still yields a 0x0A-byte packet and still uses a sequence number.
  const Row rows[] = {
      {"visible",
       BuildVisibleList,
       {"111", "0042", "abc"},
       "2A 02 00 03 00 17  00 09 00 05 00 00 00 00 00 00"
       "03 31 31 31  04 30 30 34 32  03 61 62 63"},
      {"visible, empty", BuildVisibleList, {}, "2A 02 00 03 00 0A  00 09 00 05 00 00 00 00 00 00"},
      {"invisible",
       BuildInvisibleList,
       {"7"},
       "2A 02 00 03 00 0C  00 09 00 07 00 00 00 00 00 00  01 37"},
      {"invisible, empty",
       BuildInvisibleList,
       {},
       "2A 02 00 03 00 0A  00 09 00 07 00 00 00 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pkt = DirtyPacket();
    std::uint16_t seq = 3;
    row.build(*pkt, seq, row.lines);
    EXPECT_EQ(Sent(*pkt), Hex(row.expected));
    EXPECT_EQ(seq, 4);
  }
}

TEST(IdleTimeTest, SecondsAsOneWord) {
  // The seconds are written as one big-endian 32-bit value: 60 is 00 00 00 3C.
  const std::pair<std::uint32_t, const char*> rows[] = {
      {60, "2A 02 00 03 00 0E  00 01 00 11 00 00 00 00 00 00  00 00 00 3C"},
      {0, "2A 02 00 03 00 0E  00 01 00 11 00 00 00 00 00 00  00 00 00 00"},
  };
  for (const auto& [seconds, expected] : rows) {
    SCOPED_TRACE(seconds);
    auto pkt = DirtyPacket();
    std::uint16_t seq = 3;
    BuildIdleTime(*pkt, seq, seconds);
    EXPECT_EQ(Sent(*pkt), Hex(expected));
    EXPECT_EQ(seq, 4);
  }
}

TEST(StatusTest, ConnectionTypeDependsOnlyOnTheProxy) {
  // Only the absence of a proxy gives 0x04; every proxy type listed gives 0x02.
  const std::pair<TProxyType, std::uint8_t> rows[] = {
      {P_NONE, 0x04}, {P_SOCKS4, 0x02}, {P_SOCKS5, 0x02}, {P_HTTPS, 0x02}, {P_HTTP, 0x02}};
  for (const auto& [proxy, type] : rows) {
    SCOPED_TRACE(static_cast<int>(proxy));
    EXPECT_EQ(ConnectionTypeFor(proxy), type);
  }
}

TEST(StatusTest, AnnouncesStatusAndTheDirectConnectionBlock) {
  struct Row {
    const char* name;
    TProxyType proxy;
    bool hasManager;
    const char* block;  // the first 15 bytes of TLV 0x000C's value
  };
  // Each block is internal address, port as four bytes (5000 = 00 00 13 88), connection type,
  // version 8 and cookie, 4 + 4 + 1 + 2 + 4 = 15 bytes. Behind a proxy the port becomes zero and
  // the type 0x02. Without a manager, address, port and cookie are all zero, but the type stays
  // 0x04.
  const Row rows[] = {
      {"manager, no proxy", P_NONE, true, "C0 A8 01 0A  00 00 13 88  04  00 08  12 34 56 78"},
      {"no manager", P_NONE, false, "00 00 00 00  00 00 00 00  04  00 08  00 00 00 00"},
      {"manager behind SOCKS5", P_SOCKS5, true, "C0 A8 01 0A  00 00 00 00  02  00 08  12 34 56 78"},
      {"manager behind an HTTP proxy", P_HTTP, true,
       "C0 A8 01 0A  00 00 00 00  02  00 08  12 34 56 78"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DirectConnectionInfo direct = DirectConnectionInfoFor(
        row.proxy, row.hasManager, Address(192, 168, 1, 10), 5000, 0x12345678);
    auto pkt = DirtyPacket();
    std::uint16_t seq = 0x00FF;
    BuildStatus(*pkt, seq, 0x00080001, direct);
    // Sequence 0x00FF appears in the header and the result is 0x0100, so the carry reaches the
    // high byte. The status TLV 0x0006 carries the 0x00080001 passed in.
    EXPECT_EQ(Sent(*pkt), Hex(std::string("2A 02 00 FF 00 41  00 01 00 1E 00 00 00 00 00 00"
                                          "00 06 00 04 00 08 00 01"
                                          "00 08 00 02 00 00"
                                          "00 0C 00 25") +
                              row.block +
                              "00 00 00 50  00 00 00 03  00 00 00 00  00 00 00 00  00 00 00 00"
                              "00 00"));
    EXPECT_EQ(seq, 0x0100);
  }
}

// Each identifier's trailing comment is the bit UserCapsFrom sets when it finds that identifier.
const char* const kCapAway = "09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00";    // 0x01
const char* const kCapUtf8 = "97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92";    // 0x02
const char* const kCapServer = "09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00";  // 0x04
const char* const kCapRtf = "2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF";     // 0x08
const char* const kCapTyping = "09 46 14 49 4C 7F 11 D1 82 22 44 55 53 54 00 00";  // 0x10

TEST(UserCapsTest, IdentifiersAreFoundAnywhere) {
  struct Row {
    std::string caps;
    std::uint8_t bits;
  };
  // Identifiers are matched as whole 16-byte runs at any byte offset. A 15-byte prefix sets
  // nothing, and the bits of all matches are ORed together, up to 0x1F for all five.
  const Row rows[] = {
      {"", 0x00},
      {Bytes(kCapAway), 0x01},
      {Bytes(kCapUtf8), 0x02},
      {Bytes(kCapServer), 0x04},
      {Bytes(kCapRtf), 0x08},
      {Bytes(kCapTyping), 0x10},
      {Bytes(kCapUtf8) + Bytes(kCapRtf), 0x0A},
      // At an odd offset, between unknown identifiers.
      {Bytes("11 22 33") + Bytes(kCapRtf) + Bytes("44") + Bytes(kCapTyping), 0x18},
      // One byte short of an identifier.
      {Bytes(kCapUtf8).substr(0, 15), 0x00},
      {Bytes(kCapAway) + Bytes(kCapUtf8) + Bytes(kCapServer) + Bytes(kCapRtf) + Bytes(kCapTyping),
       0x1F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(BytesHex(reinterpret_cast<const std::uint8_t*>(row.caps.data()), row.caps.size()));
    EXPECT_EQ(UserCapsFrom(row.caps), row.bits);
  }
}

// A user-online notification as the dispatcher hands it over: the SNAC
// header read, the cursor on the body, zeros after the data.
class UserOnlineTest : public testing::Test {
 protected:
  // Len is the read cursor here: setting it to 10 puts it just past the SNAC header bytes. The
  // reset to a zeroed buffer gives the zeros after the data.
  void Load(const std::string& body) {
    *pkt_ = TPacketBuffer{};
    const auto bytes = FromHex("00 03 00 0B 00 00 00 00 00 00" + body);
    std::copy(bytes.begin(), bytes.end(), pkt_->Buf);
    pkt_->Len = 10;
  }

  bool Parse() {
    // Each hand-off is copied, so it keeps the fields as they stood when the callback ran, not as
    // the walk leaves them.
    return ParseUserOnline(*pkt_, info_,
                           [this](const TUserOnlineInfo& soFar) { handOffs_.push_back(soFar); });
  }

  // A length byte and the UIN text, then a two-byte warning level; the caller appends the two-byte
  // TLV count.
  static constexpr const char* kUin = "08 31 32 33 34 35 36 37 38  00 00";  // "12345678", warning
  // The cookie bytes 78 56 34 12 are read back as 0x12345678, the reverse of the 12 34 56 78
  // BuildStatus writes for that value. TLV length 0x25 is 37 bytes.
  static constexpr const char* kDirectInfo =
      "00 0C 00 25  C0 A8 01 0A  00 00 13 88  04  00 08  78 56 34 12"
      "00 00 00 50  00 00 00 03  00 00 00 0B  00 00 00 0C  00 00 00 00 00 00";
  static constexpr const char* kExternal = "00 0A 00 04  51 52 53 54";

  std::unique_ptr<TPacketBuffer> pkt_ = std::make_unique<TPacketBuffer>();
  TUserOnlineInfo info_;
  std::vector<TUserOnlineInfo> handOffs_;
};

TEST_F(UserOnlineTest, ReadsEveryKnownTlvAndSkipsUnknownOnes) {
  // Count 7 covers TLVs 0x03, 0x04, 0x06, 0x05, 0x0C, 0x0A and 0x0D. The last one is 0x20 = 32
  // bytes, the two identifiers behind it.
  Load(std::string(kUin) + "00 07" +
       "00 03 00 04  00 01 51 80"  // online since 1970-01-02
       "00 04 00 02  00 0F"
       "00 06 00 04  00 02 00 01"
       "00 05 00 03  AA BB CC" +  // unknown
       kDirectInfo +
       kExternal + "00 0D 00 20" + kCapUtf8 + kCapRtf);
  ASSERT_TRUE(Parse());

  EXPECT_EQ(info_.UIN, "12345678");
  // 0x00015180 is 86,400 seconds, one day, and is stored as the day count 25570.0.
  EXPECT_DOUBLE_EQ(info_.OnlineTime, 25570.0);
  EXPECT_EQ(info_.Idle, 15);
  EXPECT_EQ(info_.Status, 0x00020001u);
  EXPECT_EQ(net::IPToStr(info_.InternalIP), "192.168.1.10");
  EXPECT_EQ(info_.Port, 5000);
  EXPECT_EQ(info_.ConnectionType, 0x04);
  EXPECT_EQ(info_.ProtoVer, 8);
  EXPECT_EQ(info_.DCCookie, 0x12345678u);
  EXPECT_EQ(info_.ICQVersion, 0x0Bu);
  EXPECT_EQ(info_.MirandaVersion, 0x0Cu);
  EXPECT_EQ(net::IPToStr(info_.ExternalIP), "81.82.83.84");
  EXPECT_EQ(info_.UserCaps, 0x0A);

  // The hand-off saw the direct-connection block read before it, and not the
  // capabilities that came after.
  ASSERT_EQ(handOffs_.size(), 1u);
  const TUserOnlineInfo& soFar = handOffs_[0];
  EXPECT_EQ(soFar.UIN, "12345678");
  EXPECT_EQ(soFar.ConnectionType, 0x04);
  EXPECT_EQ(soFar.DCCookie, 0x12345678u);
  EXPECT_EQ(soFar.Port, 5000);
  EXPECT_EQ(net::IPToStr(soFar.InternalIP), "192.168.1.10");
  EXPECT_EQ(net::IPToStr(soFar.ExternalIP), "81.82.83.84");
  EXPECT_EQ(soFar.UserCaps, 0);
}

TEST_F(UserOnlineTest, HandOffSeesOnlyTheDirectBlockReadBeforeTheExternalAddress) {
  struct Row {
    const char* name;
    std::string tlvs;
    std::uint8_t typeAtHandOff;
    std::uint8_t finalType;
  };
  // The hand-off happens once the external address TLV is read. A direct block after that address
  // reaches the final record but not the snapshot.
  const Row rows[] = {
      {"block first", std::string("00 02") + kDirectInfo + kExternal, 0x04, 0x04},
      {"external address alone", std::string("00 01") + kExternal, 0x00, 0x00},
      {"block after", std::string("00 02") + kExternal + kDirectInfo, 0x00, 0x04},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    handOffs_.clear();
    Load(kUin + row.tlvs);
    ASSERT_TRUE(Parse());
    ASSERT_EQ(handOffs_.size(), 1u);
    EXPECT_EQ(handOffs_[0].ConnectionType, row.typeAtHandOff);
    EXPECT_EQ(info_.ConnectionType, row.finalType);
    EXPECT_EQ(info_.Status, 0u);  // no TLV 0x0006
  }
}

TEST_F(UserOnlineTest, NoTlvsMeansNoEvents) {
  // A count of zero makes Parse return false. The record is still cleared, and the TLVs that
  // follow in the buffer are not read.
  info_.Status = 77;  // whatever an earlier notification left
  Load(std::string(kUin) + "00 00" + kExternal + "00 06 00 04 00 00 00 01");
  EXPECT_FALSE(Parse());
  EXPECT_TRUE(handOffs_.empty());
  EXPECT_EQ(info_.Status, 0u);
}

TEST_F(UserOnlineTest, LengthThatWouldWrapTheCursorEndsTheWalk) {
  // Count 0xFFFF; after the unknown TLV's length the cursor stands 12 bytes
  // past the external address, so a 16-bit wrap of 0xFFF4 would land on it
  // again and again.
  Load(std::string(kUin) + "FF FF" + kExternal + "00 99 FF F4");
  // The walk stops instead of looping, after one hand-off from the address TLV, and leaves the
  // cursor within the buffer.
  ASSERT_TRUE(Parse());
  EXPECT_EQ(handOffs_.size(), 1u);
  EXPECT_LE(pkt_->Len, PKT_CAPACITY);
}

TEST_F(UserOnlineTest, HostileInputEnds) {
  struct Row {
    const char* name;
    std::uint8_t fill;
    std::uint16_t start;
    std::string body;
    bool parsed;
    std::uint8_t caps;
  };
  // Each row starts from a buffer filled with `fill` and the cursor at `start`. Status always ends
  // at zero and there is never a hand-off, because no external address TLV is read.
  const Row rows[] = {
      // Zero TLVs of length 0 up to the read guard.
      {"count with nothing behind it", 0x00, 10, std::string(kUin) + "FF FF", true, 0},
      // Read up to the guard, which still takes in the identifier.
      {"capabilities longer than the packet", 0x00, 10,
       std::string(kUin) + "00 02 00 0D FF FF" + kCapRtf, true, 0x08},
      // A 255-byte UIN, then TLV 0xFFFF of length 0xFFFF past the end.
      {"every byte 0xFF", 0xFF, 10, "", true, 0},
      {"cursor past the guard", 0x0A, 8101, "", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    handOffs_.clear();
    std::fill(std::begin(pkt_->Buf), std::end(pkt_->Buf), row.fill);
    const auto bytes = FromHex(row.body);
    std::copy(bytes.begin(), bytes.end(), pkt_->Buf + row.start);
    pkt_->Len = row.start;
    // Only a cursor already past the guard makes Parse fail. Truncated or overlong TLVs still
    // return true with whatever was read.
    EXPECT_EQ(Parse(), row.parsed);
    EXPECT_EQ(info_.UserCaps, row.caps);
    EXPECT_EQ(info_.Status, 0u);
    EXPECT_TRUE(handOffs_.empty());
    EXPECT_LE(pkt_->Len, PKT_CAPACITY);
  }
}

TEST_F(UserOnlineTest, FieldsCutByTheReadGuardReadAsZero) {
  // UIN at 8085 (9 bytes), warning, count: the status TLV starts at 8098 and
  // its value at 8102, past the guard; the address TLV behind it is never
  // reached.
  std::fill(std::begin(pkt_->Buf), std::end(pkt_->Buf), 0);
  const auto bytes = FromHex(std::string(kUin) + "00 02  00 06 00 04 00 00 00 01  " + kExternal);
  std::copy(bytes.begin(), bytes.end(), pkt_->Buf + 8085);
  pkt_->Len = 8085;
  // The UIN still fits before the guard and is read. The status value is cut off and reads as
  // zero.
  ASSERT_TRUE(Parse());
  EXPECT_EQ(info_.UIN, "12345678");
  EXPECT_EQ(info_.Status, 0u);
  EXPECT_TRUE(handOffs_.empty());
}

}  // namespace
}  // namespace icq
