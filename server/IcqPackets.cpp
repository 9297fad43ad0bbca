/*
 * Reads and writes the envelope of family 0x0015. ReadIcqRequest finds TLV 0x0001 in a SNAC body
 * and splits its little-endian block into UIN, type, sequence and data. IcqReplyBody builds the
 * same block around reply data and wraps it in that TLV. AppendLnts writes the texts that the data
 * carries.
 */
#include "server/IcqPackets.h"

namespace server {

std::optional<IcqRequest> ReadIcqRequest(std::string_view body) {
  ByteReader tlvs(body);
  const std::optional<std::string_view> value = FindTlv(ReadTlvs(tlvs), kTlvIcqBlock);
  if (!value) return std::nullopt;
  ByteReader envelope(*value);
  const std::size_t length = envelope.u16le();
  ByteReader block(envelope.bytes(length));
  IcqRequest request;
  request.uin = block.u32le();
  request.type = block.u16le();
  request.seq = block.u16le();
  // The reader states are checked only once, after the sequence, so a block cut short anywhere up
  // to its sequence gives nothing.
  if (!envelope.ok() || !block.ok()) return std::nullopt;
  request.data = block.bytes(block.left());
  return request;
}

std::string IcqReplyBody(std::uint32_t uin, std::uint16_t type, std::uint16_t seq,
                         std::string_view data) {
  data = data.substr(0, kMaxIcqReplyData);
  std::string block;
  block.reserve(2 + 8 + data.size());
  // The length counts UIN, type and sequence (8 bytes) plus the data: 10 data bytes give 18.
  AppendLe16(block, static_cast<std::uint16_t>(8 + data.size()));
  AppendLe32(block, uin);
  AppendLe16(block, type);
  AppendLe16(block, seq);
  block.append(data);
  std::string body;
  AppendTlv(body, kTlvIcqBlock, block);
  return body;
}

void AppendLnts(std::string& out, std::string_view text) {
  text = text.substr(0, kMaxLntsText);
  AppendLe16(out, static_cast<std::uint16_t>(text.size() + 1));
  out.append(text);
  out.push_back('\0');
}

}  // namespace server
