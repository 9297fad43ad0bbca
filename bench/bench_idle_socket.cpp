// The CPU that one idle connected socket costs, measured in one run for two
// worker loops, one after the other, on loopback connections whose peer
// sends nothing:
//
//   ours       net::TEventSocket's worker, which blocks in poll() on the
//              socket and its wake-up descriptor;
//   reference  the polling loop of the original design: select() on the one
//              socket with a 10-microsecond timeout and, each time it times
//              out, a look at the (empty) send queue under its lock.
//
// Each worker's CPU is read from the scheduler's per-thread account
// (/proc/self/task/<tid>/schedstat, nanoseconds) at the start and the end
// of the idle window, and the whole process's CPU over the same window is
// printed beside it as a cross-check: nothing else in the process runs
// meanwhile (the main thread waits in the dispatcher or sleeps).
//
//   bench_idle_socket [--seconds N]      N seconds per loop, 10 by default
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FailExit.h"
#include "SecondsOption.h"
#include "net/EventSocket.h"
#include "net/NetBuffer.h"
#include "platform/Dispatcher.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::Fail;
using bench::FailErrno;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A loopback listener that accepts connections and keeps them open without
// ever sending a byte. Connections wait in the backlog until Accept, so no
// thread of its own is needed.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_.get() < 0) FailErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      FailErrno("bind");
    }
    if (::listen(fd_.get(), 4) != 0) FailErrno("listen");
    socklen_t length = sizeof address;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      FailErrno("getsockname");
    }
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }

  // Takes the next connection off the backlog and keeps it open for the
  // listener's lifetime.
  void Accept() {
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) FailErrno("accept");
    accepted_.push_back(std::make_unique<Fd>(fd));
  }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
  std::vector<std::unique_ptr<Fd>> accepted_;
};

std::set<long> ThreadIds() {
  std::set<long> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(std::stol(entry.path().filename().string()));
  }
  return ids;
}

// What the scheduler has recorded for one thread of this process.
struct ThreadSample {
  std::uint64_t cpuNs = 0;    // time spent running, nanoseconds
  std::uint64_t wakeUps = 0;  // voluntary context switches: each is one sleep
};

ThreadSample SampleThread(long tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  ThreadSample sample;
  std::ifstream schedstat(dir + "/schedstat");
  if (!(schedstat >> sample.cpuNs)) Fail("cannot read " + dir + "/schedstat");
  std::ifstream status(dir + "/status");
  std::string line;
  bool found = false;
  while (std::getline(status, line)) {
    static constexpr const char kKey[] = "voluntary_ctxt_switches:";
    if (line.rfind(kKey, 0) == 0) {
      sample.wakeUps = std::stoull(line.substr(sizeof kKey - 1));
      found = true;
      break;
    }
  }
  if (!found) Fail("no voluntary_ctxt_switches in " + dir + "/status");
  return sample;
}

