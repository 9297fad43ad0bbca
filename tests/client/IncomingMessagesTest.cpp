// Messages relayed by the server, injected into a client logged in to the
// local server: the events they raise, the acknowledgements the client sends
// back, and hostile packets that must neither crash nor stall the client.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Dispatcher.h"
#include "LocalServerLogin.h"
#include "server/LocalServer.h"
#include "support/HexBytes.h"
#include "support/IconvOracle.h"
#include "support/RunUntilPolling.h"
#include "support/WireFields.h"

namespace icq {

// Relayed messages and acknowledgements as the server puts them on the wire,
// written out field by field; nothing here uses the client's packet code.
namespace {
namespace wire {

using namespace testsupport::wire;

// The file-request event shows bytes 0-3 of this cookie as 287454020 (0x11223344) and bytes 4-5 as
// 21862 (0x5566), and the auto-message reply reports 21862 as its ID, so changing these bytes
// changes those expected numbers.
const std::string kCookie = Bytes("11 22 33 44 55 66 77 88");
// BStr writes this as a length byte and the digits, which is the "04 32 30 30 32" seen in the
// expected acknowledgement bodies.
const std::string kSender = "2002";

// The common header with the fixed part: one user-class TLV unless given.
std::string Header(std::uint16_t channel, std::string_view sender = kSender,
                   std::string fixedTLVs = TLV(0x0001, U16(0x0050)), std::uint16_t fixedCount = 1) {
  // The count is passed apart from the TLVs so that a test can announce more fixed TLVs than it
  // writes, as the 65,535 case does.
  return kCookie + U16(channel) + BStr(sender) + U16(0) + U16(fixedCount) + fixedTLVs;
}

// Channel 1: message TLV with the capabilities fragment and the text.
std::string Channel1(std::uint16_t charset, std::string_view text) {
  // The text fragment's length counts the charset word and the zero word as well as the text: "hi"
  // gives 2 + 2 + 2 = 6, the value Channel1HeaderVariants writes by hand.
  const std::string fragments = U16(0x0501) + U16(1) + U8(0x01) + U16(0x0101) +
                                U16(static_cast<std::uint32_t>(text.size()) + 4) + U16(charset) +
                                U16(0) + std::string(text);
  // The message TLV follows the fixed TLVs directly; a channel-1 test expects nothing when another
  // TLV stands first.
  return Header(1) + TLV(0x0002, fragments);
}

// The 45 bytes of the two header chunks of the extended data; the sequence
// word 0x1234 sits at offsets 27-28.
const std::string kExtChunksHex =
    "1B 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 "
    "12 34 0E 00 12 34 00 00 00 00 00 00 00 00 00 00 00 00";

// The sequence word inside the chunks comes out as 4660 (0x1234) in the file-request event; the
// four bytes after type and flags are fixed and the payload follows them.
std::string Extended(std::uint8_t type, std::uint8_t flags, std::string_view payload) {
  return Bytes(kExtChunksHex) + U8(type) + U8(flags) + Bytes("00 00 01 00") + std::string(payload);
}

// A rendezvous block holding `inner` TLVs (written by the caller).
std::string Rendezvous(std::string_view inner, std::uint16_t command = 0) {
  // Command 0 is the only one the tests expect to be handled: with command 1 no message is raised
  // and nothing is acknowledged.
  return TLV(0x0005, U16(command) + kCookie + std::string(16, '\x09') + std::string(inner));
}

// The usual inner TLVs: the acknowledgement type, then the extended data;
// `request` adds TLV 0x000F, which asks for an answer.
std::string Channel2(std::string_view extended, bool request = false) {
  // TLV 0x000F alone decides whether an auto-message type gets the away text in its answer; the
  // flags do not.
  std::string inner = TLV(0x000A, U16(1));
  if (request) inner += TLV(0x000F, "");
  inner += TLV(0x2711, extended);
  // Everything after Rendezvous is left out, so a caller that needs more outer TLVs builds the
  // body by hand.
  return Header(2) + Rendezvous(inner);
}

// The payload of a plugin message (type 0x1A) up to and including its name.
std::string PluginHead(std::string_view name) {
  // The name is taken as given: callers pass it already in CP1251, and only the bytes that follow
  // the name depend on the plugin kind.
  return LNTS("") + U16(0) + std::string(16, '\x07') + U16(0) + DWStrLE(name);
}

// Channel 4: its own sender, then the message block as TLV 0x0005.
std::string Channel4(std::uint16_t kind, std::string_view text, std::string_view tail = "",
                     std::string_view sender = "3003") {
  // The sender written after the header is the one the events report (3003), not the header's
  // 2002; the UIN inside the block is little-endian.
  return Header(4) + BStr(sender) +
         TLV(0x0005, LE32(3003) + LE16(kind) + LNTS(text) + std::string(tail));
}

// A client's acknowledgement SNAC(4,0x0B) of a message we sent.
std::string ClientAck(std::uint8_t type, std::uint8_t status, std::string_view tail) {
  // The advanced acknowledgement reports 43981 (0xABCD), taken from bytes 4-5 of this cookie,
  // whereas a server acknowledgement reports bytes 6-7 (0x1234 = 4660).
  return Bytes("00 00 00 00 AB CD 12 34 00 02") + BStr(kSender) + U16(3) + Bytes(kExtChunksHex) +
         U8(type) + U8(0) + U8(status) + Bytes("00 00 00") + std::string(tail);
}

}  // namespace wire

using namespace std::chrono_literals;
using namespace wire;
using Events = std::vector<std::string>;

// Bounds the login in SetUp and each wait in Run; a stalled client makes the wait fail instead of
// hanging the test.
constexpr auto kDeadline = 15'000ms;
constexpr std::uint32_t kUin = 1001;

// Failure gives a visible marker text, so a missing iconv shows up as a wrong comparison and not
// as an empty field.
std::string Cp1251(std::string_view utf8) {
  return Iconv("CP1251", "UTF-8", utf8).value_or("<iconv failed>");
}

// The contacts event joins the "uin=name" pairs with commas, e.g. "111=Ann,222=Bob".
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : ",") + line;
  return out;
}

