// The whole client component as the server's byte stream drives it: a
// fresh TICQClient per input, fed through its FLAP connection, so that the
// framer, the login reply (channel 4 before login), every family's
// handlers (1, 3, 4 with the channel-2 rendezvous of SNAC(4,7), 9, 0x13,
// 0x15, 0x17), the rate classes with the pacer behind them and the
// sign-off (channel 4 once logged in) all run on whatever arrives.
//
// Input: an options byte, a byte for the size of the pieces the transport
// hands over (0: one piece), then the stream.
//   options bit 0: ConvertToPlaintext
//   options bit 1: a plain message is answered at once, as a robot does
//   options bits 4-7: the event after which the handler disconnects
//                  (0: never), to run the code after a handler that
//                  pulled the connection away
//
// Every event touches the texts it is given, so that a text read from
// outside the packet shows up as a read out of bounds. Whatever the client
// answers must be a whole FLAP of at most 8,192 data bytes, numbered one
// after the other: its connection is set to go through the HTTP tunnel,
// which hands every packet to the dump as it is queued, connected or not.
//
// The client is not logged in by the harness (Login would start the
// direct-connection manager's listener and threads for every input); the
// peers the server announces reach a manager in fuzz/peer_session.cpp. A
// login reply that redirects makes the client connect: only ever to a proxy
// on the loopback port 1, where nobody listens, leaving the names to the
// proxy, so a made-up server address never reaches the resolver.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RunPending.h"
#include "client/ICQClient.h"
#include "platform/Dispatcher.h"

namespace {

std::size_t sink = 0;
void Expect(bool condition) {
  if (!condition) __builtin_trap();
}
void Touch(const std::string& text) {
  for (char c : text) sink += static_cast<unsigned char>(c);
}
void Touch(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Touch(line);
}
void TouchBytes(const void* buffer, std::uint32_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::uint32_t i = 0; i < length; ++i) sink += bytes[i];
}

struct Harness {
  icq::TICQClient client;
  unsigned events = 0;
  unsigned disconnectAt = 0;
  bool answer = false;

  // Counts every event; at the chosen one the handler disconnects.
  void Event() {
    if (++events == disconnectAt) client.Disconnect();
  }

  // A FLAP the client sends.
  void Sent(const std::uint8_t* flap, std::uint32_t length) {
    Expect(length >= icq::FLAP_HDR_SIZE && flap[0] == 0x2A);
    const std::uint32_t dataLength = flap[4] << 8 | flap[5];
    Expect(dataLength + icq::FLAP_HDR_SIZE == length && dataLength <= 8192);
    const auto seq = static_cast<std::uint16_t>(flap[2] << 8 | flap[3]);
    Expect(!sentAny || seq == static_cast<std::uint16_t>(lastSeq + 1));
    lastSeq = seq;
    sentAny = true;
  }

  bool sentAny = false;
  std::uint16_t lastSeq = 0;

  void Wire();
};

