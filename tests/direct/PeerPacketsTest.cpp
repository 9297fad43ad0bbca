#include "direct/PeerPackets.h"

#include <gtest/gtest.h>

#include "direct/PeerScramble.h"
#include "support/HexBytes.h"

#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <string>

namespace direct {
namespace {

using icq::TPacketBuffer;
using testsupport::BytesHex;
using testsupport::Hex;

std::string Body(const TPacketBuffer& pkt) {
  return BytesHex(pkt.Buf, pkt.Len);
}

// A packet record left dirty by an earlier packet: every builder must start
// afresh, whatever it is handed.
std::unique_ptr<TPacketBuffer> DirtyPacket() {
  auto pkt = std::make_unique<TPacketBuffer>();
  for (auto& byte : pkt->Buf) byte = 0xCC;
  pkt->Len = 1234;
  return pkt;
}

TEST(PeerHandshakeTest, InitCarriesUinsPortAddressesAndCookie) {
  auto pkt = DirtyPacket();
  BuildInit(*pkt, 123456789, 987654321, 40001, ::inet_addr("81.82.83.84"),
            ::inet_addr("192.168.1.10"), 0x11223344);
  EXPECT_EQ(Body(*pkt),
            Hex("FF"
                "08 00 2B 00"  // version 8, 43 bytes follow
                "15 CD 5B 07"  // receiver 123456789
                "00 00"        //
                "41 9C 00 00"  // port 40001
                "B1 68 DE 3A"  // sender 987654321
                "51 52 53 54"  // 81.82.83.84
                "C0 A8 01 0A"  // 192.168.1.10
                "04"           // connection flags
                "41 9C 00 00"  // port again
                "11 22 33 44"  // cookie, big-endian
                "50 00 00 00 03 00 00 00 00 00 00 00"));
  EXPECT_EQ(pkt->Len, 48);
}

TEST(PeerHandshakeTest, FixedPacketsOfTheHandshake) {
  struct Row {
    const char* name;
    void (*build)(TPacketBuffer&);
    const char* body;
  };
  const Row rows[] = {
      {"init acknowledgement", BuildInitAck, "01 00 00 00"},
      {"second init", BuildInit2,
       "03 0A 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
       "01 00 04 00 00 00 00 00 00 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pkt = DirtyPacket();
    row.build(*pkt);
    EXPECT_EQ(Body(*pkt), Hex(row.body));
  }
}

TEST(PeerMessageTest, MsgHeaderPlacesCommandSequenceAndType) {
  struct Row {
    std::uint16_t command;
    std::uint16_t type;
    std::uint16_t sequence;
    const char* body;
  };
  const Row rows[] = {
      {kPeerMsgMessage, 1, 0xBEEF,
       "02 00 00 00 00 EE 07 0E 00 EF BE 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"},
      {kPeerMsgCancel, 0x1A, 0x0102,
       "02 00 00 00 00 D0 07 0E 00 02 01 00 00 00 00 00 00 00 00 00 00 00 00 1A 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto pkt = DirtyPacket();
    BuildMsgHeader(*pkt, row.command, row.type, row.sequence);
    EXPECT_EQ(Body(*pkt), Hex(row.body));
  }
}

// Scrambled bytes from a separate Python model of the scrambling (written
// from the algorithm's description and the protocol's table), fed with the
// plain layout worked out by hand; r1 and r2 are the two random numbers.
TEST(PeerMessageTest, ScrambledRepliesMatchIndependentVectors) {
  auto pkt = DirtyPacket();
  BuildAckWith(*pkt, 0x1234, 1234, 5678);
  EXPECT_EQ(Body(*pkt), Hex("02 83 68 F1 C0 66 D1 6B 81 FE C4 65 81 00 00 00 00 00 00 00"
                            "00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 FF FF FF 00"));

  // "Away" to a request of type 1000 (0x03E8), sequence 7.
  pkt = DirtyPacket();
  BuildAutoReplyWith(*pkt, "Away", 1000, 7, 3, 200);
  EXPECT_EQ(Body(*pkt), Hex("02 87 12 F1 D7 FA B0 C1 FA 29 B7 CF FA 00 00 00 00 00 00 00"
                            "00 00 00 E8 03 00 00 00 00 05 00 41 77 61 79 00"));
}

// With the random numbers of the running system: whatever they are, the
// peer descrambles the same acknowledgement.
TEST(PeerMessageTest, AckDescramblesToFortyBytesWithItsSequence) {
  for (const std::uint16_t sequence : {0x0000, 0x1234, 0xFFFE, 0x8001}) {
    SCOPED_TRACE(sequence);
    auto pkt = DirtyPacket();
    BuildAck(*pkt, sequence);
    ASSERT_EQ(pkt->Len, 40);
    ASSERT_TRUE(DCDecrypt(pkt->Buf, pkt->Len, 8));
    EXPECT_EQ(pkt->Buf[0], 0x02);
    // From the command word on; bytes 1 to 4 hold the check word.
    EXPECT_EQ(BytesHex(pkt->Buf + 5, 4), Hex("DA 07 0E 00"));
    pkt->Len = 9;
    EXPECT_EQ(icq::PktReadIntLE(*pkt, 2), sequence);
    EXPECT_EQ(BytesHex(pkt->Buf + 11, 29), Hex("00 00 00 00 00 00 00 00 00 00 00 00"
                                               "01 00 00 00 00 00"  // type 1, status, flags
                                               "01 00 00"           // empty text
                                               "00 00 00 00 FF FF FF 00"));  // colours
  }
}

// The reply carries at most 8,158 text bytes: with the 29 bytes before the
// text, its 2-byte length and its terminator the body is then 8,190 bytes,
// the most that a peer's packet buffer takes beside the length prefix.
TEST(PeerMessageTest, AutoReplyTextIsCutToFitOnePacket) {
  struct Row {
    std::size_t textLength;
    std::uint16_t bodyLength;
    const char* lengthField;
  };
  const Row rows[] = {
      {0, 31, "00 00"},      {1, 33, "02 00"},      {100, 132, "65 00"},
      {8158, 8190, "DF 1F"}, {8159, 8190, "DF 1F"}, {20000, 8190, "DF 1F"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.textLength);
    const std::string text(row.textLength, 'x');
    auto pkt = DirtyPacket();
    BuildAutoReply(*pkt, text, 0x03E8, 9);
    ASSERT_EQ(pkt->Len, row.bodyLength);
    ASSERT_TRUE(DCDecrypt(pkt->Buf, pkt->Len, 8));
    EXPECT_EQ(BytesHex(pkt->Buf + 5, 2), Hex("DA 07"));
    EXPECT_EQ(BytesHex(pkt->Buf + 23, 2), Hex("E8 03"));
    EXPECT_EQ(BytesHex(pkt->Buf + 29, 2), Hex(row.lengthField));
    const std::size_t kept = row.bodyLength - 31u - (row.textLength == 0 ? 0u : 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pkt->Buf + 31), kept),
              std::string(kept, 'x'));
    if (row.textLength != 0) {
      EXPECT_EQ(pkt->Buf[row.bodyLength - 1], 0);
    }
  }
}

}  // namespace
}  // namespace direct
