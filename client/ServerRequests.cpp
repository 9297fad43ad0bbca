/*
 * Wraps one family-0x15 request in its FLAP, SNAC and TLV 0x0001 layers; both caller counters move
 * on with each call, so every request uses a new FLAP sequence and a new request sequence.
 */
#include "client/ServerRequests.h"

namespace icq {
namespace {

// The block's header after its length field: UIN, type and sequence.
constexpr std::uint16_t kBlockHeaderAfterLength = 8;
constexpr std::uint32_t kFirstRequestId = 0x00010002;

}  // namespace

void BuildServerRequest(TPacketBuffer& pkt, std::uint32_t uin, std::uint16_t requestType,
                        const void* data, std::uint16_t dataLen, std::uint16_t& seq,
                        std::uint16_t& requestSeq) {
  if (data == nullptr) dataLen = 0;
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, kFamilyIcqExtensions, kIcqRequest, 0, requestSeq == 2 ? kFirstRequestId : 0);
  const std::uint16_t tlv = PktBeginTLV(pkt, 0x0001);
  // The length leaves out its own two bytes: with 4 data bytes it is 8 + 4 = 12.
  PktAddIntLE(pkt, kBlockHeaderAfterLength + dataLen, 2);
  PktAddIntLE(pkt, uin, 4);
  PktAddIntLE(pkt, requestType, 2);
  PktAddIntLE(pkt, requestSeq, 2);
  PktAddData(pkt, data, dataLen);
  PktEndTLV(pkt, tlv);
  PktFinalFLAP(pkt);
  ++requestSeq;
}

}  // namespace icq
