// A peer's packets after a handshake that succeeded: for every input the
// server announces the peer afresh (a user-online notification through the
// client's FLAP connection, which hands the peer to the direct-connection
// manager), the manager accepts a fresh connection, the peer's init and
// second init go first, and then the input's packets reach the framer and,
// behind it, the client's handler of peer messages with every event
// assigned.
//
// The connection's socket is marked connected, as its worker marks it once
// it has adopted an accepted handle; what the connection sends is queued
// and dropped with the socket. So every input runs on this thread alone,
// the same way each time (fuzz/peer_connection.cpp drives a real socket).
//
// Input: a byte whose low six bits cut the stream into the pieces the
// socket hands over (bit 7: ConvertToPlaintext), then packets as they go
// on the wire, a 16-bit little-endian length and the body, except that
// message bodies (command byte 0x02) are written in the clear: the harness
// scrambles each one as a peer does before it goes out, so that mutations
// reach the message handler instead of failing the check word. Other
// bodies, a length that runs past the input and whatever follows go as
// they are.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RunPending.h"
#include "client/ICQClient.h"
#include "direct/PeerPackets.h"
#include "direct/PeerScramble.h"
#include "net/MySocket.h"
#include "platform/Dispatcher.h"

namespace {

constexpr std::uint32_t kOwnUIN = 1001;
constexpr std::uint32_t kPeerUIN = 5555;

// SNAC(3,0x0B) for UIN 5555: TLV 0x000C (127.0.0.1, port 4321, connection
// type 4, protocol 8, the cookie whose bytes read little-endian are
// 0x1A2B3C4D), then TLV 0x000A (127.0.0.1), in a FLAP of channel 2.
constexpr std::uint8_t kAnnouncement[] = {
    0x2A, 0x02, 0x00, 0x01, 0x00, 0x44, 0x00, 0x03, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x04, 0x35, 0x35, 0x35, 0x35, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x25, 0x7F,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0xE1, 0x04, 0x00, 0x08, 0x4D, 0x3C, 0x2B, 0x1A, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 0x7F, 0x00, 0x00, 0x01,
};

// The peer's handshake as a v8 peer writes it, each packet behind its
// length: its init (version 8, to UIN 1001 from 5555, port 4321 twice,
// 127.0.0.1 both ways, flags 4, the announced cookie), its acknowledgement
// of ours, its second init.
constexpr std::uint8_t kInit[] = {
    0x30, 0x00, 0xFF, 0x08, 0x00, 0x2B, 0x00, 0xE9, 0x03, 0x00, 0x00, 0x00, 0x00,
    0xE1, 0x10, 0x00, 0x00, 0xB3, 0x15, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x7F,
    0x00, 0x00, 0x01, 0x04, 0xE1, 0x10, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x50,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
constexpr std::uint8_t kInitAck[] = {
    0x04, 0x00, 0x01, 0x00, 0x00, 0x00,
};
constexpr std::uint8_t kInit2[] = {
    0x21, 0x00, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

std::size_t sink = 0;
void Touch(const std::string& text) {
  for (char c : text) sink += static_cast<unsigned char>(c);
}

icq::TICQClient& Client() {
  static icq::TICQClient* client = [] {
    platform::Dispatcher::instance().bindToCurrentThread();
    auto* c = new icq::TICQClient();
    c->UIN = kOwnUIN;
    c->ICQServer = "127.0.0.1";
    c->ICQPort = 1;  // nobody there: the login fails, the manager stays
    c->AutoAwayMessage = "away";
    c->OnError = [](icq::TICQClient*, icq::TErrorType, const std::string& text) { Touch(text); };
    c->OnMessageRecv = [](icq::TICQClient*, const std::string& msg, const std::string& uin) {
      Touch(msg + uin);
    };
    c->OnURLRecv = [](icq::TICQClient*, const std::string& d, const std::string& u,
                      const std::string& uin) { Touch(d + u + uin); };
    c->OnContactListRecv = [](icq::TICQClient*, const std::string& uin,
                              std::vector<std::string> contacts) {
      Touch(uin);
      for (const std::string& contact : contacts) Touch(contact);
    };
    c->OnContactListRequest = [](icq::TICQClient*, const std::string& uin,
                                 const std::string& reason) { Touch(uin + reason); };
    c->OnFTRequest = [](icq::TICQClient*, const icq::TFTRequestRec& request) {
      Touch(request.Description + request.FileName);
    };
    c->OnDirectPacketAck = [](icq::TICQClient*, std::uint16_t id) { sink += id; };
    c->OnPktDirectParse = [](icq::TICQClient*, const void* buffer, std::uint32_t length, bool,
                             std::uint32_t) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      for (std::uint32_t i = 0; i < length; ++i) sink += bytes[i];
    };
    c->Login();
    return c;
  }();
  return *client;
}

// The input's packets as a peer sends them: message bodies scrambled.
std::vector<std::uint8_t> Wire(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> wire(data, data + size);
  std::size_t at = 0;
  while (at + 2 <= wire.size()) {
    const std::size_t length = wire[at] | wire[at + 1] << 8;
    const std::size_t body = at + 2;
    if (length > wire.size() - body) break;
    if (length > 0 && wire[body] == direct::kPeerMessage) {
      // Any check position and table index will do; take them from the
      // packet so that they vary.
      direct::DCEncryptWith(wire.data() + body, length, direct::kPeerProtocolVersion,
                            static_cast<std::uint32_t>(length), wire[at]);
    }
    at = body + length;
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  icq::TICQClient& client = Client();
  direct::TicqDCM* manager = client.DirectManager();
  if (manager == nullptr) return 0;
  client.ConvertToPlaintext = (data[0] & 0x80) != 0;
  // Announced afresh: any connection of the peer left from before closes.
  client.Net().ReceiveBytes(kAnnouncement, sizeof kAnnouncement);

  auto socket = std::make_unique<net::TMySocket>();
  socket->Socket->ProxyReady = true;
  socket->Socket->Connected = true;
  manager->AcceptConnection(std::move(socket));
  direct::TicqBaseDC* connection = manager->LastAccepted;
  // It has no handle to ask; the peer is announced on loopback.
  connection->SourceAddress = htonl(INADDR_LOOPBACK);

  connection->SocketData(kInit, sizeof kInit);
  connection->SocketData(kInitAck, sizeof kInitAck);
  connection->SocketData(kInit2, sizeof kInit2);
  const direct::TDCPeerInfo* peer = manager->FindPeer(kPeerUIN);
  // A handshake that does not stand would leave the messages unread.
  if (connection->Detached() || peer == nullptr || peer->Ready != 1 ||
      peer->Conn[0] != connection) {
    __builtin_trap();
  }

  const std::vector<std::uint8_t> wire = Wire(data + 1, size - 1);
  const std::size_t piece = 1 + data[0] % 64;
  for (std::size_t at = 0; at < wire.size() && !connection->Detached(); at += piece) {
    const std::size_t length = wire.size() - at < piece ? wire.size() - at : piece;
    connection->SocketData(wire.data() + at, static_cast<std::uint32_t>(length));
  }
  if (!connection->Detached()) manager->CloseConnection(connection);
  fuzzing::RunPending();
  return 0;
}