void Harness::Wire() {
  using icq::TICQClient;
  icq::TICQClient& c = client;
  c.OnLogin = [this](TICQClient* sender) {
    // What an application asks once online, so that the replies find
    // requests waiting for them.
    sender->RequestInfo(1002);
    sender->RequestShortInfo(1003);
    sender->RequestServerList();
    sender->RequestOfflineMessages();
    Event();
  };
  c.OnMessageRecv = [this](TICQClient* sender, const std::string& msg, const std::string& uin) {
    Touch(msg + uin);
    if (answer) sender->SendMessage(1002, msg);
    Event();
  };
  c.OnWPagerRecv = [this](TICQClient*, const std::string& a, const std::string& b,
                          const std::string& d, const std::string& e) {
    Touch(a + b + d + e);
    Event();
  };
  c.OnURLRecv = [this](TICQClient*, const std::string& d, const std::string& u,
                       const std::string& uin) {
    Touch(d + u + uin);
    Event();
  };
  c.OnOfflineMsgRecv = [this](TICQClient*, icq::TDateTime, const std::string& msg,
                              const std::string& uin) {
    Touch(msg + uin);
    Event();
  };
  c.OnOfflineURLRecv = [this](TICQClient*, icq::TDateTime, const std::string& d,
                              const std::string& u, const std::string& uin) {
    Touch(d + u + uin);
    Event();
  };
  c.OnPktParse = [this](TICQClient*, const void* buffer, std::uint32_t length, bool incoming) {
    TouchBytes(buffer, length);
    if (!incoming) Sent(static_cast<const std::uint8_t*>(buffer), length);
  };
  c.OnPktDirectParse = [](TICQClient*, const void* buffer, std::uint32_t length, bool,
                          std::uint32_t) { TouchBytes(buffer, length); };
  c.OnConnectionFailed = [this](TICQClient*) { Event(); };
  // The reason is read from the refused login or the sign-off.
  c.OnFailure = [this](TICQClient*, const icq::TFailure& failure) {
    Touch(failure.Text);
    Touch(failure.ServerText);
    Touch(icq::FailureLine(failure));
    Event();
  };
  c.OnMessageError = [this](TICQClient*, std::uint16_t code) {
    sink += code;
    Event();
  };
  c.OnStatusChange = [this](TICQClient*, const std::string& uin, std::uint32_t status) {
    Touch(uin);
    sink += status;
    Event();
  };
  c.OnUserOffline = [this](TICQClient*, const std::string& uin) {
    Touch(uin);
    Event();
  };
  c.OnAddedYou = c.OnUserOffline;
  c.OnUserGeneralInfo = [this](TICQClient*, const std::string& uin, const std::string& a,
                               const std::string& b, const std::string& d, const std::string& e,
                               const std::string& f, const std::string& g, const std::string& h,
                               const std::string& i, const std::string& j, const std::string& k,
                               const std::string& l, const std::string& m, std::uint8_t, bool) {
    Touch(uin + a + b + d + e + f + g + h + i + j + k + l + m);
    Event();
  };
  c.OnUserWorkInfo = [this](TICQClient*, const std::string& uin, const std::string& a,
                            const std::string& b, const std::string& d, const std::string& e,
                            const std::string& f, const std::string& g, const std::string& h,
                            const std::string& i, const std::string& j, const std::string& k,
                            const std::string& l, const std::string& m) {
    Touch(uin + a + b + d + e + f + g + h + i + j + k + l + m);
    Event();
  };
  c.OnUserInfoMore = [this](TICQClient*, const std::string& uin, std::uint16_t, std::uint8_t,
                            const std::string& home, std::uint16_t, std::uint16_t, std::uint16_t,
                            const std::string& a, const std::string& b, const std::string& d) {
    Touch(uin + home + a + b + d);
    Event();
  };
  c.OnUserInfoAbout = [this](TICQClient*, const std::string& uin, const std::string& about) {
    Touch(uin + about);
    Event();
  };
  c.OnUserInfoInterests = [this](TICQClient*, const std::string& uin,
                                 std::vector<std::string> lines) {
    Touch(uin);
    Touch(lines);
    Event();
  };
  c.OnUserInfoMoreEmails = c.OnUserInfoInterests;
  c.OnUserInfoBackground = [this](TICQClient*, const std::string& uin,
                                  std::vector<std::string> pasts,
                                  std::vector<std::string> affiliations) {
    Touch(uin);
    Touch(pasts);
    Touch(affiliations);
    Event();
  };
  c.OnUserFound = [this](TICQClient*, const std::string& uin, const std::string& a,
                         const std::string& b, const std::string& d, const std::string& e,
                         std::uint16_t, std::uint8_t, std::uint8_t, bool, bool) {
    Touch(uin + a + b + d + e);
    Event();
  };
  c.OnUserNotFound = [this](TICQClient*) { Event(); };
  c.OnServerListRecv = [this](TICQClient*, std::vector<icq::TServerListItem> list) {
    for (const icq::TServerListItem& item : list) {
      Touch(item.ItemName);
      Touch(item.SMSNumber);
      sink += item.ItemUIN + item.ItemType + item.Authorized;
    }
    Event();
  };
  c.OnAdvancedMsgAck = [this](TICQClient*, const std::string& uin, std::uint16_t, std::uint8_t,
                              const std::string& msg) {
    Touch(uin + msg);
    Event();
  };
  c.OnMsgAck = [this](TICQClient*, const std::string& uin, std::uint16_t) {
    Touch(uin);
    Event();
  };
  c.OnNewUINRegistered = c.OnUserOffline;
  c.OnNewUINRefused = c.OnUserNotFound;
  c.OnAutoMsgResponse = c.OnAdvancedMsgAck;
  c.OnUnregisterOk = c.OnUserNotFound;
  c.OnUnregisterBadPassword = c.OnUserNotFound;
  c.OnContactListRecv = c.OnUserInfoInterests;
  c.OnContactListRequest = [this](TICQClient*, const std::string& uin, const std::string& reason) {
    Touch(uin + reason);
    Event();
  };
  c.OnDirectPacketAck = [this](TICQClient*, std::uint16_t) { Event(); };
  c.OnSMSRefused = c.OnUserNotFound;
  c.OnSMSAck = [this](TICQClient*, const std::string& a, const std::string& b, const std::string& d,
                      bool) {
    Touch(a + b + d);
    Event();
  };
  c.OnOnlineInfo = [this](TICQClient*, const std::string& uin, std::uint16_t,
                          const std::string& internalIP, const std::string& externalIP,
                          icq::TDateTime, std::uint16_t, std::uint32_t, std::uint32_t, std::uint8_t,
                          std::uint8_t) {
    Touch(uin + internalIP + externalIP);
    Event();
  };
  c.OnError = [this](TICQClient*, icq::TErrorType, const std::string& text) {
    Touch(text);
    Event();
  };
  c.OnSMSReply = [this](TICQClient*, const std::string& a, const std::string& b,
                        const std::string& d, const std::string& e) {
    Touch(a + b + d + e);
    Event();
  };
  c.OnInfoChanged = [this](TICQClient*, icq::TInfoType, bool) { Event(); };
  c.OnAuthorizationChangedOk = c.OnUserNotFound;
  c.OnAuthResponse = [this](TICQClient*, const std::string& uin, bool, const std::string& reason) {
    Touch(uin + reason);
    Event();
  };
  c.OnAuthRequest = c.OnContactListRequest;
  c.OnSSLChangeResponse = [this](TICQClient*, std::uint16_t code) {
    sink += code;
    Event();
  };
  c.OnFTRequest = [this](TICQClient*, const icq::TFTRequestRec& request) {
    Touch(request.Description + request.FileName);
    Event();
  };
  c.OnUserInfoShort = [this](TICQClient*, const std::string& uin, const std::string& a,
                             const std::string& b, const std::string& d, const std::string& e, bool,
                             bool) {
    Touch(uin + a + b + d + e);
    Event();
  };
  c.OnRateChange = [this](TICQClient*, std::uint16_t id, std::uint16_t code) {
    sink += id + code;
    Event();
  };
  c.OnSendHeld = [this](TICQClient*, bool) { Event(); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool bound = [] {
    platform::Dispatcher::instance().bindToCurrentThread();
    return true;
  }();
  (void)bound;
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::size_t piece = data[1] == 0 ? size : 1 + data[1] % 64;
  data += 2;
  size -= 2;

  {
    auto harness = std::make_unique<Harness>();
    icq::TICQClient& client = harness->client;
    client.UIN = 1001;
    client.Password = "secret";
    client.ContactList = {"1002", "1003"};
    client.AutoAwayMessage = "away";
    client.Proxy.Type = icq::P_HTTP;
    client.Proxy.Host = "127.0.0.1";
    client.Proxy.Port = 1;
    client.Proxy.Resolve = true;
    // Login would hand these to the connection; the harness does not log in.
    client.Net().Proxy = client.Proxy;
    client.ConvertToPlaintext = (options & 0x01) != 0;
    harness->answer = (options & 0x02) != 0;
    harness->disconnectAt = options >> 4;
    harness->Wire();

    for (std::size_t at = 0; at < size; at += piece) {
      const std::size_t length = size - at < piece ? size - at : piece;
      client.Net().ReceiveBytes(data + at, length);
    }
  }
  // What the client let go of from inside its events goes here.
  fuzzing::RunPending();
  return 0;
}
