// Drives the main-thread dispatcher from Qt's event loop: work that a
// socket worker hands over wakes the loop through a queued call, and the
// dispatcher's timers (the robot's ticks, the client's login timer) fire
// through one single-shot QTimer aimed at the earliest of them.
//
// Created and destroyed on the main thread; the wake handler it installs
// runs on whichever thread queued work.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>

namespace app::window {

class DispatcherDriver : public QObject {
 public:
  // `onError` receives the text of an exception that escaped a task or a
  // timer; the dispatcher goes on with the rest of its work.
  explicit DispatcherDriver(std::function<void(const std::string&)> onError);
  ~DispatcherDriver() override;
  DispatcherDriver(const DispatcherDriver&) = delete;
  DispatcherDriver& operator=(const DispatcherDriver&) = delete;

 private:
  void Schedule();
  void Run();

  std::function<void(const std::string&)> onError_;
  std::atomic<bool> scheduled_{false};
  QTimer timer_;
};

}  // namespace app::window
