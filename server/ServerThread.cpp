/*
 * Runs one server thread with its listening socket and wake-up eventfd. start() opens both
 * descriptors before the thread exists, so the body can use them from its first line. stop() marks
 * and wakes the thread under the owner's mutex, joins it, then closes and resets both descriptors
 * under that mutex again.
 */
#include "server/ServerThread.h"

#include <pthread.h>
#include <unistd.h>

#include <utility>

#include "server/PosixNet.h"

namespace server {

std::uint16_t ServerThread::start(const std::string& host, std::uint16_t port, const char* name,
                                  std::function<void()> body, std::string& error) {
  // started_ is never cleared, so a start after stop() fails too.
  if (started_) {
    error = "the thread has already been started";
    return 0;
  }
  std::uint16_t boundPort = 0;
  const int fd = ListenOn(host, port, boundPort, error);
  if (fd < 0) return 0;
  const int wakeFd = OpenEventFd(error);
  if (wakeFd < 0) {
    ::close(fd);
    return 0;
  }
  listenFd_ = fd;
  wakeFd_ = wakeFd;
  started_ = true;
  thread_ = std::thread([name, body = std::move(body)] {
    ::pthread_setname_np(::pthread_self(), name);
    body();
  });
  return boundPort;
}

void ServerThread::stop(std::mutex& mutex, const std::function<void()>& markStopping) {
  std::lock_guard stopLock(stopMutex_);
  {
    std::lock_guard lock(mutex);
    // A thread that was never started, or was already joined by an earlier stop(), is not
    // joinable, so a repeated stop returns here.
    if (!thread_.joinable()) return;
    markStopping();
    wake();
  }
  thread_.join();
  std::lock_guard lock(mutex);
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = -1;
  wakeFd_ = -1;
}

void ServerThread::wake() const {
  WakeEventFd(wakeFd_);
}

void ServerThread::drainWake() const {
  DrainEventFd(wakeFd_);
}

}  // namespace server
