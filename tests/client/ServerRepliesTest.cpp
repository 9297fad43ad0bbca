// The server's family 0x0015 replies injected into a client logged in to the
// local server: the events they raise with their fields, the delete and
// goodbye packets the client sends in answer, the pending-request look-ups,
// the exact bytes of the request operations, and replies cut short.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LocalServerLogin.h"
#include "server/LocalServer.h"
#include "support/HexBytes.h"
#include "support/WireFields.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using namespace testsupport::wire;
using Events = std::vector<std::string>;

// The account the local server holds and the client logs in as. Reply writes it into every block,
// and injectSnac, SentBy and waitForPacket use it to pick the client's connection.
constexpr std::uint32_t kUin = 12345678;

// SNAC(0x15,0x03) bodies as the server writes them: TLV 0x0001 around a
// little-endian block of its length, our UIN, the type and the sequence.
std::string Reply(std::uint16_t type, std::uint16_t seq, std::string_view data) {
  // The block is little-endian throughout, unlike the SNAC header: a 32-bit UIN, then 16-bit type
  // and sequence, then the data. With empty data it is 8 bytes.
  const std::string block = LE32(kUin) + LE16(type) + LE16(seq) + std::string(data);
  // The length counts only the block, not its own two bytes. For empty data that is LE16(8) and 8
  // bytes, so the TLV length is 10. These lengths still claim the whole block when the cut-short
  // test trims the reply, which is what that test relies on.
  const std::string withLength = LE16(static_cast<std::uint32_t>(block.size())) + block;
  return TLV(0x0001, withLength);
}

// A reply of type 0x07DA, with a 16-bit subtype and a result byte before the fields. The default
// sequence 7 is never a request's sequence here, so the cases built with it expect an empty UIN
// field, as in "general||nick|...".
std::string Meta(std::uint16_t subtype, std::uint8_t result, std::string_view fields,
                 std::uint16_t seq = 7) {
  return Reply(0x07DA, seq, LE16(subtype) + U8(result) + std::string(fields));
}

// The block is the sender, the year as 16 bits, month, day, hour and minute as single bytes, the
// 16-bit kind, and the text as an LNTS. No seconds are sent, so When prints ":00" for every
// offline message.
std::string Offline(std::uint32_t sender, std::uint16_t year, std::uint8_t month,
                    std::uint8_t day, std::uint8_t hour, std::uint8_t minute, std::uint16_t kind,
                    std::string_view text) {
  return Reply(0x0041, 2,
               LE32(sender) + LE16(year) + U8(month) + U8(day) + U8(hour) + U8(minute) +
                   LE16(kind) + LNTS(text));
}

// Concatenates the LNTS of each text in the order given. An empty list gives an empty string.
std::string LNTSs(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view text : texts) out += LNTS(text);
  return out;
}

// Comma-joins with no escaping. An empty vector gives "", which is how a delivery that raised no
// event matches an expected "".
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : ",") + line;
  return out;
}

// A fixed-width form such as "2004-02-29 10:05:00", so the expected strings can be compared
// exactly, field by field.
std::string When(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second);
  return text;
}

// Booleans print as "1" or "0" inside the recorded lines.
std::string Flag(bool value) {
  return value ? "1" : "0";
}

// The SMS refusal raises an event of its own and reads nothing: it ends
// every delivery as a marker.
const std::string kMarker = Meta(0x0001, 0, "");

// Each test starts with the client already logged in and every handler appending one line to
// events. The tests then inject replies through the server and compare those lines, or the bytes
// the client sent.
class ServerRepliesTest : public LocalServerTest {
 protected:
  // The account is added before the server starts. The handlers are recorded before LogIn, so a
  // reply that arrives just after login is already caught.
  void SetUp() override {
    LocalServerTest::SetUp();
    server.addAccount(kUin, "secret1");
    StartServer();
    Record();
    LogIn(client, kUin, "secret1");
  }

