// The client's tunnel without sockets: the requests of a session from hello
// to data, hello replies cut short, monitor bodies read packet by packet and
// never past their end, and the end of reading by type 7 or by the owner.
// Bodies are handed over in allocations of exactly their size, so that a
// read past one is a heap overflow that AddressSanitizer reports.
#include "client/TunnelSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/HexBytes.h"
#include "support/WireFields.h"

namespace icq {
namespace {

namespace wire = testsupport::wire;
using testsupport::BytesHex;
using testsupport::Hex;
using testsupport::wire::Bytes;

// A received tunnel packet as the format has it: L, version, type, 0, 1,
// payload.
std::string Packet(std::uint16_t type, const std::string& payload) {
  return wire::U16(static_cast<std::uint32_t>(payload.size() + 12)) + Bytes("04 43") +
         wire::U16(type) + Bytes("00 00 00 00 00 00 00 01") + payload;
}

std::string Describe(const TunnelEvent& event) {
  switch (event.kind) {
    case TunnelEvent::Kind::Opened:
      return "opened";
    case TunnelEvent::Kind::Received:
      return "flaps " + BytesHex(event.flaps.data(), event.flaps.size());
    case TunnelEvent::Kind::Closed:
      return event.end == TunnelEnd::GatewayClosed ? "closed by the gateway" : "closed";
  }
  return "?";
}

// Reads `body` as a monitor response, from an allocation of exactly its
// size; `stop` says after which event the sink returns false.
std::vector<std::string> Read(TunnelSession& session, std::string_view body,
                              std::size_t stop = SIZE_MAX) {
  const auto exact = std::make_unique<std::uint8_t[]>(body.size());
  std::copy(body.begin(), body.end(), exact.get());
  std::vector<std::string> events;
  session.monitorBody({exact.get(), body.size()}, [&](const TunnelEvent& event) {
    events.push_back(Describe(event));
    return events.size() < stop;
  });
  return events;
}

std::string Request(const std::optional<TunnelRequest>& request) {
  if (!request) return "none";
  return request->method + " " + request->authority + request->path + " [" +
         BytesHex(request->body) + "]";
}

std::span<const std::uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The hello reply: after the type 6 bytes, not 8, then the session id
// 00 0A 01 FF ..., the host gw2.test and port 8080 little-endian; L = 38.
constexpr std::string_view kHelloHead = "00 26 04 43 00 02 00 00 00 00 00 00";
constexpr std::string_view kSessionBytes = "00 0A 01 FF 10 20 30 40 50 60 70 80 90 A0 B0 C0";
constexpr std::string_view kHostField = "00 08 67 77 32 2E 74 65 73 74";  // "gw2.test"
const std::string kSession = "000a01ff102030405060708090a0b0c0";
// A FLAP (channel 2, sequence 3, "abc") as a data packet's payload.
const std::string kFlap = Bytes("2A 02 00 03 00 03 61 62 63");
const std::string kFlapEvent = "flaps " + Hex("2A 02 00 03 00 03 61 62 63");

std::string HelloReply() {
  return Bytes(kHelloHead) + Bytes(kSessionBytes) + Bytes(kHostField) + Bytes("90 1F");
}

TEST(TunnelSessionTest, ASessionFromHelloToDataWithExactRequests) {
  TunnelSession session;
  session.start({"gw.test", 8081}, {"login.test", 5190});
  EXPECT_EQ(Request(session.connected(TunnelChannel::Monitor)), "GET gw.test:8081/hello []");

  EXPECT_EQ(Read(session, HelloReply()), std::vector<std::string>{"opened"});
  EXPECT_EQ(session.sessionId(), kSession);
  EXPECT_EQ(session.host(), "gw2.test");
  EXPECT_EQ(session.port(), 8080);
  // Its port is where the connections go, not part of the URL.
  EXPECT_EQ(Request(session.connected(TunnelChannel::Monitor)),
            "GET gw2.test/monitor?sid=" + kSession + " []");

  // A FLAP queued before the login belongs to no server and is dropped;
  // the login names the server: host as a word-length string, port
  // big-endian; L = 26.
  const std::string early = Bytes("2A 01 00 01 00 00");
  session.queue(Span(early));
  EXPECT_EQ(Request(session.flush()), "none");  // no data connection yet
  EXPECT_EQ(Request(session.connected(TunnelChannel::Data)),
            "POST gw2.test/data?sid=" + kSession + "&seq=1 [" +
                Hex("00 1A 04 43 00 03 00 00 00 00 00 00 00 01"
                    "00 0A 6C 6F 67 69 6E 2E 74 65 73 74 14 46") +
                "]");

  // FLAPs queued while a POST is out travel together in the next one.
  const std::string a = Bytes("2A 02 00 02 00 01 61");
  const std::string b = Bytes("2A 02 00 03 00 02 62 63");
  session.queue(Span(a));
  EXPECT_EQ(Request(session.flush()), "none");
  session.queue(Span(b));
  session.dataAnswered();
  EXPECT_EQ(Request(session.flush()), "none");
  EXPECT_EQ(Request(session.connected(TunnelChannel::Data)),
            "POST gw2.test/data?sid=" + kSession + "&seq=2 [" +
                Hex("00 1B 04 43 00 05 00 00 00 00 00 00 00 01"
                    "2A 02 00 02 00 01 61 2A 02 00 03 00 02 62 63") +
                "]");
  EXPECT_EQ(session.seq(), 2);

  // A new tunnel says hello again and drops what was queued; the default
  // HTTP port stays out of the URL.
  session.queue(Span(a));
  session.start({"gw.test", 80}, {"main.test", 5191});
  EXPECT_EQ(Request(session.connected(TunnelChannel::Monitor)), "GET gw.test/hello []");
  EXPECT_EQ(Read(session, HelloReply()), std::vector<std::string>{"opened"});
  EXPECT_EQ(session.seq(), 0);
  EXPECT_EQ(Request(session.connected(TunnelChannel::Data)),
            "POST gw2.test/data?sid=" + kSession + "&seq=1 [" +
                Hex("00 19 04 43 00 03 00 00 00 00 00 00 00 01"
                    "00 09 6D 61 69 6E 2E 74 65 73 74 14 47") +
                "]");
  session.dataAnswered();
  EXPECT_EQ(Request(session.connected(TunnelChannel::Data)), "none");
}

TEST(TunnelSessionTest, AHelloReplyCutShortOpensNothingAndNothingPastItIsRead) {
  // Each reply is cut (and its L with it) before the end of a field; the
  // reader must see that from L alone, whatever follows in the body.
  struct Case {
    const char* what;
    std::string hello;
  };
  const std::string id = Bytes(kSessionBytes);
  const Case cases[] = {
      {"no port", Bytes("00 24 04 43 00 02 00 00 00 00 00 00") + id + Bytes(kHostField)},
      {"half a port",
       Bytes("00 25 04 43 00 02 00 00 00 00 00 00") + id + Bytes(kHostField) + Bytes("90")},
      {"a host longer than the packet", Bytes("00 25 04 43 00 02 00 00 00 00 00 00") + id +
                                            Bytes("00 09 67 77 32 2E 74 65 73 74") + Bytes("90")},
      {"no host length", Bytes("00 1A 04 43 00 02 00 00 00 00 00 00") + id},
      {"half a host length", Bytes("00 1B 04 43 00 02 00 00 00 00 00 00") + id + Bytes("00")},
      {"half a session id", Bytes("00 12 04 43 00 02 00 00 00 00 00 00 00 0A 01 FF 10 20 30 40")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Alone, the reply ends the body: a read past it leaves the allocation.
    TunnelSession alone;
    alone.start({"gw.test", 80}, {"login.test", 5190});
    EXPECT_EQ(Read(alone, c.hello), std::vector<std::string>{});
    // Followed by a data packet, whose bytes a read past the reply would
    // take for the missing fields: the packet is read as itself.
    TunnelSession followed;
    followed.start({"gw.test", 80}, {"login.test", 5190});
    EXPECT_EQ(Read(followed, c.hello + Packet(5, kFlap)), std::vector<std::string>{kFlapEvent});
    EXPECT_EQ(followed.sessionId(), "");
    EXPECT_EQ(followed.port(), 0);
    // No session: the data connection, were it made, would post nothing.
    EXPECT_EQ(Request(followed.connected(TunnelChannel::Data)), "none");
  }
}

TEST(TunnelSessionTest, AHelloReplyWhoseHostIsNoHostNameOpensNothing) {
  // The host goes into the request line and the host line of every later
  // request: a gateway must not be able to add lines or a path to them.
  struct Case {
    std::string host;
    bool opens;
  };
  const Case cases[] = {
      {"gw2.test", true},
      {"gw-2_b.example:8080", true},
      {"[::1]", true},
      {"gw2.test\r\nX-Added: 1", false},
      {"gw2.test\n", false},
      {"gw2 .test", false},
      {"gw2.test/x?y#z", false},
      {"user@gw2.test", false},
      {std::string("gw2\0test", 8), false},
      {"gw\x7F", false},
      {"g\xC3\xA9.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string hello = wire::U16(static_cast<std::uint32_t>(30 + c.host.size())) +
                              Bytes("04 43 00 02 00 00 00 00 00 00") + Bytes(kSessionBytes) +
                              wire::U16(static_cast<std::uint32_t>(c.host.size())) + c.host +
                              Bytes("90 1F");
    TunnelSession session;
    session.start({"gw.test", 80}, {"login.test", 5190});
    EXPECT_EQ(Read(session, hello),
              c.opens ? std::vector<std::string>{"opened"} : std::vector<std::string>{});
    EXPECT_EQ(session.sessionId(), c.opens ? kSession : "");
  }
}

TEST(TunnelSessionTest, MonitorBodiesAreReadPacketByPacketAndNeverPastTheirEnd) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> events;
  };
  std::string pastTheEnd = Packet(5, kFlap);
  pastTheEnd.resize(pastTheEnd.size() - 1);
  const std::string eleven = Bytes("00 0B 04 43 00 05 00 00 00 00 00 00 00");
  const std::string longest(8180, 'x');  // L = 8,192
  const Case cases[] = {
      {"a FLAP", Packet(5, kFlap), {kFlapEvent}},
      {"two FLAPs in one packet, then one in another",
       Packet(5, kFlap + kFlap) + Packet(5, kFlap),
       {"flaps " + BytesHex(kFlap + kFlap), kFlapEvent}},
      {"length 12: no FLAP bytes, and the next packet is read",
       Packet(5, "") + Packet(5, kFlap),
       {kFlapEvent}},
      {"length 11 stops the body", eleven + Packet(5, kFlap), {}},
      {"length 8,192 is read",
       Packet(5, longest) + Packet(5, kFlap),
       {"flaps " + BytesHex(longest), kFlapEvent}},
      {"length above 8,192 stops the body", Packet(5, longest + "x") + Packet(5, kFlap), {}},
      {"a packet reaching past the end is not read", Packet(5, kFlap) + pastTheEnd, {kFlapEvent}},
      {"a lone byte", Bytes("00"), {}},
      {"a lone byte after a packet", Packet(5, kFlap) + Bytes("00"), {kFlapEvent}},
      {"unknown types are skipped", Packet(9, "zz") + Packet(5, kFlap), {kFlapEvent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TunnelSession session;
    session.start({"gw.test", 80}, {"login.test", 5190});
    EXPECT_EQ(Read(session, c.body), c.events);
  }
}

TEST(TunnelSessionTest, ReadingStopsWhenTheTunnelEndsOrTheOwnerSaysSo) {
  TunnelSession session;
  session.start({"gw.test", 80}, {"login.test", 5190});
  // What follows the gateway's close belongs to a tunnel that is gone.
  EXPECT_EQ(Read(session, Packet(7, "") + Packet(5, kFlap)),
            std::vector<std::string>{"closed by the gateway"});
  // An owner whose handler ended the connection reads no further.
  EXPECT_EQ(Read(session, Packet(5, kFlap) + Packet(5, kFlap), 1),
            std::vector<std::string>{kFlapEvent});
  // Nor one whose handler started a new tunnel.
  const std::string body = Packet(5, kFlap) + Packet(5, kFlap);
  std::size_t events = 0;
  session.monitorBody(Span(body), [&](const TunnelEvent&) {
    ++events;
    session.start({"gw.test", 80}, {"login.test", 5190});
    return true;
  });
  EXPECT_EQ(events, 1u);
}

TEST(TunnelSessionTest, AQueueLongerThanOnePacketCanSayIsPostedAsSeveral) {
  TunnelSession session;
  session.start({"gw.test", 80}, {"login.test", 5190});
  ASSERT_EQ(Read(session, HelloReply()), std::vector<std::string>{"opened"});
  ASSERT_TRUE(session.connected(TunnelChannel::Data));  // the login
  session.dataAnswered();
  // 70,000 bytes: 65,523 fill the first packet (L = 65,535), 4,477 the
  // second (L = 4,489).
  const std::string flaps(70'000, 'f');
  session.queue(Span(flaps));
  const std::optional<TunnelRequest> post = session.connected(TunnelChannel::Data);
  ASSERT_TRUE(post);
  ASSERT_EQ(post->body.size(), 70'000u + 2 * 14);
  const std::string header = "04 43 00 05 00 00 00 00 00 00 00 01";
  EXPECT_EQ(BytesHex(post->body.substr(0, 14)), Hex("FF FF " + header));
  EXPECT_EQ(BytesHex(post->body.substr(14 + 65'523, 14)), Hex("11 89 " + header));
  EXPECT_EQ(post->body.substr(14, 65'523), flaps.substr(0, 65'523));
  EXPECT_EQ(post->body.substr(2 * 14 + 65'523), flaps.substr(65'523));
}

}  // namespace
}  // namespace icq
