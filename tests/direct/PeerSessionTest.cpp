// The peer connection without a socket: bytes in, what happened and what to
// send out, every packet written out by hand.
#include "direct/PeerSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/HexBytes.h"

namespace direct {
namespace {

using testsupport::BytesHex;
using testsupport::FromHex;
using testsupport::Hex;

// The session's own UIN, the announced peer it talks to, and a second announced peer used to claim
// another identity.
constexpr std::uint32_t kOwnUIN = 1001;
constexpr std::uint32_t kPeerUIN = 5555;
constexpr std::uint32_t kOtherUIN = 6666;

// Addresses as they lie in memory, network byte order.
constexpr std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return a | b << 8 | c << 16 | static_cast<std::uint32_t>(d) << 24;
}
// These match the two Directory entries. 5555 has distinct outside and inside addresses, and 6666
// has one address used for both.
const std::uint32_t kPeerOutside = Address(198, 51, 100, 7);
const std::uint32_t kPeerInside = Address(10, 0, 0, 7);
const std::uint32_t kOtherOutside = Address(203, 0, 113, 9);

// 5555's init to 1001, on the wire: version 8, port 4321 twice, 198.51.100.7
// and 10.0.0.7, flags 4, the cookie 0x1A2B3C4D big-endian.
constexpr std::string_view kPeerInit =
    "30 00"
    "FF 08 00 2B 00"
    "E9 03 00 00"  // to 1001
    "00 00"
    "E1 10 00 00"  // port 4321
    "B3 15 00 00"  // from 5555
    "C6 33 64 07"  // 198.51.100.7
    "0A 00 00 07"  // 10.0.0.7
    "04"           // flags
    "E1 10 00 00"  // port 4321
    "1A 2B 3C 4D"  // cookie
    "50 00 00 00 03 00 00 00 00 00 00 00";
// Framed with a 2-byte little-endian length: the acknowledgement has a 4-byte body. The second
// init's prefix 0x21 gives a 33-byte body, and the handshake test shows the session answers with
// the same bytes.
constexpr std::string_view kInitAck = "04 00 01 00 00 00";
constexpr std::string_view kInit2 =
    "21 00 03 0A 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
    "01 00 04 00 00 00 00 00 00 00 00 00";
// Our init to 5555: our port 40001 twice, 81.82.83.84 and 192.168.1.10,
// and 5555's announced cookie.
constexpr std::string_view kOwnInit =
    "30 00"
    "FF 08 00 2B 00"
    "B3 15 00 00"  // to 5555
    "00 00"
    "41 9C 00 00"  // port 40001
    "E9 03 00 00"  // from 1001
    "51 52 53 54"  // 81.82.83.84
    "C0 A8 01 0A"  // 192.168.1.10
    "04"
    "41 9C 00 00"
    "1A 2B 3C 4D"
    "50 00 00 00 03 00 00 00 00 00 00 00";
// A framed 7-byte body beginning 02. Events carry the whole frame, length prefix included.
constexpr std::string_view kMessage = "07 00 02 AA BB CC DD EE FF";

// A space follows each part so that the hex of neighbouring parts never runs together.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const std::string_view part : parts) joined.append(part).append(" ");
  return joined;
}

// The init with `hex` written over its body from `offset` on (offsets as
// in the init's table, command byte at 0).
std::string Spoiled(std::size_t offset, std::string_view hex, std::string_view init = kPeerInit) {
  // The 2 skips the length prefix, so offset 15 is the sender UIN, 27 the flags, 28 the second
  // port and 32 the cookie. std::copy does no bounds check, so the patch must end within the init.
  std::vector<std::uint8_t> wire = FromHex(init);
  const std::vector<std::uint8_t> patch = FromHex(hex);
  std::copy(patch.begin(), patch.end(), wire.begin() + 2 + static_cast<std::ptrdiff_t>(offset));
  return BytesHex(wire.data(), wire.size());
}

// Gives the words used after "closed " in rendered lines. "?" covers a value outside the listed
// enumerators.
const char* ReasonName(PeerCloseReason reason) {
  switch (reason) {
    case PeerCloseReason::None:
      return "none";
    case PeerCloseReason::OutOfTurn:
      return "out of turn";
    case PeerCloseReason::UnknownPeer:
      return "unknown peer";
    case PeerCloseReason::OldVersion:
      return "old version";
    case PeerCloseReason::SecurityIssues:
      return "security issues";
    case PeerCloseReason::UnknownFlags:
      return "unknown flags";
    case PeerCloseReason::Overrun:
      return "overrun";
  }
  return "?";
}