  // Each handler turns its arguments into one '|'-separated line, starting with the event's kind.
  // The handlers capture add by value, and add captures this, so they stay usable for as long as
  // the fixture lives.
  void Record() {
    auto add = [this](std::string line) { events.push_back(std::move(line)); };
    client.OnOfflineMsgRecv = [add](TICQClient*, TDateTime when, const std::string& msg,
                                    const std::string& uin) {
      add("offline|" + When(when) + "|" + msg + "|" + uin);
    };
    client.OnOfflineURLRecv = [add](TICQClient*, TDateTime when, const std::string& description,
                                    const std::string& url, const std::string& uin) {
      add("offline url|" + When(when) + "|" + description + "|" + url + "|" + uin);
    };
    client.OnWPagerRecv = [add](TICQClient*, const std::string& sender, const std::string& email,
                                const std::string& ip, const std::string& msg) {
      add("pager|" + sender + "|" + email + "|" + ip + "|" + msg);
    };
    client.OnSMSRefused = [add](TICQClient*) { add("sms refused"); };
    client.OnSMSAck = [add](TICQClient*, const std::string& source, const std::string& network,
                            const std::string& id, bool deliverable) {
      add("sms ack|" + source + "|" + network + "|" + id + "|" + Flag(deliverable));
    };
    client.OnUserGeneralInfo =
        [add](TICQClient*, const std::string& uin, const std::string& nick,
              const std::string& first, const std::string& last, const std::string& email,
              const std::string& city, const std::string& state, const std::string& phone,
              const std::string& fax, const std::string& street, const std::string& cellular,
              const std::string& zip, const std::string& country, std::uint8_t timeZone,
              bool publish) {
          // The time zone prints as a number and publish as 0 or 1. The country is whatever text
          // the client passes, for example "Russia" for code 7 in the cases below.
          add("general|" + uin + "|" + nick + "|" + first + "|" + last + "|" + email + "|" + city +
              "|" + state + "|" + phone + "|" + fax + "|" + street + "|" + cellular + "|" + zip +
              "|" + country + "|" + std::to_string(timeZone) + "|" + Flag(publish));
        };
    client.OnUserWorkInfo =
        [add](TICQClient*, const std::string& uin, const std::string& city,
              const std::string& state, const std::string& phone, const std::string& fax,
              const std::string& address, const std::string& zip, const std::string& country,
              const std::string& company, const std::string& department,
              const std::string& position, const std::string& occupation,
              const std::string& homePage) {
          add("work|" + uin + "|" + city + "|" + state + "|" + phone + "|" + fax + "|" + address +
              "|" + zip + "|" + country + "|" + company + "|" + department + "|" + position + "|" +
              occupation + "|" + homePage);
        };
    client.OnUserInfoMore = [add](TICQClient*, const std::string& uin, std::uint16_t age,
                                  std::uint8_t gender, const std::string& homePage,
                                  std::uint16_t year, std::uint16_t month, std::uint16_t day,
                                  const std::string& lang1, const std::string& lang2,
                                  const std::string& lang3) {
      // The birth date prints unpadded as year-month-day, for example "1990-7-14", followed by the
      // three language names as given.
      add("more|" + uin + "|" + std::to_string(age) + "|" + std::to_string(gender) + "|" +
          homePage + "|" + std::to_string(year) + "-" + std::to_string(month) + "-" +
          std::to_string(day) + "|" + lang1 + "|" + lang2 + "|" + lang3);
    };
    client.OnUserInfoAbout = [add](TICQClient*, const std::string& uin, const std::string& about) {
      add("about|" + uin + "|" + about);
    };
    client.OnUserInfoMoreEmails = [add](TICQClient*, const std::string& uin,
                                        std::vector<std::string> emails) {
      add("emails|" + uin + "|" + Join(emails));
    };
    client.OnUserInfoInterests = [add](TICQClient*, const std::string& uin,
                                       std::vector<std::string> interests) {
      add("interests|" + uin + "|" + Join(interests));
    };
    client.OnUserInfoBackground = [add](TICQClient*, const std::string& uin,
                                        std::vector<std::string> pasts,
                                        std::vector<std::string> affiliations) {
      add("background|" + uin + "|" + Join(pasts) + "|" + Join(affiliations));
    };
    client.OnUserInfoShort = [add](TICQClient*, const std::string& uin, const std::string& nick,
                                   const std::string& first, const std::string& last,
                                   const std::string& email, bool found, bool authRequired) {
      add("short|" + uin + "|" + nick + "|" + first + "|" + last + "|" + email + "|" + Flag(found) +
          "|" + Flag(authRequired));
    };
    client.OnUserFound = [add](TICQClient*, const std::string& uin, const std::string& nick,
                               const std::string& first, const std::string& last,
                               const std::string& email, std::uint16_t status,
                               std::uint8_t gender, std::uint8_t age, bool complete,
                               bool authorize) {
      add("found|" + uin + "|" + nick + "|" + first + "|" + last + "|" + email + "|" +
          std::to_string(status) + "|" + std::to_string(gender) + "|" + std::to_string(age) + "|" +
          Flag(complete) + "|" + Flag(authorize));
    };
    client.OnUserNotFound = [add](TICQClient*) { add("not found"); };
    client.OnInfoChanged = [add](TICQClient*, TInfoType type, bool ok) {
      // The info type prints as its number. The cases expect 0 for general, 1 for more, 2 for
      // about and 3 for the password.
      add("changed|" + std::to_string(type) + "|" + Flag(ok));
    };
    client.OnAuthorizationChangedOk = [add](TICQClient*) { add("authorization changed"); };
    client.OnUnregisterOk = [add](TICQClient*) { add("unregistered"); };
    client.OnUnregisterBadPassword = [add](TICQClient*) { add("unregister bad password"); };
  }

