// The client's side of the ICQ-specific SNACs of family 0x0015, written
// from the protocol's tables: requests in their TLV 0x0001 envelope of
// little-endian fields, and replies taken apart with every length checked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TestClient.h"

namespace servertest {

inline std::string Le16(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string Le32(std::uint32_t value) {
  return Le16(static_cast<std::uint16_t>(value)) + Le16(static_cast<std::uint16_t>(value >> 16));
}

inline std::uint16_t ReadLe16(std::string_view bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

inline std::uint32_t ReadLe32(std::string_view bytes, std::size_t at) {
  return ReadLe16(bytes, at) | (static_cast<std::uint32_t>(ReadLe16(bytes, at + 2)) << 16);
}

// Length (with the terminating zero), text, zero.
inline std::string Lnts(std::string_view text) {
  return Le16(static_cast<std::uint16_t>(text.size() + 1)) + std::string(text) + '\0';
}

// The body of SNAC(0x15,0x02).
inline std::string IcqRequestBody(std::uint32_t uin, std::uint16_t type, std::uint16_t seq,
                                  std::string_view data = {}) {
  const std::string block = Le32(uin) + Le16(type) + Le16(seq) + std::string(data);
  return Tlv(0x0001, Le16(static_cast<std::uint16_t>(block.size())) + block);
}

// A meta request's data: subtype, target UIN.
inline std::string MetaRequestData(std::uint16_t subtype, std::uint32_t target) {
  return Le16(subtype) + Le32(target);
}

struct IcqReply {
  std::uint16_t flags = 0;
  std::uint32_t reqId = 0;
  std::uint32_t uin = 0;
  std::uint16_t type = 0;
  std::uint16_t seq = 0;
  std::string data;
};

// SNAC(0x15,0x03) whose body is exactly one TLV 0x0001 holding exactly the
// block its length field declares; a failure and nothing otherwise.
inline std::optional<IcqReply> ReadIcqReply(const std::optional<Flap>& flap) {
  if (!flap || !flap->isSnac(0x0015, 0x0003)) {
    ADD_FAILURE() << "not SNAC(0x15,3)";
    return std::nullopt;
  }
  const std::string_view body = flap->body();
  if (body.size() < 4 + 10 || ReadU16(body, 0) != 0x0001 || ReadU16(body, 2) != body.size() - 4 ||
      ReadLe16(body, 4) != body.size() - 6) {
    ADD_FAILURE() << "the envelope's lengths do not match its " << body.size() << " bytes";
    return std::nullopt;
  }
  return IcqReply{flap->flags(),      flap->reqId(),      ReadLe32(body, 6),
                  ReadLe16(body, 10), ReadLe16(body, 12), std::string(body.substr(14))};
}

}  // namespace servertest
