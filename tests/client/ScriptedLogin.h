// The login and main servers, scripted: a whole login as the client's rules
// expect it, every packet the client sends checked by channel and SNAC, and
// at one chosen step a fault in place of the server's answer.
//
// Play runs on a thread of the test's own while the test thread runs the
// dispatcher (the client's sockets need the main thread for every event).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "FaultSteps.h"
#include "support/ScriptedServer.h"

namespace faults {

// The answers of the servers, in the order a login meets them.
enum class ServerStep {
  LoginHello,      // the login server's channel-1 hello
  LoginReply,      // the login reply with the main server's address and the cookie
  MainHello,       // the main server's hello
  ServerFamilies,  // SNAC(1,0x03)
  Motd,            // SNAC(1,0x13)
  RateInfo,        // SNAC(1,0x07)
  PrivacyRights,   // SNAC(9,0x03), after which the client is online
  Online,          // a packet to the client once it is online
  None,            // a healthy login
};

class ScriptedLogin {
 public:
  std::uint16_t loginPort() const { return login_.port(); }

  // One login. A connection left open by the previous play (stalled, or
  // online) must have been closed by the client meanwhile: a new Login
  // lets go of the old connection.
  void Play(ServerStep faultAt, Fault fault) {
    if (open_) {
      EXPECT_TRUE(open_->waitForClose()) << "the client kept its earlier connection";
    }
    open_.reset();
    faultAt_ = faultAt;
    fault_ = fault;

    std::unique_ptr<testsupport::ScriptedPeer> peer = login_.accept();
    if (!peer) return;
    if (!Answer(peer, ServerStep::LoginHello, Flap(1, 0x1000, std::string("\0\0\0\1", 4)))) return;
    const Read request = ReadFlap(*peer);
    EXPECT_EQ(request.channel, 1) << "the login request";
    const std::string address = "127.0.0.1:" + std::to_string(main_.port());
    const std::string reply = Tlv(0x0001, "1001") + Tlv(0x0005, address) + Tlv(0x0006, kCookie);
    if (!Answer(peer, ServerStep::LoginReply, Flap(4, 0x1001, reply))) return;
    EXPECT_EQ(ReadFlap(*peer).channel, 4) << "the sign-off from the login server";
    EXPECT_TRUE(peer->waitForClose()) << "the login connection stays open after the redirect";
    peer.reset();

    peer = main_.accept();
    if (!peer) return;
    if (!Answer(peer, ServerStep::MainHello, Flap(1, 0x2000, std::string("\0\0\0\1", 4)))) return;
    const Read cookie = ReadFlap(*peer);
    EXPECT_EQ(cookie.channel, 1);
    EXPECT_EQ(cookie.data, std::string("\0\0\0\1", 4) + Tlv(0x0006, kCookie));
    if (!Answer(peer, ServerStep::ServerFamilies, Flap(2, 0x2001, Snac(1, 3, U16(1) + U16(4)))))
      return;
    ExpectSnacs(*peer, {{1, 0x17}});
    if (!Answer(peer, ServerStep::Motd, Flap(2, 0x2002, Snac(1, 0x13, U16(4))))) return;
    ExpectSnacs(*peer, {{1, 6}});
    // No rate classes: nothing is held back for them.
    if (!Answer(peer, ServerStep::RateInfo, Flap(2, 0x2003, Snac(1, 7, U16(0))))) return;
    ExpectSnacs(*peer, {{1, 8}, {4, 2}, {1, 0x0E}, {2, 2}, {3, 2}, {4, 4}, {9, 2}});
    if (!Answer(peer, ServerStep::PrivacyRights, Flap(2, 0x2004, Snac(9, 3)))) return;
    ExpectSnacs(*peer, {{2, 4}, {9, 7}, {1, 0x11}, {1, 0x1E}, {1, 2}});
    if (faultAt_ == ServerStep::Online) {
      // An incoming message, for the cuts to cut.
      Answer(peer, ServerStep::Online, Flap(2, 0x2005, Snac(4, 7, std::string(30, '\x01'))));
      return;
    }
    open_ = std::move(peer);
  }

 private:
  struct Read {
    std::uint8_t channel = 0;
    std::string data;
  };
  struct SnacId {
    std::uint16_t family;
    std::uint16_t subtype;
  };

  static constexpr const char* kCookie = "COOKIE-BYTES";

  // Writes the answer, or inflicts the fault in its place and says so.
  bool Answer(std::unique_ptr<testsupport::ScriptedPeer>& peer, ServerStep step,
              const std::string& answer) {
    if (step != faultAt_) return peer->write(answer);
    Inflict(*peer, fault_, answer, kFlapHeader);
    if (fault_ == Fault::Stall) open_ = std::move(peer);
    return false;
  }

  static Read ReadFlap(testsupport::ScriptedPeer& peer) {
    const std::string header = peer.readExactly(kFlapHeader);
    Read flap;
    if (header.size() != kFlapHeader) return flap;
    EXPECT_EQ(header[0], '\x2A');
    flap.channel = static_cast<std::uint8_t>(header[1]);
    flap.data = peer.readExactly(static_cast<std::uint8_t>(header[4]) << 8 |
                                 static_cast<std::uint8_t>(header[5]));
    return flap;
  }

  static void ExpectSnacs(testsupport::ScriptedPeer& peer, std::initializer_list<SnacId> snacs) {
    for (const SnacId& id : snacs) {
      const Read flap = ReadFlap(peer);
      EXPECT_EQ(flap.channel, 2);
      EXPECT_EQ(flap.data.substr(0, 4), U16(id.family) + U16(id.subtype))
          << "expected SNAC(" << id.family << "," << id.subtype << ")";
    }
  }

  testsupport::ScriptedServer login_;
  testsupport::ScriptedServer main_;
  std::unique_ptr<testsupport::ScriptedPeer> open_;
  ServerStep faultAt_ = ServerStep::None;
  Fault fault_ = Fault::Fin;
};

}  // namespace faults
