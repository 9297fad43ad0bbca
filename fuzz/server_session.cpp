// A client's bytes into the local server's session (ServerSession::receive),
// with a registry as the server keeps it: accounts with profiles and stored
// lists, a second user online who lists the first, and a message kept for
// the first while it was offline. So the login server's reading, the
// cookie, and every SNAC handler of the main server (families 1, 2, 3, 4,
// 9, 0x13 and 0x15, with what they pass to the other user) run on whatever
// arrives, and the rate classes in front of them when they are on.
//
// Input: an options byte, a byte for the size of the pieces (0: one
// piece), then the client's stream.
//   bit 0: the session is the main server's for UIN 1001 already (the
//          harness sends a cookie the registry issued), else undecided
//   bit 1: the original rate classes instead of none
//   bit 2: UIN 1002 is online and lists 1001
//   bit 3: login replies start with TLV 0x008E
//   bit 4: every login is refused as too frequent
//   bit 5: a message from 1002 waits for 1001
//
// Beyond memory safety: whatever a session sends is whole FLAPs that start
// with 0x2A, carry at most 8,192 data bytes, and are numbered one after
// the other, so that no client would close the connection on them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "server/ServerPackets.h"
#include "server/ServerSession.h"
#include "server/SessionRegistry.h"

namespace {

using server::ServerSession;

void Expect(bool condition) {
  if (!condition) __builtin_trap();
}

// Takes what the session queued and checks its FLAPs; `seq` is the number
// the next FLAP must carry.
void Drain(ServerSession& session, std::uint16_t& seq) {
  const std::string output = std::move(session.output());
  session.output().clear();
  std::size_t at = 0;
  while (at < output.size()) {
    Expect(output.size() - at >= server::kFlapHeaderSize);
    Expect(static_cast<std::uint8_t>(output[at]) == server::kFlapStart);
    const auto number = static_cast<std::uint16_t>(static_cast<std::uint8_t>(output[at + 2]) << 8 |
                                                   static_cast<std::uint8_t>(output[at + 3]));
    const std::size_t length =
        static_cast<std::uint8_t>(output[at + 4]) << 8 | static_cast<std::uint8_t>(output[at + 5]);
    Expect(number == seq && length <= server::kMaxFlapData);
    Expect(output.size() - at - server::kFlapHeaderSize >= length);
    ++seq;
    at += server::kFlapHeaderSize + length;
  }
}

std::string CookiePacket(const std::string& cookie) {
  std::string data;
  server::AppendU32(data, 1);
  server::AppendTlv(data, server::kTlvCookie, cookie);
  return server::MakeFlap(server::kChannelSignOn, 0, data);
}

std::string Snac(std::uint16_t family, std::uint16_t subtype, std::string_view body) {
  return server::MakeFlap(server::kChannelSnac, 0, server::MakeSnac(family, subtype, 0, 0, body));
}

// A stored plain message from 1002 to 1001, channel 1, as clients send it.
std::string KeptMessage() {
  std::string text;
  server::AppendU16(text, 0x0000);  // charset
  server::AppendU16(text, 0x0000);  // subset
  text += "kept for you";
  std::string fragments = {0x05, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01};
  server::AppendU16(fragments, static_cast<std::uint16_t>(text.size()));
  fragments += text;
  std::string body = "ABCDEFGH";
  server::AppendU16(body, 1);
  server::AppendByteString(body, "1001");
  server::AppendTlv(body, server::kTlvMessageData, fragments);
  server::AppendTlv(body, server::kTlvStoreRequest, {});
  return Snac(server::kFamilyMessaging, server::kSendMessage, body);
}

struct Party {
  std::unique_ptr<ServerSession> session;
  std::uint16_t seq = 0;
};

class World {
 public:
  explicit World(std::uint8_t options) : registry_(20261217) {
    server::Accounts& accounts = registry_.accounts();
    accounts.add(1001, "secret1");
    accounts.add(1002, "secret2");
    accounts.add(1003, "secret3");
    accounts.setProfile(1001, server::Profile{"Ann", "Ann", "Lee", "ann@example.org"});
    accounts.setProfile(1002, server::Profile{"Bob", "Bob", "Ray", "bob@example.org"});
    accounts.setStoredList(1001,
                           server::StoredList{{{1, "Friends"}, {2, "Work"}},
                                              {{1002, 1, "Bob", false}, {1003, 2, "Cid", true}}});
    if ((options & 0x02) != 0) registry_.setRateClasses(server::OriginalRateClasses());
    server::LoginPolicy& policy = registry_.policy();
    policy.leading8E = (options & 0x08) != 0;
    policy.tooOften = (options & 0x10) != 0;
    policy.listenPort = 5190;

    const bool peerOnline = (options & 0x04) != 0;
    if (peerOnline || (options & 0x20) != 0) {
      Party& peer = Open(2);
      Feed(peer, CookiePacket(registry_.issueCookie(1002)));
      Feed(peer, Snac(server::kFamilyGeneric, server::kClientReady, {}));
      if ((options & 0x20) != 0) Feed(peer, KeptMessage());
      if (peerOnline) {
        std::string contacts;
        server::AppendByteString(contacts, "1001");
        Feed(peer, Snac(server::kFamilyBuddy, server::kAddContacts, contacts));
      } else {
        Close(peer);
      }
    }
    Party& client = Open(1);
    client_ = &client;
    if ((options & 0x01) != 0) Feed(client, CookiePacket(registry_.issueCookie(1001)));
  }

  ~World() {
    for (auto& [id, party] : parties_) {
      if (party.session) registry_.remove(*party.session);
    }
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // One arrival on the client's connection, and a round of the server's
  // loop after it: replies due, everything queued written out.
  bool Receive(std::string_view bytes) {
    Feed(*client_, bytes);
    const auto now = ServerSession::Clock::now();
    for (auto& [id, party] : parties_) {
      if (!party.session) continue;
      party.session->releaseDue(now);
      Drain(*party.session, party.seq);
    }
    return client_->session->closeMode() != ServerSession::CloseMode::Now;
  }

  // The client hangs up; what that tells the others is checked too.
  void HangUp() {
    Close(*client_);
    for (auto& [id, party] : parties_) {
      if (party.session) Drain(*party.session, party.seq);
    }
  }

 private:
  Party& Open(std::uint64_t id) {
    Party& party = parties_[id];
    const std::uint16_t first = registry_.randomSeq();
    party.seq = first;
    party.session = std::make_unique<ServerSession>(
        registry_, id, std::array<std::uint8_t, 4>{127, 0, 0, 1}, "127.0.0.1", first);
    registry_.add(*party.session);
    party.session->start();
    Drain(*party.session, party.seq);
    return party;
  }

  void Feed(Party& party, std::string_view bytes) {
    party.session->receive(bytes);
    Drain(*party.session, party.seq);
  }

  void Close(Party& party) {
    party.session->close(ServerSession::CloseMode::Now, ServerSession::CloseReason::ClientClosed);
    registry_.remove(*party.session);
    party.session.reset();
  }

  server::SessionRegistry registry_;
  std::map<std::uint64_t, Party> parties_;
  Party* client_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::size_t piece = data[1] == 0 ? size : data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  World world(options);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    if (!world.Receive(stream.substr(at, piece))) return 0;
  }
  world.HangUp();
  return 0;
}
