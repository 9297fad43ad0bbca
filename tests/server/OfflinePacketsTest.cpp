// Reply 0x0041's data for a kept message, as golden bytes, and its text cut
// so that the reply fits in one FLAP whatever was kept.
#include "server/OfflinePackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "server/IcqPackets.h"

#include "IcqEnvelope.h"
#include "TestClient.h"

namespace server {
namespace {

using servertest::Hex;

TEST(OfflinePacketsTest, MessageDataIsSenderUtcDateKindAndText) {
  // 1718000000 is 2024-06-10 06:13:20 UTC.
  const OfflineMessage message{1001, 1718000000, "cookie!!", 1, ""};
  EXPECT_EQ(OfflineMessageData(message, OfflineText{4, "hi"}),
            Hex("E9 03 00 00  E8 07 06 0A 06 0D  04 00  03 00 68 69 00"));
}

TEST(OfflinePacketsTest, TextIsCutSoThatTheReplyFitsOneFlap) {
  for (const std::size_t length : {8000u, 8153u, 8154u, 20000u, 70000u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    const OfflineMessage message{1001, 1718000000, "cookie!!", 4, ""};
    const std::string data = OfflineMessageData(message, OfflineText{1, text});
    const std::string body = IcqReplyBody(1002, kOfflineMessageReply, 1, data);
    EXPECT_LE(kSnacHeaderSize + body.size(), kMaxFlapData);
    // Whatever is cut, the LNTS stays whole: its length matches, its zero
    // ends the data.
    const std::size_t shown = servertest::ReadLe16(data, 12) - 1u;
    ASSERT_EQ(data.size(), 14 + shown + 1);
    EXPECT_EQ(data.back(), '\0');
    EXPECT_EQ(data.substr(14, shown), text.substr(0, shown));
    // Nothing is cut from a text that fits.
    EXPECT_EQ(shown, std::min<std::size_t>(length, 8153));
  }
}

}  // namespace
}  // namespace server
