#include "server/GatewayLimits.h"

#include <sys/resource.h>

#include <limits>

namespace server {
namespace {

// Never below this, however low the process's limit: the gateway still
// serves a few clients.
constexpr std::size_t kMinBudget = 16;

}  // namespace

std::size_t GatewayDescriptorBudget(std::size_t processLimit) {
  return processLimit / 2 > kMinBudget ? processLimit / 2 : kMinBudget;
}

std::size_t GatewayDescriptorBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<int>::max()) {
    return GatewayDescriptorBudget(static_cast<std::size_t>(std::numeric_limits<int>::max()));
  }
  return GatewayDescriptorBudget(static_cast<std::size_t>(limit.rlim_cur));
}

}  // namespace server