  // Injects the replies and then the marker; the events they raised, once
  // the marker's has come.
  Events Deliver(const std::vector<std::string>& replies) {
    // Clears earlier events, so only this delivery's events are returned.
    events.clear();
    // Each reply goes in as SNAC(0x15,0x03) with flags 0 and request id 0. The replies are
    // injected in the order given.
    for (const std::string& reply : replies) EXPECT_TRUE(server.injectSnac(kUin, 0x15, 3, 0, 0, reply));
    // The marker is injected last. Its event arriving means every reply before it has already been
    // handled.
    EXPECT_TRUE(server.injectSnac(kUin, 0x15, 3, 0, 0, kMarker));
    // Run waits until the last recorded event is the marker's. If it never comes, the failure is
    // reported here rather than as a wrong list of events.
    EXPECT_TRUE(Run([&] { return !events.empty() && events.back() == "sms refused"; }))
        << "marker never arrived";
    Events raised = events;
    // Drops the marker's own event. The empty check guards pop_back when Run gave up with nothing
    // recorded.
    if (!raised.empty()) raised.pop_back();
    return raised;
  }

  // The data of the index-th family 0x0015 request the client sent, as hex.
  std::string RequestSent(std::size_t index) {
    // The index counts only SNAC(0x15,0x02) packets the client sent, from 0, in sending order.
    const auto packet = SentBy(kUin, server::IsSnac(0x15, 2), index);
    if (!packet) return "<none>";
    return testsupport::BytesHex(reinterpret_cast<const std::uint8_t*>(packet->data().data()),
                                 packet->data().size());
  }

  TICQClient client;
  Events events;
};

// The end-of-offline-messages reply raises no event. Each time it comes, the client sends the same
// delete request.
TEST_F(ServerRepliesTest, EndOfOfflineMessagesAsksToDeleteThemEveryTime) {
  const std::string end = Reply(0x0042, 0, U8(0));
  // The same bytes twice: the sequence goes back to 2 before each request.
  const std::string deleteRequest =
      "00 15 00 02 00 00 00 01 00 02 00 01 00 0A 08 00 4E 61 BC 00 3E 00 02 00";
  // An empty result shows the end notice itself raises nothing.
  EXPECT_TRUE(Deliver({end}).empty());
  EXPECT_EQ(RequestSent(0), deleteRequest);
  EXPECT_TRUE(Deliver({end}).empty());
  EXPECT_EQ(RequestSent(1), deleteRequest);
  // The second delete request is checked for its channel and its length of 24 data bytes as well
  // as its bytes.
  const auto packet = SentBy(kUin, server::IsSnac(0x15, 2), 1);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->channel(), 2);
  EXPECT_EQ(packet->data().size(), 24u);
}

