// The test peer checked against byte layouts written out from the protocol's
// tables, against scrambled vectors computed outside this code, and against
// itself across a loopback connection.
#include "support/TestPeer.h"

#include "support/HexBytes.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::FromHex;
using testsupport::Hex;
using testsupport::Init;
using testsupport::TestPeer;

constexpr auto kDeadline = 10s;

std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  return testsupport::BytesHex(bytes.data(), bytes.size());
}

// --- Packet layouts ---------------------------------------------------------

Init SampleInit() {
  Init init;
  init.receiverUin = 123456789;  // 07 5B CD 15
  init.port = 50000;             // C3 50
  init.senderUin = 987654321;    // 3A DE 68 B1
  init.externalIp = {10, 0, 0, 1};
  init.internalIp = {192, 168, 1, 2};
  init.port2 = 50001;  // differs from the first port, so that a swap shows
  init.cookie = 0x11223344;
  return init;
}

TEST(TestPeerPackets, HandshakeBodiesAreTheTablesByteForByte) {
  // Written from the init table, one field a group.
  EXPECT_EQ(HexOf(testsupport::InitBody(SampleInit())),
            Hex("FF  08 00  2B 00  15 CD 5B 07  00 00  50 C3 00 00  B1 68 DE 3A"
                "  0A 00 00 01  C0 A8 01 02  04  51 C3 00 00  11 22 33 44"
                "  50 00 00 00  03 00 00 00  00 00 00 00"));
  EXPECT_EQ(HexOf(testsupport::InitAckBody()), Hex("01 00 00 00"));
  EXPECT_EQ(HexOf(testsupport::Init2Body()),
            Hex("03  0A 00 00 00  01 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00"
                "  01 00 04 00  00 00 00 00  00 00 00 00"));

  const auto parsed = testsupport::ParseInit(testsupport::InitBody(SampleInit()));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(*parsed == SampleInit());
  auto shortInit = testsupport::InitBody(SampleInit());
  shortInit.pop_back();
  EXPECT_FALSE(testsupport::ParseInit(shortInit));
  EXPECT_FALSE(testsupport::ParseInit(testsupport::InitAckBody()));
}

TEST(TestPeerPackets, MessageBodiesFollowTheMessageTable) {
  EXPECT_EQ(HexOf(testsupport::MessageBody(2030, 1, 0x1234, "Hello, peer")),
            Hex("02  00 00 00 00  EE 07  0E 00  34 12  00 00 00 00 00 00 00 00 00 00 00 00"
                "  01 00  00 00  00 00  0C 00 48 65 6C 6C 6F 2C 20 70 65 65 72 00"
                "  00 00 00 00  FF FF FF 00"));
  // The acknowledgement as clients send it: 40 bytes.
  EXPECT_EQ(HexOf(testsupport::MessageBody(2010, 1, 7, "")),
            Hex("02  00 00 00 00  DA 07  0E 00  07 00  00 00 00 00 00 00 00 00 00 00 00 00"
                "  01 00  00 00  00 00  01 00 00  00 00 00 00  FF FF FF 00"));
  // Other types carry no colours; status and flags land in their own fields.
  EXPECT_EQ(HexOf(testsupport::MessageBody(2010, 0x03E8, 9, "away", 0x0102, 0x0304)),
            Hex("02  00 00 00 00  DA 07  0E 00  09 00  00 00 00 00 00 00 00 00 00 00 00 00"
                "  E8 03  02 01  04 03  05 00 61 77 61 79 00"));
}

