// The packets that take the client from the login server's hello to the
// client-ready packet on the main server, and the account-registration
// request with the reading of its reply.
//
// Every builder restarts `pkt` with a FLAP header carrying the current `seq`
// and advances `seq` (so consecutive packets carry consecutive numbers); the
// bytes to send are the first `pkt.Len` bytes of `pkt.Buf`. Every SNAC built
// here has flags 0 and request id 0.
//
// Thread-safe: free functions over the caller's records, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "icq/PacketBuffer.h"

namespace icq {

// Channel 1: protocol version 1, the UIN as decimal text, the scrambled
// password and the client identification TLVs. Passwords longer than the
// 16-byte sign-on table are scrambled by cycling it (`ScramblePassword`).
void BuildLoginRequest(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                       const std::string& password);
// Channel 1: protocol version 1 and TLV 0x0006 holding the cookie unchanged.
void BuildCookiePacket(TPacketBuffer& pkt, std::uint16_t& seq, const std::string& cookie);
// An empty channel-4 FLAP: sign-off from the login server.
void BuildSignOff(TPacketBuffer& pkt, std::uint16_t& seq);

// The main-server handshake, in the order the client sends it.
void BuildFamilyVersions(TPacketBuffer& pkt, std::uint16_t& seq);            // SNAC(1,0x17)
void BuildRateRequest(TPacketBuffer& pkt, std::uint16_t& seq);               // SNAC(1,0x06)
void BuildRateAck(TPacketBuffer& pkt, std::uint16_t& seq);                   // SNAC(1,0x08)
void BuildMessageParameters(TPacketBuffer& pkt, std::uint16_t& seq);         // SNAC(4,0x02)
void BuildOwnInfoRequest(TPacketBuffer& pkt, std::uint16_t& seq);            // SNAC(1,0x0E)
void BuildLocationRightsRequest(TPacketBuffer& pkt, std::uint16_t& seq);     // SNAC(2,0x02)
void BuildContactRightsRequest(TPacketBuffer& pkt, std::uint16_t& seq);      // SNAC(3,0x02)
void BuildMessageParametersRequest(TPacketBuffer& pkt, std::uint16_t& seq);  // SNAC(4,0x04)
void BuildPrivacyRightsRequest(TPacketBuffer& pkt, std::uint16_t& seq);      // SNAC(9,0x02)
void BuildCapabilities(TPacketBuffer& pkt, std::uint16_t& seq);              // SNAC(2,0x04)
void BuildClientReady(TPacketBuffer& pkt, std::uint16_t& seq);               // SNAC(1,0x02)

// The answer to the login server's hello in registration mode: one channel-1
// FLAP holding protocol version 1 and then SNAC(0x17,0x04) with the new
// account's password inside its TLV 0x0001.
void BuildRegistrationRequest(TPacketBuffer& pkt, std::uint16_t& seq, const std::string& password);

// SNAC(0x17,0x05), read from `pkt.Len` (just after the SNAC header): the new
// UIN when the reply's first word is 1, nothing otherwise. A reply cut short
// reads as zeros, as every packet read does.
std::optional<std::uint32_t> ParseNewUIN(TPacketBuffer& pkt);

}  // namespace icq
