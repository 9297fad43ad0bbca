// The capabilities other users' clients announced (TLV 0x000D of the
// server's online notification, a run of 16-byte identifiers), kept per UIN
// so that a message can be sent in a form the recipient's client reads.
//
// Main thread only, like the client that owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace icq {

using CapabilityId = std::array<std::uint8_t, 16>;

// The client reads UCS-2BE text (character set 2) in plain messages, and
// its older form.
inline constexpr CapabilityId kCapabilityUnicode = {0x09, 0x46, 0x13, 0x4E, 0x4C, 0x7F,
                                                    0x11, 0xD1, 0x82, 0x22, 0x44, 0x45,
                                                    0x53, 0x54, 0x00, 0x00};
inline constexpr CapabilityId kCapabilityUnicodeOld = {0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF,
                                                       0x4D, 0xC8, 0x88, 0x6F, 0xEA, 0x35,
                                                       0x95, 0xFD, 0xB6, 0xDF};

class ContactCapabilities {
 public:
  // The server decides how many notifications it sends: the table holds at
  // most this many UINs. At the bound a UIN not yet known is not taken in
  // (it counts as announcing nothing); known UINs are still updated and
  // forgotten.
  static constexpr std::size_t kMaxContacts = 4096;
  // Of one notification's capabilities the first 32 identifiers are kept;
  // clients announce a dozen or so.
  static constexpr std::size_t kMaxBytesPerContact = 32 * 16;

  // What the last notification about `uin` announced; it replaces what an
  // earlier one did.
  void remember(std::uint32_t uin, std::string_view capabilities);
  void forget(std::uint32_t uin);
  void clear();

  // Whether the last notification about `uin` carried the identifier
  // (anywhere in its capability bytes, as UserCaps is read).
  bool has(std::uint32_t uin, const CapabilityId& id) const;
  bool takesUnicode(std::uint32_t uin) const;
  std::size_t size() const { return table_.size(); }

 private:
  struct Announced {
    std::string bytes;
    bool unicode = false;
  };
  std::unordered_map<std::uint32_t, Announced> table_;
};

}  // namespace icq
