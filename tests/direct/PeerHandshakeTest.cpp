/*
 * Tests three parts of the peer handshake: which step each packet gets in each handshake state,
 * the order in which CheckInit judges an init packet, and that ReadInit gives back the fields
 * BuildInit writes. The In helper reaches a state by replaying the handshake's own transitions.
 * InitAccepted leaves AwaitInit, and Init2Answered then reaches Established. Each table row starts
 * from a fresh handshake or a fresh copy of the good init, so no row depends on another.
 */
#include "direct/PeerHandshake.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "direct/PeerConnection.h"
#include "direct/PeerPackets.h"

namespace direct {
namespace {

using State = PeerHandshake::State;
using Step = PeerHandshake::Step;

PeerHandshake In(State state) {
  PeerHandshake handshake;
  // Every state past AwaitInit needs the init accepted first, and Established also needs Init2
  // answered after it.
  if (state != State::AwaitInit) handshake.InitAccepted();
  if (state == State::Established) handshake.Init2Answered();
  return handshake;
}

// Before the handshake is done only its next packet is taken; anything
// else closes. Afterwards its packets change nothing and the rest goes up.
TEST(PeerHandshakeTest, EachPacketInEachState) {
  // A command that is none of the handshake's packets: it closes before Established and goes up
  // after it.
  constexpr std::uint8_t kOther = 0x42;
  struct Row {
    State state;
    std::uint8_t command;
    // Rows marked empty pass command 0. An empty packet closes in both handshake states and goes
    // up once established.
    bool empty;
    Step step;
  };
  // In AwaitInit2, InitAck and Init2 are the only commands that do not close. An InitAck there is
  // ignored.
  const Row rows[] = {
      {State::AwaitInit, kPeerInit, false, Step::CheckInit},
      {State::AwaitInit, kPeerMessage, false, Step::Close},
      {State::AwaitInit, kPeerInit2, false, Step::Close},
      {State::AwaitInit, kPeerInitAck, false, Step::Close},
      {State::AwaitInit, kOther, false, Step::Close},
      {State::AwaitInit, 0, true, Step::Close},
      {State::AwaitInit2, kPeerInitAck, false, Step::Ignore},
      {State::AwaitInit2, kPeerInit2, false, Step::AnswerInit2},
      {State::AwaitInit2, kPeerInit, false, Step::Close},
      {State::AwaitInit2, kPeerMessage, false, Step::Close},
      {State::AwaitInit2, 0, true, Step::Close},
      {State::Established, kPeerMessage, false, Step::PassUp},
      {State::Established, kOther, false, Step::PassUp},
      {State::Established, 0, true, Step::PassUp},
      {State::Established, kPeerInit, false, Step::Ignore},
      {State::Established, kPeerInit2, false, Step::Ignore},
      {State::Established, kPeerInitAck, false, Step::Ignore},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(In(row.state).StepFor(row.command, row.empty), row.step)
        << "state " << static_cast<int>(row.state) << ", command " << int{row.command}
        << (row.empty ? " (empty)" : "");
  }
}

// The result is in network order, as s_addr holds it. The zeroed in_addr stays 0 if inet_pton
// rejects the text.
std::uint32_t Address(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return address.s_addr;
}

TEST(PeerHandshakeTest, InitChecksInTheirOrder) {
  constexpr std::uint32_t kOwn = 1001;
  TDCPeerInfo peer;
  peer.UIN = 5555;
  peer.Cookie = 0x4D3C2B1A;
  peer.ExternalIP = Address("198.51.100.7");
  peer.InternalIP = Address("10.0.0.7");
  // An init that passes every check: version 8, sent to kOwn by the peer's UIN, both ports the
  // same, flags 4, and the cookie stored in the peer info.
  TPeerInit good;
  good.version = 8;
  good.receiverUIN = kOwn;
  good.senderUIN = 5555;
  good.firstPort = good.secondPort = 4321;
  good.flags = 4;
  good.cookie = peer.Cookie;
  // This is the peer's ExternalIP. The table also accepts the peer's InternalIP as a source, but
  // no other address and not 0.
  const std::uint32_t outside = Address("198.51.100.7");

  struct Row {
    const char* what;
    void (*spoil)(TPeerInit&);
    std::uint32_t from;
    InitVerdict verdict;
  };
  // With a second port of 0x10000 + 4321, the init is still accepted because only the low 16 bits
  // (4321) have to match. The last row shows that flags are checked only after the sender's
  // identity.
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
         // With the version and the cookie both spoiled, OldVersion comes back rather than
         // SecurityIssues, so the version is judged first.
         i.version = 6;
         i.cookie = 0;
       }, outside,
       InitVerdict::OldVersion},
      {"flags 3 from elsewhere", [](TPeerInit& i) { i.flags = 3; }, Address("192.0.2.1"),
       InitVerdict::SecurityIssues},
  };
  for (const Row& row : rows) {
    TPeerInit init = good;
    row.spoil(init);
    EXPECT_EQ(CheckInit(init, peer, kOwn, row.from), row.verdict) << row.what;
  }
}

TEST(PeerHandshakeTest, ReadsTheInitAsBuilt) {
  icq::TPacketBuffer pkt;
  // Version 8 and flags 4 are not passed in, so ReadInit finding them shows that BuildInit writes
  // them itself.
  BuildInit(pkt, 1001, 5555, 4321, Address("127.0.0.1"), Address("127.0.0.1"), 0x1A2B3C4D);
  pkt.Len = 0;
  const TPeerInit init = ReadInit(pkt);
  EXPECT_EQ(init.version, 8u);
  EXPECT_EQ(init.receiverUIN, 1001u);
  EXPECT_EQ(init.senderUIN, 5555u);
  EXPECT_EQ(init.firstPort, 4321u);
  EXPECT_EQ(init.secondPort, 4321u);
  EXPECT_EQ(init.flags, 4u);
  EXPECT_EQ(init.cookie, 0x1A2B3C4Du);
}

}  // namespace
}  // namespace direct
