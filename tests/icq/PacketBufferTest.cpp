/*
 * Tests TPacketBuffer, a byte array Buf of PKT_CAPACITY bytes (8192 by the clamping rows) with one
 * 16-bit cursor Len that both the Add writers and the Read readers advance. Writers append big- or
 * little-endian integers, length-prefixed strings, TLVs, and SNAC and FLAP headers, and they stop
 * at the end of Buf. Readers decode the same forms and refuse to start at offset 8101 or later, a
 * limit that PktReadSNAC alone ignores. The helpers build heap packets prefilled with a marker
 * byte, load hex input and print byte ranges as hex. Each test runs a table of operations and
 * checks the bytes and the cursor.
 */
#include "icq/PacketBuffer.h"

#include <gtest/gtest.h>

#include "support/HexBytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace icq {
namespace {

using testsupport::BytesHex;
using testsupport::FromHex;
using testsupport::Hex;

// Bytes [from, to) of the packet as "2A 02 ...", so that a mismatch shows
// which byte differs.
std::string ToHex(const TPacketBuffer& pkt, std::size_t from, std::size_t to) {
  // Prints uppercase two-digit bytes joined by single blanks. The i < PKT_CAPACITY bound cuts any
  // range that runs past the end of Buf, so tests may ask for ranges ending beyond it.
  std::string out;
  for (std::size_t i = from; i < to && i < PKT_CAPACITY; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X", pkt.Buf[i]);
    if (!out.empty()) out += ' ';
    out += cell;
  }
  return out;
}

// Passes expected hex through FromHex and back through ToHex, so expected strings written with
// extra or trailing blanks, as in the FLAP test, compare equal to ToHex output.
std::string Normalized(std::string_view hex) {
  const auto bytes = FromHex(hex);
  TPacketBuffer scratch{};
  std::copy(bytes.begin(), bytes.end(), scratch.Buf);
  return ToHex(scratch, 0, bytes.size());
}

// Heap-allocated with its exact size, so that AddressSanitizer sees any access
// beyond the record; the fill marks bytes that nothing has written.
std::unique_ptr<TPacketBuffer> NewPacket(std::uint8_t fill = 0) {
  auto pkt = std::make_unique<TPacketBuffer>();
  std::memset(pkt->Buf, fill, PKT_CAPACITY);
  pkt->Len = 0;
  return pkt;
}

// Copies decoded bytes into Buf at offset at without moving Len, so a reader test can place input
// anywhere and then set the cursor itself.
void Load(TPacketBuffer& pkt, std::size_t at, std::string_view hex) {
  const auto bytes = FromHex(hex);
  std::copy(bytes.begin(), bytes.end(), pkt.Buf + at);
}

using Op = std::function<void(TPacketBuffer&)>;

// ---------------------------------------------------------------- writers

struct WriterRow {
  // A writer row holds a name for the trace, the operation to run on a fresh packet at cursor 0,
  // and the hex of every byte it must append.
  const char* name;
  Op op;
  const char* expected;
};

// This table fixes the writer forms. Integers of width 1 to 4 keep their low bytes, width 0 or
// below writes nothing, and wider widths pad with zeros on the high side. BStr uses a one-byte
// length, and WStr and TLV use big-endian words. LNTS has a little-endian length that counts a
// terminating zero, except that an empty text is just '00 00'. UINStr is the decimal digits after
// a one-byte count. A null data pointer writes nothing, even with length 5.
TEST(PacketBufferWriters, AppendTheDocumentedBytes) {
  static const std::uint8_t kThree[] = {0x01, 0x02, 0x03};
  const std::vector<WriterRow> rows = {
      {"Int 4", [](TPacketBuffer& p) { PktAddInt(p, 16909060, 4); }, "01 02 03 04"},
      {"IntLE 4", [](TPacketBuffer& p) { PktAddIntLE(p, 16909060, 4); }, "04 03 02 01"},
      {"Int 1 keeps low byte", [](TPacketBuffer& p) { PktAddInt(p, 4660, 1); }, "34"},
      {"Int 2", [](TPacketBuffer& p) { PktAddInt(p, 0xABCD1234, 2); }, "12 34"},
      {"IntLE 2", [](TPacketBuffer& p) { PktAddIntLE(p, 0xABCD1234, 2); }, "34 12"},
      {"Int 3", [](TPacketBuffer& p) { PktAddInt(p, 0x00010203, 3); }, "01 02 03"},
      {"IntLE 3", [](TPacketBuffer& p) { PktAddIntLE(p, 0x00010203, 3); }, "03 02 01"},
      {"Int width 0", [](TPacketBuffer& p) { PktAddInt(p, 0xFF, 0); }, ""},
      {"Int width -3", [](TPacketBuffer& p) { PktAddInt(p, 0xFF, -3); }, ""},
      {"IntLE width -1", [](TPacketBuffer& p) { PktAddIntLE(p, 0xFF, -1); }, ""},
      {"Int width 6 zero-extends", [](TPacketBuffer& p) { PktAddInt(p, 16909060, 6); },
       "00 00 01 02 03 04"},
      {"IntLE width 6 zero-extends", [](TPacketBuffer& p) { PktAddIntLE(p, 16909060, 6); },
       "04 03 02 01 00 00"},
      {"Str", [](TPacketBuffer& p) { PktAddStr(p, "abc"); }, "61 62 63"},
      {"Str empty", [](TPacketBuffer& p) { PktAddStr(p, ""); }, ""},
      {"Str keeps zero bytes", [](TPacketBuffer& p) { PktAddStr(p, std::string("a\0b", 3)); },
       "61 00 62"},
      {"BStr", [](TPacketBuffer& p) { PktAddBStr(p, "abc"); }, "03 61 62 63"},
      {"BStr empty", [](TPacketBuffer& p) { PktAddBStr(p, ""); }, "00"},
      {"UINStr", [](TPacketBuffer& p) { PktAddUINStr(p, 123456); }, "06 31 32 33 34 35 36"},
      {"UINStr max", [](TPacketBuffer& p) { PktAddUINStr(p, 4294967295u); },
       "0A 34 32 39 34 39 36 37 32 39 35"},
      {"UINStr zero", [](TPacketBuffer& p) { PktAddUINStr(p, 0); }, "01 30"},
      {"WStr", [](TPacketBuffer& p) { PktAddWStr(p, "ab"); }, "00 02 61 62"},
      {"WStr empty", [](TPacketBuffer& p) { PktAddWStr(p, ""); }, "00 00"},
      {"LNTS", [](TPacketBuffer& p) { PktAddLNTS(p, "abc"); }, "04 00 61 62 63 00"},
      {"LNTS empty", [](TPacketBuffer& p) { PktAddLNTS(p, ""); }, "00 00"},
      {"TLVInt", [](TPacketBuffer& p) { PktAddTLVInt(p, 8, 2, 500); }, "00 08 00 02 01 F4"},
      {"TLVInt 4", [](TPacketBuffer& p) { PktAddTLVInt(p, 0x0006, 4, 0x00020001); },
       "00 06 00 04 00 02 00 01"},
      {"TLVInt 1", [](TPacketBuffer& p) { PktAddTLVInt(p, 3, 1, 0x1234); }, "00 03 00 01 34"},
      {"TLVInt 0", [](TPacketBuffer& p) { PktAddTLVInt(p, 3, 0, 0x1234); }, "00 03 00 00"},
      {"TLVStr", [](TPacketBuffer& p) { PktAddTLVStr(p, 0x0102, "ab"); }, "01 02 00 02 61 62"},
      {"TLVStr empty", [](TPacketBuffer& p) { PktAddTLVStr(p, 5, ""); }, "00 05 00 00"},
      {"TLVData", [](TPacketBuffer& p) { PktAddTLVData(p, 6, 3, kThree); }, "00 06 00 03 01 02 03"},
      {"TLVData null", [](TPacketBuffer& p) { PktAddTLVData(p, 6, 0, nullptr); }, "00 06 00 00"},
      {"Data", [](TPacketBuffer& p) { PktAddData(p, kThree, 2); }, "01 02"},
      {"Data null", [](TPacketBuffer& p) { PktAddData(p, nullptr, 5); }, ""},
      {"SNAC", [](TPacketBuffer& p) { PktAddSNAC(p, 0x0004, 0x0006, 0x8000, 0x00010002); },
       "00 04 00 06 80 00 00 01 00 02"},
      {"Reset",
       [](TPacketBuffer& p) {
         PktAddStr(p, "abc");
         // Reset only rewinds the cursor to 0; the row checks Len, not the bytes 'abc' left in
         // Buf.
         PktReset(p);
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto pkt = NewPacket(0xEE);
    row.op(*pkt);
    // Len must equal the expected byte count, so a writer that skipped over bytes without writing
    // them would fail here as well as in the hex.
    const std::size_t expectedLen = FromHex(row.expected).size();
    EXPECT_EQ(pkt->Len, expectedLen);
    EXPECT_EQ(ToHex(*pkt, 0, pkt->Len), Normalized(row.expected));
  }
}

TEST(PacketBufferWriters, LengthPrefixNeverDisagreesWithTheBytes) {
  auto pkt = NewPacket();
  // A one-byte length caps at 255: for 300 bytes the prefix is 0xFF and only 255 bytes follow, so
  // Len is 256, the same as for exactly 255 bytes.
  PktAddBStr(*pkt, std::string(300, 'x'));
  EXPECT_EQ(pkt->Buf[0], 0xFF);
  EXPECT_EQ(pkt->Len, 1 + 255);

  pkt = NewPacket();
  PktAddBStr(*pkt, std::string(255, 'y'));
  EXPECT_EQ(pkt->Buf[0], 0xFF);
  EXPECT_EQ(pkt->Len, 1 + 255);

  // A word-length text longer than the buffer still states its own length;
  // only the bytes are cut at the end.
  pkt = NewPacket();
  // 9000 is 0x2328 and is written first; the text then fills the remaining 8190 bytes of Buf, and
  // Len stops at PKT_CAPACITY.
  PktAddWStr(*pkt, std::string(9000, 'z'));
  EXPECT_EQ(ToHex(*pkt, 0, 3), "23 28 7A");
  EXPECT_EQ(pkt->Len, PKT_CAPACITY);
}

// ---------------------------------------------------------------- FLAP

TEST(PacketBufferFlap, EmptyFlapIsTheHeaderAlone) {
  // A FLAP header is 0x2A, the channel, the sequence number big-endian and the data length
  // big-endian. PktInitFLAP writes the first four bytes at the start whatever Len was, and it
  // increments the caller's sequence number, wrapping 65535 to 0. PktFinalFLAP fills in the length
  // from Len.
  struct Row {
    std::uint8_t channel;
    std::uint16_t seq;
    const char* expected;
    std::uint16_t nextSeq;
  };
  const Row rows[] = {
      {2, 0x1234, "2A 02 12 34 00 00", 0x1235},
      {1, 0, "2A 01 00 00 00 00", 1},
      {4, 65535, "2A 04 FF FF 00 00", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    auto pkt = NewPacket(0xEE);
    pkt->Len = 77;  // a previous packet's leftovers
    std::uint16_t seq = row.seq;
    PktInitFLAP(*pkt, row.channel, seq);
    // PktFinalFLAP returns a reference to the packet it was given, not to another buffer.
    TPacketBuffer& finished = PktFinalFLAP(*pkt);
    EXPECT_EQ(&finished, pkt.get());
    EXPECT_EQ(pkt->Len, FLAP_HDR_SIZE);
    EXPECT_EQ(ToHex(*pkt, 0, pkt->Len), row.expected);
    EXPECT_EQ(seq, row.nextSeq);
  }
}

// Four initialisations from 65534 show that the number written is the value before the increment
// and that it wraps: FF FE, FF FF, 00 00, 00 01, leaving 2.
TEST(PacketBufferFlap, ConsecutivePacketsCarryConsecutiveNumbers) {
  auto pkt = NewPacket();
  std::uint16_t seq = 65534;
  const char* expected[] = {"2A 02 FF FE", "2A 02 FF FF", "2A 02 00 00", "2A 02 00 01"};
  for (const char* header : expected) {
    PktInitFLAP(*pkt, 2, seq);
    EXPECT_EQ(ToHex(*pkt, 0, 4), header);
  }
  EXPECT_EQ(seq, 2);
}

TEST(PacketBufferFlap, CompleteSnacPacketMatchesHandWrittenBytes) {
  auto pkt = NewPacket(0xEE);
  std::uint16_t seq = 0x0010;
  PktInitFLAP(*pkt, 2, seq);
  PktAddSNAC(*pkt, 0x0004, 0x0006, 0x0000, 0x00010006);
  PktAddInt(*pkt, 0x11223344, 4);
  PktAddInt(*pkt, 0x55667788, 4);
  PktAddInt(*pkt, 1, 2);
  PktAddUINStr(*pkt, 123456);
  // With length 3, the four-byte literal writes only 'hi!', not its terminating zero.
  PktAddTLVData(*pkt, 2, 3, "hi!");
  PktAddTLVData(*pkt, 6, 0, nullptr);
  PktFinalFLAP(*pkt);

  const char* expected =
      "2A 02 00 10 00 26 "              // FLAP: channel 2, seq 16, 38 data bytes
      "00 04 00 06 00 00 00 01 00 06 "  // SNAC(4,6), flags 0, request 0x00010006
      "11 22 33 44 55 66 77 88 "        // cookie
      "00 01 "                          // message channel
      "06 31 32 33 34 35 36 "           // "123456"
      "00 02 00 03 68 69 21 "           // TLV 2 "hi!"
      "00 06 00 00";                    // empty TLV 6
  // 44 is the 6-byte header plus 38 data bytes: SNAC 10, cookie 8, channel 2, UIN string 7, TLV 2
  // of 7 and empty TLV 6 of 4.
  EXPECT_EQ(pkt->Len, 44);
  EXPECT_EQ(ToHex(*pkt, 0, pkt->Len), Normalized(expected));
  EXPECT_EQ(seq, 0x0011);
}

// PktFinalFLAP writes Len minus FLAP_HDR_SIZE into bytes 4 and 5, or zero when Len is below the
// header size, and touches neither the other header bytes nor Len. For example, Len 262 gives 256,
// written '01 00', and Len 65535 gives 65529, written 'FF F9'.
TEST(PacketBufferFlap, FinalFlapStoresLenMinusHeader) {
  struct Row {
    std::uint16_t len;
    const char* lengthBytes;
  };
  const Row rows[] = {
      {0, "00 00"},    {3, "00 00"},  // shorter than a header: no data
      {6, "00 00"},    {7, "00 01"},     {262, "01 00"},
      {8192, "1F FA"}, {65535, "FF F9"},  // a cursor a caller pushed past the end
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.len);
    auto pkt = NewPacket(0xEE);
    pkt->Len = row.len;
    PktFinalFLAP(*pkt);
    EXPECT_EQ(ToHex(*pkt, 4, 6), row.lengthBytes);
    EXPECT_EQ(ToHex(*pkt, 0, 4), "EE EE EE EE");
    EXPECT_EQ(ToHex(*pkt, 6, 8), "EE EE");
    EXPECT_EQ(pkt->Len, row.len);
  }
}

// ---------------------------------------------------------------- clamping

TEST(PacketBufferClamp, WritersStopAtTheEndOfTheBuffer) {
  struct Row {
    const char* name;
    std::uint16_t start;
    Op op;
    const char* tail;  // every byte from `start` to the end of Buf
  };
  const Row rows[] = {
      {"Int cut to its low bytes", 8190, [](TPacketBuffer& p) { PktAddInt(p, 0x11223344, 4); },
       "33 44"},
      {"IntLE cut to its first bytes", 8190,
       [](TPacketBuffer& p) { PktAddIntLE(p, 0x11223344, 4); }, "44 33"},
      {"Int wide cut", 8189, [](TPacketBuffer& p) { PktAddInt(p, 0x11223344, 9); }, "22 33 44"},
      {"Data", 8189, [](TPacketBuffer& p) { PktAddStr(p, "abcde"); }, "61 62 63"},
      {"Data exactly filling", 8189, [](TPacketBuffer& p) { PktAddStr(p, "abc"); }, "61 62 63"},
      {"BStr", 8191, [](TPacketBuffer& p) { PktAddBStr(p, "abc"); }, "03"},
      {"LNTS", 8190, [](TPacketBuffer& p) { PktAddLNTS(p, "abc"); }, "04 00"},
      {"LNTS terminator dropped", 8187, [](TPacketBuffer& p) { PktAddLNTS(p, "abc"); },
       "04 00 61 62 63"},
      {"TLVStr length cut to its low byte", 8189,
       [](TPacketBuffer& p) { PktAddTLVStr(p, 1, "ab"); }, "00 01 02"},
      {"SNAC", 8186, [](TPacketBuffer& p) { PktAddSNAC(p, 1, 2, 3, 4); }, "00 01 00 02 00 03"},
      {"Full buffer ignores Int", 8192, [](TPacketBuffer& p) { PktAddInt(p, 0x55, 1); }, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto pkt = NewPacket(0xEE);
    pkt->Len = row.start;
    row.op(*pkt);
    EXPECT_EQ(ToHex(*pkt, row.start, PKT_CAPACITY), Normalized(row.tail));
    EXPECT_EQ(pkt->Len, PKT_CAPACITY);
    // start is at least 8186 in every row, so this index is valid; a clamped write must never
    // shift back to make room.
    EXPECT_EQ(pkt->Buf[row.start - 1], 0xEE) << "a byte before the cursor was touched";
  }
}

// Once Len is PKT_CAPACITY, every writer returns without a change, so the last four bytes still
// hold the 0xEE fill followed by the cut write '33 44'.
TEST(PacketBufferClamp, FullBufferIgnoresEveryFurtherWrite) {
  auto pkt = NewPacket(0xEE);
  pkt->Len = 8190;
  PktAddInt(*pkt, 0x11223344, 4);
  ASSERT_EQ(pkt->Len, PKT_CAPACITY);
  PktAddInt(*pkt, 0x55, 1);
  PktAddIntLE(*pkt, 0x55, 4);
  PktAddStr(*pkt, "x");
  PktAddBStr(*pkt, "x");
  PktAddLNTS(*pkt, "");
  PktAddTLVInt(*pkt, 1, 2, 3);
  PktAddSNAC(*pkt, 1, 2, 3, 4);
  EXPECT_EQ(pkt->Len, PKT_CAPACITY);
  EXPECT_EQ(ToHex(*pkt, 8188, PKT_CAPACITY), "EE EE 33 44");
}

// ---------------------------------------------------------------- readers

struct ReaderRow {
  // A reader row: input is loaded at offset 0 and read with the cursor at 0. read returns its
  // result as text, so numeric and string readers share one column, and len is the cursor
  // afterwards.
  const char* name;
  const char* input;
  std::function<std::string(TPacketBuffer&)> read;  // result as text
  std::string expected;
  std::uint16_t len;  // cursor afterwards
};

// Turns a 32-bit result into decimal text, so numbers compare as strings and print readably on
// failure.
std::string Num(std::uint32_t v) {
  return std::to_string(v);
}

// Integer readers mirror the writers: width 0 or below reads nothing and returns 0, and a width
// above 4 consumes every byte but keeps the low 32 bits. PktReadLNTS reads a little-endian length
// n, then n bytes, dropping the last one as the terminator, so '04 00 61 62 63 00' gives 'abc'
// with the cursor at 6; a length of 0 still consumes one byte. PktReadTLVInt takes its width from
// the low byte of the TLV length, so length '01 02' reads two bytes.
TEST(PacketBufferReaders, DecodeTheDocumentedForms) {
  // The DWStrLE row's length 0xFFFFFFFF is cut at offset 8101, so the text runs from offset 4 to
  // 8101: 'ab' plus 8095 zero bytes, with the cursor at 8101.
  const std::vector<ReaderRow> rows = {
      {"Int 1", "7F 01", [](TPacketBuffer& p) { return Num(PktReadInt(p, 1)); }, "127", 1},
      {"Int 2", "01 F4", [](TPacketBuffer& p) { return Num(PktReadInt(p, 2)); }, "500", 2},
      {"Int 3", "01 02 03", [](TPacketBuffer& p) { return Num(PktReadInt(p, 3)); }, "66051", 3},
      {"Int 4", "01 02 03 04", [](TPacketBuffer& p) { return Num(PktReadInt(p, 4)); }, "16909060",
       4},
      {"Int 4 high bit", "FF FF FF FE", [](TPacketBuffer& p) { return Num(PktReadInt(p, 4)); },
       "4294967294", 4},
      {"IntLE 2", "F4 01", [](TPacketBuffer& p) { return Num(PktReadIntLE(p, 2)); }, "500", 2},
      {"IntLE 4", "04 03 02 01", [](TPacketBuffer& p) { return Num(PktReadIntLE(p, 4)); },
       "16909060", 4},
      {"Int width 0", "01 02", [](TPacketBuffer& p) { return Num(PktReadInt(p, 0)); }, "0", 0},
      {"Int width -2", "01 02", [](TPacketBuffer& p) { return Num(PktReadInt(p, -2)); }, "0", 0},
      {"IntLE width 0", "01 02", [](TPacketBuffer& p) { return Num(PktReadIntLE(p, 0)); }, "0", 0},
      {"Int width 6 keeps low 32 bits", "AA BB 01 02 03 04",
       [](TPacketBuffer& p) { return Num(PktReadInt(p, 6)); }, "16909060", 6},
      {"IntLE width 6 keeps low 32 bits", "04 03 02 01 AA BB",
       [](TPacketBuffer& p) { return Num(PktReadIntLE(p, 6)); }, "16909060", 6},
      {"Str", "61 62 63 64", [](TPacketBuffer& p) { return PktReadStr(p, 3); }, "abc", 3},
      {"Str keeps zero bytes", "61 00 62", [](TPacketBuffer& p) { return PktReadStr(p, 3); },
       std::string("a\0b", 3), 3},
      {"Str 0", "61", [](TPacketBuffer& p) { return PktReadStr(p, 0); }, "", 0},
      {"Str negative", "61", [](TPacketBuffer& p) { return PktReadStr(p, -5); }, "", 0},
      {"BStr", "03 61 62 63 64", [](TPacketBuffer& p) { return PktReadBStr(p); }, "abc", 4},
      {"BStr empty", "00 61", [](TPacketBuffer& p) { return PktReadBStr(p); }, "", 1},
      {"WStr", "00 02 61 62 63", [](TPacketBuffer& p) { return PktReadWStr(p); }, "ab", 4},
      {"WStr empty", "00 00 61", [](TPacketBuffer& p) { return PktReadWStr(p); }, "", 2},
      {"DWStrLE", "02 00 00 00 61 62 63", [](TPacketBuffer& p) { return PktReadDWStrLE(p); }, "ab",
       6},
      {"DWStrLE length above INT_MAX reads to the guard", "FF FF FF FF 61 62",
       [](TPacketBuffer& p) { return PktReadDWStrLE(p); }, "ab" + std::string(8095, '\0'), 8101},
      {"LNTS", "04 00 61 62 63 00 7A", [](TPacketBuffer& p) { return PktReadLNTS(p); }, "abc", 6},
      {"LNTS empty form skips a third byte", "00 00 7A",
       [](TPacketBuffer& p) { return PktReadLNTS(p); }, "", 3},
      {"LNTS terminator alone", "01 00 00 7A", [](TPacketBuffer& p) { return PktReadLNTS(p); }, "",
       3},
      {"TLVStr", "00 05 00 02 61 62 63",
       [](TPacketBuffer& p) {
         std::uint16_t type = 0;
         std::string value = PktReadTLVStr(p, type);
         return Num(type) + ":" + value;
       },
       "5:ab", 6},
      {"TLVInt", "00 08 00 02 01 F4",
       [](TPacketBuffer& p) {
         std::uint16_t type = 0;
         std::uint32_t value = PktReadTLVInt(p, type);
         return Num(type) + ":" + Num(value);
       },
       "8:500", 6},
      {"TLVInt width from the low length byte", "00 08 01 02 01 F4 99",
       [](TPacketBuffer& p) {
         std::uint16_t type = 0;
         std::uint32_t value = PktReadTLVInt(p, type);
         return Num(type) + ":" + Num(value);
       },
       "8:500", 6},
      {"TLVInt empty", "00 03 00 00 01",
       [](TPacketBuffer& p) {
         std::uint16_t type = 0;
         std::uint32_t value = PktReadTLVInt(p, type);
         return Num(type) + ":" + Num(value);
       },
       "3:0", 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto pkt = NewPacket();
    Load(*pkt, 0, row.input);
    EXPECT_EQ(row.read(*pkt), row.expected);
    EXPECT_EQ(pkt->Len, row.len);
  }
}

// All four SNAC header fields are read big-endian in order. The second read at offset 10 shows
// that high bits such as 0x81 and 0xF7 stay in the unsigned fields, and each read moves the cursor
// by SNAC_HDR_SIZE.
TEST(PacketBufferReaders, SnacHeaderIsBigEndian) {
  auto pkt = NewPacket();
  Load(*pkt, 0, "00 04 00 07 00 00 00 01 00 02 FF");
  TSNACHeader snac{};
  PktReadSNAC(*pkt, snac);
  EXPECT_EQ(snac.Family, 4);
  EXPECT_EQ(snac.SubType, 7);
  EXPECT_EQ(snac.Flags, 0);
  EXPECT_EQ(snac.ReqID, 65538u);
  EXPECT_EQ(pkt->Len, SNAC_HDR_SIZE);

  Load(*pkt, 10, "81 02 03 04 85 06 F7 08 09 0A");
  PktReadSNAC(*pkt, snac);
  EXPECT_EQ(snac.Family, 0x8102);
  EXPECT_EQ(snac.SubType, 0x0304);
  EXPECT_EQ(snac.Flags, 0x8506);
  EXPECT_EQ(snac.ReqID, 0xF708090Au);
  EXPECT_EQ(pkt->Len, 20);
}

TEST(PacketBufferReaders, BuiltFieldsReadBack) {
  auto pkt = NewPacket();
  PktAddSNAC(*pkt, 0x0015, 0x0003, 0x0001, 0xDEADBEEF);
  PktAddTLVStr(*pkt, 0x0001, "\xCF\xF0\xE8\xE2\xE5\xF2");  // Cyrillic bytes
  PktAddLNTS(*pkt, "hello");
  PktAddLNTS(*pkt, "");
  PktAddIntLE(*pkt, 0x00C0FFEE, 4);
  PktAddBStr(*pkt, "b");
  PktAddTLVInt(*pkt, 9, 4, 0x01020304);
  // The end cursor is kept so that the reads must consume exactly what was written.
  const std::uint16_t end = pkt->Len;

  // Writers and readers share Len, so rewinding it to 0 is what turns the built packet into input.
  pkt->Len = 0;
  TSNACHeader snac{};
  PktReadSNAC(*pkt, snac);
  EXPECT_EQ(snac.Family, 0x0015);
  EXPECT_EQ(snac.SubType, 0x0003);
  EXPECT_EQ(snac.Flags, 0x0001);
  EXPECT_EQ(snac.ReqID, 0xDEADBEEF);
  std::uint16_t type = 0;
  EXPECT_EQ(PktReadTLVStr(*pkt, type), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(type, 1);
  EXPECT_EQ(PktReadLNTS(*pkt), "hello");
  // An empty LNTS is written as two bytes, but the reader also skips a
  // terminator that was never written; step back over it.
  EXPECT_EQ(PktReadLNTS(*pkt), "");
  pkt->Len -= 1;
  EXPECT_EQ(PktReadIntLE(*pkt, 4), 0x00C0FFEEu);
  EXPECT_EQ(PktReadBStr(*pkt), "b");
  EXPECT_EQ(PktReadTLVInt(*pkt, type), 0x01020304u);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(pkt->Len, end);
}

// ---------------------------------------------------------------- read guard

TEST(PacketBufferGuard, ReadsStopAtTheGuard) {
  struct Row {
    const char* name;
    std::uint16_t start;
    std::function<std::string(TPacketBuffer&)> read;
    std::string expected;
    std::uint16_t len;
  };
  // Length bytes come from the fill too. BStr at 8099 reads length 0x41 and gets only the byte at
  // 8100; WStr at 8099 reads 0x4112 and then no text; DWStrLE at 8095 reads 0x41414141 and gets
  // bytes 8099 and 8100.
  const Row rows[] = {
      {"Int at 8101 refused", 8101, [](TPacketBuffer& p) { return Num(PktReadInt(p, 2)); }, "0",
       8101},
      {"Int at 8100 reads 8100-8101", 8100, [](TPacketBuffer& p) { return Num(PktReadInt(p, 2)); },
       Num(0x1234), 8102},
      {"Int 4 at 8100 crosses the guard", 8100,
       [](TPacketBuffer& p) { return Num(PktReadInt(p, 4)); }, Num(0x12344141), 8104},
      {"IntLE at 8100", 8100, [](TPacketBuffer& p) { return Num(PktReadIntLE(p, 2)); }, Num(0x3412),
       8102},
      {"IntLE at 8101 refused", 8101, [](TPacketBuffer& p) { return Num(PktReadIntLE(p, 4)); }, "0",
       8101},
      {"Str(10) at 8095 stops after 8100", 8095, [](TPacketBuffer& p) { return PktReadStr(p, 10); },
       "AAAAA\x12", 8101},
      {"Str at 8101 empty", 8101, [](TPacketBuffer& p) { return PktReadStr(p, 1); }, "", 8101},
      {"BStr at 8101", 8101, [](TPacketBuffer& p) { return PktReadBStr(p); }, "", 8101},
      {"WStr length read at 8099", 8099, [](TPacketBuffer& p) { return PktReadWStr(p); }, "", 8101},
      {"BStr at 8099 gets one byte of text", 8099, [](TPacketBuffer& p) { return PktReadBStr(p); },
       "\x12", 8101},
      {"LNTS at 8101 still skips a byte", 8101, [](TPacketBuffer& p) { return PktReadLNTS(p); }, "",
       8102},
      {"DWStrLE of a huge length reads to the guard", 8095,
       [](TPacketBuffer& p) { return PktReadDWStrLE(p); }, "A\x12", 8101},
      {"TLVStr at 8101", 8101,
       [](TPacketBuffer& p) {
         std::uint16_t type = 7;
         std::string value = PktReadTLVStr(p, type);
         return Num(type) + ":" + value;
       },
       "0:", 8101},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto pkt = NewPacket('A');
    pkt->Buf[8100] = 0x12;
    pkt->Buf[8101] = 0x34;
    pkt->Len = row.start;
    EXPECT_EQ(row.read(*pkt), row.expected);
    EXPECT_EQ(pkt->Len, row.len);
  }
}

// PktReadSNAC reads ten bytes from any cursor without the guard, treats bytes beyond Buf as zero,
// and advances Len by 10 with 16-bit wraparound. From 8185, seven bytes remain, so '00 00 01'
// followed by three zeros makes ReqID 0x01000000. From 65530 the cursor ends at 4 and every field
// is zero.
TEST(PacketBufferGuard, SnacReadIgnoresTheGuardAndSeesZerosPastTheBuffer) {
  struct Row {
    std::uint16_t start;
    const char* tailOfBuf;  // the last bytes of Buf
    TSNACHeader expected;
    std::uint16_t len;
  };
  const Row rows[] = {
      {8182, "00 04 00 07 00 00 00 01 00 02", {0x0004, 0x0007, 0x0000, 0x00010002}, 8192},
      {8185, "00 04 00 07 00 00 01", {0x0004, 0x0007, 0x0000, 0x01000000}, 8195},
      {8191, "00 04 00 07 00 00 01", {0x0100, 0x0000, 0x0000, 0x00000000}, 8201},
      {65530, "00 04 00 07 00 00 01", {0, 0, 0, 0}, 4},  // the cursor wraps at 16 bits
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.start);
    auto pkt = NewPacket();
    // Places the row's bytes so that they end exactly at the last byte of Buf.
    Load(*pkt, PKT_CAPACITY - FromHex(row.tailOfBuf).size(), row.tailOfBuf);
    // The record's next bytes are the cursor itself, never zero here, so a
    // read that strayed beyond Buf would show in the header.
    pkt->Len = row.start;
    // All-ones starting values show that each field is overwritten, even when the value read is
    // zero.
    TSNACHeader snac{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF};
    PktReadSNAC(*pkt, snac);
    EXPECT_EQ(snac.Family, row.expected.Family);
    EXPECT_EQ(snac.SubType, row.expected.SubType);
    EXPECT_EQ(snac.Flags, row.expected.Flags);
    EXPECT_EQ(snac.ReqID, row.expected.ReqID);
    EXPECT_EQ(pkt->Len, row.len);
  }
}

// ---------------------------------------------------------------- hostile cursors

struct NamedOp {
  const char* name;
  Op op;
};

// Every writer and reader, each run from a cursor that a caller may have set.
std::vector<NamedOp> AllOps() {
  static const std::uint8_t kData[16] = {};
  // Widths of 100000 and 2000000000 and the largest TLV length push each operation's own size
  // limits as well as the cursor's.
  return {
      {"Reset", [](TPacketBuffer& p) { PktReset(p); }},
      {"AddData", [](TPacketBuffer& p) { PktAddData(p, kData, sizeof kData); }},
      {"AddInt", [](TPacketBuffer& p) { PktAddInt(p, 0x11223344, 4); }},
      {"AddInt wide", [](TPacketBuffer& p) { PktAddInt(p, 0x11223344, 100000); }},
      {"AddIntLE", [](TPacketBuffer& p) { PktAddIntLE(p, 0x11223344, 4); }},
      {"AddIntLE wide", [](TPacketBuffer& p) { PktAddIntLE(p, 0x11223344, 100000); }},
      {"AddStr", [](TPacketBuffer& p) { PktAddStr(p, "abcdef"); }},
      {"AddBStr", [](TPacketBuffer& p) { PktAddBStr(p, "abcdef"); }},
      {"AddUINStr", [](TPacketBuffer& p) { PktAddUINStr(p, 4294967295u); }},
      {"AddWStr", [](TPacketBuffer& p) { PktAddWStr(p, "abcdef"); }},
      {"AddLNTS", [](TPacketBuffer& p) { PktAddLNTS(p, "abcdef"); }},
      {"AddLNTS empty", [](TPacketBuffer& p) { PktAddLNTS(p, ""); }},
      {"AddTLVInt", [](TPacketBuffer& p) { PktAddTLVInt(p, 1, 4, 0x11223344); }},
      {"AddTLVInt wide", [](TPacketBuffer& p) { PktAddTLVInt(p, 1, 0xFFFF, 1); }},
      {"AddTLVStr", [](TPacketBuffer& p) { PktAddTLVStr(p, 1, "abcdef"); }},
      {"AddTLVData", [](TPacketBuffer& p) { PktAddTLVData(p, 1, sizeof kData, kData); }},
      {"AddSNAC", [](TPacketBuffer& p) { PktAddSNAC(p, 1, 2, 3, 4); }},
      {"FinalFLAP", [](TPacketBuffer& p) { PktFinalFLAP(p); }},
      {"InitFLAP",
       [](TPacketBuffer& p) {
         std::uint16_t seq = 65535;
         PktInitFLAP(p, 2, seq);
       }},
      {"ReadInt", [](TPacketBuffer& p) { PktReadInt(p, 4); }},
      {"ReadInt wide", [](TPacketBuffer& p) { PktReadInt(p, 2000000000); }},
      {"ReadIntLE", [](TPacketBuffer& p) { PktReadIntLE(p, 4); }},
      {"ReadIntLE wide", [](TPacketBuffer& p) { PktReadIntLE(p, 2000000000); }},
      {"ReadStr", [](TPacketBuffer& p) { PktReadStr(p, 100000); }},
      {"ReadBStr", [](TPacketBuffer& p) { PktReadBStr(p); }},
      {"ReadWStr", [](TPacketBuffer& p) { PktReadWStr(p); }},
      {"ReadDWStrLE", [](TPacketBuffer& p) { PktReadDWStrLE(p); }},
      {"ReadLNTS", [](TPacketBuffer& p) { PktReadLNTS(p); }},
      {"ReadTLVStr",
       [](TPacketBuffer& p) {
         std::uint16_t type = 0;
         PktReadTLVStr(p, type);
       }},
      {"ReadTLVInt",
       [](TPacketBuffer& p) {
         std::uint16_t type = 0;
         PktReadTLVInt(p, type);
       }},
      {"ReadSNAC",
       [](TPacketBuffer& p) {
         TSNACHeader snac{};
         PktReadSNAC(p, snac);
       }},
  };
}

// At each edge cursor, every operation runs on a fresh packet of 0xAB. From 8190, a writer stops
// at 8192, PktReadLNTS is refused its length but skips one byte to 8191, and PktReadSNAC adds 10
// to reach 8200. From 65535, writers leave the cursor while LNTS and SNAC wrap to 0 and 9. Other
// readers stay put because every start is past the guard.
TEST(PacketBufferHostile, EveryOperationStaysInsideBufAtTheEdges) {
  // Exact results for the cursors a careless caller is most likely to leave.
  struct Expect {
    std::uint16_t start;
    std::uint16_t afterWrite;  // Len after any appending writer
    std::uint16_t afterLnts;   // Len after PktReadLNTS
    std::uint16_t afterSnac;   // Len after PktReadSNAC
  };
  const Expect cases[] = {
      {8190, 8192, 8191, 8200},
      {8191, 8192, 8192, 8201},
      {8192, 8192, 8193, 8202},
      {65535, 65535, 0, 9},
  };
  for (const auto& c : cases) {
    for (const auto& named : AllOps()) {
      SCOPED_TRACE(std::string(named.name) + " at " + std::to_string(c.start));
      auto pkt = NewPacket(0xAB);
      pkt->Len = c.start;
      named.op(*pkt);
      const std::string_view name = named.name;
      std::uint16_t expected = c.start;  // readers past the guard do not move
      // Both set the cursor whatever its old value: Reset to 0, and InitFLAP to just after the
      // header, leaving room for the length that PktFinalFLAP fills in.
      if (name == "Reset" || name == "InitFLAP") {
        expected = name == "Reset" ? 0 : FLAP_HDR_SIZE;
      } else if (name.starts_with("Add")) {
        expected = c.afterWrite;
      } else if (name == "ReadLNTS") {
        expected = c.afterLnts;
      } else if (name == "ReadSNAC") {
        expected = c.afterSnac;
      }
      EXPECT_EQ(pkt->Len, expected);
      // Nothing before the cursor is touched, except by the FLAP header ops.
      if (name != "InitFLAP" && name != "FinalFLAP") {
        EXPECT_EQ(ToHex(*pkt, 0, 8), "AB AB AB AB AB AB AB AB");
      }
    }
  }
}

// Cursors cover 8080 to 8210 around the read guard and the end of Buf, 65520 to 65535 near the
// 16-bit wrap, plus 0 and 32768.
TEST(PacketBufferHostile, SweepOfCursorsAroundTheEnd) {
  // Under AddressSanitizer this shows that no cursor value makes any
  // operation leave the record; the checks hold everywhere.
  std::vector<std::uint16_t> starts;
  for (unsigned len = 8080; len <= 8210; ++len) starts.push_back(static_cast<std::uint16_t>(len));
  for (unsigned len = 65520; len <= 65535; ++len) {
    starts.push_back(static_cast<std::uint16_t>(len));
  }
  starts.push_back(0);
  starts.push_back(32768);

  const auto ops = AllOps();
  for (std::uint16_t start : starts) {
    for (const auto& named : ops) {
      SCOPED_TRACE(std::string(named.name) + " at " + std::to_string(start));
      auto pkt = NewPacket(0xAB);
      pkt->Len = start;
      named.op(*pkt);
      if (std::string_view(named.name).starts_with("Add")) {
        // A writer starting at or past PKT_CAPACITY must leave Len as it was; below that, Len may
        // only grow, and never past PKT_CAPACITY.
        if (start >= PKT_CAPACITY) {
          EXPECT_EQ(pkt->Len, start);
        } else {
          EXPECT_GE(pkt->Len, start);
          EXPECT_LE(pkt->Len, PKT_CAPACITY);
        }
      }
    }
  }
}

// PktBeginTLV writes the type and a placeholder length and returns the offset of the TLV.
// PktEndTLV later stores the number of bytes written after that TLV's header. Nested TLVs close
// innermost first: the inner one counts 3 bytes, and the outer one counts 7, the inner four-byte
// header plus 'abc'.
TEST(PacketBufferTLV, ALengthFilledInAfterTheValueCountsWhatWasWritten) {
  auto pkt = std::make_unique<TPacketBuffer>();
  pkt->Len = 0;
  const std::uint16_t outer = PktBeginTLV(*pkt, 0x0002);
  const std::uint16_t inner = PktBeginTLV(*pkt, 0x0101);
  PktAddStr(*pkt, "abc");
  PktEndTLV(*pkt, inner);
  PktEndTLV(*pkt, outer);
  EXPECT_EQ(BytesHex(pkt->Buf, pkt->Len), Hex("00 02 00 07  01 01 00 03 61 62 63"));

  // Cut at the end of Buf: the length is what fits; a TLV whose header did
  // not fit is left alone.
  pkt->Len = PKT_CAPACITY - 6;
  // At 8186 the header takes bytes 8186 to 8189, so only 'wx' fits and the length stored is 2.
  const std::uint16_t cut = PktBeginTLV(*pkt, 0x0005);
  PktAddStr(*pkt, "wxyz");
  PktEndTLV(*pkt, cut);
  EXPECT_EQ(BytesHex(pkt->Buf + cut, 6), Hex("00 05 00 02 77 78"));
  // At 8190 only two of the four header bytes could fit, so this call writes nothing and Len stays
  // at PKT_CAPACITY.
  PktEndTLV(*pkt, static_cast<std::uint16_t>(PKT_CAPACITY - 2));
  EXPECT_EQ(pkt->Len, PKT_CAPACITY);
}

}  // namespace
}  // namespace icq
