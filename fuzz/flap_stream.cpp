// The byte stream from the server: the FLAP framer, and the presence reader
// on every packet it hands over (SNAC(3,0x0B) bodies are the richest
// structure a server sends).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icq/PacketBuffer.h"
#include "client/ICQNet.h"
#include "client/Presence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icq::TICQNet net;
  net.OnHandlePkt = [](const icq::TFLAPHeader& header, const std::uint8_t* body) {
    icq::TPacketBuffer pkt{};
    std::memcpy(pkt.Buf, body, header.DataLen);
    pkt.Len = 0;
    icq::TSNACHeader snac{};
    icq::PktReadSNAC(pkt, snac);
    icq::TUserOnlineInfo info;
    icq::ParseUserOnline(pkt, info, [](const icq::TUserOnlineInfo&) {});
  };
  // Split the input in two calls, as the transport may.
  const std::size_t half = size / 2;
  net.ReceiveBytes(data, half);
  net.ReceiveBytes(data + half, size - half);
  return 0;
}
