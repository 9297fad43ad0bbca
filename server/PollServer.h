// The socket shell that the local server and the HTTP gateway share: a
// listening socket, a wake-up eventfd and one thread that waits in epoll on
// them and on its owner's connections. Between waits it runs the owner's
// timers, hands the owner's log lines to the log callback outside the lock
// and wakes those who wait on the owner's condition; it accepts every
// connection that waits and pauses accepting for a moment when the process
// is out of descriptors, rather than spin on a listening socket that stays
// readable.
//
// The owner keeps its connections and decides what each waits for
// (watch()); epoll keys 0 and 1 are the shell's own.
//
// Threads: the owner's lock, given at construction, guards the owner's
// state and the shell's; the loop holds it except while it waits in epoll
// and while the log callback runs. start() and wake() are called under it,
// stop() without it.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/PosixNet.h"
#include "server/ServerThread.h"

namespace server {

class PollServer {
 public:
  // What the loop asks of its owner, on the loop's thread and under the
  // owner's lock.
  class Owner {
   public:
    // A new connection; the owner takes the descriptor.
    virtual void accepted(int fd, const sockaddr_in& peer) = 0;
    // epoll reported `events` for the owner's `key`.
    virtual void ready(std::uint64_t key, std::uint32_t events) = 0;
    // Does what is due and ends what is done; the earliest moment that
    // needs attention.
    virtual std::optional<Clock::time_point> service(Clock::time_point now) = 0;
    virtual void log(std::string line) = 0;
    virtual std::vector<std::string> takeLogLines() = 0;
    // How many descriptors the owner's connections hold.
    virtual std::size_t descriptorsHeld() const = 0;
    // The loop has ended: closes every connection.
    virtual void shutdown() = 0;

   protected:
    ~Owner() = default;
  };

  // The first key the owner may give a descriptor.
  static constexpr std::uint64_t kFirstKey = 2;

  PollServer(Owner& owner, std::mutex& mutex, std::condition_variable& changed,
             std::function<void(const std::string&)> logSink);
  // The owner stops the shell before its state goes.
  ~PollServer() = default;
  PollServer(const PollServer&) = delete;
  PollServer& operator=(const PollServer&) = delete;

  // Listens on host:port (0: any free port) and starts the thread named
  // `name`; the port bound, or 0 with `error` set. Starts once.
  std::uint16_t start(const std::string& host, std::uint16_t port, const char* name,
                      std::string& error);
  // Ends the loop, joins the thread and closes the shell's descriptors;
  // the owner's connections are closed by its shutdown().
  void stop();
  bool started() const { return thread_.started(); }
  // Set from stop() on: the owner takes no more work.
  bool stopping() const { return stopping_; }
  void wake() const { thread_.wake(); }

  // Makes epoll wait on `fd` for `events` (EPOLLIN, EPOLLOUT) under `key`;
  // `watched` is what it waits for now, 0 for nothing, and is updated. A
  // descriptor that waits for nothing is left out of epoll: a closed peer
  // would make epoll report its hang-up again and again.
  void watch(int fd, std::uint64_t key, std::uint32_t events, std::uint32_t& watched) const;
  // Accepted connections and opened sockets count against this many
  // descriptors, the shell's own included; none set: no bound.
  void setDescriptorBudget(std::size_t budget) { budget_ = budget; }
  // True when `more` descriptors still fit in the budget.
  bool hasDescriptorsFor(std::size_t more) const;

 private:
  void run();
  void acceptAll();
  void pauseAccepting(bool paused) const;

  Owner& owner_;
  std::mutex& mutex_;
  std::condition_variable& changed_;
  const std::function<void(const std::string&)> logSink_;
  std::optional<std::size_t> budget_;
  std::optional<Clock::time_point> acceptResume_;  // accepting paused until then
  bool stopping_ = false;
  int epollFd_ = -1;
  ServerThread thread_;
};

}  // namespace server