// RequestOfflineMessages, RequestInfo and RequestShortInfo each produce one SNAC(0x15,0x02), in
// the order they are called.
TEST_F(ServerRepliesTest, RequestOperationsSendTheirExactBytes) {
  client.RequestOfflineMessages();
  client.RequestInfo(1001);
  client.RequestShortInfo(2002);
  // The first request goes out with sequence 2 and request id 0x00010002;
  // the others count on with request id 0.
  EXPECT_EQ(RequestSent(0),
            "00 15 00 02 00 00 00 01 00 02 00 01 00 0A 08 00 4E 61 BC 00 3C 00 02 00");
  EXPECT_EQ(RequestSent(1),
            "00 15 00 02 00 00 00 00 00 00 00 01 00 10 0E 00 4E 61 BC 00 D0 07 03 00 "
            "B2 04 E9 03 00 00");
  EXPECT_EQ(RequestSent(2),
            "00 15 00 02 00 00 00 00 00 00 00 01 00 10 0E 00 4E 61 BC 00 D0 07 04 00 "
            "BA 04 D2 07 00 00");

  // Offline, the operations send nothing.
  client.Disconnect();
  ASSERT_TRUE(server.waitOffline(kUin));
  // Seq is read after the disconnect. If any of the calls below sent a packet, the sequence would
  // move on from this value.
  const std::uint16_t seq = client.Seq();
  client.RequestOfflineMessages();
  client.RequestInfo(1001);
  client.RequestShortInfo(2002);
  EXPECT_EQ(client.Seq(), seq);
}

// An offline message raises an event only when its date is a real one, and only for the kinds 1, 4
// and 13 in the cases. Every other case expects nothing.
TEST_F(ServerRepliesTest, OfflineMessagesRaiseTheirEventsWithValidDatesOnly) {
  struct Case {
    const char* name;
    std::string reply;
    const char* expected;  // "" when nothing is raised
  };
  const Case cases[] = {
      {"plain on a leap day", Offline(2002, 2004, 2, 29, 10, 5, 1, "hello"),
       "offline|2004-02-29 10:05:00|hello|2002"},
      {"sender above 2^31", Offline(4000000000u, 2024, 12, 31, 23, 59, 1, "x"),
       "offline|2024-12-31 23:59:00|x|4000000000"},
      {"URL", Offline(2002, 2010, 6, 1, 0, 0, 4, "Description\xFEURL"),
       "offline url|2010-06-01 00:00:00|Description|URL|2002"},
      {"URL without separator", Offline(2002, 2010, 6, 1, 0, 0, 4, "only"),
       "offline url|2010-06-01 00:00:00||only|2002"},
      {"web pager", Offline(0, 2010, 6, 1, 0, 0, 13, "Bob\xFE\xFE\xFEmail@x\xFEIP: 1.2.3.4\r\nhi"),
       "pager|Bob|mail@x|1.2.3.4|hi"},
      {"not a leap year", Offline(2002, 2003, 2, 29, 10, 5, 1, "x"), ""},
      {"month 13", Offline(2002, 2004, 13, 1, 10, 5, 1, "x"), ""},
      {"day 0", Offline(2002, 2004, 1, 0, 10, 5, 1, "x"), ""},
      {"hour 24", Offline(2002, 2004, 1, 1, 24, 0, 1, "x"), ""},
      {"minute 60", Offline(2002, 2004, 1, 1, 0, 60, 1, "x"), ""},
      {"year 0", Offline(2002, 0, 1, 1, 0, 0, 1, "x"), ""},
      {"other kind", Offline(2002, 2004, 1, 1, 0, 0, 2, "x"), ""},
      {"kind with a flag byte", Offline(2002, 2004, 1, 1, 0, 0, 0x0101, "x"), ""},
  };
  // Each case is delivered on its own. Join makes "no event" compare equal to "".
  for (const Case& c : cases) {
    const Events raised = Deliver({c.reply});
    EXPECT_EQ(Join(raised), c.expected) << c.name;
  }
}

