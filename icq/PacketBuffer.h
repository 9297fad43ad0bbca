// The fixed-size packet record and the field codecs that build and read every
// server, tunnel and peer packet: big- and little-endian integers, the string
// forms of the protocol, TLVs and the FLAP and SNAC headers.
//
// `Len` is one cursor for both directions: bytes written while building, read
// position while parsing. Callers may move it freely, so no function trusts
// it: writers clamp at the end of `Buf`, readers give 0 or empty text once
// `Len` passes PKT_READ_GUARD, and a byte that would lie beyond `Buf` reads as
// 0. Nothing here reports an error; malformed input decodes to zeros.
//
// Integer widths: a width of 0 or less writes or reads nothing. A width above
// 4 treats the value as a wider number: writers put leading zero bytes before
// the four value bytes, readers consume all `width` bytes and keep the low 32
// bits, so a cursor stays in step with the field it walks over.
//
// Thread-safe: free functions over the caller's record, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace icq {

inline constexpr std::size_t PKT_CAPACITY = 8192;  // size of Buf
// A read that would start beyond this offset yields 0 or an empty string.
inline constexpr std::uint16_t PKT_READ_GUARD = 8100;
inline constexpr std::uint16_t FLAP_HDR_SIZE = 6;
inline constexpr std::uint16_t SNAC_HDR_SIZE = 10;

struct TPacketBuffer {
  std::uint8_t Buf[PKT_CAPACITY];
  std::uint16_t Len;
};

struct TSNACHeader {
  std::uint16_t Family;
  std::uint16_t SubType;
  std::uint16_t Flags;
  std::uint32_t ReqID;
};

struct TFLAPHeader {
  std::uint8_t Ident;
  std::uint8_t Channel;
  std::uint16_t Seq;
  std::uint16_t DataLen;
};

// Writers: append at `Len` and advance it, cut short at the end of `Buf`.
// Length-prefixed forms write at most as many bytes as their length field
// can count (255 for a byte length, 65,535 for a word length, 65,534 for an
// LNTS), so the prefix always matches the bytes that follow it.

void PktReset(TPacketBuffer& pkt);
// A null `data` appends nothing.
void PktAddData(TPacketBuffer& pkt, const void* data, std::size_t count);
// The low `width` bytes of value, most significant first; when the buffer
// end cuts the width short, the low bytes of the shorter width are written.
void PktAddInt(TPacketBuffer& pkt, std::uint32_t value, int width);
// The low `width` bytes of value, least significant first; when the buffer
// end cuts them short, the first bytes (the least significant) are kept.
void PktAddIntLE(TPacketBuffer& pkt, std::uint32_t value, int width);
void PktAddStr(TPacketBuffer& pkt, std::string_view text);
void PktAddBStr(TPacketBuffer& pkt, std::string_view text);
// The UIN as decimal text in byte-length form.
void PktAddUINStr(TPacketBuffer& pkt, std::uint32_t uin);
void PktAddWStr(TPacketBuffer& pkt, std::string_view text);
// Little-endian length counting a terminating zero, the bytes, the zero; an
// empty text is the two zero bytes alone.
void PktAddLNTS(TPacketBuffer& pkt, std::string_view text);
void PktAddTLVInt(TPacketBuffer& pkt, std::uint16_t type, std::uint16_t width, std::uint32_t value);
void PktAddTLVStr(TPacketBuffer& pkt, std::uint16_t type, std::string_view text);
// A null `data` writes the TLV header alone.
void PktAddTLVData(TPacketBuffer& pkt, std::uint16_t type, std::uint16_t count, const void* data);
// A TLV whose length is known only once its value has been written:
// PktBeginTLV writes the type and a zero length and returns where the TLV
// starts; PktEndTLV stores the number of bytes written since as its length
// (a TLV cut short at the end of Buf gets the length of what fits).
std::uint16_t PktBeginTLV(TPacketBuffer& pkt, std::uint16_t type);
void PktEndTLV(TPacketBuffer& pkt, std::uint16_t start);

// Restarts the packet with a FLAP header on `channel` carrying the current
// `seq`, then advances `seq` (65,535 wraps to 0).
void PktInitFLAP(TPacketBuffer& pkt, std::uint8_t channel, std::uint16_t& seq);
void PktAddSNAC(TPacketBuffer& pkt, std::uint16_t family, std::uint16_t subtype,
                std::uint16_t flags, std::uint32_t reqId);
// Stores the data length (`Len` - 6) into the FLAP header; a packet shorter
// than the header gets a data length of 0.
TPacketBuffer& PktFinalFLAP(TPacketBuffer& pkt);

// Readers: consume at `Len` and advance it.

// 0 without moving `Len` when width <= 0 or `Len` > PKT_READ_GUARD.
std::uint32_t PktReadInt(TPacketBuffer& pkt, int width);
std::uint32_t PktReadIntLE(TPacketBuffer& pkt, int width);
// A big-endian 16-bit number: PktReadInt with width 2.
std::uint16_t PktReadWord(TPacketBuffer& pkt);
// Up to `count` bytes; stops after the byte at index PKT_READ_GUARD.
std::string PktReadStr(TPacketBuffer& pkt, int count);
std::string PktReadBStr(TPacketBuffer& pkt);
std::string PktReadWStr(TPacketBuffer& pkt);
std::string PktReadDWStrLE(TPacketBuffer& pkt);
// Skips the terminator byte even when the length is 0.
std::string PktReadLNTS(TPacketBuffer& pkt);
std::string PktReadTLVStr(TPacketBuffer& pkt, std::uint16_t& type);
// Reads a value as wide as the low byte of the TLV length.
std::uint32_t PktReadTLVInt(TPacketBuffer& pkt, std::uint16_t& type);
// Reads the ten header bytes at `Len` without the read guard (the header
// always sits at the start of the buffer) and advances `Len` by 10.
void PktReadSNAC(TPacketBuffer& pkt, TSNACHeader& snac);

}  // namespace icq