// Reads an extended message the way a receiver does: fixed skips between the
// length-prefixed name and data, then the file request's fields.
TEST(TestPeerPackets, ExtendedFileRequestReadsBackWithTheReceiversSkips) {
  const std::vector<std::uint8_t> body = testsupport::ExtendedMessageBody(
      0x0A0B, "File", "holiday \xFE photos",
      testsupport::FileRequestTail(0x1F90, "beach.jpg", 0x00012345));
  std::size_t at = 0;
  const auto need = [&](std::size_t count) {
    if (at + count > body.size()) throw std::out_of_range{"past the end at " + std::to_string(at)};
  };
  const auto u8 = [&] {
    need(1);
    return std::uint32_t{body[at++]};
  };
  // Each read in a statement of its own: the operands of | are unsequenced.
  const auto le16 = [&] {
    const std::uint32_t low = u8();
    return low | u8() << 8;
  };
  const auto le32 = [&] {
    const std::uint32_t low = le16();
    return low | le16() << 16;
  };
  const auto bytes = [&](std::size_t count) {
    need(count);
    std::string out(body.begin() + static_cast<std::ptrdiff_t>(at),
                    body.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    return out;
  };
  try {
    EXPECT_EQ(u8(), 0x02u);
    at = 5;
    EXPECT_EQ(le16(), 2030u);
    at = 9;
    EXPECT_EQ(le16(), 0x0A0Bu);
    at = 23;
    EXPECT_EQ(le16(), 0x1Au);
    EXPECT_EQ(HexOf({body.begin() + 25, body.begin() + 32}), Hex("00 00  00 00  01 00 00"))
        << "status, flags and an empty text";
    at += 27;
    EXPECT_EQ(bytes(le32()), "File");
    at += 19;
    EXPECT_EQ(bytes(le32()), "holiday \xFE photos");
    const std::uint32_t portHigh = u8();
    EXPECT_EQ(portHigh << 8 | u8(), 0x1F90u) << "port, big-endian";
    at += 2;
    const std::uint32_t m = le16();
    EXPECT_EQ(m, 10u) << "the name's length counts its terminator";
    EXPECT_EQ(bytes(m - 1), "beach.jpg");
    EXPECT_EQ(u8(), 0u);
    EXPECT_EQ(le32(), 0x00012345u);
    EXPECT_EQ(at, body.size());
  } catch (const std::out_of_range& e) {
    ADD_FAILURE() << e.what();
  }
}

// --- Scrambling ---------------------------------------------------------------

std::vector<std::uint8_t> Pattern(std::size_t bodySize) {
  std::vector<std::uint8_t> body{0x02};
  for (std::size_t i = 0; i + 1 < bodySize; ++i)
    body.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return body;
}

// Computed with a throwaway Python script written from the scrambling steps
// and the table/multiplier of the protocol constants (not from this code):
// the check code and the scrambled first quarter. Bytes past the prefix are
// left as they were.
struct KnownAnswer {
  const char* name;
  std::vector<std::uint8_t> plain;
  std::uint16_t r1, r2;
  const char* scrambledPrefix;
};

TEST(TestPeerScrambling, MatchesVectorsComputedElsewhere) {
  const KnownAnswer rows[] = {
      // 51-byte plain message "Hello, peer", sequence 0x1234: X = 44, Y = 178,
      // check C2F15C83; words at 0, 4, 8, 12 of S scrambled.
      {"short message", testsupport::MessageBody(2030, 1, 0x1234, "Hello, peer"), 1234, 5678,
       "02 83 5C F1 C2 DA B2 CF F4 76 A7 C1 F4 3B B5 C1 F4 00 00 00"},
      // 301 bytes (0x02, then byte i = 7i + 3): n >= 255, so X = 10 + r1 mod
      // 245 = 85; Y = 219; check 4A84C4BC; words up to 72 scrambled.
      {"long packet", Pattern(301), 65000, 219,
       "02 BC C4 84 4A E2 F0 4B 41 30 95 2F 25 53 89 03 19 7C AD E7 FD 9C 41 FB D1 17 64 DF B5 3A"
       " 18 B3 A9 ED 3D 97 8D F5 D1 6B 61 15 F5 4F 45 3F E9 23 39 56 8D 07 1D 61 A1 1B F1 8E 45 FF"
       " D5 5A 78 D3 C9 CA 1D B7 AD DF 31 8B 81 04 D4 6F 65 17 1E 25"},
  };
  for (const KnownAnswer& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> body = row.plain;
    ASSERT_TRUE(testsupport::Scramble(body, row.r1, row.r2));
    const std::vector<std::uint8_t> expectedPrefix = FromHex(row.scrambledPrefix);
    ASSERT_EQ(body.size(), row.plain.size());
    EXPECT_EQ(
        HexOf({body.begin(), body.begin() + static_cast<std::ptrdiff_t>(expectedPrefix.size())}),
        HexOf(expectedPrefix));
    EXPECT_TRUE(std::equal(body.begin() + static_cast<std::ptrdiff_t>(expectedPrefix.size()),
                           body.end(),
                           row.plain.begin() + static_cast<std::ptrdiff_t>(expectedPrefix.size())));
  }

  // The short vector read back as a receiver reads it.
  const auto message = testsupport::DecodeMessage(FromHex(
      rows[0].scrambledPrefix + std::string(" 00 00 00 01 00 00 00 00 00 0C 00 48 65 6C 6C 6F 2C "
                                            "20 70 65 65 72 00 00 00 00 00 FF FF FF 00")));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, 2030);
  EXPECT_EQ(message->sequence, 0x1234);
  EXPECT_EQ(message->type, 1);
  EXPECT_EQ(message->text, "Hello, peer");
  EXPECT_EQ(HexOf(message->tail), Hex("00 00 00 00 FF FF FF 00"));
}