// The acknowledgement of a plain message with the 11-byte empty reply,
// written out from the layout: cookie and channel, sender, reason, the
// extended header (chunks, type 0x01, flags 0x00), status and priority.
const std::string kPlainAckBody = "11 22 33 44 55 66 77 88 00 02  04 32 30 30 32  00 03 " +
                                  kExtChunksHex +
                                  " 01 00  00 00 00 00  01 00 00  00 00 00 00  FF FF FF 00";

// What one injected packet led to.
struct Outcome {
  // Handled events in the order raised; the marker's own event has been removed.
  Events events;
  // Only acknowledgements sent after the injection, with the marker's own one left out.
  std::vector<std::string> acks;  // SNAC(4,0x0B) bodies the client sent, as hex
};

class IncomingMessagesTest : public ::testing::Test {
 protected:
  // The dispatcher is reset and bound to this thread before the server starts, so the client and
  // its timers run on the loop the test drives.
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    // The account must exist before start and login; an ASSERT failure here ends the test before
    // any message is injected.
    server.addAccount(kUin, "secret1");
    ASSERT_NE(server.start(), 0) << server.error();
    // Handlers are set before logging in, so they are in place for whatever the client raises from
    // the first packet on.
    Record();
    ASSERT_TRUE(LogInToLocalServer(client, server, kUin, "secret1", kDeadline));
  }
  // Resetting again leaves no queued work from this client for the next test.
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  // Returns false once kDeadline passes without the condition becoming true.
  static bool Run(const std::function<bool()>& condition) {
    return testsupport::RunUntilPolling(condition, kDeadline);
  }

  // Each event as one line; "@n" tells how many packets the client had sent
  // since the injection when the event was raised (0: before its
  // acknowledgement, 1: after it).
  void Record() {
    // The cast keeps the count right when the sequence wraps at 16 bits: a mark of 65535 and a Seq
    // of 0 give 1.
    auto add = [this](std::string line) {
      events.push_back(line + "@" +
                       std::to_string(static_cast<std::uint16_t>(client.Seq() - mark)));
    };
    client.OnMessageRecv = [add](TICQClient*, const std::string& msg, const std::string& uin) {
      add("message|" + uin + "|" + msg);
    };
    client.OnURLRecv = [add](TICQClient*, const std::string& description, const std::string& url,
                             const std::string& uin) {
      add("url|" + uin + "|" + description + "|" + url);
    };
    client.OnWPagerRecv = [add](TICQClient*, const std::string& sender, const std::string& email,
                                const std::string& ip, const std::string& msg) {
      add("pager|" + sender + "|" + email + "|" + ip + "|" + msg);
    };
    client.OnContactListRecv = [add](TICQClient*, const std::string& uin,
                                     std::vector<std::string> contacts) {
      add("contacts|" + uin + "|" + Join(contacts));
    };
    client.OnContactListRequest = [add](TICQClient*, const std::string& uin,
                                        const std::string& reason) {
      add("contacts request|" + uin + "|" + reason);
    };
    client.OnFTRequest = [add](TICQClient*, const TFTRequestRec& r) {
      // The fields in order: through-server flag, the two cookie parts, sender UIN, description,
      // file name, size, sequence and port, as the expected file events spell them.
      add("file|" + std::to_string(r.ThroughServer) + "|" + std::to_string(r.MsgCookie1) + "|" +
          std::to_string(r.MsgCookie2) + "|" + std::to_string(r.RequestUIN) + "|" + r.Description +
          "|" + r.FileName + "|" + std::to_string(r.FileSize) + "|" + std::to_string(r.Seq) + "|" +
          std::to_string(r.Port));
    };
    client.OnAutoMsgResponse = [add](TICQClient*, const std::string& uin, std::uint16_t id,
                                     std::uint8_t status, const std::string& msg) {
      add("auto|" + uin + "|" + std::to_string(id) + "|" + std::to_string(status) + "|" + msg);
    };
    client.OnSMSReply = [add](TICQClient*, const std::string& source, const std::string& sender,
                              const std::string& time, const std::string& text) {
      add("sms|" + source + "|" + sender + "|" + time + "|" + text);
    };
    client.OnMsgAck = [add](TICQClient*, const std::string& uin, std::uint16_t id) {
      add("ack|" + uin + "|" + std::to_string(id));
    };
    client.OnAdvancedMsgAck = [add](TICQClient*, const std::string& uin, std::uint16_t id,
                                    std::uint8_t type, const std::string& msg) {
      add("advanced ack|" + uin + "|" + std::to_string(id) + "|" + std::to_string(type) + "|" +
          msg);
    };
  }

  // Injects the packets, then a channel-2 plain message from UIN 9 as a
  // marker. Everything before the marker has been handled once its event
  // is raised, and the marker's acknowledgement is the first one that
  // belongs to none of the packets.
  Outcome Deliver(const std::vector<std::pair<std::uint16_t, std::string>>& snacs) {
    // Acknowledgements from earlier deliveries in the same test are counted here and left out of
    // the outcome.
    const std::size_t acksBefore = AcksSent().size();
    events.clear();
    // Seq is sampled before injecting, so "@0" means the event came before the client sent
    // anything in reply.
    mark = client.Seq();
    for (const auto& [subtype, body] : snacs) {
      EXPECT_TRUE(server.injectSnac(kUin, 4, subtype, 0, 0, body));
    }
    // A cookie no test packet uses, so the marker's acknowledgement is told apart by its first
    // eight bytes.
    const std::string markerCookie = Bytes("AA AA AA AA AA AA AA AA");
    // A channel-2 plain message with no fixed TLVs: it is always acknowledged and then raised, so
    // both its ack and its event arrive after everything injected before it.
    const std::string marker = markerCookie + U16(2) + BStr("9") + U16(0) + U16(0) +
                               Rendezvous(TLV(0x2711, Extended(1, 0, LNTS("end"))));
    EXPECT_TRUE(server.injectSnac(kUin, 4, 7, 0, 0, marker));
    // Acknowledgement bodies begin with the cookie of the message they answer, as kPlainAckBody
    // shows.
    auto isMarker = [&](const std::string& body) { return body.rfind(markerCookie, 0) == 0; };
    std::vector<std::string> acks;
    // The server hears the acknowledgements on its own thread: the loop
    // keeps serving the client while it looks.
    const bool done = Run([&] {
      // Polls the client loop; until the marker's event is the last one, earlier packets may still
      // be in the queue.
      if (events.empty() || events.back().rfind("message|9|end@", 0) != 0) return false;
      acks = AcksSent();
      // The event alone is not enough: the server records the ack on its own thread, so the loop
      // keeps running until the marker's ack is seen.
      return acks.size() > acksBefore && isMarker(acks.back());
    });
    EXPECT_TRUE(done) << ::testing::PrintToString(events);
    Outcome outcome;
    // The EXPECT above has already failed; the empty outcome lets the row's own checks fail too
    // without touching missing data.
    if (!done) return outcome;
    events.pop_back();
    outcome.events = events;
    // The bound k + 1 < size drops the last ack, which is the marker's.
    for (std::size_t k = acksBefore; k + 1 < acks.size(); ++k) {
      outcome.acks.push_back(testsupport::BytesHex(
          reinterpret_cast<const std::uint8_t*>(acks[k].data()), acks[k].size()));
    }
    return outcome;
  }

  // The bodies of the SNAC(4,0x0B) packets the client has sent so far, each
  // checked for its FLAP channel and SNAC header.
  std::vector<std::string> AcksSent() const {
    std::vector<std::string> bodies;
    for (const auto& packet : server.received(kUin)) {
      const auto snac = packet.snac();
      // Only SNAC(4,0x0B) on FLAP channel 2 counts; the login traffic and other families are
      // skipped.
      if (packet.channel() != 2 || snac.family != 4 || snac.subtype != 0x0B) continue;
      const std::string_view data = packet.data();
      // Family 4, subtype 0x0B, flags 0 and request ID 0: the client's acknowledgements carry no
      // flags and no request ID.
      EXPECT_EQ(testsupport::BytesHex(reinterpret_cast<const std::uint8_t*>(data.data()), 10),
                "00 04 00 0B 00 00 00 00 00 00");
      bodies.emplace_back(packet.snacBody());
    }
    return bodies;
  }

  Outcome Deliver(std::uint16_t subtype, const std::string& body) {
    return Deliver({{subtype, body}});
  }
  // Subtype 7 is the relayed incoming message; acknowledgement tests call Deliver with 0x0B or
  // 0x0C.
  Outcome Message(const std::string& body) { return Deliver(7, body); }

  server::LocalServer server;
  TICQClient client;
  Events events;
  // The client's packet sequence at the last injection, the base of each event's "@n".
  std::uint16_t mark = 0;
};

