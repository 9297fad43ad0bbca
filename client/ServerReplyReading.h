// Reading the server's answers in SNAC family 0x0015 (SNAC(0x15,0x03)):
// offline messages and their end, SMS replies, and the meta replies of the
// user directory (information, searches, acknowledged account changes).
//
// The reader only reads: the pending-request look-ups, the events and the
// packets sent in answer stay with the client component, so that every
// layout can be checked on a packet record alone.
//
// Reading never goes past the end of the reply (ReplyReader.h). A field that
// would run past it ends the reading, and no record is made from what was
// read before, so that no event carries a field from outside the packet.
// Every loop counts at most 255 items.
//
// Thread-safe: pure functions over the caller's record, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "client/ClientTypes.h"
#include "client/ReplyReader.h"
#include "icq/Conversions.h"
#include "icq/PacketBuffer.h"

namespace icq {

// Reply types.
enum : std::uint16_t {
  kReplyOfflineMessage = 0x0041,
  kReplyEndOfOfflineMessages = 0x0042,
  kReplyMeta = 0x07DA,
};

// Meta reply subtypes.
enum : std::uint16_t {
  kMetaSMSRefused = 0x0001,
  kMetaGeneralInfoChanged = 0x0064,
  kMetaMoreInfoChanged = 0x0078,
  kMetaAboutChanged = 0x0082,
  kMetaSMSAck = 0x0096,
  kMetaAuthorizationChanged = 0x00A0,
  kMetaPasswordChanged = 0x00AA,
  kMetaUnregister = 0x00B4,
  kMetaGeneralInfo = 0x00C8,
  kMetaWorkInfo = 0x00D2,
  kMetaMoreInfo = 0x00DC,
  kMetaAbout = 0x00E6,
  kMetaMoreEmails = 0x00EB,
  kMetaInterests = 0x00F0,
  kMetaBackground = 0x00FA,
  kMetaShortInfo = 0x0104,
  kMetaSearchResult = 0x01A4,
  kMetaLastSearchResult = 0x01AE,
  kMetaSearchResultUIN = 0x0366,
};

// The result byte of a meta reply that succeeded.
inline constexpr std::uint8_t kMetaSuccess = 0x0A;
// The unregister reply's result for a wrong password.
inline constexpr std::uint8_t kMetaBadPassword = 0x14;

// One offline message (reply type 0x0041), not yet taken apart by kind.
struct TOfflineRecord {
  std::string UIN;  // the sender
  TDateTime DateTime = 0;
  std::uint16_t Kind = 0;  // 1 plain, 4 URL, 13 web pager
  std::string Text;
};

struct TEndOfOfflineMessages {};
struct TSMSRefusedReply {};
struct TSMSAckReply {
  std::string Source;
  std::string Network;
  std::string MsgId;
  bool Deliverable = false;
};

struct TGeneralInfoReply {
  std::string NickName, FirstName, LastName, Email, City, State, Phone, Fax, Street, Cellular,
      Zip, Country;
  std::uint8_t TimeZone = 0;
  bool PublishEmail = false;
};
struct TWorkInfoReply {
  std::string WCity, WState, WPhone, WFax, WAddress, WZip, WCountry, WCompany, WDepartment,
      WPosition, WOccupation, WHomePage;
};
struct TMoreInfoReply {
  std::uint16_t Age = 0;
  std::uint8_t Gender = 0;
  std::string HomePage;
  std::uint16_t BirthYear = 0;
  std::uint16_t BirthMonth = 0;
  std::uint16_t BirthDay = 0;
  std::string Lang1, Lang2, Lang3;
};
struct TAboutReply {
  std::string About;
};
struct TMoreEmailsReply {
  std::vector<std::string> Emails;
};
// One "name=keywords" line per interest.
struct TInterestsReply {
  std::vector<std::string> Interests;
};
struct TBackgroundReply {
  std::vector<std::string> Pasts;
  std::vector<std::string> Affiliations;
};
struct TShortInfoReply {
  std::string NickName, FirstName, LastName, Email;
  bool UserFound = false;
  bool AuthRequired = false;
};
struct TUserFoundReply {
  std::string UIN, Nick, FirstName, LastName, Email;
  std::uint16_t Status = 0;
  std::uint8_t Gender = 0;
  std::uint8_t Age = 0;
  bool SearchComplete = false;
  bool Authorize = false;
};
struct TUserNotFoundReply {};
struct TInfoChangedReply {
  TInfoType InfoType = INFO_GENERAL;
  bool ChangedOk = false;
};
struct TAuthorizationChangedReply {};
struct TUnregisterOkReply {};
struct TUnregisterBadPasswordReply {};

using TServerReplyBody =
    std::variant<std::monostate, TOfflineRecord, TEndOfOfflineMessages, TSMSRefusedReply,
                 TSMSAckReply, TGeneralInfoReply, TWorkInfoReply, TMoreInfoReply, TAboutReply,
                 TMoreEmailsReply, TInterestsReply, TBackgroundReply, TShortInfoReply,
                 TUserFoundReply, TUserNotFoundReply, TInfoChangedReply,
                 TAuthorizationChangedReply, TUnregisterOkReply, TUnregisterBadPasswordReply>;

struct TServerReply {
  std::uint16_t ReplyType = 0;   // 0 when the reply is not TLV 0x0001 or is cut before it
  std::uint16_t Seq = 0;         // the request's sequence (meta replies)
  std::uint16_t MetaSubtype = 0;  // meta replies only
  // Nothing (monostate) for a reply that raises nothing: an unknown type,
  // subtype or kind, a failed result where that means silence, a date that
  // is no date, a background code of 8191 or more, or a reply cut short.
  TServerReplyBody Body;
};

// Reads one reply from `pkt.Len` (just after the SNAC header); `end` is the
// number of bytes of the SNAC, header included.
TServerReply ReadServerReply(TPacketBuffer& pkt, std::size_t end);

}  // namespace icq
