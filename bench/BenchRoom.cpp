/*
 * Builds the benchmark room in three steps that run in order: the constructor starts a local
 * server with accounts for the robot and each guest, StartRobot writes a temporary config and logs
 * a robot in, and LogInGuests logs every guest in against the robot's UIN. WaitFor drives the
 * shared dispatcher until a condition holds, or ends the program through Fail. The destructor
 * undoes the steps backwards: guests first, then the robot, then the server.
 */
#include "bench/BenchRoom.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/ConfigFile.h"
#include "app/RobotNetwork.h"
#include "app/ServerAddress.h"
#include "platform/Dispatcher.h"

namespace bench {

namespace {

constexpr const char* kPassword = "bench-pw";

server::ServerOptions WithoutRecording(server::ServerOptions options) {
  options.recordPackets = false;
  return options;
}

}  // namespace

void WaitFor(const std::function<bool()>& condition, const std::string& what,
             std::chrono::milliseconds deadline) {
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  // A 2-tick timer with an empty body wakes runUntil, so the condition is checked again even when
  // only the server's thread changed it.
  const auto poke = dispatcher.startTimer(2, [] {});
  const bool held = dispatcher.runUntil(condition, deadline);
  dispatcher.stopTimer(poke);
  if (!held) Fail("no " + what);
}

std::string BenchRoom::Nick(int index) {
  char nick[24];
  // Index 0 gives "guest01"; index 99 gives "guest100", which still fits the buffer.
  std::snprintf(nick, sizeof nick, "guest%02d", index + 1);
  return nick;
}

BenchRoom::BenchRoom(server::ServerOptions options, int guests, std::chrono::milliseconds deadline)
    : server_(WithoutRecording(std::move(options))), guestCount_(guests), deadline_(deadline) {
  server_.addAccount(kRobotUIN, kPassword);
  for (int guest = 0; guest < guestCount_; ++guest) server_.addAccount(GuestUIN(guest), kPassword);
  port_ = server_.start();
  // start returns port 0 when the server did not start, and error() holds the reason.
  if (port_ == 0) Fail("the local server did not start: " + server_.error());
}

BenchRoom::~BenchRoom() {
  guests_.clear();
  // The robot's N2Click runs while the server is still up; the server stops only after the robot
  // and the guests are gone.
  if (robot_) robot_->N2Click();
  robot_.reset();
  server_.stop();
}

std::unique_ptr<app::Robot> StartRobotAt(std::uint16_t port, std::uint32_t uin,
                                         const std::string& password, app::LineLog& chatLog,
                                         app::LineLog& consoleLog, const std::string& subject,
                                         bool ownTicks, std::chrono::milliseconds deadline,
                                         const std::string& directAddress) {
  std::string dir = (std::filesystem::temp_directory_path() / "zorvel-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the string's writable data() is passed to it.
  if (::mkdtemp(dir.data()) == nullptr) Fail("mkdtemp failed for " + dir);
  const std::filesystem::path config = std::filesystem::path(dir) / app::ConfigFileName;
  // Four CRLF-ended lines: UIN, password, the nick BOT, and the subject.
  std::ofstream(config, std::ios::binary) << uin << "\r\n"
                                          << password << "\r\nBOT\r\n"
                                          << subject << "\r\n";
  app::RobotNetwork network{app::ServerAddress{"127.0.0.1", port}};
  network.directAddress = directAddress;
  auto robot = std::make_unique<app::Robot>(chatLog, consoleLog, config.string(), network);
  app::Engine& engine = robot->engine();
  // Any error the robot's engine reports ends the benchmark.
  engine.SetErrorHandler([](const std::string& text) { Fail("robot error: " + text); });
  engine.FormCreate();
  // Start-up was the file's only reader: nothing is left behind, however
  // the run ends.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  engine.N3Click();
  // The timers are switched off before WaitFor below first runs the dispatcher.
  if (ownTicks) {
    engine.Chat_Timer.SetEnabled(false);
    engine.Concole_Timer.SetEnabled(false);
    engine.List_Timer.SetEnabled(false);
  }
  app::Robot& started = *robot;
  // Waits for the robot's own chat client to log in, then hands ownership of the robot to the
  // caller.
  WaitFor([&] { return started.Chat()->LoggedIn(); }, "login of the robot", deadline);
  return robot;
}

app::Robot& BenchRoom::StartRobot(app::LineLog& chatLog, app::LineLog& consoleLog,
                                  const std::string& subject, bool ownTicks,
                                  const std::string& directAddress) {
  robot_ = StartRobotAt(port_, kRobotUIN, kPassword, chatLog, consoleLog, subject, ownTicks,
                        deadline_, directAddress);
  // Online for the server too, or the first messages to it would be kept
  // offline.
  WaitFor([&] { return server_.isOnline(kRobotUIN); }, "robot online for the server");
  return *robot_;
}

void BenchRoom::LogInGuests(const std::function<void(const std::string& text)>& onText) {
  for (int guest = 0; guest < guestCount_; ++guest) {
    guests_.push_back(std::make_unique<examples::RoomGuest>(GuestUIN(guest), kPassword, "127.0.0.1",
                                                            port_, kRobotUIN));
    // Without onText, each guest keeps its own OnText.
    if (onText) guests_.back()->OnText = onText;
    // Every guest starts logging in before any wait, so the logins proceed together.
    guests_.back()->Login();
  }
  WaitFor(
      [&] {
        return std::all_of(guests_.begin(), guests_.end(),
                           [](const auto& guest) { return guest->LoggedIn(); });
      },
      "login of every guest");
  // A guest that is logged in on its own side may not yet be online for the server, so this second
  // wait covers that, as is done for the robot.
  WaitFor(
      [&] {
        return std::all_of(guests_.begin(), guests_.end(),
                           [&](const auto& guest) { return server_.isOnline(guest->uin()); });
      },
      "every guest online for the server");
}

}  // namespace bench
