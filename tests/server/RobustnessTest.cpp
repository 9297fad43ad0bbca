#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "IcqEnvelope.h"
#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

std::string RandomBytes(std::mt19937& random, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

using RobustnessTest = ServerTest;

TEST_F(RobustnessTest, BrokenFramingClosesTheConnectionAndTheServerCarriesOn) {
  std::mt19937 random(20240611);
  std::string noise = RandomBytes(random, 4000);
  noise[0] = 0x17;  // anything but the start byte
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"bad start byte", Hex("2B 02 00 01 00 00")},
      {"data length 8193", Hex("2A 02 00 01 20 01")},
      {"data length 65535", Hex("2A 02 00 01 FF FF") + std::string(100, 'x')},
      {"random bytes", noise},
      {"bad start byte after a good FLAP", Hex("2A 05 00 01 00 00  00")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->sendRaw(row.bytes));
    EXPECT_TRUE(client->expectClosed());
  }
  EXPECT_TRUE(goOnline(kAnn, {}));
}

TEST_F(RobustnessTest, FlapsSplitAtEveryByteOrJoinedAreAllAnswered) {
  auto login = connect();
  ASSERT_TRUE(login);
  ASSERT_TRUE(login->sendBytewise(login->flap(1, LoginRequestData("1001", PasswordOf(kAnn)))));
  const std::optional<Flap> reply = login->readFlap();
  ASSERT_TRUE(reply);
  const auto tlvs = Tlvs(reply->data());
  ASSERT_EQ(tlvs.size(), 3u);
  ASSERT_EQ(tlvs[2].first, 0x0006);

  auto session = connect();
  ASSERT_TRUE(session);
  // The cookie packet, family versions and rate request in one write.
  ASSERT_TRUE(session->sendRaw(session->flap(1, CookieData(tlvs[2].second)) +
                               session->flap(2, SnacData(0x0001, 0x0017, Hex("0001 0003"))) +
                               session->flap(2, SnacData(0x0001, 0x0006, ""))));
  EXPECT_TRUE(session->expectSnac(0x0001, 0x0003));
  EXPECT_TRUE(session->expectSnac(0x0001, 0x0018));
  EXPECT_TRUE(session->expectSnac(0x0001, 0x0013));
  EXPECT_TRUE(session->expectSnac(0x0001, 0x0007));
}

// Well-framed packets with random contents, on an undecided connection and
// on a main session, for every SNAC the server acts on. The sanitizer builds
// catch any read out of bounds; afterwards the server still works.
TEST_F(RobustnessTest, RandomPacketContentsAreSurvived) {
  std::mt19937 random(7);
  const std::pair<std::uint16_t, std::uint16_t> routed[] = {
      {0x0001, 0x0017}, {0x0001, 0x0006}, {0x0001, 0x000E}, {0x0001, 0x001E},
      {0x0001, 0x0002}, {0x0002, 0x0002}, {0x0003, 0x0002}, {0x0003, 0x0004},
      {0x0003, 0x0005}, {0x0004, 0x0004}, {0x0009, 0x0002}, {0x0013, 0x0004},
      {0x0013, 0x0007}, {0x0013, 0x0018}, {0x0013, 0x001A}, {0x0015, 0x0002}};
  std::uniform_int_distribution<std::size_t> length(0, 300);

  auto undecided = connect();
  ASSERT_TRUE(undecided);
  for (int i = 0; i < 300; ++i) {
    const std::uint8_t channel = static_cast<std::uint8_t>(1 + i % 5);
    std::string data = RandomBytes(random, length(random));
    if (channel == 1 && i % 2 == 0) data = Hex("00 00 00 01") + data;  // TLVs after a version
    // Contents that read as a refused login or a bad cookie make the server
    // hang up, so a send may fail.
    undecided->sendQuietly(undecided->flap(channel, data));
  }

  const std::optional<Redirect> redirect = login(kBob);
  ASSERT_TRUE(redirect);
  auto bob = handshake(redirect->cookie);
  ASSERT_TRUE(bob);
  for (int i = 0; i < 600; ++i) {
    const auto& [family, subtype] = routed[static_cast<std::size_t>(i) % std::size(routed)];
    std::string body = RandomBytes(random, length(random));
    if (i % 3 == 0) {
      // Plausible lists and TLVs with lengths that overrun the packet.
      body = ByteText(std::to_string(1000 + i)) + "\xFF" + Hex("00 06 00 04 00 00") + body;
    }
    ASSERT_TRUE(bob->sendRaw(bob->flap(2, SnacData(family, subtype, body))));
  }
  ASSERT_TRUE(
      server_.waitForPacket(kBob, server::AnyPacket(), server::LocalServer::kDefaultWait, 600));

  EXPECT_TRUE(goOnline(kAnn, {}));
}