// One line per event, bytes in the spelling of Hex().
std::vector<std::string> Render(const std::vector<PeerEvent>& events) {
  // Events are rendered in the order given, so tests compare whole sequences, order included.
  std::vector<std::string> lines;
  for (const PeerEvent& event : events) {
    const std::string bytes = BytesHex(event.bytes.data(), event.bytes.size());
    switch (event.kind) {
      case PeerEvent::Kind::Named:
        lines.push_back("named " + std::to_string(event.uin));
        break;
      case PeerEvent::Kind::Heard:
        lines.push_back("heard " + bytes);
        break;
      case PeerEvent::Kind::Send:
        lines.push_back("send " + bytes);
        break;
      case PeerEvent::Kind::Established:
        lines.push_back("established");
        break;
      case PeerEvent::Kind::Packet:
        lines.push_back("packet " + bytes);
        break;
      case PeerEvent::Kind::Closed:
        lines.push_back(std::string("closed ") + ReasonName(event.reason));
        break;
    }
  }
  return lines;
}

// A directory stub whose Find returns the first announced peer with that UIN, or nullopt. Entries
// list UIN, cookie, outside address and inside address, in that order.
class Directory final : public PeerDirectory {
 public:
  std::optional<AnnouncedPeer> Find(std::uint32_t uin) const override {
    for (const AnnouncedPeer& peer : peers) {
      if (peer.uin == uin) return peer;
    }
    return std::nullopt;
  }

  std::vector<AnnouncedPeer> peers{
      {kPeerUIN, 0x1A2B3C4D, kPeerOutside, kPeerInside},
      {kOtherUIN, 0x11223344, kOtherOutside, kOtherOutside},
  };
};

PeerSession::Config Accepting(std::uint32_t from = kPeerOutside, std::uint32_t expected = 0) {
  PeerSession::Config config;
  config.ownUIN = kOwnUIN;
  config.incoming = true;
  config.expectedPeer = expected;
  config.sourceAddress = from;
  config.ownPort = 40001;
  config.ownExternalIP = Address(81, 82, 83, 84);
  config.ownInternalIP = Address(192, 168, 1, 10);
  return config;
}

// Parses hex, feeds the bytes in one call, and renders the events it returns.
std::vector<std::string> Feed(PeerSession& session, std::string_view hex) {
  const std::vector<std::uint8_t> bytes = FromHex(hex);
  return Render(session.Feed(bytes));
}

using Lines = std::vector<std::string>;

TEST(PeerSessionTest, HandshakeFromTheAcceptingSide) {
  const Directory directory;
  PeerSession session(Accepting(), directory);
  EXPECT_EQ(session.state(), PeerState::AwaitingInit);

  // Only after the init is accepted does the session name the peer, report what it heard, and send
  // the acknowledgement and then its own init, in that order.
  EXPECT_EQ(Feed(session, kPeerInit), (Lines{"named 5555", "heard " + Hex(kPeerInit),
                                             "send " + Hex(kInitAck), "send " + Hex(kOwnInit)}));
  EXPECT_EQ(session.state(), PeerState::AwaitingInit2);
  EXPECT_EQ(session.peerUIN(), kPeerUIN);

  // The peer's acknowledgement is only reported and triggers no reply. The second init is echoed
  // and completes the handshake.
  EXPECT_EQ(Feed(session, kInitAck), Lines{"heard " + Hex(kInitAck)});
  EXPECT_EQ(Feed(session, kInit2),
            (Lines{"heard " + Hex(kInit2), "send " + Hex(kInit2), "established"}));
  EXPECT_TRUE(session.Established());

  // Once established, a packet is passed on as Packet rather than Heard.
  EXPECT_EQ(Feed(session, kMessage), Lines{"packet " + Hex(kMessage)});
  EXPECT_EQ(session.reason(), PeerCloseReason::None);
}