// Every length a packet can have on the wire, each with a corrupted check
// byte too: S[X], whose complement the check code carries, is the one byte
// of the packet the receiver verifies wherever it lies.
TEST(TestPeerScrambling, UnscrambleUndoesScrambleAndNoticesTheCheckByte) {
  std::mt19937 random{20240611};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> number(0, 65534);
  for (std::size_t n = 11; n <= 8189; ++n) {
    std::vector<std::uint8_t> plain(n + 1);
    for (auto& b : plain) b = static_cast<std::uint8_t>(byte(random));
    plain[0] = 0x02;
    std::vector<std::uint8_t> body = plain;
    ASSERT_TRUE(testsupport::Scramble(body, static_cast<std::uint16_t>(number(random)),
                                      static_cast<std::uint16_t>(number(random))));
    const std::vector<std::uint8_t> scrambled = body;
    ASSERT_TRUE(testsupport::Unscramble(body)) << "n = " << n;
    // The check code stays in place of the first word; the rest is restored.
    ASSERT_TRUE(std::equal(body.begin(), body.begin() + 5, scrambled.begin())) << "n = " << n;
    ASSERT_TRUE(std::equal(body.begin() + 5, body.end(), plain.begin() + 5)) << "n = " << n;

    // The top byte of the check code is X xor S[4].
    const std::size_t x = scrambled[4] ^ plain[5];
    ASSERT_GE(x, 10u);
    ASSERT_LT(x, std::min<std::size_t>(n, 255));
    std::vector<std::uint8_t> tampered = scrambled;
    tampered[1 + x] ^= 0x40;
    ASSERT_FALSE(testsupport::Unscramble(tampered)) << "n = " << n << ", X = " << x;
  }
}

// Hand-made check codes on a 16-byte S, which is too short for any word but
// the check code itself to be scrambled: each row states one rule of the
// receiver's checks.
TEST(TestPeerScrambling, UnscrambleAcceptsOnlyConsistentCheckCodes) {
  const auto withCheck = [](std::uint32_t x, bool rightByte, std::uint32_t y, std::uint32_t low) {
    std::vector<std::uint8_t> body = Pattern(17);
    const std::uint32_t sx = x < 16 ? body[1 + x] : 0;
    const std::uint32_t c = x << 24 | ((sx ^ 0xFF) ^ (rightByte ? 0 : 1)) << 16 | y << 8 | low;
    const std::uint32_t fold = std::uint32_t{body[5]} << 24 | std::uint32_t{body[7]} << 16 |
                               std::uint32_t{body[5]} << 8 | body[7];
    const std::uint32_t check = c ^ fold;
    for (std::size_t k = 0; k < 4; ++k) {
      body[1 + k] = static_cast<std::uint8_t>(check >> (8 * k));
    }
    // Exactly as large as the packet, so that a read past it leaves the
    // allocation and the sanitizer builds catch a range check made too late.
    return std::vector<std::uint8_t>(body.begin(), body.end());
  };
  // The complements of the scrambling table's first two bytes, 41 and 73.
  const std::uint32_t t0 = 0x41 ^ 0xFFu;
  const std::uint32_t t1 = 0x73 ^ 0xFFu;
  struct Row {
    const char* name;
    std::vector<std::uint8_t> body;
    bool valid;
  } rows[] = {
      {"X at the lowest position", withCheck(10, true, 0, t0), true},
      {"X at the last byte", withCheck(15, true, 1, t1), true},
      {"X before position 10", withCheck(9, true, 0, t0), false},
      {"X just past the packet", withCheck(16, true, 0, t0), false},
      {"X far past the packet", withCheck(255, true, 0, t0), false},
      {"S[X] does not match", withCheck(12, false, 0, t0), false},
      {"table byte does not match", withCheck(12, true, 1, t0), false},
      {"Y at 220 is not checked", withCheck(12, true, 220, 0x5A), true},
      {"Y at 255 is not checked", withCheck(12, true, 255, 0), true},
      {"empty body", {}, false},
      {"command byte only", {0x02}, false},
      {"S of 10 bytes", Pattern(11), false},
  };
  for (Row& row : rows) {
    EXPECT_EQ(testsupport::Unscramble(row.body), row.valid) << row.name;
  }
}

