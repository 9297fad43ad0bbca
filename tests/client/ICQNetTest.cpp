// The FLAP framer of TICQNet, fed directly: a table of byte streams, each
// fed in one block, one byte per call (noting after which byte every event
// came) and split in two at every point. FLAP bytes are written out by hand
// from the wire layout: 0x2A, channel, sequence (big-endian), data length
// (big-endian), data.
#include "client/ICQNet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ICQNetRecorder.h"

namespace icq {
namespace {

using namespace std::string_literals;
using testclient::DumpIn;
using testclient::Flap;
using testclient::Header;
using testclient::Pkt;
using testclient::ProtocolError;
using testclient::Recorder;

void Feed(TICQNet& net, std::string_view bytes) {
  net.ReceiveBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

const std::string kTooLong = "Length of incoming packet exceeds maximum supported by protocol";
const std::string kMalformed = "Received malformed packet";

// An event and the number of input bytes fed when it came.
using Timed = std::pair<std::size_t, std::string>;

struct FramerCase {
  const char* name;
  std::string input;
  std::vector<Timed> events;
};

std::vector<FramerCase> Cases() {
  const std::string a = Flap(2, 0x1234, "abc");
  const std::string b = Flap(1, 0x0001, "\x00\x00\x00\x01"s);
  const std::string empty = Flap(4, 0xABCD, "");
  const std::string full = Flap(2, 0x0102, std::string(8192, 'F'));
  const std::string long256 = Flap(2, 0xFFFE, std::string(256, '\x7F'));
  const std::string badStart = "\x2B\x02\x00\x09\x00\x03xyz"s;
  const std::string tooLong = Header(0x2A, 2, 7, 8193) + "data";

  return {
      {"OneFlap", a, {{9, DumpIn(a)}, {9, Pkt(2, 0x1234, "abc")}}},
      {"TwoFlapsInOrder",
       a + b,
       {{9, DumpIn(a)},
        {9, Pkt(2, 0x1234, "abc")},
        {19, DumpIn(b)},
        {19, Pkt(1, 0x0001, "\x00\x00\x00\x01"s)}}},
      // Complete as soon as its header is; the next FLAP starts afresh.
      {"EmptyData",
       empty + a,
       {{6, DumpIn(empty)}, {6, Pkt(4, 0xABCD, "")}, {15, DumpIn(a)}, {15, Pkt(2, 0x1234, "abc")}}},
      // The high byte of the length counts.
      {"Length256",
       long256,
       {{262, DumpIn(long256)}, {262, Pkt(2, 0xFFFE, std::string(256, '\x7F'))}}},
      // The largest FLAP fills the buffer exactly; the next one still fits.
      {"Length8192ThenMore",
       full + a,
       {{8198, DumpIn(full)},
        {8198, Pkt(2, 0x0102, std::string(8192, 'F'))},
        {8207, DumpIn(a)},
        {8207, Pkt(2, 0x1234, "abc")}}},
      {"IncompleteFlap", a.substr(0, 8), {}},
      {"IncompleteHeader", a.substr(0, 5), {}},
      // Refused at its header, before any data byte; nothing after it counts.
      {"Length8193", tooLong + a, {{6, ProtocolError(kTooLong)}}},
      {"Length65535", Header(0x2A, 2, 7, 0xFFFF) + a, {{6, ProtocolError(kTooLong)}}},
      {"TooLongAfterAGoodFlap",
       a + tooLong,
       {{9, DumpIn(a)}, {9, Pkt(2, 0x1234, "abc")}, {15, ProtocolError(kTooLong)}}},
      // The start marker is tested once the packet is whole.
      {"BadStartByte", badStart + a, {{9, ProtocolError(kMalformed)}}},
      {"BadStartByteEmptyData", Header(0x00, 0, 0, 0) + a, {{6, ProtocolError(kMalformed)}}},
      {"BadStartAfterAGoodFlap",
       a + badStart,
       {{9, DumpIn(a)}, {9, Pkt(2, 0x1234, "abc")}, {18, ProtocolError(kMalformed)}}},
  };
}

std::vector<std::string> Untimed(const std::vector<Timed>& timed) {
  std::vector<std::string> events;
  for (const auto& [at, event] : timed) events.push_back(event);
  return events;
}

class Framer : public ::testing::TestWithParam<FramerCase> {};

TEST_P(Framer, OneBlock) {
  TICQNet net;
  Recorder log(net);
  Feed(net, GetParam().input);
  EXPECT_EQ(log.events, Untimed(GetParam().events));
}

TEST_P(Framer, OneByteAtATime) {
  TICQNet net;
  Recorder log(net);
  const std::string& input = GetParam().input;
  std::vector<Timed> timed;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::size_t before = log.events.size();
    Feed(net, std::string_view(input).substr(i, 1));
    for (std::size_t e = before; e < log.events.size(); ++e)
      timed.emplace_back(i + 1, log.events[e]);
  }
  EXPECT_EQ(timed, GetParam().events);
}

TEST_P(Framer, SplitInTwoAnywhere) {
  const std::string& input = GetParam().input;
  const std::vector<std::string> expected = Untimed(GetParam().events);
  for (std::size_t split = 0; split <= input.size(); ++split) {
    SCOPED_TRACE("split after byte " + std::to_string(split));
    TICQNet net;
    Recorder log(net);
    Feed(net, std::string_view(input).substr(0, split));
    Feed(net, std::string_view(input).substr(split));
    ASSERT_EQ(log.events, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Framer, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FramerCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(ICQNetFramer, ErrorTextsComeInErrLang) {
  const TICQLangType languages[] = {LANG_EN, LANG_RU, LANG_HU, LANG_NO, LANG_DE};
  struct Fault {
    std::string bytes;
    int textId;
  };
  const Fault faults[] = {{Header(0x2A, 2, 1, 9000), ERRMSG_PACKET_TOO_LONG},
                          {"\x01\x02\x00\x01\x00\x01!"s, ERRMSG_MALFORMED_PACKET}};
  for (const TICQLangType language : languages) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE("language " + std::to_string(language) + ", text " +
                   std::to_string(fault.textId));
      TICQNet net;
      net.ErrLang = language;
      Recorder log(net);
      Feed(net, fault.bytes);
      const std::string text = GetErrorText(language, fault.textId);
      EXPECT_EQ(log.events, std::vector<std::string>{ProtocolError(text)});
      if (language != LANG_EN) {
        EXPECT_NE(text, GetErrorText(LANG_EN, fault.textId));
      }
    }
  }
}

// A proxy type outside the enumeration: Connect resets the framer and opens
// nothing, so the framer can be restarted without a socket.
constexpr auto kNoSuchProxyType = static_cast<TProxyType>(7);

TEST(ICQNetFramer, AfterAFramingErrorNothingIsTakenUntilConnect) {
  const std::string good = Flap(2, 5, "ok");
  TICQNet net;
  net.Proxy.Type = kNoSuchProxyType;
  Recorder log(net);
  Feed(net, "\x00\x02\x00\x01\x00\x00"s);
  ASSERT_EQ(log.events, std::vector<std::string>{ProtocolError(kMalformed)});

  // However many bytes follow, in as many calls: the buffer is not touched.
  for (int i = 0; i < 9000; ++i) Feed(net, good);
  EXPECT_EQ(log.events.size(), 1u);

  net.Connect();
  EXPECT_FALSE(net.HasSocket());
  Feed(net, good);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{ProtocolError(kMalformed), DumpIn(good), Pkt(2, 5, "ok")}));
}

TEST(ICQNetFramer, ConnectDiscardsAHalfAssembledFlap) {
  const std::string good = Flap(3, 9, "hello");
  TICQNet net;
  net.Proxy.Type = kNoSuchProxyType;
  Recorder log(net);
  for (const std::size_t part : {3u, 6u, 9u}) {
    SCOPED_TRACE("after " + std::to_string(part) + " bytes");
    log.events.clear();
    Feed(net, std::string_view(good).substr(0, part));
    net.Connect();
    EXPECT_TRUE(log.events.empty());
    Feed(net, good);
    EXPECT_EQ(log.events, (std::vector<std::string>{DumpIn(good), Pkt(3, 9, "hello")}));
  }
}

// A handler that disconnects, reconnects or feeds the framer itself while
// the rest of the block waits: the framer goes on with the state the
// handler left.
TEST(ICQNetFramer, HandlersMayReenterWhileTheBlockGoesOn) {
  const std::string a = Flap(1, 1, "A");
  const std::string b = Flap(1, 2, "B");
  const std::string c = Flap(1, 3, "C");
  struct Row {
    const char* name;
    std::function<void(TICQNet&)> onFirstPacket;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"Disconnect",
       [](TICQNet& net) { net.Disconnect(); },
       {DumpIn(a), Pkt(1, 1, "A"), "disconnect", DumpIn(b), Pkt(1, 2, "B")}},
      {"Connect",
       [](TICQNet& net) { net.Connect(); },
       {DumpIn(a), Pkt(1, 1, "A"), DumpIn(b), Pkt(1, 2, "B")}},
      // The nested FLAP is whole when the outer loop resumes.
      {"NestedFeed",
       [&](TICQNet& net) { Feed(net, c); },
       {DumpIn(a), Pkt(1, 1, "A"), DumpIn(c), Pkt(1, 3, "C"), DumpIn(b), Pkt(1, 2, "B")}},
      // Half a nested FLAP, thrown away by Connect: b arrives whole.
      {"NestedHalfThenConnect",
       [&](TICQNet& net) {
         Feed(net, c.substr(0, 4));
         net.Connect();
       },
       {DumpIn(a), Pkt(1, 1, "A"), DumpIn(b), Pkt(1, 2, "B")}},
      // A nested framing error stops the outer loop too.
      {"NestedError",
       [](TICQNet& net) { Feed(net, Header(0x2A, 1, 1, 9999)); },
       {DumpIn(a), Pkt(1, 1, "A"), ProtocolError(kTooLong)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TICQNet net;
    net.Proxy.Type = kNoSuchProxyType;
    Recorder log(net);
    bool first = true;
    const auto record = log.OnPacket();
    net.OnHandlePkt = [&](const TFLAPHeader& header, const std::uint8_t* data) {
      record(header, data);
      if (std::exchange(first, false)) row.onFirstPacket(net);
    };
    Feed(net, a + b);
    EXPECT_EQ(log.events, row.expected);
  }
}

TEST(ICQNetFramer, TheOwnerMayDestroyItInsideAnyFramerEvent) {
  const std::string a = Flap(1, 1, "A");
  const std::string b = Flap(1, 2, "B");
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"OnPktDump", a + b, {DumpIn(a)}},
      {"OnHandlePkt", a + b, {DumpIn(a), Pkt(1, 1, "A")}},
      {"OnError", Header(0x2A, 1, 1, 8193) + a, {ProtocolError(kTooLong)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto net = std::make_unique<TICQNet>();
    Recorder log(*net);
    const std::string which = row.name;
    const auto dump = net->OnPktDump;
    const auto packet = net->OnHandlePkt;
    const auto error = net->OnError;
    net->OnPktDump = [&](TICQNet* sender, const void* buffer, std::uint32_t length, bool in) {
      dump(sender, buffer, length, in);
      if (which == "OnPktDump") net.reset();
    };
    net->OnHandlePkt = [&](const TFLAPHeader& header, const std::uint8_t* data) {
      packet(header, data);
      if (which == "OnHandlePkt") net.reset();
    };
    net->OnError = [&](TICQNet* sender, TErrorType type, const std::string& text) {
      error(sender, type, text);
      if (which == "OnError") net.reset();
    };
    TICQNet* raw = net.get();
    raw->ReceiveBytes(reinterpret_cast<const std::uint8_t*>(row.input.data()), row.input.size());
    EXPECT_FALSE(net);
    EXPECT_EQ(log.events, row.expected);
  }
}

// The same, for a FLAP that was assembled across calls rather than handed
// out where it lay in the block: nothing of the object is touched after it
// has gone, and the rest of the block is dropped.
TEST(ICQNetFramer, TheOwnerMayDestroyItInsideTheEventOfAnAssembledFlap) {
  const std::string a = Flap(1, 1, "A");
  const std::string b = Flap(1, 2, "B");
  for (const std::size_t split : {1u, 5u, 6u}) {
    SCOPED_TRACE("first call of " + std::to_string(split) + " bytes");
    auto net = std::make_unique<TICQNet>();
    Recorder log(*net);
    const auto packet = net->OnHandlePkt;
    net->OnHandlePkt = [&](const TFLAPHeader& header, const std::uint8_t* data) {
      packet(header, data);
      net.reset();
    };
    TICQNet* raw = net.get();
    Feed(*raw, std::string_view(a).substr(0, split));
    Feed(*raw, a.substr(split) + b);
    EXPECT_FALSE(net);
    EXPECT_EQ(log.events, (std::vector<std::string>{DumpIn(a), Pkt(1, 1, "A")}));
  }
}

}  // namespace
}  // namespace icq
