/*
 * Checks the two bounds of ContactCapabilities: once kMaxContacts UINs are held, a new UIN is
 * ignored while known ones can still change or be forgotten to make room, and only the first
 * kMaxBytesPerContact bytes of a contact's capability data are read. Remembering an empty string
 * drops the unicode flag, and clear empties the table.
 */
#include "client/ContactCapabilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace icq {
namespace {

std::string Id(const CapabilityId& id) {
  return std::string(id.begin(), id.end());
}

TEST(ContactCapabilitiesTest, TheTableAndEachEntryAreBounded) {
  ContactCapabilities table;
  const std::string unicode = Id(kCapabilityUnicode);
  for (std::uint32_t uin = 1; uin <= ContactCapabilities::kMaxContacts; ++uin) {
    table.remember(uin, unicode);
  }
  ASSERT_EQ(table.size(), ContactCapabilities::kMaxContacts);

  // Full: a newcomer is not taken in, a known UIN still changes.
  const std::uint32_t newcomer = ContactCapabilities::kMaxContacts + 1;
  table.remember(newcomer, unicode);
  EXPECT_FALSE(table.takesUnicode(newcomer));
  EXPECT_EQ(table.size(), ContactCapabilities::kMaxContacts);
  table.remember(1, "");
  EXPECT_FALSE(table.takesUnicode(1));
  table.forget(2);
  table.remember(newcomer, unicode);
  EXPECT_TRUE(table.takesUnicode(newcomer));

  // Within one entry only the first identifiers count.
  const std::size_t kept = ContactCapabilities::kMaxBytesPerContact;
  // With kept - 16 filler bytes the identifier ends exactly at the limit and counts; one filler
  // byte more pushes its end past the limit and it is no longer seen.
  table.remember(3, std::string(kept - 16, '\x01') + unicode);
  EXPECT_TRUE(table.takesUnicode(3));
  table.remember(3, std::string(kept - 15, '\x01') + unicode);
  EXPECT_FALSE(table.takesUnicode(3));

  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.takesUnicode(newcomer));
}

}  // namespace
}  // namespace icq