// Before the handshake is done only its next packet is taken; anything
// else closes without a word. Afterwards its packets change nothing and
// the rest goes to the client.
TEST(PeerSessionTest, EachPacketInEachState) {
  // The second entry holds both remaining packets. Feeding one entry leaves the session awaiting
  // the second init, and feeding two completes the handshake.
  const std::string handshake[] = {std::string(kPeerInit), Join({kInitAck, kInit2})};
  struct Row {
    int handshakePackets;  // of the peer's handshake fed before
    std::string_view packet;
    Lines lines;
  };
  const std::string outOfTurn = "closed out of turn";
  // "01 00 42" is a frame with a 1-byte body and "00 00" a frame with an empty body. Both are
  // complete frames, so only their turn decides.
  const Row rows[] = {
      {0, kMessage, {outOfTurn}},
      {0, kInit2, {outOfTurn}},
      {0, kInitAck, {outOfTurn}},
      {0, "01 00 42", {outOfTurn}},
      {0, "00 00", {outOfTurn}},
      {1, kInitAck, {"heard " + Hex(kInitAck)}},
      {1, kPeerInit, {outOfTurn}},
      {1, kMessage, {outOfTurn}},
      {1, "00 00", {outOfTurn}},
      {2, kMessage, {"packet " + Hex(kMessage)}},
      {2, "01 00 42", {"packet 01 00 42"}},
      {2, "00 00", {"packet 00 00"}},
      {2, kPeerInit, {"heard " + Hex(kPeerInit)}},
      {2, kInit2, {"heard " + Hex(kInit2)}},
      {2, kInitAck, {"heard " + Hex(kInitAck)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.handshakePackets) + " before " + std::string(row.packet));
    const Directory directory;
    PeerSession session(Accepting(), directory);
    // The events of the handshake packets are dropped; only the row's packet is checked.
    for (int i = 0; i < row.handshakePackets; ++i) Feed(session, handshake[i]);
    EXPECT_EQ(Feed(session, row.packet), row.lines);
    // A closed session takes nothing more.
    if (session.state() == PeerState::Closed) {
      EXPECT_EQ(session.reason(), PeerCloseReason::OutOfTurn);
      // After a close, even a whole valid handshake and a message yield no events.
      EXPECT_EQ(Feed(session, Join({kPeerInit, kInitAck, kInit2, kMessage})), Lines{});
    }
  }
}

// Each init is refused before anything is sent, not even the
// acknowledgement, and the session takes nothing more.
TEST(PeerSessionTest, InitRefusals) {
  struct Row {
    const char* what;
    std::string init;
    std::uint32_t from;
    std::uint32_t expected;  // the peer the connection is for; 0: any
    PeerCloseReason reason;
  };
  // Patches are little-endian: 61 1E is 7777, EA 03 is 1002, E2 10 is 4322 and 0A 1A is 6666. An
  // unannounced UIN gives UnknownPeer when any peer is expected, but SecurityIssues when 5555 is
  // expected. An expected peer never announced gives UnknownPeer even for a valid init. Flags 3
  // from a wrong address gives SecurityIssues, so identity is checked before flags.
  const Row rows[] = {
      {"from a UIN never announced", Spoiled(15, "61 1E 00 00"), kPeerOutside, 0,
       PeerCloseReason::UnknownPeer},
      {"version 6", Spoiled(1, "06 00"), kPeerOutside, 0, PeerCloseReason::OldVersion},
      {"version 6 and a wrong cookie", Spoiled(32, "00 00 00 00", Spoiled(1, "06 00")),
       kPeerOutside, 0, PeerCloseReason::OldVersion},
      {"not for us", Spoiled(5, "EA 03 00 00"), kPeerOutside, 0, PeerCloseReason::SecurityIssues},
      {"ports differ", Spoiled(28, "E2 10 00 00"), kPeerOutside, 0,
       PeerCloseReason::SecurityIssues},
      {"wrong cookie", Spoiled(32, "1A 2B 3C 4C"), kPeerOutside, 0,
       PeerCloseReason::SecurityIssues},
      {"cookie in the other byte order", Spoiled(32, "4D 3C 2B 1A"), kPeerOutside, 0,
       PeerCloseReason::SecurityIssues},
      {"from an address never announced", std::string(kPeerInit), Address(198, 51, 100, 8), 0,
       PeerCloseReason::SecurityIssues},
      {"from an unknown address", std::string(kPeerInit), 0, 0, PeerCloseReason::SecurityIssues},
      {"flags 3", Spoiled(27, "03"), kPeerOutside, 0, PeerCloseReason::UnknownFlags},
      {"flags 3 from elsewhere", Spoiled(27, "03"), kOtherOutside, 0,
       PeerCloseReason::SecurityIssues},
      // For 5555 alone, an init that claims to be 6666 with everything else
      // of 5555's: announced, but not the peer this connection is for.
      {"another peer than the one expected", Spoiled(15, "0A 1A 00 00"), kPeerOutside, kPeerUIN,
       PeerCloseReason::SecurityIssues},
      {"the one expected, from its inside address", std::string(kPeerInit), kPeerInside, kPeerUIN,
       PeerCloseReason::None},
      {"from a UIN never announced, for 5555", Spoiled(15, "61 1E 00 00"), kPeerOutside, kPeerUIN,
       PeerCloseReason::SecurityIssues},
      {"for an expected peer never announced", std::string(kPeerInit), kPeerOutside, 7777,
       PeerCloseReason::UnknownPeer},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Directory directory;
    PeerSession session(Accepting(row.from, row.expected), directory);
    const Lines lines = Feed(session, row.init);
    // An accepted row needs only the first line; the handshake test checks the rest.
    if (row.reason == PeerCloseReason::None) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), "named 5555");
      EXPECT_EQ(session.state(), PeerState::AwaitingInit2);
      continue;
    }
    EXPECT_EQ(lines, Lines{std::string("closed ") + ReasonName(row.reason)});
    EXPECT_EQ(session.state(), PeerState::Closed);
    EXPECT_EQ(session.reason(), row.reason);
    // A refused init names nobody, so peerUIN keeps its initial 0.
    EXPECT_EQ(session.peerUIN(), 0u);
    EXPECT_EQ(Feed(session, Join({kPeerInit, kInitAck, kInit2})), Lines{});
  }
}

