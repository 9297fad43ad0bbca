/*
 * Checks that the direct-connection manager binds its listening socket to exactly the IPv4 address
 * it is built with and announces that address as both its internal and external IP, that a foreign
 * address leaves nothing listening and port 0, and that ParseDirectAddress accepts only a plain
 * dotted quad. BoundTo asks the socket itself through getsockname, so the checks rest on what the
 * kernel reports rather than on the manager's own fields.
 */
#include "direct/DirectManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "direct/DirectAddress.h"
#include "platform/Dispatcher.h"

namespace direct {
namespace {

// The address and port the listening socket is bound to, "a.b.c.d:port".
std::string BoundTo(const TicqDCM& manager) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int fd = manager.Listener->Server->ListenSock;
  // A negative descriptor and a failed getsockname both give "nothing", the answer expected when
  // no socket is listening.
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "nothing";
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  // sin_port is in network order; ntohs turns it into the number that ListenPort is compared with.
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

class DirectManagerListenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }
};

// Exactly the address it is given, never every interface; and that is the
// address announced for it.
TEST_F(DirectManagerListenTest, ListensOnTheAddressItAnnounces) {
  for (const char* dotted : {"127.0.0.2", "127.0.0.1"}) {
    const std::uint32_t address = *ParseDirectAddress(dotted);
    TDirectControl manager(1001, address);
    ASSERT_TRUE(manager.Listener->Listening) << dotted;
    EXPECT_NE(manager.ListenPort, 0);
    EXPECT_EQ(BoundTo(manager), std::string(dotted) + ":" + std::to_string(manager.ListenPort));
    EXPECT_EQ(manager.OwnInfo.InternalIP, address);
    EXPECT_EQ(manager.OwnInfo.ExternalIP, address);
  }
}

// An address that is not this host's: nothing listens, and no port is
// announced.
TEST_F(DirectManagerListenTest, AnAddressOfAnotherHostListensNowhere) {
  // No local interface has this address, so the bind fails.
  TDirectControl manager(1001, *ParseDirectAddress("192.0.2.1"));
  EXPECT_FALSE(manager.Listener->Listening);
  EXPECT_EQ(manager.ListenPort, 0);
  EXPECT_EQ(BoundTo(manager), "nothing");
}

TEST(DirectAddressTest, OnlyOneDottedIPv4Address) {
  // The parsed value is in network byte order, the form that sin_addr holds.
  EXPECT_EQ(ParseDirectAddress("127.0.0.2"), std::optional<std::uint32_t>(htonl(0x7F000002)));
  EXPECT_EQ(ParseDirectAddress("192.168.10.200"),
            std::optional<std::uint32_t>(htonl(0xC0A80AC8)));
  for (const char* bad : {"", "0.0.0.0", "255.255.255.255", "localhost", "10.0.0", "10.0.0.1.2",
                          " 10.0.0.1", "10.0.0.1 ", "10.0.0.256", "010.0.0.1", "0x7f.0.0.1",
                          "10.0.0.1:80", "::1"}) {
    EXPECT_EQ(ParseDirectAddress(bad), std::nullopt) << '"' << bad << '"';
  }
  // These 13 bytes hold a NUL after a valid address, so the parser must reject them even though
  // reading them as a C string would stop at the NUL.
  EXPECT_EQ(ParseDirectAddress(std::string_view("10.0.0.1\0junk", 13)), std::nullopt);
}

}  // namespace
}  // namespace direct
