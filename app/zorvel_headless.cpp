// zorvel-headless: the chat-room robot on a machine without a display. It
// prints both logs on standard output and takes the operator's commands
// from standard input; see HeadlessRunner.h and --help.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/ConfigLocation.h"
#include "app/ConfigOption.h"
#include "app/HeadlessRunner.h"
#include "app/RobotNetwork.h"
#include "cli/Program.h"
#include "platform/Dispatcher.h"

namespace {

struct Arguments {
  std::string configPath;  // empty: ChooseConfigLocation decides
  app::RobotNetwork network;
  bool reconnect = false;
};

constexpr const char* kSummary =
    "The chat-room robot without a window. It reads Config.txt (UIN,\n"
    "password, nick, subject; where from: see --config), connects, prints\n"
    "both logs on standard output and takes the operator's commands from\n"
    "standard input, one a line.\n";

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// SIGTERM (systemctl stop, a shutdown) and SIGINT (Ctrl+C) end the program
// as "exit" does, so that the robot leaves the server in order. They are
// blocked in every thread, the sockets' workers included, and taken by one
// thread with sigwait.
sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  {
    cli::Program program("zorvel-headless", kSummary, app::HeadlessRunner::Usage());
    app::AddConfigOption(program, arguments.configPath);
    app::AddNetworkOptions(program, arguments.network);
    program.Flag("--reconnect", arguments.reconnect,
                 "log in again by itself after the connection fails\n"
                 "or is lost: first after 5 s, then doubling the wait\n"
                 "up to 5 minutes (a Console line for each attempt)");
    if (const std::optional<int> status = program.ParseMain(argc, argv)) return *status;
  }
  const sigset_t endingSignals = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &endingSignals, nullptr);
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  std::optional<app::Reconnector::Backoff> reconnect;
  if (arguments.reconnect) reconnect = app::Reconnector::Backoff{};
  app::HeadlessRunner runner(PrintLine, app::ChooseConfigLocation(arguments.configPath),
                             arguments.network, reconnect);
  runner.Start();

  // Standard input is read on a thread of its own; each line is handed to
  // the main thread, where the robot lives.
  std::thread reader([&dispatcher, &runner] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!dispatcher.synchronize([&] { runner.Execute(line); })) return;
    }
    dispatcher.synchronize([&] { runner.Execute("exit"); });
  });
  std::thread signalTaker([&dispatcher, &runner, endingSignals] {
    int signal = 0;
    if (sigwait(&endingSignals, &signal) != 0) return;
    dispatcher.synchronize([&] { runner.Execute("exit"); });
  });

  while (!runner.Finished()) {
    try {
      dispatcher.runUntil([&] { return runner.Finished(); }, std::chrono::milliseconds::max());
    } catch (const std::exception& error) {
      // Thrown by a client event; the robot goes on as the window would.
      runner.ReportError(error.what());
    }
  }
  dispatcher.shutdown();
  reader.detach();  // may still wait for input; the process ends anyway
  signalTaker.detach();
  std::fflush(stdout);
  std::_Exit(0);
}