std::uint64_t ProcessCpuNs() {
  timespec ts{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) FailErrno("clock_gettime");
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

double Ms(std::uint64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

struct Result {
  std::uint64_t threadCpuNs = 0;
  std::uint64_t processCpuNs = 0;
  std::uint64_t wakeUps = 0;
  std::chrono::nanoseconds wall{};
  std::uint64_t openingCpuNs = 0;  // before the window: connecting, first events
};

// Samples `tid` and the process around `idle`, which must keep the main
// thread out of the way for the window.
template <typename Idle>
Result Measure(long tid, Idle idle) {
  const ThreadSample before = SampleThread(tid);
  const std::uint64_t processBefore = ProcessCpuNs();
  const auto start = Clock::now();
  idle();
  const auto end = Clock::now();
  const ThreadSample after = SampleThread(tid);
  const std::uint64_t processAfter = ProcessCpuNs();
  return {after.cpuNs - before.cpuNs, processAfter - processBefore, after.wakeUps - before.wakeUps,
          end - start};
}

// net::TEventSocket connected to the silent listener. The window starts
// once the connection's opening events (connect, and the drained send
// queue) have run and the worker has gone back to waiting.
Result MeasureOurs(SilentListener& listener, std::chrono::seconds window) {
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  // A runtime that starts a helper thread with the first thread of the
  // program (the thread sanitizer does) must have done so before the
  // worker is told apart from the threads that were there already.
  std::thread([] {}).join();
  const std::set<long> threadsBefore = ThreadIds();

  auto eventSocket = std::make_shared<net::TEventSocket>();
  bool connected = false;
  bool drained = false;
  std::string failure;
  eventSocket->Host = "127.0.0.1";
  eventSocket->Port = listener.port();
  eventSocket->ProxyReady = true;
  eventSocket->OnConnect = [&](net::TEventSocket*) { connected = true; };
  eventSocket->OnDataSent = [&](net::TEventSocket*) { drained = true; };
  eventSocket->OnConnectError = [&](net::TEventSocket* s) {
    failure = "connect failed: " + s->ErrorText;
  };
  eventSocket->OnError = [&](net::TEventSocket*, icq::TErrorType, const std::string& text) {
    failure = "socket error: " + text;
  };
  eventSocket->OnDisconnect = [&](net::TEventSocket*) { failure = "the listener closed"; };
  eventSocket->Connect();
  if (!dispatcher.runUntil([&] { return (connected && drained) || !failure.empty(); }, 10s)) {
    Fail("the socket did not connect within 10 s");
  }
  if (!failure.empty()) Fail(failure);
  listener.Accept();

  std::optional<long> worker;
  for (long tid : ThreadIds()) {
    if (!threadsBefore.contains(tid)) {
      if (worker) Fail("more than one new thread after Connect");
      worker = tid;
    }
  }
  if (!worker) Fail("the socket's worker thread was not found");

  // Lets the worker settle in its wait after the last event.
  dispatcher.runFor(100ms);
  // Shows that the thread measured is the live worker: it has run before.
  const std::uint64_t opening = SampleThread(*worker).cpuNs;
  if (opening == 0) Fail("the thread found for the socket's worker has never run");
  Result result = Measure(*worker, [&] { dispatcher.runFor(window); });
  result.openingCpuNs = opening;
  if (!failure.empty()) Fail(failure + " during the idle window");

  eventSocket->Disconnect();
  eventSocket.reset();
  // The worker ends on its own once woken; wait for it so that it does not
  // run during the next measurement.
  const auto deadline = Clock::now() + 10s;
  while (ThreadIds().contains(*worker)) {
    if (Clock::now() > deadline) Fail("the socket's worker did not end within 10 s");
    std::this_thread::sleep_for(1ms);
  }
  return result;
}

// The original worker's receive loop on an idle blocking socket: wait up to
// 10 microseconds for readability and, when nothing came, look at the send
// queue under its lock. The queue stays empty and the drained event has
// already been raised, so no event is dispatched. Returns early, setting
// `broken`, if the connection ends or the queue is found non-empty, either
// of which would spoil the measurement.
void ReferenceLoop(int fd, net::TNetBuffer& sendQueue, const std::atomic<bool>& terminated,
                   std::atomic<bool>& broken, std::promise<long>& started) {
  started.set_value(::syscall(SYS_gettid));
  std::vector<std::uint8_t> staging(net::TNetBuffer::kMaxChunk);
  std::vector<std::uint8_t> receive(65535);
  while (!terminated.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval timeout{0, 10};
    if (::select(fd + 1, &readable, nullptr, nullptr, &timeout) < 1) {
      std::size_t count = 0;
      {
        net::NetBufferLock lock(sendQueue);
        count = sendQueue.PeekFirst(staging.data());
      }
      if (count == 0) continue;
      broken = true;
      return;
    }
    // The listener never sends: readability can only mean the end.
    if (::recv(fd, receive.data(), receive.size(), 0) <= 0) {
      broken = true;
      return;
    }
  }
}

Result MeasureReference(SilentListener& listener, std::chrono::seconds window) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) FailErrno("socket");
  if (fd.get() >= FD_SETSIZE) Fail("descriptor too large for select");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener.port());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    FailErrno("connect");
  }
  listener.Accept();

  net::TNetBuffer sendQueue;
  std::atomic<bool> terminated{false};
  std::atomic<bool> broken{false};
  std::promise<long> started;
  std::future<long> tid = started.get_future();
  std::thread worker(ReferenceLoop, fd.get(), std::ref(sendQueue), std::cref(terminated),
                     std::ref(broken), std::ref(started));
  const long workerTid = tid.get();
  std::this_thread::sleep_for(100ms);  // the same settling time as ours
  const Result result = Measure(workerTid, [&] { std::this_thread::sleep_for(window); });
  terminated = true;
  worker.join();
  if (broken) Fail("the reference connection ended or its queue filled during the idle window");
  return result;
}

double PercentOfCore(std::uint64_t ns, std::chrono::nanoseconds wall) {
  return 100.0 * static_cast<double>(ns) / static_cast<double>(wall.count());
}

void PrintRow(const char* name, const Result& r) {
  const double seconds = static_cast<double>(r.wall.count()) / 1e9;
  std::printf("%-28s %12.3f %10.4f %% %12llu %12.3f\n", name, Ms(r.threadCpuNs),
              PercentOfCore(r.threadCpuNs, r.wall),
              static_cast<unsigned long long>(static_cast<double>(r.wakeUps) / seconds + 0.5),
              Ms(r.processCpuNs));
}


}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window = bench::SecondsOption(argc, argv);
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  SilentListener listener;
  const Result ours = MeasureOurs(listener, window);
  const Result reference = MeasureReference(listener, window);
  dispatcher.shutdown();

  std::printf("Idle connected socket on loopback, %lld s per loop, one after the other\n\n",
              static_cast<long long>(window.count()));
  std::printf("%-28s %12s %12s %12s %12s\n", "worker", "CPU ms", "one core", "wake-ups/s",
              "process ms");
  PrintRow("ours (poll + eventfd)", ours);
  PrintRow("reference (10 us select)", reference);

  std::printf("\nours' worker used %.3f ms of CPU before the window (connecting, first events)\n",
              Ms(ours.openingCpuNs));
  std::printf("ratio reference / ours: ");
  if (ours.threadCpuNs == 0) {
    // The scheduler accounts thread time in nanoseconds, so zero means less
    // than one.
    std::printf(">%llu (ours below clock resolution, 1 ns)\n",
                static_cast<unsigned long long>(reference.threadCpuNs));
  } else {
    std::printf("%.0f\n",
                static_cast<double>(reference.threadCpuNs) / static_cast<double>(ours.threadCpuNs));
  }
  return 0;
}
