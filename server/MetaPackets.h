// The directory replies of family 0x0015 (reply type 0x07DA) that the
// server sends about a user: each reply's data is the meta subtype (u16
// LE), a result byte and, on success, the subtype's fields, texts as LNTS.
// The server knows a user's nick, first and last name and e-mail (its
// Profile); every other field is empty or zero.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/Accounts.h"

namespace server {

enum MetaSubtype : std::uint16_t {
  kMetaFullInfoRequest = 0x04B2,   // data: target UIN (u32 LE)
  kMetaShortInfoRequest = 0x04BA,  // data: target UIN (u32 LE)
  kMetaGeneralInfo = 0x00C8,
  kMetaWorkInfo = 0x00D2,
  kMetaMoreInfo = 0x00DC,
  kMetaAbout = 0x00E6,
  kMetaMoreEmails = 0x00EB,
  kMetaInterests = 0x00F0,
  kMetaBackground = 0x00FA,
  kMetaShortInfo = 0x0104,
};

inline constexpr std::uint8_t kMetaSuccess = 0x0A;
inline constexpr std::uint8_t kMetaFailure = 0x14;

// Each profile text is cut to this, so that the four of them fit in the
// general-information reply's FLAP.
inline constexpr std::size_t kMaxProfileText = 2000;

// The data of the seven replies to a full-information request, in the
// order clients read them (general, more, e-mails, work, about, interests,
// background); for a user the server has no account for (no profile), the
// one general reply with the failure result and no fields.
std::vector<std::string> FullInfoReplies(const std::optional<Profile>& profile);
// The data of the reply to a short-information request: nick, first and
// last name, e-mail, and 1 (no authorisation needed); the failure result
// alone for an unknown user.
std::string ShortInfoReply(const std::optional<Profile>& profile);

}  // namespace server