// Each row spoils one part of an otherwise valid plain message before it is
// scrambled (so the scrambling itself stays valid), or the scrambling after.
TEST(TestPeerScrambling, DecodeMessageRefusesWhatIsNoMessagePacket) {
  using Body = std::vector<std::uint8_t>;
  const Body plain = testsupport::MessageBody(2030, 1, 5, "hi");
  const auto spoiled = [&](const std::function<void(Body&)>& change) {
    Body body = plain;
    change(body);
    testsupport::Scramble(body, 100, 200);
    return body;
  };
  struct Row {
    const char* name;
    Body body;
  } rows[] = {
      {"second init's command byte", spoiled([](Body& b) { b[0] = 0x03; })},
      {"header length 15", spoiled([](Body& b) { b[7] = 15; })},
      {"a byte of the zero run set", spoiled([](Body& b) { b[18] = 1; })},
      {"text longer than the packet", spoiled([](Body& b) { b[29] = 40; })},
      {"text without its terminator", spoiled([](Body& b) { b[33] = '!'; })},
      {"check code altered after scrambling",
       [&] {
         Body body = spoiled([](Body&) {});
         body[4] ^= 0x01;
         return body;
       }()},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(testsupport::DecodeMessage(row.body)) << row.name;
  }

  // A zero length stands for an empty text without its terminator.
  Body empty = plain;
  empty.erase(empty.begin() + 29, empty.begin() + 34);
  empty.insert(empty.begin() + 29, {0, 0});
  testsupport::Scramble(empty, 100, 200);
  const auto message = testsupport::DecodeMessage(empty);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "");
  EXPECT_EQ(message->sequence, 5);
  EXPECT_EQ(HexOf(message->tail), Hex("00 00 00 00 FF FF FF 00"));
}

// --- Over a connection ----------------------------------------------------------

// A peer connected to another that plays the listening side.
struct Pair {
  TestPeer connecting;
  std::unique_ptr<TestPeer> accepting;

  Pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    } else if (!connecting.Connect(ntohs(addr.sin_port), kDeadline)) {
      ADD_FAILURE() << connecting.LastError();
    } else {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 10'000) == 1) {
        accepting = std::make_unique<TestPeer>(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      } else {
        ADD_FAILURE() << "no connection to accept";
      }
    }
    if (listener >= 0) ::close(listener);
  }
};

TEST(TestPeerConnection, FramesArriveWholeHoweverTheyAreCut) {
  Pair pair;
  ASSERT_TRUE(pair.accepting);
  TestPeer& from = pair.connecting;
  TestPeer& to = *pair.accepting;

  // One byte per segment, then two frames (one empty) in a single segment.
  for (const std::uint8_t b : FromHex("05 00 01 02 03 04 05")) ASSERT_TRUE(from.SendRaw({b}));
  ASSERT_TRUE(from.SendRaw(FromHex("02 00 AA BB  00 00")));
  EXPECT_EQ(to.ReceiveFrame(kDeadline), FromHex("01 02 03 04 05"));
  EXPECT_EQ(to.ReceiveFrame(kDeadline), FromHex("AA BB"));
  EXPECT_EQ(to.ReceiveFrame(kDeadline), std::vector<std::uint8_t>{});

  // A frame cut short waits for its rest.
  ASSERT_TRUE(from.SendRaw(FromHex("03 00 11")));
  EXPECT_FALSE(to.ReceiveFrame(20ms));
  EXPECT_NE(to.LastError().find("no whole frame"), std::string::npos) << to.LastError();
  ASSERT_TRUE(from.SendRaw(FromHex("22 33")));
  EXPECT_EQ(to.ReceiveFrame(kDeadline), FromHex("11 22 33"));

  // The largest body a length prefix can announce; the sender needs a thread
  // of its own, as it outruns the socket buffers.
  std::vector<std::uint8_t> largest(65535);
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i % 251);
  auto sent = std::async(std::launch::async, [&] { return from.SendFrame(largest); });
  EXPECT_EQ(to.ReceiveFrame(kDeadline), largest);
  EXPECT_TRUE(sent.get()) << from.LastError();
  EXPECT_FALSE(from.SendFrame(std::vector<std::uint8_t>(65536)));

  // What was sent before the close stays readable after it.
  EXPECT_FALSE(to.WaitClosed(20ms));
  ASSERT_TRUE(from.SendFrame({0x42}));
  from.Close();
  EXPECT_TRUE(to.WaitClosed(kDeadline)) << to.LastError();
  EXPECT_EQ(to.ReceiveFrame(kDeadline), std::vector<std::uint8_t>{0x42});
  EXPECT_FALSE(to.ReceiveFrame(kDeadline));
}

