// The tunnel packets both ends share: what the writers put out, byte by
// byte, and what the readers refuse. How the client reads a monitor body is
// TunnelSessionTest's; how the gateway serves one, HttpGatewayTest's.
#include "icq/TunnelCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/HexBytes.h"
#include "support/WireFields.h"

namespace icq {
namespace {

using testsupport::BytesHex;
using testsupport::Hex;
using testsupport::wire::Bytes;

const SessionId kId = {0x00, 0x0A, 0x01, 0xFF, 0x10, 0x20, 0x30, 0x40,
                       0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};

TEST(TunnelCodecTest, WritersPutOutTheFormatByteByByte) {
  EXPECT_EQ(BytesHex(MakeTunnelPacket(kTunnelData, "AB")),
            Hex("00 0E 04 43 00 05 00 00 00 00 00 00 00 01 41 42"));
  EXPECT_EQ(BytesHex(MakeTunnelPacket(kTunnelClose, {})),
            Hex("00 0C 04 43 00 07 00 00 00 00 00 00 00 01"));
  // Six zero bytes after the type, the id from offset 12, the host, the
  // port little-endian (8080); L = 33.
  EXPECT_EQ(BytesHex(MakeTunnelHello(kId, "h:1", 8080)),
            Hex("00 21 04 43 00 02 00 00 00 00 00 00"
                "00 0A 01 FF 10 20 30 40 50 60 70 80 90 A0 B0 C0"
                "00 03 68 3A 31 90 1F"));
  EXPECT_EQ(BytesHex(MakeTunnelLogin("login.test", 5190)),
            Hex("00 0A 6C 6F 67 69 6E 2E 74 65 73 74 14 46"));
  EXPECT_EQ(SessionIdText(kId), "000a01ff102030405060708090a0b0c0");
}

TEST(TunnelCodecTest, AHelloReplyIsReadFromOffsetTwelve) {
  // Offsets 6 to 11 are not read: here they are not zero.
  const std::string reply = Bytes(
      "00 25 04 43 00 02 FF FF FF FF FF FF"
      "00 0A 01 FF 10 20 30 40 50 60 70 80 90 A0 B0 C0"
      "00 07 67 77 2E 74 65 73 74 50 00");
  TunnelPacketReader reader(reply, kTunnelClientMaxLength);
  const std::optional<TunnelPacket> packet = reader.next();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->type, kTunnelHello);
  const std::optional<TunnelHello> hello = ParseTunnelHello(*packet);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->id, kId);
  EXPECT_EQ(hello->host, "gw.test");
  EXPECT_EQ(hello->port, 80);
}

TEST(TunnelCodecTest, TheGatewayTakesOnlyBodiesThatSplitCleanly) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::vector<std::string>> packets;  // type:payload
  };
  const std::string header = "04 43 00 05 00 00 00 00 00 00 00 01";
  const std::string big(9000, 'b');  // more than the client reads, not refused here
  const Case cases[] = {
      {"an empty body", "", std::vector<std::string>{}},
      {"two packets",
       Bytes("00 0E 04 43 00 03 00 00 00 00 00 00 00 01 41 42"
             "00 0C 04 43 00 05 00 00 00 00 00 00 00 01"),
       std::vector<std::string>{"3:AB", "5:"}},
      {"a large one", Bytes("23 34 " + header) + big, std::vector<std::string>{"5:" + big}},
      {"a byte left over", Bytes("00 0C " + header + "00"), std::nullopt},
      {"L of 11", Bytes("00 0B 04 43 00 05 00 00 00 00 00 00 00"), std::nullopt},
      {"a packet past the end", Bytes("00 0E " + header + "41"), std::nullopt},
      {"fewer bytes than a header", Bytes("00 0C 04 43"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::vector<TunnelPacket>> packets = SplitTunnelPackets(c.body);
    ASSERT_EQ(packets.has_value(), c.packets.has_value());
    if (!packets) continue;
    std::vector<std::string> seen;
    for (const TunnelPacket& packet : *packets) {
      seen.push_back(std::to_string(packet.type) + ":" + std::string(packet.payload));
    }
    EXPECT_EQ(seen, *c.packets);
  }
}

TEST(TunnelCodecTest, ALoginPayloadNamesOneHostAndPortAndNothingElse) {
  const std::optional<TunnelTarget> target = ParseTunnelLogin(Bytes("00 02 68 31 14 46"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->host, "h1");
  EXPECT_EQ(target->port, 5190);
  const char* const refused[] = {
      "",                     // nothing
      "00",                   // half a length
      "00 00 14 46",          // no host
      "00 02 68 31 14",       // half a port
      "00 03 68 31 14 46",    // a host longer than the payload
      "00 02 68 31 14 46 00"  // a byte after the port
  };
  for (const char* hex : refused) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(ParseTunnelLogin(Bytes(hex)));
  }
}

}  // namespace
}  // namespace icq
