/*
 * Checks CheckInit's verdict on one valid init from announced peer 5555 and on spoiled copies of
 * it, then checks that ReadInit gives back the fields BuildInit wrote. Each row copies the good
 * init, applies the row's spoil function, and compares the verdict for own UIN 1001 and the row's
 * source address. The rows also fix which check wins when two fail. The last test reads a cut copy
 * and expects the fields past the cut to be 0.
 */
#include "direct/PeerInit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "direct/PeerPackets.h"

namespace direct {
namespace {

// Gives the address in network byte order, as inet_pton stores it in s_addr. The struct is
// zero-initialised first, so no bytes are left unset.
std::uint32_t Address(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return address.s_addr;
}

TEST(PeerInitTest, InitChecksInTheirOrder) {
  constexpr std::uint32_t kOwn = 1001;
  AnnouncedPeer peer;
  peer.uin = 5555;
  peer.cookie = 0x4D3C2B1A;
  peer.externalIP = Address("198.51.100.7");
  peer.internalIP = Address("10.0.0.7");
  TPeerInit good;
  good.version = 8;
  good.receiverUIN = kOwn;
  good.senderUIN = 5555;
  // Both port fields carry 4321. The row for a second port of 0x10000 + 4321 is still accepted, so
  // only the low 16 bits are compared.
  good.firstPort = good.secondPort = 4321;
  good.flags = 4;
  good.cookie = peer.cookie;
  const std::uint32_t outside = Address("198.51.100.7");

  struct Row {
    const char* what;
    void (*spoil)(TPeerInit&);
    std::uint32_t from;
    InitVerdict verdict;
  };
  const Row rows[] = {
      {"good, from outside", [](TPeerInit&) {}, outside, InitVerdict::Accepted},
      {"good, from inside", [](TPeerInit&) {}, Address("10.0.0.7"), InitVerdict::Accepted},
      {"ports equal in their low 16 bits", [](TPeerInit& i) { i.secondPort = 0x10000 + 4321; },
       outside, InitVerdict::Accepted},
      {"from elsewhere", [](TPeerInit&) {}, Address("198.51.100.8"), InitVerdict::SecurityIssues},
      {"address unknown", [](TPeerInit&) {}, 0, InitVerdict::SecurityIssues},
      {"wrong cookie", [](TPeerInit& i) { i.cookie ^= 0x100; }, outside,
       InitVerdict::SecurityIssues},
      {"not for us", [](TPeerInit& i) { i.receiverUIN = 1002; }, outside,
       InitVerdict::SecurityIssues},
      {"another sender", [](TPeerInit& i) { i.senderUIN = 5556; }, outside,
       InitVerdict::SecurityIssues},
      {"ports differ", [](TPeerInit& i) { i.secondPort = 4322; }, outside,
       InitVerdict::SecurityIssues},
      {"flags 3", [](TPeerInit& i) { i.flags = 3; }, outside, InitVerdict::UnknownFlags},
      {"version 6", [](TPeerInit& i) { i.version = 6; }, outside, InitVerdict::OldVersion},
      // The version is looked at first, then who it is, then the flags.
      {"version 6 and wrong cookie", [](TPeerInit& i) {
         i.version = 6;
         i.cookie = 0;
       }, outside,
       InitVerdict::OldVersion},
      {"flags 3 from elsewhere", [](TPeerInit& i) { i.flags = 3; }, Address("192.0.2.1"),
       InitVerdict::SecurityIssues},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh copy of the good init, so spoils never build up from row to
    // row.
    TPeerInit init = good;
    row.spoil(init);
    // The row's label is streamed into the failure message, so a failing row names itself.
    EXPECT_EQ(CheckInit(init, peer, kOwn, row.from), row.verdict) << row.what;
  }
}

TEST(PeerInitTest, ReadsTheInitAsBuilt) {
  icq::TPacketBuffer pkt;
  BuildInit(pkt, 1001, 5555, 4321, Address("127.0.0.1"), Address("127.0.0.1"), 0x1A2B3C4D);
  const TPeerInit init = ReadInit({pkt.Buf, pkt.Len});
  EXPECT_EQ(init.version, 8u);
  EXPECT_EQ(init.receiverUIN, 1001u);
  EXPECT_EQ(init.senderUIN, 5555u);
  EXPECT_EQ(init.firstPort, 4321u);
  EXPECT_EQ(init.secondPort, 4321u);
  // BuildInit writes flags 4 and both ports itself, the same values the good init above uses.
  EXPECT_EQ(init.flags, 4u);
  EXPECT_EQ(init.cookie, 0x1A2B3C4Du);

  // Cut short after the sender's address: what is missing reads as 0.
  const TPeerInit cut = ReadInit({pkt.Buf, 20});
  // The sender UIN lies at body bytes 15 to 18 and fits within the 20 bytes. Flags at 27, the
  // second port at 28 and the cookie at 32 lie past the cut, so they read as 0.
  EXPECT_EQ(cut.senderUIN, 5555u);
  EXPECT_EQ(cut.flags, 0u);
  EXPECT_EQ(cut.secondPort, 0u);
  EXPECT_EQ(cut.cookie, 0u);
}

}  // namespace
}  // namespace direct
