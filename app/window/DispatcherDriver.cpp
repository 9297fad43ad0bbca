#include "app/window/DispatcherDriver.h"

#include <exception>
#include <utility>

#include "platform/Dispatcher.h"

namespace app::window {

DispatcherDriver::DispatcherDriver(std::function<void(const std::string&)> onError)
    : onError_(std::move(onError)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Run(); });
  platform::Dispatcher::instance().setWakeHandler([this] { Schedule(); });
  // Work may have been queued before the handler was there.
  Schedule();
}

DispatcherDriver::~DispatcherDriver() {
  // Once this returns no thread is inside Schedule any more.
  platform::Dispatcher::instance().setWakeHandler(nullptr);
}

void DispatcherDriver::Schedule() {
  // One queued call at a time is enough: it runs everything queued so far.
  if (scheduled_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this, [this] { Run(); }, Qt::QueuedConnection);
}

void DispatcherDriver::Run() {
  scheduled_ = false;
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  try {
    dispatcher.processPending();
  } catch (const std::exception& error) {
    // What was not run yet is still queued: come back for it.
    Schedule();
    if (onError_) onError_(error.what());
  }
  if (const auto next = dispatcher.timeUntilNextTimer()) {
    timer_.start(static_cast<int>(next->count()));
  } else {
    timer_.stop();
  }
}

}  // namespace app::window
