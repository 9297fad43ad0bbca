// zorvel-headless's direct-connection options as a real process: where it
// listens (read from the kernel's table of the process's own sockets) and
// what its status tells the server, with --no-direct and with
// --direct-address.
#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RoomFixture.h"
#include "net/HttpText.h"
#include "net/PortUtils.h"
#include "support/TestPeer.h"

namespace app::testing {
namespace {

// The TCP sockets in LISTEN state that the process holds, as "a.b.c.d:port".
std::set<std::string> ListeningSockets(pid_t pid) {
  std::set<std::string> inodes;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> listening;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state != "0A" || !inodes.contains(inode)) continue;
    // The address as the kernel holds it (network order, printed as a
    // number of this host's byte order), then the port in hex.
    in_addr address{};
    address.s_addr = static_cast<std::uint32_t>(std::stoul(local.substr(0, 8), nullptr, 16));
    const unsigned port = static_cast<unsigned>(std::stoul(local.substr(9), nullptr, 16));
    listening.insert(std::string(::inet_ntoa(address)) + ":" + std::to_string(port));
  }
  return listening;
}

class DirectOptionsTest : public RoomFixture {
 protected:
  // The program copied beside the fixture's Config.txt, logged in to the
  // local server with `options`; then what its status announced, as
  // "a.b.c.d:port".
  std::string StartAndReadAnnouncement(const std::vector<std::string>& options) {
    const std::filesystem::path copy = dir.path() / "zorvel-headless";
    std::filesystem::copy_file(ZORVEL_HEADLESS_PROGRAM, copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> args{"--server", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), options.begin(), options.end());
    process = std::make_unique<ChildProcess>(copy.string(), args);
    EXPECT_TRUE(process->Started());
    EXPECT_TRUE(RunUntil([&] { return process->Has("[chat] connection is successful"); }))
        << ::testing::PrintToString(process->Lines());
    // The status is in once the server counts the robot as online.
    EXPECT_TRUE(server.waitOnline(kRobotUIN));
    const auto user = server.user(kRobotUIN);
    if (!user || !user->dcInfo || user->dcInfo->size() < 8) return "no status";
    const std::string& block = *user->dcInfo;
    in_addr address{};
    std::memcpy(&address.s_addr, block.data(), 4);
    std::uint32_t announcedPort = 0;
    for (std::size_t i = 4; i < 8; ++i) {
      announcedPort = announcedPort << 8 | static_cast<std::uint8_t>(block[i]);
    }
    return std::string(::inet_ntoa(address)) + ":" + std::to_string(announcedPort);
  }

  void TearDown() override {
    if (process) process->Send("exit");
    process.reset();
    RoomFixture::TearDown();
  }

  std::unique_ptr<ChildProcess> process;
};

TEST_F(DirectOptionsTest, NoDirectListensNowhereAndAnnouncesNothing) {
  EXPECT_EQ(StartAndReadAnnouncement({"--no-direct"}), "0.0.0.0:0");
  EXPECT_EQ(ListeningSockets(process->Pid()), std::set<std::string>{});
}

TEST_F(DirectOptionsTest, DirectAddressIsTheOneAddressItListensOnAndAnnounces) {
  const std::string announced = StartAndReadAnnouncement({"--direct-address", "127.0.0.2"});
  ASSERT_TRUE(announced.starts_with("127.0.0.2:")) << announced;
  EXPECT_NE(announced, "127.0.0.2:0");
  EXPECT_EQ(ListeningSockets(process->Pid()), std::set<std::string>{announced});

  // Reachable there. That nothing answers on another address is what the
  // kernel's table above shows: a connection attempt to 127.0.0.1 on the same
  // port proves nothing, since another test may listen there or the attempt
  // may connect to itself.
  const auto listenPort = static_cast<std::uint16_t>(std::stoul(announced.substr(10)));
  testsupport::TestPeer there;
  EXPECT_TRUE(there.Connect(listenPort, kRoomDeadline, "127.0.0.2", "")) << there.LastError();
}

TEST_F(DirectOptionsTest, WithoutOptionsItListensOnTheAddressItAnnounces) {
  const std::string announced = StartAndReadAnnouncement({});
  EXPECT_TRUE(announced.starts_with(net::IPToStr(net::LocalIP()) + ":")) << announced;
  EXPECT_EQ(ListeningSockets(process->Pid()), std::set<std::string>{announced});
}

}  // namespace
}  // namespace app::testing
