// For the fuzz targets that drive sockets: runs every task the dispatcher
// holds, those that the tasks post included, so that an input's events
// have all been delivered before the next input.
#pragma once

#include "platform/Dispatcher.h"

namespace fuzzing {

inline void RunPending() {
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  while (dispatcher.processPending() > 0) {
  }
}

}  // namespace fuzzing
