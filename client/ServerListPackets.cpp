#include "client/ServerListPackets.h"

#include <cstddef>

namespace icq {
namespace {

void BuildEmpty(TPacketBuffer& pkt, std::uint16_t& seq, std::uint16_t subtype) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, kFamilyServerList, subtype, 0, 0);
  PktFinalFLAP(pkt);
}

// A reason longer than this is cut, so that the packet keeps within one
// FLAP with its closing word.
constexpr std::size_t kMaxReason = 8000;

std::string_view CutReason(std::string_view reason, bool utf8) {
  if (reason.size() <= kMaxReason) return reason;
  std::size_t size = kMaxReason;
  // Never in the middle of a UTF-8 sequence: back off its continuation bytes
  // and its lead byte.
  if (utf8 && (static_cast<unsigned char>(reason[size]) & 0xC0) == 0x80) {
    while (size > 0 && (static_cast<unsigned char>(reason[size]) & 0xC0) == 0x80) --size;
  }
  return reason.substr(0, size);
}

}  // namespace

void BuildServerListRequest(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmpty(pkt, seq, kStoredListRequest);
}

void BuildServerListActivate(TPacketBuffer& pkt, std::uint16_t& seq) {
  BuildEmpty(pkt, seq, kActivateList);
}

void BuildAuthRequest(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                      std::string_view utf8Reason) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, kFamilyServerList, kAuthRequest, 0, 0);
  PktAddUINStr(pkt, uin);
  PktAddWStr(pkt, CutReason(utf8Reason, true));
  PktAddInt(pkt, 0, 2);
  PktFinalFLAP(pkt);
}

void BuildAuthResponse(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin, bool granted,
                       std::string_view reason) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, kFamilyServerList, kAuthReply, 0, 0);
  PktAddUINStr(pkt, uin);
  PktAddInt(pkt, granted ? 1 : 0, 1);
  PktAddWStr(pkt, CutReason(reason, false));
  PktAddInt(pkt, 0, 2);
  PktFinalFLAP(pkt);
}

}  // namespace icq
