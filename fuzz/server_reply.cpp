// The server's family 0x0015 replies as the client component takes them:
// the input is the body of SNAC(0x15,0x03), framed and handed to a client
// through its FLAP connection, so that the reading, the pending-request
// look-ups and the events all run. No read outside the packet, no endless
// loop, no event made of bytes from beyond the reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/ICQClient.h"

namespace {

// Every event touches what it is given, so that a text read from beyond
// the packet would show up as a read out of bounds.
std::size_t sink = 0;
void Touch(const std::string& text) {
  for (char c : text) sink += static_cast<unsigned char>(c);
}
void Touch(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Touch(line);
}

icq::TICQClient& Client() {
  static icq::TICQClient* client = [] {
    auto* c = new icq::TICQClient;
    c->UIN = 12345678;
    c->ConvertToPlaintext = true;
    c->OnOfflineMsgRecv = [](icq::TICQClient*, icq::TDateTime, const std::string& msg,
                             const std::string& uin) {
      Touch(msg);
      Touch(uin);
    };
    c->OnOfflineURLRecv = [](icq::TICQClient*, icq::TDateTime, const std::string& d,
                             const std::string& u, const std::string& uin) {
      Touch(d);
      Touch(u);
      Touch(uin);
    };
    c->OnWPagerRecv = [](icq::TICQClient*, const std::string& a, const std::string& b,
                         const std::string& d, const std::string& e) {
      Touch(a + b + d + e);
    };
    c->OnSMSAck = [](icq::TICQClient*, const std::string& a, const std::string& b,
                     const std::string& d, bool) { Touch(a + b + d); };
    c->OnUserGeneralInfo = [](icq::TICQClient*, const std::string& uin, const std::string& a,
                              const std::string& b, const std::string& d, const std::string& e,
                              const std::string& f, const std::string& g, const std::string& h,
                              const std::string& i, const std::string& j, const std::string& k,
                              const std::string& l, const std::string& m, std::uint8_t, bool) {
      Touch(uin + a + b + d + e + f + g + h + i + j + k + l + m);
    };
    c->OnUserWorkInfo = [](icq::TICQClient*, const std::string& uin, const std::string& a,
                           const std::string& b, const std::string& d, const std::string& e,
                           const std::string& f, const std::string& g, const std::string& h,
                           const std::string& i, const std::string& j, const std::string& k,
                           const std::string& l, const std::string& m) {
      Touch(uin + a + b + d + e + f + g + h + i + j + k + l + m);
    };
    c->OnUserInfoMore = [](icq::TICQClient*, const std::string& uin, std::uint16_t, std::uint8_t,
                           const std::string& home, std::uint16_t, std::uint16_t, std::uint16_t,
                           const std::string& a, const std::string& b, const std::string& d) {
      Touch(uin + home + a + b + d);
    };
    c->OnUserInfoAbout = [](icq::TICQClient*, const std::string& uin, const std::string& about) {
      Touch(uin + about);
    };
    c->OnUserInfoMoreEmails = [](icq::TICQClient*, const std::string& uin,
                                 std::vector<std::string> lines) {
      Touch(uin);
      Touch(lines);
    };
    c->OnUserInfoInterests = c->OnUserInfoMoreEmails;
    c->OnUserInfoBackground = [](icq::TICQClient*, const std::string& uin,
                                 std::vector<std::string> pasts,
                                 std::vector<std::string> affiliations) {
      Touch(uin);
      Touch(pasts);
      Touch(affiliations);
    };
    c->OnUserInfoShort = [](icq::TICQClient*, const std::string& uin, const std::string& a,
                            const std::string& b, const std::string& d, const std::string& e, bool,
                            bool) { Touch(uin + a + b + d + e); };
    c->OnUserFound = [](icq::TICQClient*, const std::string& uin, const std::string& a,
                        const std::string& b, const std::string& d, const std::string& e,
                        std::uint16_t, std::uint8_t, std::uint8_t, bool,
                        bool) { Touch(uin + a + b + d + e); };
    return c;
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One FLAP holds at most 8,192 data bytes, the SNAC header among them.
  if (size > 8192 - 10) size = 8192 - 10;
  const std::size_t length = 10 + size;
  std::vector<std::uint8_t> flap = {0x2A, 0x02, 0x00, 0x01,
                                    static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length & 0xFF),
                                    0x00, 0x15, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  flap.insert(flap.end(), data, data + size);
  Client().Net().ReceiveBytes(flap.data(), flap.size());
  return 0;
}
