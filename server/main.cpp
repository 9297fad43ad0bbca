// zorvel-icq-server: the local ICQ server as a program, for demos,
// benchmarks and trying the client by hand.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Program.h"
#include "server/Accounts.h"
#include "server/CommandLine.h"
#include "server/HttpGateway.h"
#include "server/LocalServer.h"
#include "server/RateClasses.h"

namespace {

// The name is the prefix of every message on standard error.
constexpr char kProgram[] = "zorvel-icq-server";

void LogLine(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[16];
  // "HH:MM:SS" takes 8 characters plus the terminator, well within 16.
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  // One write per line, so that lines never interleave.
  std::cerr << (std::string(stamp) + " " + line + "\n") << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  server::CommandLine options;
  cli::Program program(kProgram,
                       "A small local ICQ server: login server and main server on one port, for\n"
                       "tests, demos and benchmarks. Clients log in with the accounts given below\n"
                       "and see each other's presence when they list each other.\n",
                       server::kUsageFooter);
  server::DeclareOptions(program, options);
  // When ParseMain returns a status, the program exits with it before anything starts.
  if (const std::optional<int> status = program.ParseMain(argc, argv)) return *status;

  std::string error;

  server::Accounts accounts;
  // Command-line accounts are added first, then each file in order.
  for (const auto& [uin, password] : options.accounts) accounts.add(uin, password);
  for (const std::string& path : options.accountsFiles) {
    if (!server::LoadAccountsFile(path, accounts, error)) {
      std::cerr << kProgram << ": " << error << "\n";
      // An accounts file that cannot be loaded exits with 2. Failures to start exit with 1.
      return 2;
    }
  }

  // The signals are taken by sigwait() below; blocked before the server's
  // thread starts, so that it inherits the mask and never receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  server::ServerOptions serverOptions;
  serverOptions.listenHost = options.listen.host;
  serverOptions.listenPort = options.listen.port;
  serverOptions.mainServerAddress = options.mainAddress ? options.mainAddress->Text() : "";
  // The program keeps no copy of every packet that clients send, since nothing here reads them.
  serverOptions.recordPackets = false;
  serverOptions.rateLimits = std::move(options.rateLimits);
  serverOptions.dataPath = server::DataFile(options);
  serverOptions.log = LogLine;
  server::LocalServer icqServer(serverOptions);
  // The server gets its own copy of the accounts, profiles and stored lists.
  for (const auto& [uin, password] : accounts.all()) icqServer.addAccount(uin, password);
  for (const auto& [uin, profile] : accounts.profiles()) icqServer.setProfile(uin, profile);
  for (const auto& [uin, list] : accounts.storedLists()) icqServer.setStoredList(uin, list);

  // A start failure returns 0, with the reason in error().
  const std::uint16_t port = icqServer.start();
  if (port == 0) {
    std::cerr << kProgram << ": " << icqServer.error() << "\n";
    return 1;
  }
  LogLine("listening on " + options.listen.host + ":" + std::to_string(port) + " with " +
          std::to_string(accounts.size()) + " account(s)");
  // An empty account list is allowed; the server still starts.
  if (accounts.size() == 0) LogLine("no accounts: every login will be refused");
  LogLine(serverOptions.dataPath.empty()
              ? "offline messages kept in memory only: --data PATH keeps them over a restart"
              : "offline messages kept in " + serverOptions.dataPath);

  std::optional<server::HttpGateway> gateway;
  if (options.httpGatewayPort) {
    server::HttpGatewayOptions gatewayOptions;
    gatewayOptions.listenHost = options.listen.host;
    gatewayOptions.listenPort = *options.httpGatewayPort;
    // The gateway fronts this server and nothing else, unless told which.
    std::vector<cli::HostPort> targets = options.gatewayTargets;
    if (targets.empty()) {
      const bool anyAddress = options.listen.host == "0.0.0.0";
      // The bound port is used rather than the requested one, which matters when the requested
      // port is 0.
      targets.push_back({anyAddress ? "127.0.0.1" : options.listen.host, port});
      // The advertised main address is allowed too, so clients sent there can also be tunnelled.
      if (options.mainAddress) targets.push_back(*options.mainAddress);
    }
    std::string targetList;
    for (const cli::HostPort& target : targets) {
      gatewayOptions.targets.push_back({target.host, target.port});
      targetList += (targetList.empty() ? "" : ", ") + target.Text();
    }
    gatewayOptions.log = LogLine;
    gateway.emplace(gatewayOptions);
    const std::uint16_t gatewayPort = gateway->start();
    if (gatewayPort == 0) {
      std::cerr << kProgram << ": http gateway: " << gateway->error() << "\n";
      // The ICQ server is already running, so it is stopped before the program exits.
      icqServer.stop();
      return 1;
    }
    LogLine("http gateway listening on " + options.listen.host + ":" + std::to_string(gatewayPort) +
            ", tunnels to " + targetList);
  }

  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives; both are blocked in every thread.
  sigwait(&stopSignals, &signal);
  // Only those two signals are in the set, so any other value means SIGTERM.
  LogLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  // The gateway stops before the server it tunnels to.
  if (gateway) gateway->stop();
  icqServer.stop();
  return 0;
}
