// Built against the installed package: the two public headers a user starts
// from, a FLAP made with the wire toolbox, and a client component made and
// destroyed, which links every layer beneath it.
#include "client/ICQClient.h"
#include "icq/ICQWorks.h"

#include <cstdint>
#include <cstdio>

int main() {
  icq::TPacketBuffer pkt{};
  std::uint16_t seq = 0x1234;
  icq::PktInitFLAP(pkt, 2, seq);
  icq::PktAddSNAC(pkt, 0x0001, 0x0017, 0, 0x00000017);
  icq::PktFinalFLAP(pkt);

  std::printf("flap");
  for (std::uint16_t i = 0; i < pkt.Len; ++i) std::printf(" %02x", pkt.Buf[i]);
  std::printf("\nnext seq %04x\n", seq);

  icq::TICQClient client;
  std::printf("client logged in: %s\n", client.LoggedIn() ? "yes" : "no");
  return 0;
}