// Family 0x0015 requests cut short, misaddressed or of types the server does
// not serve get no reply at all; the server still answers afterwards.
TEST_F(RobustnessTest, MalformedIcqRequestsGetNoReply) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  server_.setProfile(kBob, {"Bobby", "", "", ""});

  struct Row {
    std::string name;
    std::uint16_t subtype;
    std::string body;
  };
  const std::string block = Le32(kAnn) + Le16(0x07D0) + Le16(1) + MetaRequestData(0x04B2, kBob);
  const std::string full = IcqRequestBody(kAnn, 0x07D0, 1, MetaRequestData(0x04B2, kBob));
  std::vector<Row> rows = {
      {"envelope in TLV 0x0002", 0x0002,
       Tlv(0x0002, Le16(static_cast<std::uint16_t>(block.size())) + block)},
      {"block longer than it declares", 0x0002,
       Tlv(0x0001, Le16(static_cast<std::uint16_t>(block.size() + 1)) + block)},
      {"offline messages of another UIN", 0x0002, IcqRequestBody(kBob, 0x003C, 1)},
      {"full information asked in another UIN's name", 0x0002,
       IcqRequestBody(kBob, 0x07D0, 1, MetaRequestData(0x04B2, kBob))},
      {"request type 0", 0x0002, IcqRequestBody(kAnn, 0x0000, 1)},
      {"request type 0x07D1", 0x0002,
       IcqRequestBody(kAnn, 0x07D1, 1, MetaRequestData(0x04B2, kBob))},
      {"meta subtype 0x04D0", 0x0002,
       IcqRequestBody(kAnn, 0x07D0, 1, MetaRequestData(0x04D0, kBob))},
      {"meta request without a subtype", 0x0002, IcqRequestBody(kAnn, 0x07D0, 1)},
      {"a reply sent to the server", 0x0003, IcqRequestBody(kAnn, 0x0042, 1, Hex("00"))},
      {"subtype 1", 0x0001, full},
  };
  // Every cut of a good request: as sent, so that the TLV overruns the
  // body, and with the envelope's lengths made to fit the shorter block.
  for (std::size_t length = 0; length < full.size(); ++length) {
    rows.push_back({"cut at " + std::to_string(length), 0x0002, full.substr(0, length)});
  }
  for (std::size_t length = 0; length < block.size(); ++length) {
    const std::string cut = block.substr(0, length);
    rows.push_back({"block cut at " + std::to_string(length), 0x0002,
                    Tlv(0x0001, Le16(static_cast<std::uint16_t>(cut.size())) + cut)});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ann->sendSnac(0x0015, row.subtype, row.body));
  }
  const server::PacketMatch ofFamily15 = [](const server::Packet& packet) {
    return packet.channel() == 2 && packet.snac().family == 0x0015;
  };
  ASSERT_TRUE(
      server_.waitForPacket(kAnn, ofFamily15, server::LocalServer::kDefaultWait, rows.size() - 1));
  ASSERT_TRUE(server_.inject(kAnn, 5, "marker"));
  const std::optional<Flap> marker = ann->readFlap();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->channel(), 5) << "an answer where none was due";

  // Bytes after the declared block do not matter: the request is answered.
  ASSERT_TRUE(ann->sendSnac(
      0x0015, 0x0002,
      Tlv(0x0001, Le16(static_cast<std::uint16_t>(block.size())) + block + "trailing") +
          Tlv(0x0009, "more")));
  for (std::size_t i = 0; i < 7; ++i) {
    const std::optional<IcqReply> reply = ReadIcqReply(ann->readFlap());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 0x07DA);
    EXPECT_EQ(reply->flags, i < 6 ? 0x0001 : 0x0000);
  }
}

