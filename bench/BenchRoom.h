// What the end-to-end benchmarks of the room stand on, all in one process on
// loopback: the local server with accounts for the robot and its guests, the
// robot (an app::Robot on that server, connected) and the guests
// (examples::RoomGuest), logged in and seen online by the server.
//
// A benchmark that cannot set up or sees a wrong result has nothing to
// measure: Fail() ends the program with a message.
//
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/LineLog.h"
#include "app/Robot.h"
#include "bench/FailExit.h"
#include "examples/RoomGuest.h"
#include "server/LocalServer.h"

namespace bench {

// A log nobody reads: keeping every line would let memory grow with the
// repetitions.
class DiscardLog : public app::LineLog {
 public:
  void Append(const std::string&) override {}
};

// Runs the dispatcher until `condition` holds; fails with "no WHAT" once
// `deadline` has passed. Looks again every few milliseconds, for conditions
// that the server's thread changes.
void WaitFor(const std::function<bool()>& condition, const std::string& what,
             std::chrono::milliseconds deadline);

// A robot of account `uin` on the ICQ server at 127.0.0.1:`port`, with its
// two logs and a room of that subject, logged in when this returns.
// "Config.txt" is written to a temporary folder that is gone once start-up
// has read it. With `ownTicks`, its three timers are off before any could
// run: every tick is the benchmark's. A `directAddress` is where it listens
// for direct connections (as --direct-address gives it); empty, the address
// the host name resolves to.
std::unique_ptr<app::Robot> StartRobotAt(std::uint16_t port, std::uint32_t uin,
                                         const std::string& password, app::LineLog& chatLog,
                                         app::LineLog& consoleLog, const std::string& subject,
                                         bool ownTicks, std::chrono::milliseconds deadline,
                                         const std::string& directAddress = {});

class BenchRoom {
 public:
  static constexpr std::uint32_t kRobotUIN = 7000;

  // The server with `options` (packets are never recorded) and accounts for
  // the robot and `guests` guests; started.
  BenchRoom(server::ServerOptions options, int guests, std::chrono::milliseconds deadline);
  ~BenchRoom();
  BenchRoom(const BenchRoom&) = delete;
  BenchRoom& operator=(const BenchRoom&) = delete;

  // The robot with its two logs and a room of that subject; "Config.txt" is
  // written to a temporary folder that is gone once start-up has read it.
  // It connects and is online for the server when this returns. With
  // `ownTicks`, its three timers are off before any could run: every tick
  // is the benchmark's. `directAddress` as for StartRobotAt.
  app::Robot& StartRobot(app::LineLog& chatLog, app::LineLog& consoleLog,
                         const std::string& subject, bool ownTicks,
                         const std::string& directAddress = {});
  // Every guest logs in; each text a guest receives goes to `onText` too.
  void LogInGuests(const std::function<void(const std::string& text)>& onText = {});

  app::Robot& robot() { return *robot_; }
  server::LocalServer& server() { return server_; }
  int guestCount() const { return guestCount_; }
  examples::RoomGuest& Guest(int index) { return *guests_.at(static_cast<std::size_t>(index)); }
  const std::vector<std::unique_ptr<examples::RoomGuest>>& guests() const { return guests_; }

  static std::uint32_t GuestUIN(int index) { return 5001 + static_cast<std::uint32_t>(index); }
  // "guest01", "guest02", ...
  static std::string Nick(int index);

  void WaitFor(const std::function<bool()>& condition, const std::string& what) const {
    bench::WaitFor(condition, what, deadline_);
  }

 private:
  server::LocalServer server_;
  int guestCount_;
  std::chrono::milliseconds deadline_;
  std::uint16_t port_ = 0;
  std::unique_ptr<app::Robot> robot_;
  std::vector<std::unique_ptr<examples::RoomGuest>> guests_;
};

}  // namespace bench