TEST(TestPeerConnection, ConnectReportsARefusal) {
  TestPeer peer;
  EXPECT_FALSE(peer.Connect(testsupport::ScriptedServer::UnusedPort(), kDeadline));
  EXPECT_NE(peer.LastError().find("refused"), std::string::npos) << peer.LastError();
}

// The accepting side played by the test thread, the connecting side's
// Handshake on a thread of its own; then one message each way.
TEST(TestPeerConnection, HandshakeThenMessagesBothWays) {
  Pair pair;
  ASSERT_TRUE(pair.accepting);
  TestPeer& them = *pair.accepting;
  Init theirInit = SampleInit();
  theirInit.receiverUin = 987654321;
  theirInit.senderUin = 123456789;

  auto handshake = std::async(std::launch::async,
                              [&] { return pair.connecting.Handshake(SampleInit(), kDeadline); });
  EXPECT_EQ(them.ReceiveFrame(kDeadline), testsupport::InitBody(SampleInit()));
  ASSERT_TRUE(them.SendFrame(testsupport::InitAckBody()));
  ASSERT_TRUE(them.SendFrame(testsupport::InitBody(theirInit)));
  EXPECT_EQ(them.ReceiveFrame(kDeadline), testsupport::InitAckBody());
  EXPECT_EQ(them.ReceiveFrame(kDeadline), testsupport::Init2Body());
  ASSERT_TRUE(them.SendFrame(testsupport::Init2Body()));
  ASSERT_TRUE(handshake.get()) << pair.connecting.LastError();
  ASSERT_TRUE(pair.connecting.LastInit());
  EXPECT_TRUE(*pair.connecting.LastInit() == theirInit);
  EXPECT_EQ(pair.connecting.LastInit2(), testsupport::Init2Body());

  ASSERT_TRUE(pair.connecting.SendMessage(0x4242, "hello there"));
  const auto message = them.ReceiveMessage(kDeadline);
  ASSERT_TRUE(message) << them.LastError();
  EXPECT_EQ(message->command, 2030);
  EXPECT_EQ(message->type, 1);
  EXPECT_EQ(message->sequence, 0x4242);
  EXPECT_EQ(message->text, "hello there");

  ASSERT_TRUE(them.SendAck(0x4242));
  const auto ack = pair.connecting.ReceiveMessage(kDeadline);
  ASSERT_TRUE(ack) << pair.connecting.LastError();
  EXPECT_EQ(ack->command, 2010);
  EXPECT_EQ(ack->sequence, 0x4242);
  EXPECT_EQ(ack->text, "");
}

TEST(TestPeerConnection, HandshakeFailsOnAnswersOutOfOrder) {
  struct Row {
    const char* name;
    std::function<void(TestPeer&)> answer;
    const char* error;
  } rows[] = {
      {"init before its acknowledgement",
       [](TestPeer& them) {
         them.SendFrame(testsupport::InitBody(SampleInit()));
         them.SendFrame(testsupport::InitAckBody());
       },
       "expected 01 00 00 00"},
      {"closed after the acknowledgement",
       [](TestPeer& them) {
         them.SendFrame(testsupport::InitAckBody());
         them.Close();
       },
       "waiting for the init: ReceiveFrame: the connection ended"},
      {"a message where the second init belongs",
       [](TestPeer& them) {
         them.SendFrame(testsupport::InitAckBody());
         them.SendFrame(testsupport::InitBody(SampleInit()));
         them.SendMessage(1, "too early");
       },
       "expected a second init"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pair pair;
    ASSERT_TRUE(pair.accepting);
    auto handshake = std::async(std::launch::async,
                                [&] { return pair.connecting.Handshake(SampleInit(), kDeadline); });
    ASSERT_TRUE(pair.accepting->ReceiveFrame(kDeadline));
    row.answer(*pair.accepting);
    EXPECT_FALSE(handshake.get());
    EXPECT_NE(pair.connecting.LastError().find(row.error), std::string::npos)
        << pair.connecting.LastError();
  }
}

}  // namespace