TEST_F(IncomingMessagesTest, Channel1TextsByCharacterSet) {
  const std::string privetUtf8 = "Привет";
  // Channels 1 and 4 are expected to deliver CP1251 or unchanged bytes, so the expected texts are
  // built with the same iconv conversion.
  const std::string privet = Cp1251(privetUtf8);
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Arial;}\\f0\\fs20 Hello\\par World}";
  struct Row {
    const char* what;
    std::uint16_t charset;
    std::string text;
    bool plaintext;
    Events expected;
  };
  const Row rows[] = {
      {"0x0000 as it is", 0x0000, privet, false, {"message|2002|" + privet + "@0"}},
      {"0x0003 as it is", 0x0003, privetUtf8, false, {"message|2002|" + privetUtf8 + "@0"}},
      {"0x0002 from UCS-2BE",
       0x0002,
       Bytes("04 3F 04 40 04 38 04 32 04 35 04 42"),
       false,
       {"message|2002|\xEF\xF0\xE8\xE2\xE5\xF2@0"}},
      {"0x0002 from UCS-2BE ASCII, no zero bytes left",
       0x0002,
       Bytes("00 68 00 69 00 00"),
       false,
       {"message|2002|hi@0"}},
      {"0x0002 from UTF-8 still", 0x0002, privetUtf8, false, {"message|2002|" + privet + "@0"}},
      {"any other set from UTF-8",
       0x0001,
       "a" + privetUtf8,
       false,
       {"message|2002|a" + privet + "@0"}},
      {"RTF kept", 0x0000, rtf, false, {"message|2002|" + rtf + "@0"}},
      {"RTF converted", 0x0000, rtf, true, {"message|2002|Hello\r\nWorld@0"}},
      {"empty text", 0x0000, "", false, {}},
      // Channel 1 looks at the text after the conversion.
      {"RTF that leaves nothing", 0x0000, "{\\rtf1 }", true, {}},
  };
  // The setting is changed between rows; each row is a separate delivery with its own marker.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    client.ConvertToPlaintext = row.plaintext;
    const Outcome out = Message(Channel1(row.charset, row.text));
    EXPECT_EQ(out.events, row.expected);
    // Channel 1 is never acknowledged, whatever its text, and its events always end in "@0".
    EXPECT_TRUE(out.acks.empty());
  }
}

