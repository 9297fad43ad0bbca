// What a flood of silent sockets on the port for direct connections costs a
// client, and whether it all goes again: a client as the robot runs it (its
// direct-connection manager listening), and an attacker in a child process
// that opens N connections (1,000 by default) and never says a word.
//
// Printed, for this process alone: threads, open descriptors, resident
// memory and the connections the manager holds, before the flood, once the
// connections are in, and S seconds later (12 by default: past the
// handshake time); the CPU time the client spent; and how many of the
// attacker's sockets the client has closed by then. The kernel completes
// the attacker's connects before the client accepts them; a burst larger
// than the listening queue would leave connections the client never sees,
// so the attacker opens its sockets in small waves.
//
//   bench_peer_flood [--sockets N] [--wait S]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ProcessStats.h"
#include "client/ICQClient.h"
#include "platform/Dispatcher.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_peer_flood: %s\n", what);
  std::exit(1);
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Report(const char* when, const direct::TicqDCM& manager) {
  std::printf("%-28s threads %5ld  fds %5ld  RSS %7ld kB  connections %5zu\n", when,
              bench::StatusField("Threads"), bench::OpenDescriptors(), bench::StatusField("VmRSS"),
              manager.Connections.size());
  std::fflush(stdout);
}

void WriteAll(int fd, const void* data, std::size_t size) {
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) Fail("pipe write failed");
}

void ReadAll(int fd, void* data, std::size_t size) {
  if (::read(fd, data, size) != static_cast<ssize_t>(size)) Fail("pipe read failed");
}

// The attacker: told the port, it opens `count` connections from 127.0.0.1
// and reports how many stand; told again, it reports how many the other
// side has closed, and ends.
[[noreturn]] void Attack(int commands, int answers, int count) {
  std::uint16_t port = 0;
  ReadAll(commands, &port, sizeof port);
  // In waves a little smaller than the listening queue, 10 ms apart, so
  // that the kernel hands every connection to the client instead of
  // completing some on its own and dropping them later.
  constexpr int kWave = 4;
  std::vector<int> sockets;
  sockets.reserve(static_cast<std::size_t>(count));
  for (int first = 0; first < count; first += kWave) {
    std::vector<pollfd> wave;
    for (int i = first; i < count && i < first + kWave; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
          errno == EINPROGRESS) {
        wave.push_back({fd, POLLOUT, 0});
      } else {
        ::close(fd);
      }
    }
    for (pollfd& p : wave) {
      int error = ::poll(&p, 1, 10'000) == 1 ? 0 : ETIMEDOUT;
      socklen_t length = sizeof error;
      if (error == 0) ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) {
        sockets.push_back(p.fd);
      } else {
        ::close(p.fd);
      }
    }
    ::usleep(10'000);
  }
  const int opened = static_cast<int>(sockets.size());
  WriteAll(answers, &opened, sizeof opened);
  char go = 0;
  ReadAll(commands, &go, 1);
  int closed = 0;
  for (const int fd : sockets) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) ++closed;
  }
  WriteAll(answers, &closed, sizeof closed);
  for (const int fd : sockets) ::close(fd);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  int waitSeconds = 12;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sockets") == 0) count = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--wait") == 0) waitSeconds = std::atoi(argv[i + 1]);
  }
  if (count <= 0 || waitSeconds <= 0) Fail("usage: bench_peer_flood [--sockets N] [--wait S]");

  // The attacker is forked before this process has a thread of its own.
  int toAttacker[2];
  int fromAttacker[2];
  if (::pipe(toAttacker) != 0 || ::pipe(fromAttacker) != 0) Fail("pipe failed");
  const pid_t attacker = ::fork();
  if (attacker < 0) Fail("fork failed");
  if (attacker == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::close(toAttacker[1]);
    ::close(fromAttacker[0]);
    Attack(toAttacker[0], fromAttacker[1], count);
  }
  ::close(toAttacker[0]);
  ::close(fromAttacker[1]);

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();
  icq::TICQClient client;
  client.UIN = 7000;
  client.ICQServer = "127.0.0.1";
  client.ICQPort = 1;  // nobody there: the login fails, the manager stays
  client.Login();
  dispatcher.runFor(500ms);
  const direct::TicqDCM* manager = client.DirectManager();
  if (manager == nullptr || manager->ListenPort == 0) Fail("no listener");
  Report("before", *manager);
  const double cpuBefore = CpuSeconds();

  const std::uint16_t port = manager->ListenPort;
  WriteAll(toAttacker[1], &port, sizeof port);
  // The attacker's connects complete whether or not they were accepted;
  // the dispatcher runs meanwhile, as the robot's would.
  int opened = 0;
  const int answers = fromAttacker[0];
  ::fcntl(answers, F_SETFL, ::fcntl(answers, F_GETFL) | O_NONBLOCK);
  const auto start = std::chrono::steady_clock::now();
  while (::read(answers, &opened, sizeof opened) != static_cast<ssize_t>(sizeof opened)) {
    dispatcher.runFor(10ms);
  }
  const double connectSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dispatcher.runFor(1s);
  std::printf("%d of %d sockets connected in %.1f s\n", opened, count, connectSeconds);
  Report("flood in (+1 s)", *manager);

  dispatcher.runFor(std::chrono::seconds(waitSeconds));
  Report((std::to_string(waitSeconds) + " s later").c_str(), *manager);
  const char go = 1;
  WriteAll(toAttacker[1], &go, 1);
  int closed = -1;
  ::fcntl(answers, F_SETFL, ::fcntl(answers, F_GETFL) & ~O_NONBLOCK);
  ReadAll(answers, &closed, sizeof closed);
  std::printf("closed by the client by then: %d of %d\n", closed, opened);
  ::waitpid(attacker, nullptr, 0);
  dispatcher.runFor(2s);
  Report("attacker gone (+2 s)", *manager);
  std::printf("client CPU during the flood: %.2f s\n", CpuSeconds() - cpuBefore);
  dispatcher.shutdown();
  return 0;
}
