// The thread of a server that waits on a listening socket and a wake-up
// eventfd: started once, stopped once by whichever caller comes first, its
// two descriptors closed after it has ended.
//
// Threads: start() and wake() are called under the owner's lock, stop()
// without it (it joins the thread, which takes that lock).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace server {

class ServerThread {
 public:
  ServerThread() = default;
  // The owner stops the thread before its state goes.
  ~ServerThread() = default;
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Listens on host:port (0: any free port), opens the eventfd and runs
  // `body` on a thread named `name`; the port bound, or 0 with `error`
  // set. A thread starts once: a later call fails.
  std::uint16_t start(const std::string& host, std::uint16_t port, const char* name,
                      std::function<void()> body, std::string& error);
  // Runs `markStopping` under `mutex`, wakes the thread, waits for it to
  // end and closes both descriptors; does nothing when the thread is not
  // running.
  void stop(std::mutex& mutex, const std::function<void()>& markStopping);

  bool started() const { return started_; }
  void wake() const;
  // Empties the wake-up counter after epoll reported it.
  void drainWake() const;
  int listenFd() const { return listenFd_; }
  int wakeFd() const { return wakeFd_; }

 private:
  int listenFd_ = -1;
  int wakeFd_ = -1;
  bool started_ = false;
  std::thread thread_;
  // Held through stop(), so that only one caller joins the thread.
  std::mutex stopMutex_;
};

}  // namespace server
