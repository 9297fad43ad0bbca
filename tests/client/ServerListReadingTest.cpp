// The stored list read from bytes written by hand from the item layout: a
// contact's name is its UIN only when it is a number a UIN can be.
#include "client/ServerListReading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/HexBytes.h"

namespace icq {
namespace {

using testsupport::FromHex;

// SNAC(0x13,0x06) with flag 0x8000, holding one contact item named `name`
// (given as hex) in group 1 with item id 7 and no TLVs.
std::vector<std::uint8_t> OneContactList(const std::string& nameLength, const std::string& name) {
  return FromHex(
      "00 13 00 06 80 00 00 00 00 00"  // SNAC header
      "00 06 00 01 00 02 00 02"        // the block flag 0x8000 announces
      "00"                             // list version
      "00 01"                          // one item
      + nameLength + name +            // the name, a 16-bit length first
      "00 01 00 07 00 00"              // group 1, item 7, a contact
      "00 00"                          // no TLVs
      "5F 00 00 00");                  // time of the last change
}

TEST(ServerListReadingTest, AContactsNameIsItsUinOnlyWithinThe32BitRange) {
  struct Case {
    const char* name;
    std::string length;  // hex
    std::string ascii;   // the name's bytes in hex
    std::uint32_t uin;
  };
  const Case cases[] = {
      {"1001", "00 04", "31 30 30 31", 1001},
      {"4294967295, the largest", "00 0A", "34 32 39 34 39 36 37 32 39 35", 4294967295u},
      {"4294967296 = 2^32", "00 0A", "34 32 39 34 39 36 37 32 39 36", 0},
      // Cut to 32 bits, 2^32 would read as 0, "no UIN", by chance; 2^32 + 1001
      // would read as the contact 1001.
      {"4294968297", "00 0A", "34 32 39 34 39 36 38 32 39 37", 0},
      {"9999999999, the largest of ten digits", "00 0A", "39 39 39 39 39 39 39 39 39 39", 0},
      {"04294967295, eleven digits", "00 0B", "30 34 32 39 34 39 36 37 32 39 35", 0},
      {"a nick", "00 03", "42 6F 62", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> snac = OneContactList(c.length, c.ascii);
    TPacketBuffer pkt{};
    ASSERT_LE(snac.size(), sizeof pkt.Buf);
    std::memcpy(pkt.Buf, snac.data(), snac.size());
    pkt.Len = SNAC_HDR_SIZE;
    const auto list = ReadServerList(pkt, snac.size());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].ItemType, kItemContact);
    EXPECT_EQ((*list)[0].ItemId, 7);
    EXPECT_EQ((*list)[0].ItemUIN, c.uin);
  }
}

}  // namespace
}  // namespace icq
