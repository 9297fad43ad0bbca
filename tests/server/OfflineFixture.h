// Messages kept for offline users, from the sender's side and the
// recipient's: the SNAC(4,0x06) that asks the server to keep a message, and
// the family 0x0015 requests that hand kept messages out and delete them.
// Packets are written byte by byte from the protocol's tables, not built
// with the server's code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/LocalServer.h"

#include "IcqEnvelope.h"
#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {

inline const std::string kAckRequest = Hex("00 03 00 00");
inline const std::string kStoreRequest = Hex("00 06 00 00");

// SNAC(4,0x06) that asks the server to keep the message and to say so.
inline std::string KeptMessage(std::uint16_t channel, std::uint32_t recipient,
                               const std::string& messageTlv) {
  return Hex("4B 45 50 54 00 00 00 01") + U16(channel) + ByteText(std::to_string(recipient)) +
         messageTlv + kStoreRequest + kAckRequest;
}

// Channel 1's TLV 0x0002: the capabilities fragment, then the text
// fragment with its character set and subset.
inline std::string TextTlv(std::uint16_t charset, const std::string& text) {
  return Tlv(0x0002, Hex("05 01 00 01 01") + Hex("01 01") +
                         U16(static_cast<std::uint16_t>(4 + text.size())) + U16(charset) +
                         Hex("00 00") + text);
}

// Channel 4's TLV 0x0005: sender (LE), type byte, flags byte, LNTS.
inline std::string OldStyleTlv(std::uint8_t type, std::uint8_t flags, const std::string& text) {
  return Tlv(0x0005, Le32(1001) + std::string{static_cast<char>(type), static_cast<char>(flags)} +
                         Lnts(text));
}

// Year (LE), month, day, hour and minute in UTC.
inline std::string UtcStamp(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  return Le16(static_cast<std::uint16_t>(utc.tm_year + 1900)) +
         std::string{static_cast<char>(utc.tm_mon + 1), static_cast<char>(utc.tm_mday),
                     static_cast<char>(utc.tm_hour), static_cast<char>(utc.tm_min)};
}

class OfflineMessagesTest : public LoggedServerTest {
 protected:
  static constexpr std::uint32_t kGolden = 12345678;

  OfflineMessagesTest() = default;
  explicit OfflineMessagesTest(server::ServerOptions options)
      : LoggedServerTest(std::move(options)) {}

  // Ann sends; the server's acknowledgement says that the message is kept.
  void keep(TestClient& ann, std::uint16_t channel, std::uint32_t recipient,
            const std::string& messageTlv) {
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(offer(ann, channel, recipient, messageTlv), std::nullopt);
    keptBetween_.emplace_back(before, std::time(nullptr));
  }

  // Sends a message to be kept; nothing when the server acknowledges it,
  // the code of SNAC(4,1) when it refuses it.
  static std::optional<std::uint16_t> offer(TestClient& sender, std::uint16_t channel,
                                            std::uint32_t recipient,
                                            const std::string& messageTlv) {
    EXPECT_TRUE(sender.sendSnac(0x0004, 0x0006, KeptMessage(channel, recipient, messageTlv)));
    const std::optional<Flap> answer = sender.readFlap();
    if (answer && answer->isSnac(0x0004, 0x000C)) return std::nullopt;
    if (answer && answer->isSnac(0x0004, 0x0001) && answer->body().size() == 2) {
      return ReadU16(answer->body(), 0);
    }
    ADD_FAILURE() << "neither SNAC(4,0x0C) nor SNAC(4,1) with a code";
    return 0;
  }

  static void request(TestClient& client, std::uint32_t uin, std::uint16_t type, std::uint16_t seq,
                      std::uint32_t reqId = 0) {
    ASSERT_TRUE(
        client.sendFlap(2, SnacData(0x0015, 0x0002, IcqRequestBody(uin, type, seq), reqId)));
  }

  // Reply 0x0041 for the index-th kept message: from Ann, dated when it was
  // kept, of the kind and text given; more replies follow.
  void expectMessage(TestClient& client, std::uint32_t uin, std::uint16_t seq, std::uint32_t reqId,
                     std::size_t index, std::uint16_t kind, const std::string& text) {
    const std::optional<IcqReply> reply = ReadIcqReply(client.readFlap());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->flags, 0x0001);
    EXPECT_EQ(reply->reqId, reqId);
    EXPECT_EQ(reply->uin, uin);
    EXPECT_EQ(reply->type, 0x0041);
    EXPECT_EQ(reply->seq, seq);
    ASSERT_EQ(reply->data.size(), 4u + 6u + 2u + 2u + text.size() + 1u);
    EXPECT_EQ(ReadLe32(reply->data, 0), kAnn);
    const std::string stamp = reply->data.substr(4, 6);
    EXPECT_GE(ReadLe16(stamp, 0), 2024);
    const auto [from, to] = keptBetween_.at(index);
    EXPECT_TRUE(stamp == UtcStamp(from) || stamp == UtcStamp(to))
        << "not the minute the message was kept";
    EXPECT_EQ(reply->data.substr(10), Le16(kind) + Lnts(text));
  }

  // When each message was kept, from before it was sent to its
  // acknowledgement.
  std::vector<std::pair<std::time_t, std::time_t>> keptBetween_;
};

}  // namespace servertest
