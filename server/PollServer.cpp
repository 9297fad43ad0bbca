/*
 * Runs one epoll loop for an owner. start() makes the epoll descriptor before the thread runs
 * run(), which registers the listener and the wake-up descriptor under keys 0 and 1. On each turn
 * the loop services the owner's timers, resumes a paused listener, hands out log lines, waits and
 * dispatches events. The owner's mutex guards all of it and is dropped only around epoll_wait and
 * the log callback. stop() sets stopping_, which the loop reads once per turn before it waits.
 */
#include "server/PollServer.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace server {
namespace {

// Accepting pauses this long when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
// At most this many events are taken per wait; epoll is level-triggered here, so any left over are
// reported again by the next wait.
constexpr int kEventBatch = 256;
// The listening socket, the wake-up eventfd and epoll itself.
constexpr std::size_t kOwnDescriptors = 3;

constexpr std::uint64_t kListenKey = 0;
constexpr std::uint64_t kWakeKey = 1;
// Owner keys start above both reserved keys, so an owner event is never taken for the listener or
// the wake-up.
static_assert(PollServer::kFirstKey > kListenKey && PollServer::kFirstKey > kWakeKey);

}  // namespace

PollServer::PollServer(Owner& owner, std::mutex& mutex, std::condition_variable& changed,
                       std::function<void(const std::string&)> logSink)
    : owner_(owner), mutex_(mutex), changed_(changed), logSink_(std::move(logSink)) {}

std::uint16_t PollServer::start(const std::string& host, std::uint16_t port, const char* name,
                                std::string& error) {
  if (thread_.started()) {
    error = "the thread has already been started";
    return 0;
  }
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) {
    error = std::string("epoll: ") + std::strerror(errno);
    return 0;
  }
  const std::uint16_t bound = thread_.start(
      host, port, name, [this] { run(); }, error);
  // A bound port of 0 means listening or starting the thread failed, and the epoll descriptor is
  // closed again.
  if (bound == 0) {
    ::close(epollFd_);
    epollFd_ = -1;
  }
  return bound;
}

void PollServer::stop() {
  thread_.stop(mutex_, [this] { stopping_ = true; });
  std::lock_guard lock(mutex_);
  if (epollFd_ >= 0) ::close(epollFd_);
  epollFd_ = -1;
}

void PollServer::watch(int fd, std::uint64_t key, std::uint32_t events,
                       std::uint32_t& watched) const {
  if (events == watched) return;
  epoll_event change{events, {.u64 = key}};
  // An empty set removes the descriptor, a first set adds it, and any other change modifies it;
  // going from EPOLLIN to EPOLLIN|EPOLLOUT gives a MOD.
  const int operation = events == 0 ? EPOLL_CTL_DEL : watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  ::epoll_ctl(epollFd_, operation, fd, &change);
  watched = events;
}

bool PollServer::hasDescriptorsFor(std::size_t more) const {
  // With a budget of 100 and 95 held, two more fit (3 + 95 + 2 = 100) and three do not.
  return !budget_ || kOwnDescriptors + owner_.descriptorsHeld() + more <= *budget_;
}

void PollServer::pauseAccepting(bool paused) const {
  // An empty event set keeps the listener registered but silent, so resuming is a MOD rather than
  // a new ADD.
  epoll_event listen{paused ? 0U : std::uint32_t{EPOLLIN}, {.u64 = kListenKey}};
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, thread_.listenFd(), &listen);
}

void PollServer::acceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(thread_.listenFd(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Any error other than an empty queue, such as running out of descriptors, pauses accepting
      // for kAcceptBackOff rather than leave a readable listener waking epoll at once.
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        owner_.log(std::string("accept failed: ") + std::strerror(errno));
        acceptResume_ = Clock::now() + kAcceptBackOff;
        pauseAccepting(true);
      }
      return;
    }
    owner_.accepted(fd, peer);
  }
}

void PollServer::run() {
  std::unique_lock lock(mutex_);
  epoll_event listen{EPOLLIN, {.u64 = kListenKey}};
  epoll_event wakeUp{EPOLLIN, {.u64 = kWakeKey}};
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, thread_.listenFd(), &listen);
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, thread_.wakeFd(), &wakeUp);
  std::array<epoll_event, kEventBatch> events{};
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next = owner_.service(now);
    if (acceptResume_ && now >= *acceptResume_) {
      acceptResume_.reset();
      pauseAccepting(false);
    }
    // The wait ends at the earlier of the owner's next deadline and the end of an accept pause.
    if (acceptResume_ && (!next || *acceptResume_ < *next)) next = acceptResume_;
    std::vector<std::string> lines = owner_.takeLogLines();
    changed_.notify_all();
    if (!lines.empty() && logSink_) {
      lock.unlock();
      for (const std::string& line : lines) logSink_(line);
      lock.lock();
      // Because lines are checked before stopping_, pending lines are always flushed, and the loop
      // stops or waits only on a turn that yields none.
      continue;  // the callback may have queued work
    }
    if (stopping_) break;

    const int timeout = next ? MillisecondsUntil(*next, Clock::now()) : -1;
    lock.unlock();
    const int ready = ::epoll_wait(epollFd_, events.data(), kEventBatch, timeout);
    lock.lock();

    for (int i = 0; i < ready; ++i) {
      const epoll_event& event = events[static_cast<std::size_t>(i)];
      if (event.data.u64 == kListenKey) {
        acceptAll();
      } else if (event.data.u64 == kWakeKey) {
        thread_.drainWake();
      } else {
        owner_.ready(event.data.u64, event.events);
      }
    }
  }
  owner_.shutdown();
}

}  // namespace server
