/*
 * Tests the sign-on packet builders and the registration-reply parser byte for byte. Each builder
 * test hands a builder a packet record and a sequence number, then compares the hex of the
 * record's first Len bytes with a whole expected packet and checks that the number went up by
 * exactly one. Dirty records prove that builders ignore what the record held before. ParseNewUIN
 * is fed a SNAC placed directly in a zeroed record, with no FLAP header.
 */
#include "client/LoginPackets.h"

#include <gtest/gtest.h>

#include "support/HexBytes.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace icq {
namespace {

using testsupport::BytesHex;
using testsupport::FromHex;
using testsupport::Hex;

// The ASCII text as hex, to splice a readable text into an expected packet.
std::string TextHex(std::string_view text) {
  // The view's chars are reinterpreted as bytes, so any byte above 0x7F comes out as its unsigned
  // hex pair.
  return BytesHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string Sent(const TPacketBuffer& pkt) {
  // Only the first Len bytes count as sent, so stale bytes beyond them never affect a comparison.
  return BytesHex(pkt.Buf, pkt.Len);
}

// A packet record left dirty by an earlier packet: every builder must start
// afresh, whatever it is handed.
std::unique_ptr<TPacketBuffer> DirtyPacket() {
  auto pkt = std::make_unique<TPacketBuffer>();
  // A builder that relied on zeroed bytes or added to the old Len (1234) would show up in the hex
  // comparison.
  for (auto& byte : pkt->Buf) byte = 0xCC;
  pkt->Len = 1234;
  return pkt;
}

// These 51 bytes match the 0x33 length in the expected TLV 0x0003 header.
const std::string kClientName = "ICQ Inc. - Product of ICQ (TM).2003b.5.56.1.3916.85";

TEST(LoginRequestTest, CarriesUinScrambledPasswordAndClientIdentity) {
  auto pkt = DirtyPacket();
  std::uint16_t seq = 0x1234;
  BuildLoginRequest(*pkt, seq, 12345678, "secret");

  // The FLAP header carries the sequence number as it was on entry (0x1234); its data length 0x83
  // = 131 is 125 fixed bytes plus 6 for "secret".
  const std::string expected =
      Hex("2A 01 12 34 00 83  00 00 00 01"
          "00 01 00 08 31 32 33 34 35 36 37 38"
          "00 02 00 06 80 43 E2 B6 5C F2"
          "00 03 00 33" +
          TextHex(kClientName) +
          "00 16 00 02 01 0A"
          "00 17 00 02 00 05"
          "00 18 00 02 00 25"
          "00 19 00 02 00 01"
          "00 1A 00 02 0E 90"
          "00 14 00 04 00 00 00 55"
          "00 0F 00 02 65 6E"
          "00 0E 00 02 75 73");
  EXPECT_EQ(Sent(*pkt), expected);
  EXPECT_EQ(seq, 0x1235);
}

TEST(LoginRequestTest, PasswordTlvHasThePasswordsLength) {
  struct Row {
    std::string password;
    const char* tlv;
  };
  const Row rows[] = {
      {"password", "00 02 00 08 83 47 F2 B7 4E E9 A9 F6"},
      {"", "00 02 00 00"},
      // Beyond the 16-byte table the scrambling starts over at its first byte.
      {"abcdefghijklmnopq", "00 02 00 11 92 44 E2 A0 5C E0 BC FA 18 C9 D2 8A 3E 14 FA 0C 82"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password);
    TPacketBuffer pkt{};
    std::uint16_t seq = 0;
    BuildLoginRequest(pkt, seq, 12345678, row.password);

    // The UIN TLV is 4 header bytes plus the 8 digits of 12345678, so the password TLV starts at
    // byte 22.
    constexpr std::size_t kPasswordTlv = 6 + 4 + 12;  // FLAP header, version, UIN TLV
    const std::string tlv = Hex(row.tlv);
    EXPECT_EQ(BytesHex(pkt.Buf + kPasswordTlv, 4 + row.password.size()), tlv);
    // The client identity still follows, and the FLAP length counts it all.
    EXPECT_EQ(BytesHex(pkt.Buf + kPasswordTlv + 4 + row.password.size(), 4), Hex("00 03 00 33"));
    // For "password" this gives 133 data bytes and a Len of 139; for the empty password, 125 and
    // 131.
    const std::size_t dataLength = 125 + row.password.size();
    EXPECT_EQ(pkt.Len, 6 + dataLength);
    EXPECT_EQ(pkt.Buf[4] * 256 + pkt.Buf[5], dataLength);
  }
}

TEST(LoginRequestTest, UinIsDecimalText) {
  TPacketBuffer pkt{};
  std::uint16_t seq = 0;
  BuildLoginRequest(pkt, seq, 4294967295u, "");
  // Offset 10 skips the FLAP header and the version. The largest 32-bit UIN needs 10 digits, so
  // the length is 0x0A and 14 bytes are compared.
  EXPECT_EQ(BytesHex(pkt.Buf + 10, 14), Hex("00 01 00 0A" + TextHex("4294967295")));
}

TEST(SignOnPacketsTest, CookiePacketCarriesTheCookieUnchanged) {
  struct Row {
    std::string cookie;
    const char* expected;
  };
  const Row rows[] = {
      {std::string("\x01\x02\xFF\x00", 4), "2A 01 00 07 00 0C 00 00 00 01 00 06 00 04 01 02 FF 00"},
      {"", "2A 01 00 07 00 08 00 00 00 01 00 06 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    auto pkt = DirtyPacket();
    std::uint16_t seq = 7;
    BuildCookiePacket(*pkt, seq, row.cookie);
    EXPECT_EQ(Sent(*pkt), Hex(row.expected));
    EXPECT_EQ(seq, 8);
  }
}

TEST(SignOnPacketsTest, SignOffIsAnEmptyChannelFourFlap) {
  auto pkt = DirtyPacket();
  std::uint16_t seq = 0xFFFF;
  BuildSignOff(*pkt, seq);
  // The header shows FF FF, the number before the increment, and the increment then wraps the
  // counter to 0.
  EXPECT_EQ(Sent(*pkt), Hex("2A 04 FF FF 00 00"));
  EXPECT_EQ(seq, 0);
}

using Builder = void (*)(TPacketBuffer&, std::uint16_t&);

struct HandshakeRow {
  const char* name;
  Builder build;
  const char* expected;  // the whole packet, sent with sequence number 0x0102
};

const HandshakeRow kHandshake[] = {
    {"family versions", BuildFamilyVersions,
     "2A 02 01 02 00 32  00 01 00 17 00 00 00 00 00 00"
     "00 01 00 03  00 13 00 02  00 02 00 01  00 03 00 01  00 15 00 01"
     "00 04 00 01  00 06 00 01  00 09 00 01  00 0A 00 01  00 0B 00 01"},
    {"rate request", BuildRateRequest, "2A 02 01 02 00 0A  00 01 00 06 00 00 00 00 00 00"},
    {"rate acknowledgement", BuildRateAck,
     "2A 02 01 02 00 14  00 01 00 08 00 00 00 00 00 00  00 01 00 02 00 03 00 04 00 05"},
    {"message parameters", BuildMessageParameters,
     "2A 02 01 02 00 1A  00 04 00 02 00 00 00 00 00 00"
     "00 00  00 00 00 03  1F 40  03 E7  03 E7  00 00 00 00"},
    {"own information request", BuildOwnInfoRequest,
     "2A 02 01 02 00 0A  00 01 00 0E 00 00 00 00 00 00"},
    {"location rights request", BuildLocationRightsRequest,
     "2A 02 01 02 00 0A  00 02 00 02 00 00 00 00 00 00"},
    {"contact-list rights request", BuildContactRightsRequest,
     "2A 02 01 02 00 0A  00 03 00 02 00 00 00 00 00 00"},
    {"message parameters request", BuildMessageParametersRequest,
     "2A 02 01 02 00 0A  00 04 00 04 00 00 00 00 00 00"},
    {"privacy rights request", BuildPrivacyRightsRequest,
     "2A 02 01 02 00 0A  00 09 00 02 00 00 00 00 00 00"},
    {"capabilities", BuildCapabilities,
     "2A 02 01 02 00 4E  00 02 00 04 00 00 00 00 00 00  00 05 00 40"
     "09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00"
     "97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92"
     "2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF"
     "09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00"},
    {"client ready", BuildClientReady,
     "2A 02 01 02 00 5A  00 01 00 02 00 00 00 00 00 00"
     "00 01 00 03 01 10 04 7B"
     "00 13 00 02 01 10 04 7B"
     "00 02 00 01 01 01 04 7B"
     "00 03 00 01 01 10 04 7B"
     "00 15 00 01 01 10 04 7B"
     "00 04 00 01 01 10 04 7B"
     "00 06 00 01 01 10 04 7B"
     "00 09 00 01 01 10 04 7B"
     "00 0A 00 01 01 10 04 7B"
     "00 0B 00 01 01 10 04 7B"},
};

TEST(HandshakeTest, EverySnacHasItsExactBytes) {
  for (const HandshakeRow& row : kHandshake) {
    SCOPED_TRACE(row.name);
    auto pkt = DirtyPacket();
    std::uint16_t seq = 0x0102;
    row.build(*pkt, seq);
    // Every row's FLAP header carries 01 02, the number the builder was handed; the SNAC-only rows
    // have a data length of 0x0A, the bare 10-byte SNAC header.
    EXPECT_EQ(Sent(*pkt), Hex(row.expected));
    EXPECT_EQ(seq, 0x0103);
  }
}

TEST(HandshakeTest, ConsecutivePacketsCarryConsecutiveSequenceNumbers) {
  std::uint16_t seq = 41;
  TPacketBuffer pkt{};
  std::vector<std::string> headers;
  // One record is reused without clearing, so each builder must overwrite the header itself. 41,
  // 42 and 43 appear as 0x29, 0x2A and 0x2B, on channel 2 for the SNACs and channel 4 for the
  // sign-off.
  for (Builder build : {BuildRateAck, BuildMessageParameters, BuildSignOff}) {
    build(pkt, seq);
    headers.push_back(BytesHex(pkt.Buf, 4));
  }
  EXPECT_EQ(headers,
            (std::vector<std::string>{Hex("2A 02 00 29"), Hex("2A 02 00 2A"), Hex("2A 04 00 2B")}));
  EXPECT_EQ(seq, 44);
}

TEST(RegistrationTest, RequestIsOneChannelOnePacketWithTheSnac) {
  struct Row {
    std::string password;
    const char* expected;
  };
  const Row rows[] = {
      {"abc",
       "2A 01 00 05 00 48  00 00 00 01  00 17 00 04 00 00 00 00 00 00  00 01 00 36"
       "00 00 00 00  28 00 03 00  00 00 00 00  00 00 00 00  9E 27 00 00  9E 27 00 00"
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       "04 00 61 62 63 00"
       "9E 27 00 00  00 00  03 02"},
      {"",
       "2A 01 00 05 00 44  00 00 00 01  00 17 00 04 00 00 00 00 00 00  00 01 00 32"
       "00 00 00 00  28 00 03 00  00 00 00 00  00 00 00 00  9E 27 00 00  9E 27 00 00"
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       "00 00"
       "9E 27 00 00  00 00  03 02"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password);
    auto pkt = DirtyPacket();
    std::uint16_t seq = 5;
    BuildRegistrationRequest(*pkt, seq, row.password);
    EXPECT_EQ(Sent(*pkt), Hex(row.expected));
    EXPECT_EQ(seq, 6);
  }
}

TEST(RegistrationTest, NewUinIsReadAtOffsetFortySixOfTheSnacData) {
  std::string filler;  // 44 bytes between the result word and the UIN
  for (int i = 0; i < 44; ++i) filler += "EE ";
  struct Row {
    const char* name;
    std::string body;
    std::optional<std::uint32_t> uin;
  };
  // The result word takes 2 bytes and the filler 44, so the UIN starts at offset 46. The bytes 4E
  // 61 BC 00, read little-endian, are 0x00BC614E = 12345678. Only a result of 1 yields a UIN.
  const Row rows[] = {
      {"registered", "00 01" + filler + "4E 61 BC 00", 12345678u},
      {"refused result", "00 02" + filler + "4E 61 BC 00", std::nullopt},
      {"zero result", "00 00" + filler + "4E 61 BC 00", std::nullopt},
      // The reply ends before the UIN: the missing bytes are the zeros of
      // the cleared record.
      {"cut short", "00 01 EE EE", 0u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pkt = std::make_unique<TPacketBuffer>();
    *pkt = TPacketBuffer{};
    // The record is zeroed before the copy, so the "cut short" row reads zeros past its last byte
    // and parses as UIN 0 rather than as garbage.
    const auto bytes = FromHex("00 17 00 05 00 00 00 00 00 00" + row.body);
    std::copy(bytes.begin(), bytes.end(), pkt->Buf);
    pkt->Len = 10;
    EXPECT_EQ(ParseNewUIN(*pkt), row.uin);
  }
}

}  // namespace
}  // namespace icq
