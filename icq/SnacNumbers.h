// The numbers of the SNACs that the client and the local server exchange:
// families, the subtypes of each family, and the header flags. Both sides
// name a SNAC with these, so that a number is written once.
#pragma once

#include <cstdint>

namespace icq {

enum SnacFamily : std::uint16_t {
  kFamilyGeneric = 0x0001,
  kFamilyLocation = 0x0002,
  kFamilyBuddy = 0x0003,
  kFamilyMessaging = 0x0004,
  kFamilyPrivacy = 0x0009,
  kFamilyServerList = 0x0013,
  kFamilyIcqExtensions = 0x0015,
  kFamilyAuthorisation = 0x0017,  // the MD5 login and the registration of new UINs
};

enum GenericSnac : std::uint16_t {
  kClientReady = 0x0002,          // end of the client's handshake
  kServerFamilies = 0x0003,       // families this server serves
  kRateRequest = 0x0006,          // client asks for rate classes
  kRateInfo = 0x0007,             // rate classes and their members
  kRateAck = 0x0008,              // client accepts the rate classes
  kRateChange = 0x000A,           // a rate class was warned, limited or cleared
  kOwnInfoRequest = 0x000E,       // client asks for its own user info
  kOwnInfo = 0x000F,              // the client's own user info
  kIdleTime = 0x0011,             // client's idle seconds
  kMotd = 0x0013,                 // message of the day
  kFamilyVersions = 0x0017,       // client's family versions
  kFamilyVersionsReply = 0x0018,  // the versions the server agrees to
  kSetStatus = 0x001E,            // client's status and direct-connection block
};

enum LocationSnac : std::uint16_t {
  kLocationRightsRequest = 0x0002,
  kLocationRights = 0x0003,
  kSetCapabilities = 0x0004,
};

enum BuddySnac : std::uint16_t {
  kBuddyRightsRequest = 0x0002,
  kBuddyRights = 0x0003,
  kAddContacts = 0x0004,     // contact list upload: byte-length UIN texts
  kRemoveContacts = 0x0005,  // the same layout, taken off the list
  kUserOnline = 0x000B,      // a listed user is (still) online
  kUserOffline = 0x000C,     // a listed user went offline
};

enum MessagingSnac : std::uint16_t {
  kMessagingError = 0x0001,  // the server refuses a message or an acknowledgement
  kSetMessageParams = 0x0002,
  kMessageParamsRequest = 0x0004,
  kMessageParams = 0x0005,
  kSendMessage = 0x0006,      // a message from the client to a user
  kMessageToClient = 0x0007,  // a message delivered to the client
  kClientAck = 0x000B,        // a recipient's acknowledgement, passed to the sender
  kServerAck = 0x000C,        // the server took the message
};

enum PrivacySnac : std::uint16_t {
  kPrivacyRightsRequest = 0x0002,
  kPrivacyRights = 0x0003,
  kAddVisible = 0x0005,    // UINs that see us while we are invisible
  kAddInvisible = 0x0007,  // UINs that never see us
};

enum ServerListSnac : std::uint16_t {
  kStoredListRequest = 0x0004,    // client asks for its stored contact list
  kStoredList = 0x0006,           // the stored list: groups and contacts
  kActivateList = 0x0007,         // client starts using its stored list
  kListChangeAck = 0x000E,        // the server's answer to a change of the list
  kAuthRequest = 0x0018,          // client asks a user for authorisation
  kAuthRequestToClient = 0x0019,  // a user's request, passed to the user asked
  kAuthReply = 0x001A,            // client grants or refuses a user's request
  kAuthReplyToClient = 0x001B,    // the answer, passed to the user who asked
  kAddedYou = 0x001C,             // a user put us on their list
};

enum IcqExtensionsSnac : std::uint16_t {
  kIcqRequest = 0x0002,  // an ICQ-specific request in a TLV 0x0001 envelope
  kIcqReply = 0x0003,    // the server's answer in the same envelope
};

enum AuthorisationSnac : std::uint16_t {
  kRegistrationRefused = 0x0001,  // the server will not register a new UIN
  kMd5LoginRequest = 0x0002,      // UIN and the digest made with the key
  kMd5LoginReply = 0x0003,        // the redirect with the cookie, or the error
  kRegistrationRequest = 0x0004,  // a new UIN for this password, please
  kRegistrationReply = 0x0005,    // the new UIN
  kLoginKeyRequest = 0x0006,      // the client asks for a key for its UIN
  kLoginKey = 0x0007,             // u16 length, then the key
};

// SNAC flags: further replies to the same request follow this one.
inline constexpr std::uint16_t kSnacMoreReplies = 0x0001;
// SNAC flags: the body starts with a block of TLVs behind a u16 length,
// which the reader skips before the SNAC's own fields.
inline constexpr std::uint16_t kSnacLeadingBlock = 0x8000;

}  // namespace icq
