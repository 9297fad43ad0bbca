/*
 * Checks the message builders byte for byte: plain messages copy the text bytes as given under
 * character set 0, and Unicode messages convert Windows-1251 text to UCS-2BE under character set
 * 2. A long text is cut so the packet never exceeds 8192 bytes, and the cut never splits a
 * two-byte code unit. The test then checks that the lengths of the FLAP and the enclosing TLVs
 * still count only what was written.
 */
#include "client/MessagePackets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/HexBytes.h"

namespace icq {
namespace {

std::string Shown(const TPacketBuffer& pkt, std::size_t from = 0) {
  // From is an offset into the written bytes, so Shown(pkt, Len - 4) shows just the trailing 4
  // bytes.
  return testsupport::BytesHex(pkt.Buf + from, pkt.Len - from);
}

constexpr const char* kPrivet = "\xEF\xF0\xE8\xE2\xE5\xF2";  // "привет"

TEST(MessagePacketsTest, PlainAndUnicodeMessagesByteForByte) {
  struct Row {
    const char* what;
    void (*build)(TPacketBuffer&, std::uint16_t&, std::uint32_t, const std::string&,
                  std::uint32_t);
    std::string text;
    const char* expected;
  };
  const Row rows[] = {
      {"plain: character set 0, the bytes as given", BuildPlainMessage, "hey",
       "2A 02 12 34 00 31  00 04 00 06 00 00 00 00 00 00"
       "  00 00 00 00  00 AB CD EF  00 01  04 32 30 30 32"
       "  00 02 00 10  05 01 00 01 01  01 01 00 07 00 00 00 00 68 65 79"
       "  00 06 00 00"},
      {"plain: Windows-1251 unchanged", BuildPlainMessage, kPrivet,
       "2A 02 12 34 00 34  00 04 00 06 00 00 00 00 00 00"
       "  00 00 00 00  00 AB CD EF  00 01  04 32 30 30 32"
       "  00 02 00 13  05 01 00 01 01  01 01 00 0A 00 00 00 00 EF F0 E8 E2 E5 F2"
       "  00 06 00 00"},
      {"unicode: character set 2, UCS-2BE", BuildUnicodeMessage, kPrivet,
       "2A 02 12 34 00 3A  00 04 00 06 00 00 00 00 00 00"
       "  00 00 00 00  00 AB CD EF  00 01  04 32 30 30 32"
       "  00 02 00 19  05 01 00 01 01"
       "  01 01 00 10 00 02 00 00 04 3F 04 40 04 38 04 32 04 35 04 42"
       "  00 06 00 00"},
      {"unicode: an empty text", BuildUnicodeMessage, "",
       "2A 02 12 34 00 2E  00 04 00 06 00 00 00 00 00 00"
       "  00 00 00 00  00 AB CD EF  00 01  04 32 30 30 32"
       "  00 02 00 0D  05 01 00 01 01  01 01 00 04 00 02 00 00"
       "  00 06 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TPacketBuffer pkt{};
    std::uint16_t seq = 0x1234;
    row.build(pkt, seq, 2002, row.text, 0x00ABCDEF);
    EXPECT_EQ(Shown(pkt), testsupport::Hex(row.expected));
    EXPECT_EQ(seq, 0x1235);
  }
}

TEST(MessagePacketsTest, ALongUnicodeTextIsCutAtAWholeCodeUnit) {
  // Before the text: FLAP 6, SNAC 10, cookie 8, channel 2, the recipient
  // (1 + digits), TLV 0x0002's header 4, TLV 0x0501 5, TLV 0x0101's header
  // 4, character set and subset 4; after it TLV 0x0006, 4 bytes.
  struct Row {
    std::uint32_t uin;
    std::size_t textBytes;  // 8192 - 4 - before, rounded down to even
  };
  // For UIN 2002 the bytes before the text are 6+10+8+2+5+4+5+4+4 = 48, leaving 8192-4-48 = 8140
  // text bytes. The five-digit UIN 12345 adds one byte, giving 8139, which is odd and so drops to
  // 8138. Either way Len ends at exactly 8192.
  const Row rows[] = {{2002, 8192 - 4 - 48}, {12345, 8192 - 4 - 49 - 1}};
  const std::string text(5000, '\xE0');  // "а", U+0430 each
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uin);
    TPacketBuffer pkt{};
    std::uint16_t seq = 1;
    BuildUnicodeMessage(pkt, seq, row.uin, text, 7);
    const std::size_t before = 48 + (row.uin == 12345 ? 1 : 0);
    ASSERT_EQ(pkt.Len, before + row.textBytes + 4);
    EXPECT_EQ(row.textBytes % 2, 0u);
    // The FLAP, TLV 0x0002 and TLV 0x0101 lengths count what was written.
    EXPECT_EQ(pkt.Buf[4] << 8 | pkt.Buf[5], pkt.Len - 6);
    // TLV 0x0002's header starts 17 bytes before the text (4 character set, 4 TLV 0x0101 header, 5
    // TLV 0x0501, 4 own header), so its length field sits at before - 15. TLV 0x0101's length
    // field sits at before - 6.
    EXPECT_EQ(pkt.Buf[before - 15] << 8 | pkt.Buf[before - 14], 5 + 4 + 4 + row.textBytes);
    EXPECT_EQ(pkt.Buf[before - 6] << 8 | pkt.Buf[before - 5], 4 + row.textBytes);
    EXPECT_EQ(testsupport::BytesHex(pkt.Buf + before, 4), "04 30 04 30");
    EXPECT_EQ(testsupport::BytesHex(pkt.Buf + before + row.textBytes - 2, 2), "04 30");
    EXPECT_EQ(Shown(pkt, pkt.Len - 4), "00 06 00 00");
  }
}

}  // namespace
}  // namespace icq
