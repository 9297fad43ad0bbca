// Every packet handler is a sequence of readers over bytes a server or peer
// sent. The input is the packet's bytes after a script: each script byte
// picks a reader (and, for the counted string reader, a count), and the
// cursor may be moved anywhere, as handlers do when they skip fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icq/PacketBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t scriptLen = data[0] % 64;
  if (size < 1 + scriptLen) return 0;
  const std::uint8_t* script = data + 1;
  const std::uint8_t* body = script + scriptLen;
  const std::size_t bodyLen = size - 1 - scriptLen;

  icq::TPacketBuffer pkt{};
  std::memcpy(pkt.Buf, body, bodyLen < sizeof pkt.Buf ? bodyLen : sizeof pkt.Buf);
  pkt.Len = 0;

  std::uint16_t type = 0;
  icq::TSNACHeader snac{};
  for (std::size_t i = 0; i < scriptLen; ++i) {
    const std::uint8_t op = script[i];
    switch (op % 12) {
      case 0:
        icq::PktReadInt(pkt, op / 12 % 6);
        break;
      case 1:
        icq::PktReadIntLE(pkt, op / 12 % 6);
        break;
      case 2:
        icq::PktReadStr(pkt, op - 128);
        break;
      case 3:
        icq::PktReadBStr(pkt);
        break;
      case 4:
        icq::PktReadWStr(pkt);
        break;
      case 5:
        icq::PktReadDWStrLE(pkt);
        break;
      case 6:
        icq::PktReadLNTS(pkt);
        break;
      case 7:
        icq::PktReadTLVStr(pkt, type);
        break;
      case 8:
        icq::PktReadTLVInt(pkt, type);
        break;
      case 9:
        icq::PktReadSNAC(pkt, snac);
        break;
      case 10:
        pkt.Len = static_cast<std::uint16_t>(pkt.Len + op * 97);
        break;
      default:
        pkt.Len = static_cast<std::uint16_t>(8090 + op % 120);
        break;
    }
  }
  return 0;
}