// The plaintext option is set before delivery. That order is what lets the separator appear only
// after the RTF escape is decoded.
TEST_F(ServerRepliesTest, PlaintextConversionComesBeforeTheURLSplit) {
  client.ConvertToPlaintext = true;
  // The separator exists only once the RTF escape is decoded.
  EXPECT_EQ(Join(Deliver({Offline(2002, 2010, 6, 1, 8, 30, 4, R"({\rtf1 Desc\'feURL})")})),
            "offline url|2010-06-01 08:30:00|Desc|URL|2002");
  // In a plain message, the RTF \par comes out as "\r\n", as the expectation shows.
  EXPECT_EQ(Join(Deliver({Offline(2002, 2010, 6, 1, 8, 30, 1, R"({\rtf1 plain\par})")})),
            "offline|2010-06-01 08:30:00|plain\r\n|2002");
}

// Each meta subtype raises its own event, with codes turned into names, for example country 49
// into "Germany" and interest 120 into "Sports". The cases show that codes without a name come out
// empty.
TEST_F(ServerRepliesTest, MetaRepliesRaiseTheirEventsWithCodeNames) {
  struct Case {
    const char* name;
    std::string reply;
    const char* expected;
  };
  // The SMS acknowledgement is read from tags in this text. The lower-case case shows that "yes"
  // does not count as deliverable, and that its other fields come out empty.
  const std::string sms = "<source>ICQ</source><deliverable>Yes</deliverable>"
                          "<network>Net</network><message_id>42</message_id>";
  const std::string smsLower = "<deliverable>yes</deliverable>";
  const std::string general =
      LNTSs({"nick", "first", "last", "e@mail", "city", "state", "phone", "fax", "street", "cell",
             "zip"});
  const std::string work = LNTSs({"wcity", "wstate", "wphone", "wfax", "waddr", "wzip"});
  const std::string found = LE16(30) + LE32(3003) + LNTSs({"n", "f", "l", "e"});
  // The cases built with result 10 raise their events. With 11, 20 or 50 most raise nothing. The
  // exceptions are the searches, which raise "not found", the info changes, which report 0, and
  // the unregister reply with result 20, which reports a bad password.
  const Case cases[] = {
      {"sms ack", Meta(0x0096, 10, std::string(12, '\x01') + LE16(sms.size()) + sms),
       "sms ack|ICQ|Net|42|1"},
      {"sms ack, deliverable in lower case",
       Meta(0x0096, 10, std::string(12, '\x01') + LE16(smsLower.size()) + smsLower),
       "sms ack||||0"},
      {"sms ack that failed", Meta(0x0096, 11, std::string(12, '\x01') + LE16(0)), ""},
      {"general, Russia", Meta(0x00C8, 10, general + LE16(7) + U8(3) + U8(1)),
       "general||nick|first|last|e@mail|city|state|phone|fax|street|cell|zip|Russia|3|1"},
      {"general, unknown country", Meta(0x00C8, 10, general + LE16(0) + U8(0) + U8(2)),
       "general||nick|first|last|e@mail|city|state|phone|fax|street|cell|zip||0|0"},
      {"general that failed", Meta(0x00C8, 20, general + LE16(7) + U8(3) + U8(1)), ""},
      {"work, Computers",
       Meta(0x00D2, 10,
            work + LE16(49) + LNTSs({"co", "dept", "pos"}) + LE16(5) + LNTS("http://w")),
       "work||wcity|wstate|wphone|wfax|waddr|wzip|Germany|co|dept|pos|Computers|http://w"},
      {"work, occupation 18",
       Meta(0x00D2, 10, work + LE16(1) + LNTSs({"", "", ""}) + LE16(18) + LNTS("")),
       "work||wcity|wstate|wphone|wfax|waddr|wzip|USA|||||"},
      {"more",
       Meta(0x00DC, 10,
            LE16(33) + U8(2) + LNTS("home") + LE16(1990) + U8(7) + U8(14) + U8(12) + U8(38) +
                U8(0)),
       "more||33|2|home|1990-7-14|English|Russian|"},
      {"about", Meta(0x00E6, 10, LNTS("all about me")), "about||all about me"},
      {"more e-mails", Meta(0x00EB, 10, U8(2) + U8(1) + LNTS("a@x") + U8(0) + LNTS("b@y")),
       "emails||a@x,b@y"},
      {"interests", Meta(0x00F0, 10, U8(2) + LE16(120) + LNTS("football") + LE16(99) + LNTS("?")),
       "interests||Sports=football,=?"},
      {"background",
       Meta(0x00FA, 10,
            U8(1) + LE16(302) + LNTS("MIT") + U8(2) + LE16(299) + LNTS("misc") + LE16(201) +
                LNTS("Red Cross")),
       "background||College=MIT|Other=misc,Charity Org.=Red Cross"},
      {"background with past code 8191", Meta(0x00FA, 10, U8(1) + LE16(8191) + LNTS("x") + U8(0)),
       ""},
      {"background with affiliation code 9000",
       Meta(0x00FA, 10, U8(0) + U8(1) + LE16(9000) + LNTS("x")), ""},
      {"interests that failed", Meta(0x00F0, 50, U8(0)), ""},
      {"short info", Meta(0x0104, 10, LNTSs({"n", "f", "l", "e"}) + U8(1)),
       "short||n|f|l|e|1|0"},
      {"short info, authorisation needed", Meta(0x0104, 10, LNTSs({"n", "f", "l", "e"}) + U8(0)),
       "short||n|f|l|e|1|1"},
      {"short info, not found", Meta(0x0104, 50, LNTSs({"n"})), "short||||||0|0"},
      {"search result", Meta(0x01A4, 10, found + U8(1) + LE16(0x11) + U8(2) + U8(25)),
       "found|3003|n|f|l|e|17|2|25|0|0"},
      {"last search result", Meta(0x01AE, 10, found + U8(0) + LE16(0) + U8(1) + U8(40)),
       "found|3003|n|f|l|e|0|1|40|1|1"},
      {"search without result", Meta(0x01A4, 20, ""), "not found"},
      {"search by UIN", Meta(0x0366, 10, LE32(4000000000u)),
       "found|4000000000|||||0|0|0|1|0"},
      {"search by UIN without result", Meta(0x0366, 50, ""), "not found"},
      {"general changed", Meta(0x0064, 10, ""), "changed|0|1"},
      {"more changed", Meta(0x0078, 10, ""), "changed|1|1"},
      {"about not changed", Meta(0x0082, 20, ""), "changed|2|0"},
      {"password changed", Meta(0x00AA, 10, ""), "changed|3|1"},
      {"authorization changed, no result byte", Reply(0x07DA, 7, LE16(0x00A0)),
       "authorization changed"},
      {"unregister bad password", Meta(0x00B4, 20, ""), "unregister bad password"},
      {"unregister, other result", Meta(0x00B4, 30, ""), ""},
      {"unknown subtype", Meta(0x0123, 10, ""), ""},
      {"unknown reply type", Reply(0x0099, 7, ""), ""},
      {"TLV type 2", "\x00\x02" + Meta(0x00E6, 10, LNTS("x")).substr(2), ""},
  };
  // Each case goes through its own Deliver, so one case's events cannot leak into the next.
  for (const Case& c : cases) {
    EXPECT_EQ(Join(Deliver({c.reply})), c.expected) << c.name;
  }
  // None of them made the client send anything.
  EXPECT_FALSE(server.waitForPacket(kUin, server::IsSnac(0x15, 2), 0ms));
}

