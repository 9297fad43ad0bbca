#include "net/PortUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace net {
namespace {

// A socket bound to 0.0.0.0:port, held until destroyed; not bound when
// the port is taken.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bound_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address;
    if (bound_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

bool Bindable(std::uint16_t port) {
  return HeldPort(port).bound();
}

// Below the kernel's range for outgoing connections, so that nothing
// else is likely to take these ports while a test runs.
constexpr std::uint16_t kQuietPortsFirst = 20000;
constexpr std::uint16_t kQuietPortsLast = 30000;

// A port p of the quiet range such that p + 1 is free, with p held. The
// search starts at a point of its own for each process, so that test runs
// side by side (several builds at once) keep out of each other's way.
std::optional<std::uint16_t> HoldPortBeforeAFreeOne(std::optional<HeldPort>& held) {
  const unsigned span = kQuietPortsLast - kQuietPortsFirst;
  const unsigned start = static_cast<unsigned>(::getpid()) * 97 % span;
  for (unsigned i = 0; i < span; ++i) {
    const unsigned port = kQuietPortsFirst + (start + i) % span;
    held.emplace(static_cast<std::uint16_t>(port));
    if (held->bound() && Bindable(static_cast<std::uint16_t>(port + 1))) {
      return static_cast<std::uint16_t>(port);
    }
  }
  held.reset();
  return std::nullopt;
}

class PortUtilsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetPortRangeFirst(kDefaultPortRangeFirst);
    SetPortRangeLast(kDefaultPortRangeLast);
  }

  static void SetRange(std::uint16_t first, std::uint16_t last) {
    SetPortRangeFirst(first);
    SetPortRangeLast(last);
  }
};

TEST_F(PortUtilsTest, RangeStartsAt3000To50000) {
  EXPECT_EQ(PortRangeFirst(), 3000);
  EXPECT_EQ(PortRangeLast(), 50000);
  SetRange(4000, 5000);
  EXPECT_EQ(PortRangeFirst(), 4000);
  EXPECT_EQ(PortRangeLast(), 5000);
}

TEST_F(PortUtilsTest, SkipsATakenPortAndLeavesTheFoundOneFree) {
  std::optional<HeldPort> held;
  const auto taken = HoldPortBeforeAFreeOne(held);
  ASSERT_TRUE(taken) << "no two neighbouring free ports in " << kQuietPortsFirst << ".."
                     << kQuietPortsLast;
  SetRange(*taken, static_cast<std::uint16_t>(*taken + 1));
  const std::uint16_t found = FindFreePort();
  EXPECT_EQ(found, *taken + 1);
  // The probe is closed: the caller can bind the port.
  EXPECT_TRUE(Bindable(found));
  // A range of one free port gives that port.
  SetRange(found, found);
  EXPECT_EQ(FindFreePort(), found);
}

TEST_F(PortUtilsTest, NoFreePortGivesZero) {
  const HeldPort held(0);
  ASSERT_TRUE(held.bound());
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t last;
  };
  const Case cases[] = {
      {"single taken port", held.port(), held.port()},
      {"reversed range", 50000, 3000},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    SetRange(row.first, row.last);
    EXPECT_EQ(FindFreePort(), 0);
  }
}

TEST_F(PortUtilsTest, SearchEndsAtTheTopOfThePortSpace) {
  // Held by this test, or by another process when this one could not:
  // either way it cannot be bound, and the search must stop at it rather
  // than wrap around to port 0.
  const HeldPort top(65535);
  SetRange(65535, 65535);
  EXPECT_EQ(FindFreePort(), 0);
}

TEST_F(PortUtilsTest, RangeIsSafeToUseFromSeveralThreads) {
  std::thread writer([] {
    for (int i = 0; i < 1000; ++i) {
      SetPortRangeFirst(static_cast<std::uint16_t>(60000 + i % 2));
      SetPortRangeLast(static_cast<std::uint16_t>(60000 + i % 2));
    }
  });
  for (int i = 0; i < 1000; ++i) {
    const std::uint16_t first = PortRangeFirst();
    EXPECT_TRUE(first == 3000 || first == 60000 || first == 60001) << first;
  }
  writer.join();
  // The writer's last values stand.
  EXPECT_EQ(PortRangeFirst(), 60001);
  EXPECT_EQ(PortRangeLast(), 60001);
}

TEST_F(PortUtilsTest, LocalIPIsAnAddressOfThisHost) {
  const std::uint32_t address = LocalIP();
  ASSERT_NE(address, 0xFFFFFFFFu) << "the host name does not resolve to an IPv4 address";
  // Only a local address can be bound.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0)
      << std::strerror(errno);
  ::close(fd);
}

// An answer list as getaddrinfo() builds it.
class AnswerList {
 public:
  void addIPv4(const char* dotted) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted, &address.sin_addr);
    v4_.push_back(address);
    kinds_.push_back(AF_INET);
  }
  void addIPv6() { kinds_.push_back(AF_INET6); }

  // Valid until the next add.
  const addrinfo* head() {
    nodes_.assign(kinds_.size(), addrinfo{});
    std::size_t nextV4 = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      addrinfo& node = nodes_[i];
      node.ai_family = kinds_[i];
      if (kinds_[i] == AF_INET) {
        node.ai_addr = reinterpret_cast<sockaddr*>(&v4_[nextV4++]);
        node.ai_addrlen = sizeof(sockaddr_in);
      } else {
        node.ai_addr = reinterpret_cast<sockaddr*>(&v6_);
        node.ai_addrlen = sizeof v6_;
      }
      node.ai_next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
    return nodes_.empty() ? nullptr : nodes_.data();
  }

 private:
  std::vector<int> kinds_;
  std::vector<sockaddr_in> v4_;
  sockaddr_in6 v6_{AF_INET6, 0, 0, {}, 0};
  std::vector<addrinfo> nodes_;
};

TEST(LastIPv4AddressTest, TakesTheLastIPv4AddressOfTheAnswer) {
  AnswerList empty;
  EXPECT_EQ(LastIPv4Address(empty.head()), 0xFFFFFFFFu);

  AnswerList onlyV6;
  onlyV6.addIPv6();
  EXPECT_EQ(LastIPv4Address(onlyV6.head()), 0xFFFFFFFFu);

  AnswerList two;
  two.addIPv4("10.0.0.1");
  two.addIPv4("192.168.1.2");
  EXPECT_EQ(LastIPv4Address(two.head()), htonl(0xC0A80102));

  AnswerList mixed;
  mixed.addIPv4("10.0.0.1");
  mixed.addIPv4("10.0.0.2");
  mixed.addIPv6();
  EXPECT_EQ(LastIPv4Address(mixed.head()), htonl(0x0A000002));
}

}  // namespace
}  // namespace net