TEST_F(IncomingMessagesTest, Channel1HeaderVariants) {
  // Capability fragment 0x0501 of length 1, then text fragment 0x0101 of length 6: charset 0, a
  // zero word and "hi".
  const std::string text =
      U16(0x0501) + U16(1) + U8(1) + U16(0x0101) + U16(6) + U16(0) + U16(0) + "hi";
  struct Row {
    const char* what;
    std::string body;
    Events expected;
  };
  const Row rows[] = {
      {"no fixed TLVs: read from the byte after the count",
       kCookie + U16(1) + BStr("77") + U16(0) + U16(0) + TLV(2, text),
       {"message|77|hi@0"}},
      {"three fixed TLVs",
       Header(1, "77", TLV(1, "a") + TLV(6, "bcde") + TLV(0x0F, ""), 3) + TLV(2, text),
       {"message|77|hi@0"}},
      {"TLV 0x0002 not first", Header(1) + TLV(5, "xx") + TLV(2, text), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Message(row.body).events, row.expected);
  }
}

TEST_F(IncomingMessagesTest, Channel2PlainMessageIsAcknowledgedThenRaised) {
  // A plain type with flags 0 and no TLV 0x000F, the common case the other channel-2 tests vary.
  const Outcome out = Message(Channel2(Extended(0x01, 0x00, LNTS("Hi"))));
  ASSERT_EQ(out.acks.size(), 1u);
  // Byte for byte: the reply echoes cookie, channel, sender and the 45 chunk bytes, then the fixed
  // empty answer.
  EXPECT_EQ(out.acks[0], testsupport::Hex(kPlainAckBody));
  // "@1": the acknowledgement is sent before the message is raised.
  EXPECT_EQ(out.events, Events{"message|2002|Hi@1"});
}

TEST_F(IncomingMessagesTest, AutoMessageRequestsAndReplies) {
  // Acknowledgement bodies up to the type, flags, status and priority.
  const std::string head = "11 22 33 44 55 66 77 88 00 02 04 32 30 30 32 00 03 " + kExtChunksHex;
  // Length 9 little-endian, eight characters and the terminating zero.
  const std::string away = " 09 00 41 77 61 79 20 6E 6F 77 00";  // "Away now" as LNTS
  // Type 0x01, flags 0, then the same eleven bytes that follow them in kPlainAckBody.
  const std::string empty = " 01 00 00 00 00 00 00 FF FF FF 00";
  struct Row {
    const char* what;
    std::string away;
    std::uint8_t type;
    std::uint8_t flags;
    bool request;  // inner TLV 0x000F
    std::string payload;
    Events expected;
    std::string ack;
  };
  const Row rows[] = {
      {"request answered with the away text",
       "Away now",
       0xE8,
       0x03,
       true,
       "",
       {},
       head + " E8 03 00 00 00 00" + away},
      {"request with no away text",
       "",
       0xE9,
       0x03,
       true,
       "",
       {},
       head + " E9 03 00 00 00 00  00 00"},
      {"reply raised before the empty acknowledgement",
       "Away now",
       0xE8,
       0x03,
       false,
       LNTS("back soon"),
       {"auto|2002|21862|232|back soon@0"},
       head + " E8 03 00 00 00 00" + empty},
      // The answer depends on the type and TLV 0x000F alone, not on flags.
      {"auto type with other flags, asked",
       "Away now",
       0xE8,
       0x00,
       true,
       LNTS("x"),
       {},
       head + " E8 00 00 00 00 00" + away},
      {"plain type with TLV 0x000F",
       "Away now",
       0x01,
       0x00,
       true,
       LNTS("Hi"),
       {"message|2002|Hi@1"},
       head + " 01 00 00 00 00 00" + empty},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Read only when a request is answered; a request with no away text gets two zero bytes where
    // the text would be.
    client.AutoAwayMessage = row.away;
    const Outcome out = Message(Channel2(Extended(row.type, row.flags, row.payload), row.request));
    EXPECT_EQ(out.events, row.expected);
    // Every row, asked or not, gets exactly one acknowledgement; what differs is what it carries
    // and whether an event comes first.
    ASSERT_EQ(out.acks.size(), 1u);
    EXPECT_EQ(out.acks[0], testsupport::Hex(row.ack));
  }
}

