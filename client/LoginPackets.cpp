#include "client/LoginPackets.h"

#include <array>

#include "icq/Conversions.h"
#include "icq/SnacNumbers.h"

namespace icq {

namespace {

enum : std::uint8_t {
  kChannelSignOn = 1,
  kChannelSnac = 2,
  kChannelSignOff = 4,
};

// Opens every channel-1 packet the client sends.
constexpr std::uint32_t kProtocolVersion = 1;

// TLVs of the login request, the cookie packet and the capabilities SNAC.
enum : std::uint16_t {
  kTlvUIN = 0x0001,
  kTlvPassword = 0x0002,
  kTlvClientName = 0x0003,
  kTlvCapabilities = 0x0005,
  kTlvCookie = 0x0006,
  kTlvCountry = 0x000E,
  kTlvLanguage = 0x000F,
  kTlvDistribution = 0x0014,
  kTlvClientId = 0x0016,
  kTlvMajorVersion = 0x0017,
  kTlvMinorVersion = 0x0018,
  kTlvLesserVersion = 0x0019,
  kTlvBuild = 0x001A,
};
// The registration request carries its whole block in one TLV.
constexpr std::uint16_t kTlvRegistrationBlock = 0x0001;

// The identity the client signs on with; servers of the time let only known
// clients in.
constexpr const char* kClientName = "ICQ Inc. - Product of ICQ (TM).2003b.5.56.1.3916.85";
constexpr std::uint16_t kClientId = 0x010A;
constexpr std::uint16_t kMajorVersion = 0x0005;
constexpr std::uint16_t kMinorVersion = 0x0025;
constexpr std::uint16_t kLesserVersion = 0x0001;
constexpr std::uint16_t kBuild = 0x0E90;
constexpr std::uint32_t kDistribution = 0x00000055;

// The families the client uses, with the versions it announces in the
// family-versions SNAC and again, with the tool ids, in client-ready. The
// location family is the one entry whose tool id differs.
struct FamilyEntry {
  std::uint16_t family;
  std::uint16_t version;
  std::uint16_t toolId;
};
constexpr std::uint16_t kToolVersion = 0x047B;
constexpr std::array<FamilyEntry, 10> kFamilies = {{
    {0x0001, 3, 0x0110},
    {0x0013, 2, 0x0110},
    {0x0002, 1, 0x0101},
    {0x0003, 1, 0x0110},
    {0x0015, 1, 0x0110},
    {0x0004, 1, 0x0110},
    {0x0006, 1, 0x0110},
    {0x0009, 1, 0x0110},
    {0x000A, 1, 0x0110},
    {0x000B, 1, 0x0110},
}};

// The server announces its rate classes; the client acknowledges these five
// whatever it was told.
constexpr std::array<std::uint16_t, 5> kRateClasses = {1, 2, 3, 4, 5};

// Message parameters for channel 0 (all channels).
constexpr std::uint16_t kParamChannel = 0x0000;
constexpr std::uint32_t kParamMessageFlags = 0x00000003;
constexpr std::uint16_t kParamMaxMessageSize = 8000;
constexpr std::uint16_t kParamMaxSenderWarning = 999;
constexpr std::uint16_t kParamMaxReceiverWarning = 999;
constexpr std::uint32_t kParamMinMessageInterval = 0;

// The capability identifiers the client announces, in this order.
constexpr std::array<std::uint8_t, 64> kCapabilities = {
    0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1,
    0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,  //
    0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34,
    0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14, 0x92,  //
    0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8,
    0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6, 0xDF,  //
    0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1,
    0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
};

// Words of the registration block; the servers expect them as they are.
constexpr std::uint32_t kRegistrationMarker = 0x28000300;
constexpr std::uint32_t kRegistrationCookie = 0x9E270000;
constexpr std::uint16_t kRegistrationTail = 0x0302;

// A SNAC with flags 0 and request id 0 on a fresh channel-2 FLAP.
void InitSnac(TPacketBuffer& pkt, std::uint16_t& seq, std::uint16_t family, std::uint16_t subtype) {
  PktInitFLAP(pkt, kChannelSnac, seq);
  PktAddSNAC(pkt, family, subtype, 0, 0);
}

void BuildEmptySnac(TPacketBuffer& pkt, std::uint16_t& seq, std::uint16_t family,
                    std::uint16_t subtype) {
  InitSnac(pkt, seq, family, subtype);
  PktFinalFLAP(pkt);
}

}  // namespace

void BuildLoginRequest(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                       const std::string& password) {
  std::string scrambled = password;
  ScramblePassword(scrambled);

  PktInitFLAP(pkt, kChannelSignOn, seq);
  PktAddInt(pkt, kProtocolVersion, 4);
  PktAddTLVStr(pkt, kTlvUIN, UIntToText(uin));
  PktAddTLVStr(pkt, kTlvPassword, scrambled);
  PktAddTLVStr(pkt, kTlvClientName, kClientName);
  PktAddTLVInt(pkt, kTlvClientId, 2, kClientId);
  PktAddTLVInt(pkt, kTlvMajorVersion, 2, kMajorVersion);
  PktAddTLVInt(pkt, kTlvMinorVersion, 2, kMinorVersion);
  PktAddTLVInt(pkt, kTlvLesserVersion, 2, kLesserVersion);
  PktAddTLVInt(pkt, kTlvBuild, 2, kBuild);
  PktAddTLVInt(pkt, kTlvDistribution, 4, kDistribution);
  PktAddTLVStr(pkt, kTlvLanguage, "en");
  PktAddTLVStr(pkt, kTlvCountry, "us");
  PktFinalFLAP(pkt);
}

void BuildCookiePacket(TPacketBuffer& pkt, std::uint16_t& seq, const std::string& cookie) {
  PktInitFLAP(pkt, kChannelSignOn, seq);
  PktAddInt(pkt, kProtocolVersion, 4);
  PktAddTLVStr(pkt, kTlvCookie, cookie);
  PktFinalFLAP(pkt);
}

void BuildSignOff(TPacketBuffer& pkt, std::uint16_t& seq) {
  PktInitFLAP(pkt, kChannelSignOff, seq);
  PktFinalFLAP(pkt);
}

void BuildFamilyVersions(TPacketBuffer& pkt, std::uint16_t& seq) {
  InitSnac(pkt, seq, kFamilyGeneric, kFamilyVersions);
  for (const FamilyEntry& entry : kFamilies) {
    PktAddInt(pkt, entry.family, 2);
    PktAddInt(pkt, entry.version, 2);
  }
  PktFinalFLAP(pkt);
}

void BuildRateRequest(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmptySnac(pkt, seq, kFamilyGeneric, kRateRequest);
}

void BuildRateAck(TPacketBuffer& pkt, std::uint16_t& seq) {
  InitSnac(pkt, seq, kFamilyGeneric, kRateAck);
  for (std::uint16_t rateClass : kRateClasses) PktAddInt(pkt, rateClass, 2);
  PktFinalFLAP(pkt);
}

void BuildMessageParameters(TPacketBuffer& pkt, std::uint16_t& seq) {
  InitSnac(pkt, seq, kFamilyMessaging, kSetMessageParams);
  PktAddInt(pkt, kParamChannel, 2);
  PktAddInt(pkt, kParamMessageFlags, 4);
  PktAddInt(pkt, kParamMaxMessageSize, 2);
  PktAddInt(pkt, kParamMaxSenderWarning, 2);
  PktAddInt(pkt, kParamMaxReceiverWarning, 2);
  PktAddInt(pkt, kParamMinMessageInterval, 4);
  PktFinalFLAP(pkt);
}

void BuildOwnInfoRequest(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmptySnac(pkt, seq, kFamilyGeneric, kOwnInfoRequest);
}

void BuildLocationRightsRequest(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmptySnac(pkt, seq, kFamilyLocation, kLocationRightsRequest);
}

void BuildContactRightsRequest(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmptySnac(pkt, seq, kFamilyBuddy, kBuddyRightsRequest);
}

void BuildMessageParametersRequest(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmptySnac(pkt, seq, kFamilyMessaging, kMessageParamsRequest);
}

void BuildPrivacyRightsRequest(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmptySnac(pkt, seq, kFamilyPrivacy, kPrivacyRightsRequest);
}

void BuildCapabilities(TPacketBuffer& pkt, std::uint16_t& seq) {
  InitSnac(pkt, seq, kFamilyLocation, kSetCapabilities);
  PktAddTLVData(pkt, kTlvCapabilities, kCapabilities.size(), kCapabilities.data());
  PktFinalFLAP(pkt);
}

void BuildClientReady(TPacketBuffer& pkt, std::uint16_t& seq) {
  InitSnac(pkt, seq, kFamilyGeneric, kClientReady);
  for (const FamilyEntry& entry : kFamilies) {
    PktAddInt(pkt, entry.family, 2);
    PktAddInt(pkt, entry.version, 2);
    PktAddInt(pkt, entry.toolId, 2);
    PktAddInt(pkt, kToolVersion, 2);
  }
  PktFinalFLAP(pkt);
}

void BuildRegistrationRequest(TPacketBuffer& pkt, std::uint16_t& seq, const std::string& password) {
  PktInitFLAP(pkt, kChannelSignOn, seq);
  PktAddInt(pkt, kProtocolVersion, 4);
  PktAddSNAC(pkt, kFamilyAuthorisation, kRegistrationRequest, 0, 0);

  // The TLV's length is only known once the block is written.
  const std::uint16_t tlvStart = PktBeginTLV(pkt, kTlvRegistrationBlock);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, kRegistrationMarker, 4);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, kRegistrationCookie, 4);
  PktAddInt(pkt, kRegistrationCookie, 4);
  for (int i = 0; i < 4; ++i) PktAddInt(pkt, 0, 4);
  // The block's one little-endian field: an LNTS, or the bare zero length
  // for an empty password.
  PktAddLNTS(pkt, password);
  PktAddInt(pkt, kRegistrationCookie, 4);
  PktAddInt(pkt, 0, 2);
  PktAddInt(pkt, kRegistrationTail, 2);

  PktEndTLV(pkt, tlvStart);
  PktFinalFLAP(pkt);
}

std::optional<std::uint32_t> ParseNewUIN(TPacketBuffer& pkt) {
  constexpr std::uint32_t kRegistered = 1;
  // Between the result word and the UIN lie fields the client has no use for.
  constexpr std::uint16_t kSkippedBytes = 44;
  if (PktReadInt(pkt, 2) != kRegistered) return std::nullopt;
  pkt.Len = static_cast<std::uint16_t>(pkt.Len + kSkippedBytes);
  return PktReadIntLE(pkt, 4);
}

}  // namespace icq