using LoggedRobustnessTest = LoggedServerTest;

// Authorisation SNACs cut short or naming no valid UIN reach nobody, draw
// no answer and leave no log line; the server still relays afterwards.
TEST_F(LoggedRobustnessTest, MalformedAuthorisationSnacsAreDroppedQuietly) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);

  struct Row {
    std::string name;
    std::uint16_t subtype;
    std::string body;
  };
  const std::string request = ByteText("1002") + U16(6) + "please" + U16(0);
  const std::string reply = ByteText("1002") + Hex("01") + U16(3) + "yes" + U16(0);
  std::vector<Row> rows;
  // Every cut before the reason ends; the closing zero may be missing, so
  // the cuts after it are good SNACs.
  for (std::size_t length = 0; length + 2 < request.size(); ++length) {
    rows.push_back({"request cut at " + std::to_string(length), 0x0018, request.substr(0, length)});
  }
  for (std::size_t length = 0; length + 2 < reply.size(); ++length) {
    rows.push_back({"reply cut at " + std::to_string(length), 0x001A, reply.substr(0, length)});
  }
  for (const char* uin : {"", "0", "4294967296", "12345678901", "10a2", "+1002", " 1002", "1002 ",
                          "-1", "\xB1\xB0\xB0\xB2"}) {
    rows.push_back(
        {std::string("UIN \"") + uin + "\"", 0x0018, ByteText(uin) + U16(6) + "please" + U16(0)});
    rows.push_back({std::string("UIN \"") + uin + "\" answered", 0x001A,
                    ByteText(uin) + Hex("01") + U16(3) + "yes" + U16(0)});
  }
  rows.push_back({"UIN length past the end", 0x0018, Hex("09") + "1002" + U16(0) + U16(0)});
  rows.push_back({"reason length past the end", 0x0018, ByteText("1002") + Hex("FF FF") + "x"});
  rows.push_back(
      {"answered reason length past the end", 0x001A, ByteText("1002") + Hex("01 00 09") + "yes"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ann->sendSnac(0x0013, row.subtype, row.body));
  }

  // A request to a user who is offline draws a log line, after those that
  // the rows above would have drawn.
  ASSERT_TRUE(ann->sendSnac(0x0013, 0x0018, ByteText("1003") + U16(0)));
  ASSERT_TRUE(log_->waitFor("authorisation request 1001 -> 1003 dropped: recipient not logged on"));
  EXPECT_EQ(log_->count("authorisation"), 1u);
  for (TestClient* client : {ann.get(), bob.get()}) {
    ASSERT_TRUE(server_.inject(client == ann.get() ? kAnn : kBob, 5, "marker"));
    const std::optional<Flap> next = client->readFlap();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->channel(), 5) << "an answer or a relay where none was due";
  }

  ASSERT_TRUE(ann->sendSnac(0x0013, 0x0018, request));
  const std::optional<Flap> relayed = bob->expectSnac(0x0013, 0x0019);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->body(),
            Hex("00 06 00 01 00 02 00 02") + ByteText("1001") + U16(6) + "please" + U16(0));
}

}  // namespace
}  // namespace servertest