TEST_F(IncomingMessagesTest, Channel2MessageTypes) {
  // A count, then UIN and name pairs, each field ended by 0xFE.
  const std::string contactsText =
      "2\xFE"
      "111\xFE"
      "Ann\xFE"
      "222\xFE"
      "Bob\xFE";
  // The 19 bytes the reader skips between the plugin name and the text of a plugin message.
  const std::string pad19(19, '\x01');
  // Description, port 5000, a zero word, the file name and a size of 70000; the port and size
  // appear at the end of the file event.
  const std::string fileTail =
      pad19 + DWStrLE("holiday") + U16(5000) + U16(0) + WStr("sea.jpg") + U32(70000);
  struct Row {
    const char* what;
    std::string name;  // plugin name (UTF-8); empty: not a plugin message
    std::uint8_t type;
    std::string payload;
    Events expected;
    bool acknowledged;
  };
  // The 4660 is the sequence word from the extended chunks, not a field of the payload.
  const std::string fileEvent = "file|1|287454020|21862|2002|holiday|sea.jpg|70000|4660|5000@0";
  const Row rows[] = {
      {"file request: no acknowledgement",
       "",
       0x03,
       LNTS("photos") + Bytes("00 00 00 00") + LNTS("a.jpg") + LE32(1000),
       {"file|1|287454020|21862|2002|photos|a.jpg|1000|4660|0@0"},
       false},
      {"URL",
       "",
       0x04,
       LNTS("Look\xFEhttp://example.com/"),
       {"url|2002|Look|http://example.com/@1"},
       true},
      {"URL without 0xFE is all address",
       "",
       0x04,
       LNTS("example.com"),
       {"url|2002||example.com@1"},
       true},
      {"empty plain text raises nothing", "", 0x01, LNTS(""), {}, true},
      {"web pager type raises nothing here", "", 0x0D, LNTS("x\xFEy"), {}, true},
      {"contacts",
       "Contacts",
       0x1A,
       Bytes("00 00 00 00") + DWStrLE(contactsText),
       {"contacts|2002|111=Ann,222=Bob@0"},
       true},
      {"contacts, Russian",
       "Контакты",
       0x1A,
       Bytes("00 00 00 00") + DWStrLE(contactsText),
       {"contacts|2002|111=Ann,222=Bob@0"},
       true},
      {"contacts request",
       "Request For Contacts",
       0x1A,
       pad19 + DWStrLE("please"),
       {"contacts request|2002|please@0"},
       true},
      {"contacts request, Russian",
       "Запрос Контактов",
       0x1A,
       pad19 + DWStrLE("please"),
       {"contacts request|2002|please@0"},
       true},
      {"web page",
       "Send Web Page Address (URL)",
       0x1A,
       pad19 + DWStrLE("site\xFEhttp://a.b/"),
       {"url|2002|site|http://a.b/@0"},
       true},
      {"web page, Russian",
       "Послать Ссылку на веб-страницу",
       0x1A,
       pad19 + DWStrLE("site\xFEhttp://a.b/"),
       {"url|2002|site|http://a.b/@0"},
       true},
      {"web page URL cut to 255",
       "Web Page Address (URL)",
       0x1A,
       pad19 + DWStrLE("d\xFE" + std::string(300, 'u')),
       {"url|2002|d|" + std::string(255, 'u') + "@0"},
       true},
      {"web page without 0xFE",
       "Web Page Address (URL)",
       0x1A,
       pad19 + DWStrLE("no separator"),
       {},
       true},
      {"file plugin: no acknowledgement", "File", 0x1A, fileTail, {fileEvent}, false},
      {"file plugin, Russian", "Файл", 0x1A, fileTail, {fileEvent}, false},
      {"unknown plugin",
       "Greeting Card",
       0x1A,
       Bytes("00 00 00 00") + DWStrLE(contactsText),
       {},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Plugin rows get the head with the name in CP1251; other rows use the payload as written.
    const std::string payload =
        row.name.empty() ? row.payload : PluginHead(Cp1251(row.name)) + row.payload;
    const Outcome out = Message(Channel2(Extended(row.type, 0x00, payload)));
    EXPECT_EQ(out.events, row.expected);
    // File requests, by type or by plugin name, are the only typed messages that get no
    // acknowledgement here.
    ASSERT_EQ(out.acks.size(), row.acknowledged ? 1u : 0u);
    if (row.acknowledged) {
      // The same reply as for a plain message; only the echoed type differs.
      std::string expected = testsupport::Hex(kPlainAckBody);
      char type[3];
      std::snprintf(type, sizeof type, "%02X", row.type);
      // Each hex byte takes three characters; the type follows 17 bytes of cookie, channel, sender
      // and reason plus the 45 chunk bytes, so it starts at character 3 × 62 = 186.
      expected.replace(3 * (17 + 45), 2, type);
      EXPECT_EQ(out.acks[0], expected);
    }
  }
}

TEST_F(IncomingMessagesTest, Channel2TextsAreNotConvertedFromUtf8ButFromRtf) {
  // The RTF escape \'e0 becomes the byte 0xE0 and \par becomes CR LF, while the raw UTF-8 bytes D0
  // BF pass through unchanged.
  client.ConvertToPlaintext = true;
  const Outcome out = Message(Channel2(Extended(0x01, 0x00, LNTS("{\\rtf1 \\'e0\\par \xD0\xBF}"))));
  EXPECT_EQ(out.events, Events{"message|2002|\xE0\r\n\xD0\xBF@1"});
  EXPECT_EQ(out.acks.size(), 1u);
}

TEST_F(IncomingMessagesTest, Channel2BlockLayouts) {
  const std::string ext = TLV(0x2711, Extended(0x01, 0x00, LNTS("Hi")));
  // Address, second address, port and acknowledgement type, all before the extended data.
  const std::string fourInner = TLV(0x0003, "\x01\x02\x03\x04") +
                                TLV(0x0004, Bytes("0A 00 00 01")) + TLV(0x0005, U16(5190)) +
                                TLV(0x000A, U16(1));
  // Six TLVs with types the reader does not know; in this block they stand before the extended
  // data.
  const std::string sixUnknown = TLV(0x0010, "abc") + TLV(0x0011, "") + TLV(0x0012, "de") +
                                 TLV(0x0013, "") + TLV(0x0014, "f") + TLV(0x0015, "");
  struct Row {
    const char* what;
    std::string body;
    Events expected;
    std::size_t acks;
  };
  const Row rows[] = {
      {"address TLV then extended data",
       Header(2) + Rendezvous(TLV(4, Bytes("7F 00 00 01")) + ext),
       {"message|2002|Hi@1"},
       1},
      {"addresses, port and ack type skipped by their sizes",
       Header(2) + Rendezvous(fourInner + ext),
       {"message|2002|Hi@1"},
       1},
      {"unknown inner TLVs skipped by their lengths",
       Header(2) + Rendezvous(TLV(0x0010, "abc") + TLV(0x0016, "") + ext),
       {"message|2002|Hi@1"},
       1},
      {"other outer TLVs before the block",
       Header(2) + TLV(0x000B, "") + TLV(0x0016, "1234") + Rendezvous(ext),
       {"message|2002|Hi@1"},
       1},
      {"six inner TLVs without extended data: the next block is read",
       Header(2) + Rendezvous(sixUnknown + ext) + Rendezvous(ext),
       {"message|2002|Hi@1"},
       1},
      {"no fixed TLVs", Header(2, "55", "", 0) + Rendezvous(ext), {"message|55|Hi@1"}, 1},
      {"rendezvous command other than a request", Header(2) + Rendezvous(ext, 1), {}, 0},
      {"extended data not starting with 0x1B",
       Header(2) + Rendezvous(TLV(0x2711, "\x1C" + Extended(0x01, 0, LNTS("Hi")).substr(1))),
       {},
       0},
      {"no rendezvous block", Header(2) + TLV(0x0002, "Hi"), {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome out = Message(row.body);
    EXPECT_EQ(out.events, row.expected);
    // Rows that raise nothing also send nothing: a block that is not used is never acknowledged.
    EXPECT_EQ(out.acks.size(), row.acks);
  }
}

TEST_F(IncomingMessagesTest, Channel4Messages) {
  const std::string rtf = "{\\rtf1 A\\tab B}";
  const std::string pager =
      "Ann\xFE\xFE\xFE"
      "ann@example.com\xFE"
      "3\xFESender IP: 10.1.2.3\r\n\r\nHello";
  // The text element is expected in CP1251 in the SMS event, whereas a plain channel-4 text keeps
  // its UTF-8 bytes.
  const std::string xml =
      "<sms_message><source>ssource</source><sender>+79110000000</sender>"
      "<text>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</text>"
      "<time>Mon, 01 Jan 2024 12:00:00 GMT</time></sms_message>";
  // 20 bytes before the plugin name and 7 bytes between the name and the XML, both skipped by
  // length.
  const std::string smsTail =
      std::string(20, '\x02') + DWStrLE("ICQSMS") + std::string(7, '\x03') + DWStrLE(xml);
  struct Row {
    const char* what;
    std::string body;
    bool plaintext;
    Events expected;
  };
  const Row rows[] = {
      {"plain, from the channel's own sender",
       Channel4(0x0001, "Hello"),
       false,
       {"message|3003|Hello@0"}},
      {"plain RTF converted", Channel4(0x0001, rtf), true, {"message|3003|A\tB@0"}},
      {"plain kept as UTF-8", Channel4(0x0001, "\xD0\xBF"), false, {"message|3003|\xD0\xBF@0"}},
      {"empty plain text", Channel4(0x0001, ""), false, {}},
      {"URL", Channel4(0x0004, "Look\xFEhttp://x.y/"), false, {"url|3003|Look|http://x.y/@0"}},
      {"web pager",
       Channel4(0x000D, pager),
       false,
       {"pager|Ann|ann@example.com|10.1.2.3|\r\nHello@0"}},
      {"SMS reply",
       Channel4(0x001A, "", smsTail),
       false,
       {"sms|ssource|+79110000000|Mon, 01 Jan 2024 12:00:00 GMT|\xCF\xF0\xE8\xE2\xE5\xF2@0"}},
      {"other plugin",
       Channel4(0x001A, "text", std::string(20, '\x02') + DWStrLE("Greeting")),
       false,
       {}},
      {"type with flags compares as a whole", Channel4(0x0101, "Hello"), false, {}},
      {"unknown kind", Channel4(0x0002, "Hello"), false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    client.ConvertToPlaintext = row.plaintext;
    const Outcome out = Message(row.body);
    EXPECT_EQ(out.events, row.expected);
    // Channel 4 sends no acknowledgement in any row, whatever it raises.
    EXPECT_TRUE(out.acks.empty());
  }
}

TEST_F(IncomingMessagesTest, Channel4FindsItsBlockInFiveTries) {
  // UIN, kind 1 and the text "Hi", as Channel4 writes them inside TLV 0x0005.
  const std::string block = LE32(3003) + LE16(1) + LNTS("Hi");
  const std::string other = TLV(0x0006, "abcd");
  // Puts `others` eight-byte TLVs of type 6 between the sender and the lead bytes, so the block
  // starts at try others + 1.
  auto body = [&](int others, const std::string& lead) {
    std::string b = Header(4) + BStr("3003");
    for (int k = 0; k < others; ++k) b += other;
    return b + lead + block;
  };
  struct Row {
    const char* what;
    std::string body;
    Events expected;
  };
  const Row rows[] = {
      {"TLV 0x0005 first", body(0, U16(5) + U16(8)), {"message|3003|Hi@0"}},
      {"TLV 0x0005 on the fifth try", body(4, U16(5) + U16(8)), {"message|3003|Hi@0"}},
      {"not within five tries", body(5, U16(5) + U16(8)), {}},
      {"a lone 0x05 skips forty bytes",
       body(1, U8(5) + std::string(40, '\x04')),
       {"message|3003|Hi@0"}},
      {"0x05 after a non-zero byte is no block", body(0, U8(1) + U8(5) + U16(0)), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Message(row.body).events, row.expected);
  }
}

TEST_F(IncomingMessagesTest, Acknowledgements) {
  struct Row {
    const char* what;
    std::uint16_t subtype;
    std::string body;
    Events expected;
  };
  const Row rows[] = {
      {"server: ID from cookie bytes 6-7",
       0x0C,
       Bytes("00 00 00 00 AB CD 12 34 00 01") + BStr("2002"),
       {"ack|2002|4660@0"}},
      {"client, accepted: no text read",
       0x0B,
       ClientAck(0x01, 0x00, LNTS("ignored")),
       {"advanced ack|2002|43981|0|@0"}},
      {"client, away: its text",
       0x0B,
       ClientAck(0x01, 0x04, LNTS("busy now")),
       {"advanced ack|2002|43981|4|busy now@0"}},
      {"client, status 0x09",
       0x0B,
       ClientAck(0x01, 0x09, LNTS("a")),
       {"advanced ack|2002|43981|9|a@0"}},
      {"client, status 0x0A",
       0x0B,
       ClientAck(0x01, 0x0A, LNTS("b")),
       {"advanced ack|2002|43981|10|b@0"}},
      {"client, status 0x0C",
       0x0B,
       ClientAck(0x01, 0x0C, LNTS("c")),
       {"advanced ack|2002|43981|12|c@0"}},
      {"client, status 0x0E",
       0x0B,
       ClientAck(0x01, 0x0E, LNTS("d")),
       {"advanced ack|2002|43981|14|d@0"}},
      {"client, refused status raises nothing", 0x0B, ClientAck(0x01, 0x01, LNTS("no")), {}},
      {"client, auto-message reply",
       0x0B,
       ClientAck(0xE8, 0x04, LNTS("out for lunch")),
       {"auto|2002|43981|232|out for lunch@0"}},
      {"client, auto-message reply accepted",
       0x0B,
       ClientAck(0xEC, 0x00, LNTS("here")),
       {"auto|2002|43981|236|here@0"}},
      {"client, auto-message type refused", 0x0B, ClientAck(0xE8, 0x02, LNTS("x")), {}},
      // Zeros all the way: status 0 of type 0.
      {"client, empty body", 0x0B, "", {"advanced ack||0|0|@0"}},
      {"server, empty body", 0x0C, "", {"ack||0@0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Deliver is used with the subtype in the row: 0x0C for server acknowledgements, 0x0B for
    // client ones.
    const Outcome out = Deliver(row.subtype, row.body);
    EXPECT_EQ(out.events, row.expected);
    // Acknowledgements are never answered.
    EXPECT_TRUE(out.acks.empty());
  }
}

TEST_F(IncomingMessagesTest, MalformedMessagesEndQuietly) {
  const std::string plain = Channel2(Extended(0x01, 0x00, LNTS("Hi")));
  // Type 0x2711 and its length take four bytes, so this is the offset of the 0x1B that opens the
  // extended data.
  const std::size_t extAt = plain.find(Bytes("27 11")) + 4;  // first byte of the extended data
  auto fill = [](std::string head, const std::string& unit) {
    // 8,192 minus the 10-byte SNAC header the server puts in front of each body.
    constexpr std::size_t kBody = 8192 - 10;  // a FLAP as large as the client takes
    while (head.size() + unit.size() <= kBody) head += unit;
    // Whatever part of a unit does not fit is padded with its first byte, so the body is always
    // exactly kBody bytes.
    head.resize(kBody, unit[0]);
    return head;
  };
  // A zero-length TLV 0x0005 followed by zero bytes where its command, cookie, capability and
  // inner TLVs would be.
  const std::string emptyRendezvous =
      TLV(0x0005, "") + U16(0) + std::string(24, '\0') + std::string(6 * 4, '\0');
  // A type-5 TLV of length 0 whose data still follows, then six TLVs 0x000F of length 0.
  const std::string requestInner = U16(0x0005) + U16(0) + U16(0) + std::string(24, '\x01') + [] {
    std::string s;
    for (int k = 0; k < 6; ++k) s += Bytes("00 0F 00 00");
    return s;
  }();
  // A text length past the data reads zeros up to the read guard (index
  // 8,100 of the buffer, which holds the SNAC header in front of the body).
  const std::string longText =
      Header(1) + TLV(2, U16(0x0501) + U16(0) + U16(0x0101) + U16(0xFFFF) + U32(0) + "abc");
  // Buffer index of "abc": with a 25-byte header and a 19-byte TLV the body is 44 bytes, so 10 +
  // 44 - 3 = 51, and the text covers 8101 - 51 = 8050 bytes.
  const std::size_t longTextAt = 10 + longText.size() - 3;
  struct Row {
    const char* what;
    std::string body;
    std::size_t acks;
    Events expected;
  };
  const Row rows[] = {
      {"8,192 bytes of 0xFF", std::string(8182, '\xFF'), 0, {}},
      {"channel 2 header, then 0xFF to the end", fill(Header(2), "\xFF"), 0, {}},
      {"channel 2, TLVs up to the end of the buffer", fill(Header(2), Bytes("01 01 00 00")), 0, {}},
      {"channel 2, TLVs of length 1 up to the end",
       fill(Header(2), Bytes("01 01 00 01 2A")),
       0,
       {}},
      {"zero-length rendezvous blocks repeated", fill(Header(2), emptyRendezvous), 0, {}},
      {"rendezvous blocks of request TLVs repeated", fill(Header(2), requestInner), 0, {}},
      {"rendezvous length past the end", Header(2) + U16(5) + U16(0xFFFF) + U16(0), 0, {}},
      {"outer TLV length past the end", Header(2) + U16(6) + U16(0xFFFF) + "abc", 0, {}},
      {"fixed TLV length past the end", Header(2, "1", U16(1) + U16(0xFFFF), 1) + plain, 0, {}},
      {"65,535 fixed TLVs announced", kCookie + U16(2) + BStr("1") + U16(0) + U16(0xFFFF), 0, {}},
      {"cut before the extended data", plain.substr(0, extAt - 4), 0, {}},
      // The rest reads as zeros: a typed message of type 0 with no text,
      // acknowledged like any other.
      {"cut after the first byte of the extended data", plain.substr(0, extAt + 1), 1, {}},
      {"channel 1 capability length past the end",
       Header(1) + U16(2) + U16(9) + U16(0x0501) + U16(0xFFFF),
       0,
       {}},
      {"channel 1 fragment shorter than its header",
       Header(1) + TLV(2, U16(0x0501) + U16(0) + U16(0x0101) + U16(2) + "ab"),
       0,
       {}},
      {"channel 1 text length past the end",
       longText,
       0,
       {"message|2002|abc" + std::string(8101 - longTextAt - 3, '\0') + "@0"}},
      {"channel 4 TLV lengths past the end", Header(4) + BStr("1") + U16(6) + U16(0xFFFF), 0, {}},
      {"channel 4 sender length past the end", Header(4) + U8(0xFF) + "12", 0, {}},
      {"channel 4 all 0xFF", fill(Header(4), "\xFF"), 0, {}},
      // The name runs to the read guard and so holds "ICQSMS"; the XML
      // after it is empty.
      {"channel 4 plugin name of 4 GB",
       Channel4(0x001A, "", std::string(20, '\0') + LE32(0xFFFFFFFF) + "ICQSMS"),
       0,
       {"sms||||@0"}},
      {"empty body", "", 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome out = Message(row.body);
    EXPECT_EQ(out.events, row.expected);
    EXPECT_EQ(out.acks.size(), row.acks);
  }
  // The client still works.
  EXPECT_EQ(Message(plain).events, Events{"message|2002|Hi@1"});
}

TEST_F(IncomingMessagesTest, RandomPacketsNeitherCrashNorStall) {
  // Valid starts of each channel with random tails, and random bytes alone.
  std::mt19937 random(20240517);
  // Channel headers alone, a header with the start of a TLV 0x0005, the first 120 bytes of a
  // plugin message, and an empty start for random bytes alone.
  const std::string starts[] = {Header(1),
                                Header(2),
                                Header(4),
                                Header(2) + U16(5),
                                Channel2(Extended(0x1A, 0, "")).substr(0, 120),
                                ""};
  std::vector<std::pair<std::uint16_t, std::string>> batch;
  for (int k = 0; k < 300; ++k) {
    std::string body = starts[static_cast<std::size_t>(k) % std::size(starts)];
    // One packet in ten may reach the full 8,182-byte body; the loop stops there whatever the
    // start.
    const std::size_t tail = random() % (k % 10 == 0 ? 8182 : 300);
    for (std::size_t n = 0; n < tail && body.size() < 8182; ++n) {
      // Mostly small bytes, so that lengths and types stay plausible.
      body += static_cast<char>(random() % 4 == 0 ? random() : random() % 8);
    }
    // Three of five packets are messages; the others go to the client- and server-acknowledgement
    // readers.
    const std::uint16_t subtypes[] = {7, 7, 7, 0x0B, 0x0C};
    batch.emplace_back(subtypes[static_cast<std::size_t>(k) % std::size(subtypes)], body);
  }
  // An away text makes any random request that asks for an answer send one with a text.
  client.AutoAwayMessage = "away";
  // Deliver fails unless the marker behind all 300 packets is raised and acknowledged, which is
  // the check against a stall.
  const Outcome out = Deliver(batch);
  // Whatever they raised, the marker behind them came through.
  EXPECT_TRUE(client.LoggedIn());
  // A channel-1 message after the batch, raised with "@0" like any other channel-1 text.
  EXPECT_EQ(Message(Channel1(0, "still here")).events, Events{"message|2002|still here@0"});
  (void)out;
}

}  // namespace
}  // namespace icq
