// Family 0x0013 as the client component takes it: the first input byte
// picks the SNAC (stored list, change acknowledgement, authorisation
// request and answer, you-were-added), the rest is its body, framed and
// handed to a client through its FLAP connection. No read outside the
// packet, no endless walk over made-up counts and lengths, nothing leaked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/ICQClient.h"

namespace {

std::size_t sink = 0;
void Touch(const std::string& text) {
  for (char c : text) sink += static_cast<unsigned char>(c);
}

icq::TICQClient& Client() {
  static icq::TICQClient* client = [] {
    auto* c = new icq::TICQClient;
    c->OnServerListRecv = [](icq::TICQClient*, std::vector<icq::TServerListItem> list) {
      for (const icq::TServerListItem& item : list) {
        Touch(item.ItemName);
        Touch(item.SMSNumber);
        sink += item.ItemUIN + item.ItemType + item.Authorized;
      }
    };
    c->OnSSLChangeResponse = [](icq::TICQClient*, std::uint16_t code) { sink += code; };
    c->OnAuthRequest = [](icq::TICQClient*, const std::string& uin, const std::string& reason) {
      Touch(uin + reason);
    };
    c->OnAuthResponse = [](icq::TICQClient*, const std::string& uin, bool,
                           const std::string& reason) { Touch(uin + reason); };
    c->OnAddedYou = [](icq::TICQClient*, const std::string& uin) { Touch(uin); };
    return c;
  }();
  return *client;
}

constexpr std::uint8_t kSubtypes[] = {0x06, 0x0E, 0x19, 0x1B, 0x1C};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t subtype = kSubtypes[data[0] % sizeof kSubtypes];
  ++data;
  --size;
  if (size > 8192 - 10) size = 8192 - 10;
  const std::size_t length = 10 + size;
  std::vector<std::uint8_t> flap = {0x2A, 0x02, 0x00, 0x01,
                                    static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length & 0xFF),
                                    0x00, 0x13, 0x00, subtype, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
  flap.insert(flap.end(), data, data + size);
  Client().Net().ReceiveBytes(flap.data(), flap.size());
  return 0;
}
