// What the TICQNet tests share: FLAP bytes written out by hand, and a log of
// every event a TICQNet raises, as text that reads well in a failed
// comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "icq/ICQTypes.h"
#include "icq/PacketBuffer.h"
#include "client/ICQNet.h"
#include "platform/Dispatcher.h"
#include "support/HexBytes.h"

namespace testclient {

// The 6-byte FLAP header: start byte, channel, sequence and data length,
// both big-endian.
inline std::string Header(std::uint8_t ident, std::uint8_t channel, std::uint16_t seq,
                          std::uint16_t dataLen) {
  return {static_cast<char>(ident),        static_cast<char>(channel),
          static_cast<char>(seq >> 8),     static_cast<char>(seq & 0xFF),
          static_cast<char>(dataLen >> 8), static_cast<char>(dataLen & 0xFF)};
}

inline std::string Flap(std::uint8_t channel, std::uint16_t seq, const std::string& data) {
  return Header(0x2A, channel, seq, static_cast<std::uint16_t>(data.size())) + data;
}

// Short byte strings as text with \xHH escapes; long ones as their length
// and a checksum.
inline std::string Describe(std::string_view bytes) {
  if (bytes.size() > 64) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[64];
    std::snprintf(text, sizeof text, "[%zu bytes, fnv %016llx]", bytes.size(),
                  static_cast<unsigned long long>(hash));
    return text;
  }
  return testsupport::Printable(bytes);
}

inline std::string DumpIn(std::string_view flap) {
  return "dump in " + Describe(flap);
}
inline std::string DumpOut(std::string_view flap) {
  return "dump out " + Describe(flap);
}
inline std::string PktWithIdent(std::uint8_t ident, std::uint8_t channel, std::uint16_t seq,
                                std::string_view data) {
  char head[64];
  std::snprintf(head, sizeof head, "pkt ident=%02X ch=%u seq=%04X len=%zu ", ident, channel, seq,
                data.size());
  return head + Describe(data);
}
inline std::string Pkt(std::uint8_t channel, std::uint16_t seq, std::string_view data) {
  return PktWithIdent(0x2A, channel, seq, data);
}
inline std::string Error(icq::TErrorType type, const std::string& text) {
  return "error " + std::to_string(int{type}) + ": " + text;
}
inline std::string ProtocolError(const std::string& text) {
  return Error(icq::ERR_PROTOCOL, text);
}
inline std::string SocketError(const std::string& text) {
  return Error(icq::ERR_SOCKET, text);
}
inline const std::string kConnectError = "connect-error";
inline const std::string kDisconnect = "disconnect";

// Wires all five events of a TICQNet into `events`. An event with another
// sender than the TICQNet, or raised off the main thread, says so in its
// text, so that every comparison of the log also checks both.
class Recorder {
 public:
  explicit Recorder(icq::TICQNet& net) : net_(&net) {
    net.OnError = [this](icq::TICQNet* sender, icq::TErrorType type, const std::string& text) {
      add(sender, Error(type, text));
    };
    net.OnHandlePkt = OnPacket();
    net.OnDisconnect = [this](icq::TICQNet* sender) { add(sender, kDisconnect); };
    net.OnConnectError = [this](icq::TICQNet* sender) { add(sender, kConnectError); };
    net.OnPktDump = [this](icq::TICQNet* sender, const void* buffer, std::uint32_t length,
                           bool incoming) {
      const std::string_view bytes(static_cast<const char*>(buffer), length);
      add(sender, incoming ? DumpIn(bytes) : DumpOut(bytes));
    };
  }

  // The recording handler of OnHandlePkt, for tests that wrap it.
  std::function<void(const icq::TFLAPHeader&, const std::uint8_t*)> OnPacket() {
    return [this](const icq::TFLAPHeader& header, const std::uint8_t* data) {
      add(net_,
          PktWithIdent(header.Ident, header.Channel, header.Seq,
                       std::string_view(reinterpret_cast<const char*>(data), header.DataLen)));
    };
  }

  std::vector<std::string> events;

 private:
  void add(const icq::TICQNet* sender, std::string event) {
    if (sender != net_) event = "(other sender) " + event;
    if (!platform::Dispatcher::instance().isMainThread()) event = "(off main thread) " + event;
    events.push_back(std::move(event));
  }

  const icq::TICQNet* net_;
};

}  // namespace testclient