// Packets cut anywhere, several in one piece: the same events as one by
// one.
TEST(PeerSessionTest, PiecesOfAnySizeGiveTheSameEvents) {
  // 111 bytes: 50 for the init, 6 for the ack, 35 for the second init, then 9, 2 and 9. They give
  // 4 + 1 + 3 + 1 + 1 + 1 = 11 events.
  const std::vector<std::uint8_t> stream =
      FromHex(Join({kPeerInit, kInitAck, kInit2, kMessage, "00 00", kMessage}));
  const Directory directory;
  PeerSession whole(Accepting(), directory);
  const Lines expected = Render(whole.Feed(stream));
  ASSERT_EQ(expected.size(), 11u);
  EXPECT_EQ(expected.back(), "packet " + Hex(kMessage));
  // Pieces of 1 to 3 bytes split the length prefixes. Pieces of 49 to 51 end just before, at and
  // just after the end of the 50-byte init frame.
  for (const std::size_t piece : {1u, 2u, 3u, 49u, 50u, 51u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    PeerSession session(Accepting(), directory);
    Lines lines;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::span<const std::uint8_t> bytes(stream);
      // The last piece is cut to the bytes left, so subspan never runs past the stream.
      const Lines more =
          Render(session.Feed(bytes.subspan(at, std::min(piece, stream.size() - at))));
      lines.insert(lines.end(), more.begin(), more.end());
    }
    EXPECT_EQ(lines, expected);
  }
}

// A length prefix beyond 8,190 closes the session as soon as it is read,
// in any state; 8,190 itself is a packet.
TEST(PeerSessionTest, ALengthBeyondTheBufferClosesAtItsPrefix) {
  const Directory directory;
  PeerSession first(Accepting(), directory);
  // FF FF announces 65535 bytes. The session closes on the prefix alone, even before the
  // handshake.
  EXPECT_EQ(Feed(first, "FF FF"), Lines{"closed overrun"});
  EXPECT_EQ(first.reason(), PeerCloseReason::Overrun);

  PeerSession session(Accepting(), directory);
  Feed(session, Join({kPeerInit, kInitAck, kInit2}));
  // The prefix FE 1F is 8190, the largest accepted, and the event holds the frame with its prefix.
  // FF 1F is 8191, so the next frame closes at its prefix, and nothing is taken after that.
  std::vector<std::uint8_t> largest(2 + 8190, 0x5A);
  largest[0] = 0xFE;
  largest[1] = 0x1F;
  const std::vector<PeerEvent> events = session.Feed(largest);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, PeerEvent::Kind::Packet);
  EXPECT_EQ(events[0].bytes, largest);
  EXPECT_EQ(Feed(session, "FF 1F 02"), Lines{"closed overrun"});
  EXPECT_EQ(Feed(session, kMessage), Lines{});
}

TEST(PeerSessionTest, WhatIsSentCarriesItsLengthFirst) {
  const std::vector<std::uint8_t> body = FromHex("02 AA BB");
  // The body's length, 3, goes first as 2 little-endian bytes.
  const std::vector<std::uint8_t> wire = FramePeerPacket(body);
  EXPECT_EQ(BytesHex(wire.data(), wire.size()), Hex("03 00 02 AA BB"));
  // A body beyond 8,190 bytes is cut to that length, its prefix with it.
  const std::vector<std::uint8_t> longest = FramePeerPacket(std::vector<std::uint8_t>(8191, 1));
  ASSERT_EQ(longest.size(), 8192u);
  EXPECT_EQ(BytesHex(longest.data(), 2), Hex("FE 1F"));
}

}  // namespace
}  // namespace direct
