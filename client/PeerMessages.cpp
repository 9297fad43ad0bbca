// The message packets that peers send over a direct connection, after its
// handshake: descrambled, turned into the component's events, and answered
// with an acknowledgement or the away message through the manager.
#include <algorithm>
#include <string>
#include <vector>

#include "client/ICQClient.h"
#include "direct/PeerPackets.h"
#include "direct/PeerScramble.h"
#include "icq/Conversions.h"
#include "icq/TextCodecs.h"

namespace icq {

namespace {

// Message types of a peer message packet.
constexpr std::uint16_t kTypePlain = 0x0001;
constexpr std::uint16_t kTypeExtended = 0x001A;
// All of these bits: a request for the away message.
constexpr std::uint16_t kAutoMessageRequestBits = 0x03E0;

// Past the type field of an extended message: status, flags, an empty text
// (3 bytes) and 20 further bytes; after the name, 19 bytes.
constexpr int kExtendedHeaderSkip = 27;
constexpr int kExtendedNameSkip = 19;

constexpr char kContacts[] = "Contacts";
constexpr char kWebPageAddress[] = "Web Page Address";
constexpr char kRequestForContacts[] = "Request For Contacts";
constexpr char kFile[] = "File";
constexpr char kUrlSeparator = '\xFE';

void Skip(TPacketBuffer& pkt, int count) {
  PktReadStr(pkt, count);
}

// A 32-bit little-endian length and that many bytes; past the read guard
// the text ends there.
std::string ReadDWordText(TPacketBuffer& pkt) {
  const std::uint32_t length = PktReadIntLE(pkt, 4);
  return PktReadStr(pkt, static_cast<int>(std::min<std::uint32_t>(length, PKT_CAPACITY)));
}

// Counts a peer message being handled for as long as it runs.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

void TICQClient::HandlePeerMessage(net::TMySocket* /*Sender*/, std::uint32_t peerUIN,
                                   TPacketBuffer& Packet, std::uint32_t Len) {
  const DepthGuard guard(managerEventDepth_);
  // The body behind the 2-byte prefix; handshake packets arrive here with
  // no more than their command byte and are never valid messages.
  if (Len < 3 || Len > PKT_CAPACITY) return;
  if (!direct::DCDecrypt(Packet.Buf + 2, Len - 2, direct::kPeerProtocolVersion)) return;

  Packet.Len = 2;
  if (PktReadInt(Packet, 1) != direct::kPeerMessage) return;
  Skip(Packet, 4);  // check code
  const auto command = static_cast<std::uint16_t>(PktReadIntLE(Packet, 2));
  Skip(Packet, 2);
  const auto sequence = static_cast<std::uint16_t>(PktReadIntLE(Packet, 2));
  Skip(Packet, 12);
  const auto type = static_cast<std::uint16_t>(PktReadIntLE(Packet, 2));
  const std::string uinText = UIntToText(peerUIN);

  if (command == direct::kPeerMsgAck) {
    if (OnDirectPacketAck) OnDirectPacketAck(this, sequence);
    return;
  }
  if (command != direct::kPeerMsgMessage) return;  // a cancel, or unknown

  if (type == kTypePlain) {
    Skip(Packet, 4);  // status and flags
    std::string text = PktReadLNTS(Packet);
    if (ConvertToPlaintext) text = RtfToPlainText(text);
    if (OnMessageRecv) OnMessageRecv(this, text, uinText);
  } else if ((type & kAutoMessageRequestBits) == kAutoMessageRequestBits) {
    TPacketBuffer reply;
    direct::BuildAutoReply(reply, AutoAwayMessage, type, sequence);
    if (FDCM) FDCM->SendToPeer(peerUIN, reply);
    return;
  } else if (type == kTypeExtended) {
    // A file request is not acknowledged: no transfer follows.
    if (!HandlePeerExtendedMessage(Packet, peerUIN, sequence)) return;
  }

  if (FDCM) {
    TPacketBuffer ack;
    direct::BuildAck(ack, sequence);
    FDCM->SendToPeer(peerUIN, ack);
  }
}

bool TICQClient::HandlePeerExtendedMessage(TPacketBuffer& pkt, std::uint32_t peerUIN,
                                           std::uint16_t seq) {
  Skip(pkt, kExtendedHeaderSkip);
  const std::string name = ReadDWordText(pkt);
  Skip(pkt, kExtendedNameSkip);
  const std::string data = ReadDWordText(pkt);
  const std::string uinText = UIntToText(peerUIN);

  if (name == kContacts) {
    std::vector<std::string> contacts;
    ParseContacts(data, contacts);
    if (OnContactListRecv) OnContactListRecv(this, uinText, std::move(contacts));
  } else if (name.find(kWebPageAddress) != std::string::npos) {
    const std::size_t separator = data.find(kUrlSeparator);
    const std::string description = separator == std::string::npos ? "" : data.substr(0, separator);
    const std::string url = separator == std::string::npos ? data : data.substr(separator + 1);
    if (OnURLRecv) OnURLRecv(this, description, url, uinText);
  } else if (name == kRequestForContacts) {
    if (OnContactListRequest) OnContactListRequest(this, uinText, data);
  } else if (name == kFile) {
    TFTRequestRec request;
    request.ThroughServer = 0;
    request.RequestUIN = peerUIN;
    request.Description = data;
    request.Port = PktReadWord(pkt);
    Skip(pkt, 2);
    const std::uint32_t nameLength = PktReadIntLE(pkt, 2);
    if (nameLength > 0) {
      request.FileName = PktReadStr(pkt, static_cast<int>(nameLength - 1));
      Skip(pkt, 1);
    }
    request.FileSize = PktReadIntLE(pkt, 4);
    request.Seq = seq;
    if (OnFTRequest) OnFTRequest(this, request);
    return false;
  }
  return true;
}

}  // namespace icq