// The accepted unregister raises its event and makes the client send an empty packet on channel 1.
TEST_F(ServerRepliesTest, UnregisterAcceptedSaysGoodbyeOnChannelOne) {
  // Seq is read before delivery, and the goodbye is expected to carry this same sequence. So no
  // other packet may go out between here and the goodbye.
  const std::uint16_t seq = client.Seq();
  EXPECT_EQ(Join(Deliver({Meta(0x00B4, 10, "")})), "unregistered");
  // Matches the first empty-data channel-1 packet, whatever its sequence.
  const auto bye = SentBy(
      kUin, [](const server::Packet& p) { return p.channel() == 1 && p.data().empty(); }, 0);
  ASSERT_TRUE(bye);
  char expected[32];
  // The sequence is split into its high and low bytes. For example, 0x0105 gives "2A 01 01 05 00
  // 00".
  std::snprintf(expected, sizeof expected, "2A 01 %02X %02X 00 00", seq >> 8, seq & 0xFF);
  // This compares the packet's raw bytes, header included, not just its data.
  EXPECT_EQ(testsupport::BytesHex(reinterpret_cast<const std::uint8_t*>(bye->bytes.data()),
                                  bye->bytes.size()),
            expected);
}

TEST_F(ServerRepliesTest, InformationRepliesCarryTheUINTheirRequestAskedAbout) {
  // The server answers the full request about our own UIN in seven parts,
  // each but the last saying that more follow; the one about 1001, which it
  // does not know, with one general-information failure (no event); the
  // short one with "not found". It answers in order, so once the short
  // reply is here the others are too.
  client.RequestOfflineMessages();  // sequence 2
  client.RequestInfo(kUin);         // sequence 3
  client.RequestInfo(1001);         // sequence 4
  client.RequestShortInfo(2002);    // sequence 5
  // Waits for the short reply. Because the server answers in order, the seven parts of the full
  // reply and the failure for 1001 have been handled by then.
  ASSERT_TRUE(Run([&] {
    return std::find(events.begin(), events.end(), "short|2002|||||0|0") != events.end();
  })) << Join(events);
  std::vector<std::string> named;  // each event's kind and UIN
  // Keeps each event up to its second '|'. For example, "general|12345678|nick|..." becomes
  // "general|12345678", and "short|2002|||||0|0" becomes "short|2002".
  for (const std::string& event : events)
    named.push_back(event.substr(0, event.find('|', event.find('|') + 1)));
  const std::string own = std::to_string(kUin);
  EXPECT_EQ(Join(named), "general|" + own + ",more|" + own + ",emails|" + own + ",work|" + own +
                             ",about|" + own + ",interests|" + own + ",background|" + own +
                             ",short|2002")
      << "every part of the full reply names the UIN asked about";

  // Answered requests leave nothing waiting: a later reply with their
  // sequence names no UIN, as does one with a sequence never asked for.
  const std::string about = LNTS("a");
  // Four texts, then a found flag of 1.
  const std::string shortInfo = LNTSs({"n", "f", "l", "e"}) + U8(1);
  // Sequences 3, 4 and 5 were answered above and 9 was never used. All four replies therefore
  // raise their events with an empty UIN field.
  EXPECT_EQ(Join(Deliver({Meta(0x00E6, 10, about, 3), Meta(0x00E6, 10, about, 4),
                          Meta(0x00E6, 10, about, 9), Meta(0x0104, 10, shortInfo, 5)})),
            "about||a,about||a,about||a,short||n|f|l|e|1|0");
}

