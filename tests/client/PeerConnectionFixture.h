// A logged-in client with its direct-connection manager, the local server
// that announces peers to it, and test peers (v8, written independently)
// that connect to its listening port; every event the client raises is
// written down as a line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/ICQClient.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"
#include "support/PeerAnnouncement.h"
#include "support/RunUntilPolling.h"
#include "support/TestPeer.h"

namespace icq::peertest {

using namespace std::chrono_literals;
using testsupport::TestPeer;

constexpr auto kDeadline = 10'000ms;
constexpr std::uint32_t kOwnUIN = 1001;
constexpr std::uint32_t kPeerUIN = 5555;
constexpr std::uint32_t kStranger = 7777;
// The peer's own cookie. Clients announce it big-endian in their status
// and put it into their init little-endian, as the peer protocol writes
// every number.
constexpr std::uint32_t kPeerCookie = 0x1A2B3C4D;
constexpr std::uint16_t kPeerPort = 4321;

using testsupport::PeerOnlineNotification;
constexpr auto ByteSwap = testsupport::ByteSwap32;

class PeerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    server.addAccount(kOwnUIN, "secret");
    const std::uint16_t serverPort = server.start();
    ASSERT_NE(serverPort, 0) << server.error();
    client.ICQServer = "127.0.0.1";
    client.ICQPort = serverPort;
    client.UIN = kOwnUIN;
    client.Password = "secret";
    client.AutoAwayMessage = "out for lunch";
    // Where the test peers reach it, whatever the host name resolves to.
    client.DirectAddress = "127.0.0.1";
    client.OnError = [this](TICQClient*, TErrorType type, const std::string& text) {
      events.push_back("error " + std::to_string(type) + " " + text);
    };
    client.OnMessageRecv = [this](TICQClient*, const std::string& text, const std::string& uin) {
      events.push_back("message " + uin + " " + text);
    };
    client.OnDirectPacketAck = [this](TICQClient*, std::uint16_t id) {
      events.push_back("ack " + std::to_string(id));
    };
    client.OnURLRecv = [this](TICQClient*, const std::string& description, const std::string& url,
                              const std::string& uin) {
      events.push_back("url " + uin + " [" + description + "] " + url);
    };
    client.OnContactListRecv = [this](TICQClient*, const std::string& uin,
                                      std::vector<std::string> contacts) {
      std::string line = "contacts " + uin;
      for (const std::string& contact : contacts) line += " " + contact;
      events.push_back(line);
    };
    client.OnContactListRequest = [this](TICQClient*, const std::string& uin,
                                         const std::string& reason) {
      events.push_back("contacts? " + uin + " " + reason);
    };
    client.OnFTRequest = [this](TICQClient*, const TFTRequestRec& request) {
      events.push_back("file " + std::to_string(request.RequestUIN) + " " + request.Description +
                       " " + request.FileName + " " + std::to_string(request.FileSize) + " port " +
                       std::to_string(request.Port) + " seq " + std::to_string(request.Seq));
    };
    client.Login();
    ASSERT_TRUE(Run([&] { return client.LoggedIn() && server.isOnline(kOwnUIN); }));
    manager = client.DirectManager();
    ASSERT_NE(manager, nullptr);
    listenPort = manager->ListenPort;
    ASSERT_NE(listenPort, 0);
  }

  void TearDown() override { platform::Dispatcher::instance().reset(); }

  static bool Run(const std::function<bool()>& condition) {
    return testsupport::RunUntilPolling(condition, kDeadline);
  }

  // The server tells the client that the peer is online, with its cookie.
  // The addresses are those it is announced with, internal and external.
  void Announce(std::uint32_t uin = kPeerUIN, std::uint8_t type = 4,
                testsupport::WireAddress internal = testsupport::kLoopbackWire,
                testsupport::WireAddress external = testsupport::kLoopbackWire) {
    ASSERT_TRUE(server.injectSnac(
        kOwnUIN, 3, 0x0B, 0, 0,
        PeerOnlineNotification(uin, type, kPeerCookie, kPeerPort, internal, external)));
    if (type == 4 || type == 2) {
      // A known peer is known before the notification comes: wait for its
      // addresses.
      const auto inMemory = [](const testsupport::WireAddress& address) {
        std::uint32_t value = 0;
        std::memcpy(&value, address.data(), sizeof value);
        return value;
      };
      ASSERT_TRUE(Run([&] {
        const direct::TDCPeerInfo* peer = manager->FindPeer(uin);
        return peer != nullptr && peer->InternalIP == inMemory(internal) &&
               peer->ExternalIP == inMemory(external);
      }));
    }
  }

  // The init a well-behaved peer sends us.
  static testsupport::Init GoodInit() {
    return testsupport::AnnouncedPeerInit(kOwnUIN, kPeerUIN, kPeerPort, kPeerCookie);
  }

  // Plays `script` on a thread of its own while the dispatcher runs here.
  void Play(const std::function<void()>& script) {
    std::atomic<bool> done{false};
    std::thread peerThread([&] {
      script();
      done = true;
    });
    const bool finished = Run([&] { return done.load(); });
    peerThread.join();
    ASSERT_TRUE(finished) << "the peer's script did not end";
  }

  // A peer that has connected (from `from` when not empty) and is through
  // its handshake; null, with the reason added as a failure, otherwise.
  std::unique_ptr<TestPeer> ShakeHands(const testsupport::Init& init = GoodInit(),
                                       std::string_view from = "") {
    auto peer = std::make_unique<TestPeer>();
    bool handshake = false;
    Play([&] {
      handshake = peer->Connect(listenPort, kDeadline, "127.0.0.1", from) &&
                  peer->Handshake(init, kDeadline);
    });
    if (handshake) return peer;
    ADD_FAILURE() << "handshake: " << peer->LastError();
    return nullptr;
  }

  // The peer sends a plain message: true once it has been acknowledged and
  // the client has raised it as a message from kPeerUIN.
  bool SaysAndIsHeard(TestPeer& peer, std::uint16_t sequence, const std::string& text) {
    std::optional<testsupport::PeerMessage> ack;
    Play([&] {
      if (peer.SendMessage(sequence, text)) ack = peer.ReceiveMessage(kDeadline);
    });
    return ack && ack->command == testsupport::kPeerCommandAck && ack->sequence == sequence &&
           Has("message " + std::to_string(kPeerUIN) + " " + text);
  }

  bool Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  server::LocalServer server;
  TICQClient client;
  direct::TicqDCM* manager = nullptr;
  std::uint16_t listenPort = 0;
  std::vector<std::string> events;
};

}  // namespace icq::peertest