// A reply cut anywhere inside raises nothing, even though its TLV and block lengths claim the full
// size.
TEST_F(ServerRepliesTest, RepliesCutShortRaiseNothing) {
  const std::vector<std::string> whole = {
      Offline(2002, 2004, 2, 29, 10, 5, 1, "hello"),
      Meta(0x00C8, 10,
           LNTSs({"nick", "f", "l", "e", "c", "s", "p", "x", "st", "ce", "z"}) + LE16(7) + U8(3) +
               U8(1)),
      Meta(0x00FA, 10, U8(1) + LE16(302) + LNTS("MIT") + U8(1) + LE16(201) + LNTS("RC")),
      Meta(0x01AE, 10, LE16(30) + LE32(3003) + LNTSs({"n", "f", "l", "e"}) + U8(0) + LE16(0) +
                           U8(1) + U8(40)),
      Meta(0x0096, 10, std::string(12, '\x01') + LE16(5) + "<a/>x"),
  };
  for (const std::string& reply : whole) {
    // First the whole reply must raise exactly one event. This shows that its cut versions fail
    // only because they are cut.
    ASSERT_EQ(Deliver({reply}).size(), 1u) << "the whole reply raises its event";
    // Cut inside the block: the TLV and block lengths still claim the whole.
    for (std::size_t size = 0; size < reply.size(); ++size) {
      EXPECT_TRUE(Deliver({reply.substr(0, size)}).empty()) << "cut at " << size;
    }
  }
  // A text whose length runs past the end, with bytes after it that would
  // otherwise be read as its content and the fields after it.
  EXPECT_TRUE(Deliver({Meta(0x00E6, 10, LE16(500) + "abc")}).empty());
}

}  // namespace
}  // namespace icq
